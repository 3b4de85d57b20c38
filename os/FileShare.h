// Windows file sharing on Linux.
//
// Every open that the programs make declares what it does with the file
// (read, write) and what it lets other opens do meanwhile (share read,
// share write), as a Windows CreateFile call does. Two opens of one file
// conflict when one wants an access the other does not share. Other
// programs that do not declare anything are not affected.
//
//   SharedOpenResult r = OpenShared(path, O_RDWR | O_CREAT,
//                                   kAccessReadWrite, kShareReadWrite);
//   if (!r.fd) { r.sharingViolation, r.error (errno) tell why }
//
// The declaration lives as long as the descriptor: closing it ends it.
#pragma once

#include "UniqueFd.h"

#include <string>
#include <sys/types.h>

namespace tillscribe {

enum ShareAccess : unsigned { kAccessRead = 1, kAccessWrite = 2, kAccessReadWrite = 3 };
enum ShareMode : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareReadWrite = 3 };

struct SharedOpenResult {
    UniqueFd fd;
    int error = 0;                 // errno when the open itself failed
    bool sharingViolation = false; // another open's declaration refused this one
};

// Opens path with open(2) flags (O_WRONLY is widened to O_RDWR; O_TRUNC is
// applied only once the sharing check has passed, so a refused open never
// empties a file).
SharedOpenResult OpenShared(const std::string &path, int flags, ShareAccess access,
                            ShareMode share, mode_t createMode = 0644);

} // namespace tillscribe

namespace tillscribe {

// A link that may be followed where the programs write: the link itself and
// the file it leads to both belong to the user running the program, and so
// does every link met on the way there (a link that names another, or a
// folder that is a link), or else it is the system's (root's). target gets
// the file's real path. A name that is no link passes as itself. When the
// name is refused, why (if given) says which link or file is not trusted.
bool IsTrustedName(const std::string &name, std::string &target, std::string *why = nullptr);

// Opens a file to be written whole from its start, the way a careful writer
// does in a folder that others may write: a link is followed only when it is
// trusted (IsTrustedName), nothing but a regular file is opened, the open
// never waits, and a new file is made exclusively (created says so; the
// caller syncs it and its folder). O_TRUNC applies once sharing allows it.
SharedOpenResult OpenOutputFile(const std::string &path, ShareAccess access, ShareMode share,
                                bool &created);

} // namespace tillscribe
