#include "FileShare.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool IsTrustedName(const std::string &name, std::string &target)
{
    struct stat link;
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        target = name;
        return true;
    }
    char *real = ::realpath(name.c_str(), nullptr);
    if (!real)
        return false;
    target = real;
    std::free(real);
    struct stat file;
    return link.st_uid == ::geteuid() && ::stat(target.c_str(), &file) == 0 && file.st_uid == ::geteuid();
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
