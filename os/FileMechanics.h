// The file mechanics that several layers share: reading a file whole, and
// making a file's creation durable.
//
//   std::string text;
//   // The user's own settings: a link to a file kept elsewhere is followed.
//   if (const int error = ReadRegularFile(path, kIniFileLimit, text); error != 0) ...
//   // A name in a folder that others may write: no link is followed.
//   if (const int error = ReadRegularFileNoFollow(path, limit, text); error != 0) ...
//   // What an open file holds, from its first byte.
//   if (const int error = ReadOpenFile(fd, limit, text); error != 0) ...
//   SyncFolderOf("/folder/made.txt");   // after creating made.txt
//   SyncFolder("/folder/");             // after creating or renaming in it
//
// The reads by name never block on the open (a named pipe in the file's
// place does not hold the program up: O_NONBLOCK) and the descriptor must be
// a regular file (a device such as /dev/zero, a pipe or a folder is refused,
// EINVAL) of at most limit bytes (else EFBIG); nothing past limit is ever
// read. With a link followed, it is what the link leads to that must be a
// regular file; without, a link at the name is refused (ELOOP). Each returns
// 0 with the whole text, else the errno with text empty.
//
// ReadOpenFile reads with pread from offset 0 to the end, whatever the
// descriptor's own offset; on a failure text keeps what was read before it
// (nothing past limit), so that a caller that must not lose bytes keeps them.
//
// Every call is retried after a signal (EINTR).
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace tillscribe {

// Settings and modem lists are a few hundred bytes; this is far beyond any.
constexpr std::size_t kIniFileLimit = 1 << 20;
// No limit but memory: for the program's own record read back whole (a
// capture file to be written again, the seals of a file).
constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

int ReadRegularFile(const std::string &path, std::size_t limit, std::string &text);
int ReadRegularFileNoFollow(const std::string &path, std::size_t limit, std::string &text);
int ReadOpenFile(int fd, std::size_t limit, std::string &text);

// Makes the creation, removal or renaming of a name in the folder durable:
// the folder is synced. False when it cannot be, with errno set.
bool SyncFolder(const std::string &folder);
// The same for the folder that holds path.
bool SyncFolderOf(const std::string &path);

} // namespace tillscribe
