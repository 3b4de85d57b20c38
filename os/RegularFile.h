// Reads a small file that the program is told to trust only when it is one.
//
//   std::string text;
//   if (const int error = ReadRegularFile(path, kIniFileLimit, text); error != 0) ...
//
// The open never blocks (a named pipe in the file's place does not hold the
// program up: O_NONBLOCK) and the descriptor must be a regular file (a
// device such as /dev/zero, a pipe or a folder is refused, EINVAL) of at
// most limit bytes (else EFBIG); nothing past limit is ever read. Links are
// followed: the files read this way lie in the user's own folders, where a
// link to a file kept elsewhere is common; it is what the link leads to that
// must be a regular file. Returns 0 with the whole text, else the errno.
#pragma once

#include <cstddef>
#include <string>

namespace tillscribe {

// Settings and modem lists are a few hundred bytes; this is far beyond any.
constexpr std::size_t kIniFileLimit = 1 << 20;

int ReadRegularFile(const std::string &path, std::size_t limit, std::string &text);

// Makes a file's creation in its folder durable: the folder is synced.
bool SyncFolderOf(const std::string &path);

} // namespace tillscribe
