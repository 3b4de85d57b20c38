// The distribution's archives ("setup.1", "files.1"): plain files packed in
// order under their own names, as a gzip-compressed tar through libarchive.
//
//   PackArchive("files.1", {{"Tillscribe - Vivudiv", "/build/app/tillscribe"}, ...});
//   ArchiveMembers("files.1");                  // the names, in order
//   UnpackArchive("files.1", dest, progress);   // progress may cancel
//
// Unpacking takes regular files only, each straight into the destination
// folder: a name with a folder in it, "..", or a link is refused, so an
// archive can never write outside the destination. Names with control
// characters, names beginning with "." (the unpacker's own temporary names)
// and the names the caller reserves are refused too. An archive that would
// expand to more than 16 times its own size (with 1 MiB allowed for the
// framing of small archives) or to more than 1 GiB is refused before
// anything is written.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tillscribe {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ArchiveMember {
    std::string name;       // the name in the archive and when unpacked
    std::string sourcePath; // the file packed under that name
};

void PackArchive(const std::string &archivePath, const std::vector<ArchiveMember> &members);

std::vector<std::string> ArchiveMembers(const std::string &archivePath);

// The most an archive may expand to, for an archive file of that size.
std::uint64_t ExpansionLimit(std::uint64_t archiveSize);

// progress(done, total) in bytes after each block; returning false cancels
// (the files unpacked so far stay). Each file is written under a fresh
// temporary name and renamed into place, so a link planted in the folder is
// replaced, never written through. Returns the names unpacked, in order.
using UnpackProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
std::vector<std::string> UnpackArchive(const std::string &archivePath, const std::string &folder,
                                       const UnpackProgress &progress = {},
                                       const std::vector<std::string> &reservedNames = {});

} // namespace tillscribe
