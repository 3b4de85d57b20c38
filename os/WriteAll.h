// Writes a whole buffer to a descriptor.
//
//   if (const int error = WriteAll(fd, data, size); error != 0)
//       report(IoErrorText(error));
//
// Goes on after short writes and after EINTR, and returns 0 once every byte
// is written, else the errno of the failure. A write that takes nothing
// (returns 0 for a non-empty rest) is a failure, EIO, never a reason to try
// again: some devices and file systems do that when they can take no more,
// and trying again would spin for ever. EAGAIN on a non-blocking descriptor
// is returned as it is; the caller decides whether to wait.
#pragma once

#include <cstddef>
#include <string_view>

#include <sys/types.h>

namespace tillscribe {

int WriteAll(int fd, const void *data, std::size_t size);
inline int WriteAll(int fd, std::string_view bytes)
{
    return WriteAll(fd, bytes.data(), bytes.size());
}

// The same, telling how much reached the descriptor also when it fails.
int WriteAll(int fd, const void *data, std::size_t size, std::size_t &written);

// The same over another write call (tests give one that misbehaves).
using WriteCall = ssize_t (*)(int fd, const void *data, std::size_t size);
int WriteAll(int fd, const void *data, std::size_t size, WriteCall write);

} // namespace tillscribe
