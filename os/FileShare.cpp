#include "FileShare.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tillscribe {
namespace {

// The declaration is a set of shared open-file-description locks on marker
// bytes far beyond any real data: one per access held, one per access denied.
// OFD locks belong to the open, not to the process, so two opens within the
// capture program see each other exactly as two programs would.
constexpr off_t kMarkerBase = off_t{0x7fffffff} << 24;
enum Marker : off_t { kHoldsRead = 0, kHoldsWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

struct flock MarkerLock(short type, Marker marker)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    return lock;
}

// False when the file system cannot keep OFD locks: sharing is then not
// enforced rather than every open failing.
bool Declare(int fd, Marker marker)
{
    struct flock lock = MarkerLock(F_RDLCK, marker);
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool DeclaredByAnother(int fd, Marker marker)
{
    struct flock lock = MarkerLock(F_WRLCK, marker);
    if (::fcntl(fd, F_OFD_GETLK, &lock) < 0)
        return false;
    return lock.l_type != F_UNLCK;
}

} // namespace

SharedOpenResult OpenShared(const std::string &path, int flags, ShareAccess access,
                            ShareMode share, mode_t createMode)
{
    SharedOpenResult result;
    const bool truncate = flags & O_TRUNC;
    flags &= ~O_TRUNC;
    if ((flags & O_ACCMODE) == O_WRONLY)
        flags = (flags & ~O_ACCMODE) | O_RDWR;

    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, createMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    UniqueFd owned(fd);

    // Declare first, then look: two opens racing each other both see the
    // other and both fail, rather than both getting through.
    bool enforced = true;
    if (access & kAccessRead)
        enforced &= Declare(fd, kHoldsRead);
    if (access & kAccessWrite)
        enforced &= Declare(fd, kHoldsWrite);
    if (!(share & kShareRead))
        enforced &= Declare(fd, kDeniesRead);
    if (!(share & kShareWrite))
        enforced &= Declare(fd, kDeniesWrite);

    if (enforced) {
        const bool refused = ((access & kAccessRead) && DeclaredByAnother(fd, kDeniesRead))
            || ((access & kAccessWrite) && DeclaredByAnother(fd, kDeniesWrite))
            || (!(share & kShareRead) && DeclaredByAnother(fd, kHoldsRead))
            || (!(share & kShareWrite) && DeclaredByAnother(fd, kHoldsWrite));
        if (refused) {
            result.sharingViolation = true;
            result.error = EBUSY;
            return result;
        }
    }

    if (truncate && ::ftruncate(fd, 0) < 0) {
        result.error = errno;
        return result;
    }
    result.fd = std::move(owned);
    return result;
}

} // namespace tillscribe

namespace tillscribe {

namespace {

// As the kernel allows at most for one name.
constexpr int kMaxLinks = 40;

bool ReadLink(const std::string &path, std::string &content)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            content.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buffer.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The parts of a link's text, for the walk: the first part last.
void PushParts(std::vector<std::string> &parts, const std::string &text)
{
    std::vector<std::string> ordered;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('/', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            ordered.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    parts.insert(parts.end(), ordered.rbegin(), ordered.rend());
}

std::string OwnerText(uid_t uid)
{
    return "uid " + std::to_string(uid);
}

} // namespace

bool IsTrustedName(const std::string &name, std::string &target, std::string *why)
{
    const auto refuse = [why](const std::string &text) {
        if (why)
            *why = text;
        return false;
    };
    const auto unreachable = [&name, &refuse](const std::string &what) {
        return refuse(name + " leads to " + what + ", which cannot be reached (" + std::strerror(errno) + ")");
    };
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = name;
        return true;
    }
    const uid_t user = ::geteuid();
    if (st.st_uid != user)
        return refuse(name + " is a link of another user's (" + OwnerText(st.st_uid) + "), which is not followed");

    // The link's own folder is where the program was told to look; from
    // there on the walk is the kernel's, one part at a time, each link
    // looked at before it is followed.
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    char *real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return unreachable(folder);
    std::string resolved = real;
    std::free(real);
    if (resolved == "/")
        resolved.clear(); // parts are added as "/part"

    std::string text;
    if (!ReadLink(name, text))
        return unreachable(name);
    std::vector<std::string> parts;
    if (!text.empty() && text[0] == '/')
        resolved.clear();
    PushParts(parts, text);
    int links = 1;
    while (!parts.empty()) {
        const std::string part = parts.back();
        parts.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            resolved.erase(std::min(resolved.size(), resolved.rfind('/')));
            continue;
        }
        const std::string next = resolved + "/" + part;
        if (::lstat(next.c_str(), &st) != 0)
            return unreachable(next);
        if (!S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        if (st.st_uid != user && st.st_uid != 0)
            return refuse(name + " leads through " + next + ", a link of another user's (" + OwnerText(st.st_uid)
                          + "), which is not followed");
        if (++links > kMaxLinks)
            return refuse(name + " leads through more than " + std::to_string(kMaxLinks) + " links");
        if (!ReadLink(next, text))
            return unreachable(next);
        if (!text.empty() && text[0] == '/')
            resolved.clear();
        PushParts(parts, text);
    }
    target = resolved.empty() ? "/" : resolved;
    if (::stat(target.c_str(), &st) != 0)
        return unreachable(target);
    if (st.st_uid != user)
        return refuse(name + " leads to " + target + ", a file of another user's (" + OwnerText(st.st_uid)
                      + "), which is not written through a link");
    return true;
}

SharedOpenResult OpenOutputFile(const std::string &path, ShareAccess access, ShareMode share,
                                bool &created)
{
    created = false;
    std::string target;
    if (!IsTrustedName(path, target))
        return SharedOpenResult{UniqueFd(), EACCES, false};
    constexpr int kSafe = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (int tries = 0; tries < 3; ++tries) {
        SharedOpenResult made = OpenShared(target, kSafe | O_CREAT | O_EXCL, access, share);
        if (made.fd) {
            created = true;
            return made;
        }
        if (made.error != EEXIST)
            return made;
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return SharedOpenResult{UniqueFd(), S_ISDIR(st.st_mode) ? EISDIR : EINVAL, false};
        SharedOpenResult opened = OpenShared(target, kSafe | O_TRUNC, access, share);
        if (opened.fd) {
            if (::fstat(opened.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
                return SharedOpenResult{UniqueFd(), EINVAL, false};
            return opened;
        }
        if (opened.error != ENOENT)
            return opened;
        // Removed between the two opens: made anew.
    }
    return SharedOpenResult{UniqueFd(), EAGAIN, false};
}

} // namespace tillscribe
