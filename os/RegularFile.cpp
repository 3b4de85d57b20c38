/*
 * Reads a small regular file whole by name, and syncs the folder that holds a path.
 * ReadRegularFile opens without blocking, checks the descriptor's type and size, then reads in 8
 * KiB pieces until end of file. SyncFolderOf opens the parent folder and fsyncs it, repeating both
 * the open and the fsync after EINTR.
 */
#include "RegularFile.h"

#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {

int ReadRegularFile(const std::string &path, std::size_t limit, std::string &text)
{
    text.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return EFBIG;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        // It may have grown since it was measured.
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            text.clear();
            return EFBIG;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool SyncFolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    // A slash at position 0 means a name in the root: "/x" gives "/".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    UniqueFd owned(fd);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

} // namespace tillscribe
