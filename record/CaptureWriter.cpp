#include "CaptureWriter.h"

#include "FileShare.h"
#include "IoErrorText.h"
#include "WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

// Opens that may meet whatever someone put at a capture file's name: a link
// is not followed, a pipe or device never makes the open wait, a terminal
// never becomes ours.
constexpr int kSafeOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Everything a descriptor's file holds, read from its start; after a failed
// read, what could be read.
std::string ReadWhole(int fd)
{
    std::string bytes;
    ReadOpenFile(fd, kAnySize, bytes);
    return bytes;
}

} // namespace

std::string CutToCharacters(const std::string &name, std::size_t max)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
        if (!continuation && characters++ == max)
            return name.substr(0, i);
    }
    return name;
}

CaptureWriter::~CaptureWriter()
{
    Close();
}

std::string CaptureWriter::Captured() const
{
    std::string bytes = own_ ? ReadWhole(own_.get()) : std::string();
    bytes += kept_;
    bytes.append(reinterpret_cast<const char *>(buffer_), used_);
    return bytes;
}

const std::string &CaptureWriter::Path() const
{
    static const std::string whenEmpty = kNameWhenEmpty;
    return name_.empty() ? whenEmpty : name_;
}

void CaptureWriter::SetCapture(TCaptureMode mode)
{
    if (mode == mode_)
        return;
    if (mode == cmOff && Keeping() && Pending() > 0) {
        // One more try, so that switching off at the end writes what was kept.
        if (OpenOwnFile())
            WriteBuffer();
    }
    Close();
    mode_ = mode;
    if (mode != cmOff)
        Open(mode);
}

void CaptureWriter::SetCaptureFile(const std::string &name)
{
    const std::string cut = CutToCharacters(name, kMaxNameLength);
    if (mode_ == cmOff) {
        if (cut != name_)
            mustCreate_ = false;
        name_ = cut;
        return;
    }
    const TCaptureMode previous = mode_;
    SetCapture(cmOff);
    if (cut != name_)
        mustCreate_ = false;
    name_ = cut;
    SetCapture(previous);
}

void CaptureWriter::Open(TCaptureMode mode)
{
    if (mode == cmOn) {
        // A new file: never one that is there already.
        mustCreate_ = true;
        own_.reset();
        ownName_.clear();
    }
    if (!OpenOwnFile())
        throw CaptureError(lastError_);
    // Bytes kept while stalled go first; a failure stalls again.
    WriteBuffer();
}

bool CaptureWriter::MakeFile(const std::string &name, int &error)
{
    SharedOpenResult made = OpenShared(name, O_RDWR | O_APPEND | O_CREAT | O_EXCL | kSafeOpen,
                                       kAccessReadWrite, kShareReadWrite);
    if (!made.fd) {
        error = made.error;
        return false;
    }
    SyncFolderOf(name);
    name_ = name;
    TakeOwnership(std::move(made.fd));
    return true;
}

void CaptureWriter::TakeOwnership(UniqueFd fd)
{
    struct stat st = {};
    ::fstat(fd.get(), &st);
    file_ = std::move(fd);
    ownDev_ = st.st_dev;
    ownIno_ = st.st_ino;
    ownName_ = Path();
    size_ = st.st_size;
    mustCreate_ = false;
    // A second open of the same file, declaring nothing: the file's bytes can
    // be read back through it even after its name is gone, while capture is off.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    own_.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
}

bool CaptureWriter::OpenOwnFile()
{
    const std::string path = Path();
    if (!mustCreate_) {
        // The file made or first opened under this name, known by its inode.
        const bool known = !ownName_.empty() && ownName_ == path;
        struct stat named;
        if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
            if (known) {
                if (LostName(S_ISLNK(named.st_mode) ? "is now a link" : "is no longer a file"))
                    return OpenOwnFile();
            } else {
                Stall(S_ISLNK(named.st_mode)  ? "The name is a link, which capture does not follow"
                      : S_ISDIR(named.st_mode) ? IoErrorText(EISDIR)
                                               : "Not a regular file");
                return false;
            }
        } else {
            SharedOpenResult opened = OpenShared(path, O_RDWR | O_APPEND | kSafeOpen,
                                                 kAccessReadWrite, kShareReadWrite);
            struct stat st = {};
            if (opened.fd)
                ::fstat(opened.fd.get(), &st);
            if (opened.fd && S_ISREG(st.st_mode) && (!known || (st.st_dev == ownDev_ && st.st_ino == ownIno_))) {
                if (known && st.st_size < size_) {
                    // Cut short while capture was off: what it lost is gone.
                    opened.fd.reset();
                    MoveOn(CaptureEvent::kCutShort, static_cast<std::uint64_t>(size_ - st.st_size));
                    return OpenOwnFile();
                }
                if (known) {
                    file_ = std::move(opened.fd);
                    size_ = st.st_size;
                } else {
                    TakeOwnership(std::move(opened.fd));
                }
                return true;
            }
            if (known && (opened.fd || opened.error == ENOENT || opened.error == ELOOP)) {
                if (LostName(opened.error == ENOENT ? "was deleted" : "was replaced"))
                    return OpenOwnFile();
            } else if (opened.fd || opened.error != ENOENT) {
                Stall(opened.fd ? "Not a regular file" : IoErrorText(opened.error, opened.sharingViolation));
                return false;
            }
            // Else a name of no file yet: made below, as nobody else's.
        }
    }

    int error = 0;
    if (MakeFile(path, error))
        return true;
    if (error == EEXIST && nextName_) {
        // The name was taken meanwhile (another station, or someone else):
        // the next one, until one is free.
        for (int tries = 0; tries < 1000 && error == EEXIST; ++tries)
            if (MakeFile(CutToCharacters(nextName_(), kMaxNameLength), error))
                return true;
    }
    Stall(IoErrorText(error));
    return false;
}

bool CaptureWriter::StillOurs()
{
    struct stat named;
    if (::lstat(Path().c_str(), &named) != 0) {
        LostName(errno == ENOENT ? "was deleted" : "cannot be found");
        return false;
    }
    if (named.st_dev != ownDev_ || named.st_ino != ownIno_) {
        LostName("was replaced");
        return false;
    }
    // Emptied or cut in place (": > file", an editor saving over it) keeps
    // the inode: only its length tells.
    struct stat st;
    if (::fstat(file_.get(), &st) == 0 && st.st_size < size_) {
        MoveOn(CaptureEvent::kCutShort, static_cast<std::uint64_t>(size_ - st.st_size));
        return false;
    }
    return true;
}

bool CaptureWriter::LostName(const std::string &how)
{
    // Moved or renamed (an archiving script, a user tidying up): the file is
    // whole where it went, so nothing of it is written again.
    struct stat st;
    const int fd = file_ ? file_.get() : own_.get();
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        MoveOn(CaptureEvent::kMovedAway, 0);
        return true;
    }
    Displace(how);
    return false;
}

void CaptureWriter::MoveOn(CaptureEvent::Kind why, std::uint64_t count)
{
    const std::string left = ownName_;
    file_.reset();
    own_.reset();
    ownName_.clear();
    mustCreate_ = true;
    size_ = 0;
    if (nextName_)
        name_ = CutToCharacters(nextName_(), kMaxNameLength);
    events_.push_back({why, Path(), left, count});
}

void CaptureWriter::Displace(const std::string &how)
{
    // The file's bytes, read back through our own descriptor, go before
    // everything kept, so that they are written again whole.
    const int fd = file_ ? file_.get() : own_.get();
    if (fd >= 0)
        kept_.insert(0, ReadWhole(fd));
    events_.push_back({CaptureEvent::kDisplaced, ownName_, how, 0});
    if (displacedName_.empty())
        displacedName_ = ownName_;
    file_.reset();
    own_.reset();
    ownName_.clear();
    mustCreate_ = true;
    size_ = 0;
    lastError_ = "The file " + how;
    if (!interrupted_) {
        interrupted_ = true;
        lostAtInterruption_ = lost_;
    }
}

void CaptureWriter::Stall(const std::string &why)
{
    lastError_ = why;
    file_.reset();
    if (interrupted_)
        return;
    interrupted_ = true;
    lostAtInterruption_ = lost_;
    events_.push_back({CaptureEvent::kStalled, Path(), why, 0});
}

void CaptureWriter::Resumed()
{
    interrupted_ = false;
    const std::uint64_t lost = lost_ - lostAtInterruption_;
    if (!displacedName_.empty())
        events_.push_back({CaptureEvent::kRewritten, Path(), displacedName_, lost});
    else
        events_.push_back({CaptureEvent::kResumed, Path(), std::string(), lost});
    displacedName_.clear();
}

void CaptureWriter::Close()
{
    if (!file_)
        return;
    WriteBuffer();
    file_.reset();
}

bool CaptureWriter::Sync()
{
    int rc;
    do {
        rc = ::fdatasync(file_.get());
    } while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return true;
    Stall(IoErrorText(errno));
    return false;
}

void CaptureWriter::RollOver()
{
    Sync();
    file_.reset();
    own_.reset();
    ownName_.clear();
    mustCreate_ = true;
    const std::string previous = Path();
    name_ = CutToCharacters(nextName_(), kMaxNameLength);
    const bool made = OpenOwnFile();
    events_.push_back({CaptureEvent::kRolledOver, Path(), previous, 0});
    (void)made; // a failure is a stall, told as such
}

bool CaptureWriter::WriteChunked(const std::uint8_t *data, std::size_t size, std::size_t &written)
{
    written = 0;
    while (written < size) {
        if (!file_)
            return false;
        const std::size_t piece = std::min(kBufferSize, size - written);
        std::size_t done = 0;
        const int error = WriteAll(file_.get(), data + written, piece, done);
        written += done;
        size_ += static_cast<std::int64_t>(done);
        if (error != 0) {
            Stall(IoErrorText(error));
            return false;
        }
        if (nextName_ && size_ > kSizeLimit)
            RollOver();
    }
    return static_cast<bool>(file_);
}

bool CaptureWriter::WriteBuffer()
{
    if (!file_)
        return false;
    if (!StillOurs()) {
        kept_.append(reinterpret_cast<const char *>(buffer_), used_);
        used_ = 0;
        if (!OpenOwnFile())
            return false;
    }
    std::size_t written = 0;
    if (!kept_.empty()) {
        const bool ok =
            WriteChunked(reinterpret_cast<const std::uint8_t *>(kept_.data()), kept_.size(), written);
        kept_.erase(0, written);
        if (!ok) {
            kept_.append(reinterpret_cast<const char *>(buffer_), used_);
            used_ = 0;
            return false;
        }
    }
    const bool ok = WriteChunked(buffer_, used_, written);
    if (!ok)
        // Disk full, device gone, ...: keep what did not reach the file.
        kept_.append(reinterpret_cast<const char *>(buffer_ + written), used_ - written);
    used_ = 0;
    if (!ok || !Sync())
        return false;
    if (interrupted_)
        Resumed();
    return true;
}

} // namespace tillscribe
