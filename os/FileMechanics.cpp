/*
 * Reads files whole under a size limit, and syncs folders. ReadRegularFile and
 * ReadRegularFileNoFollow share ReadByName, which opens without blocking, checks that the
 * descriptor is a regular file and hands it to ReadOpenFile; that reads by pread from offset 0 in
 * 64 KiB pieces. SyncFolder and SyncFolderOf open a folder and fsync it. Every open, read and
 * fsync is repeated after EINTR.
 */
#include "FileMechanics.h"

#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

UniqueFd OpenRetried(const char *path, int flags)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

int ReadByName(const std::string &path, int flags, std::size_t limit, std::string &text)
{
    text.clear();
    UniqueFd fd = OpenRetried(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | flags);
    if (!fd)
        return errno;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    // The type is checked with fstat on the open descriptor, not on the name, so what is checked
    // is what will be read.
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    const int error = ReadOpenFile(fd.get(), limit, text);
    if (error != 0)
        text.clear();
    return error;
}

} // namespace

int ReadRegularFile(const std::string &path, std::size_t limit, std::string &text)
{
    return ReadByName(path, 0, limit, text);
}

int ReadRegularFileNoFollow(const std::string &path, std::size_t limit, std::string &text)
{
    return ReadByName(path, O_NOFOLLOW, limit, text);
}

int ReadOpenFile(int fd, std::size_t limit, std::string &text)
{
    text.clear();
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return EFBIG;
    // Room for the whole file at once: growing the text piece by piece
    // costs more than reading it.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        // It may have grown since it was measured.
        if (static_cast<std::size_t>(n) > limit - text.size()) {
            // Keeps exactly limit bytes: with limit 100, 90 held and 30 just read, only 10 are
            // appended.
            text.append(buffer, limit - text.size());
            return EFBIG;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

bool SyncFolder(const std::string &folder)
{
    // An empty name stands for the current folder.
    UniqueFd fd = OpenRetried(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return false;
    int rc;
    do {
        rc = ::fsync(fd.get());
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool SyncFolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    // The folder is everything before the last slash: "/a/b.txt" gives "/a", "/b.txt" gives "/",
    // and "b.txt" gives ".".
    return SyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace tillscribe
