/*
 * Writes every byte of a buffer through the given write call, retrying on EINTR and after short
 * writes; it returns 0, the failing call's errno, or EIO when errno is zero or a call wrote
 * nothing.
 */
#include "WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace tillscribe {

int WriteAll(int fd, const void *data, std::size_t size, WriteCall write)
{
    auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return EIO;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int WriteAll(int fd, const void *data, std::size_t size)
{
    return WriteAll(fd, data, size, ::write);
}

} // namespace tillscribe
