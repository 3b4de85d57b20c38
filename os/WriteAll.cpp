/*
 * Loops write calls over a buffer until every byte is out. The public overloads differ only in
 * which write call they use and whether they hand back the count written.
 */
#include "WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace tillscribe {

namespace {

int WriteCounting(int fd, const void *data, std::size_t size, WriteCall write, std::size_t &written)
{
    auto *bytes = static_cast<const char *>(data);
    written = 0;
    while (written < size) {
        const ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A failure that leaves errno at 0 still reports EIO, so 0 is returned only on success.
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int WriteAll(int fd, const void *data, std::size_t size, WriteCall write)
{
    std::size_t written = 0;
    return WriteCounting(fd, data, size, write, written);
}

int WriteAll(int fd, const void *data, std::size_t size)
{
    return WriteAll(fd, data, size, ::write);
}

int WriteAll(int fd, const void *data, std::size_t size, std::size_t &written)
{
    return WriteCounting(fd, data, size, ::write, written);
}

} // namespace tillscribe
