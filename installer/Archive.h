// The distribution's archives ("setup.1", "files.1"): plain files packed in
// order under their own names, as a gzip-compressed tar through libarchive.
//
//   PackArchive("files.1", {{"Tillscribe - Vivudiv", "/build/app/tillscribe"}, ...});
//   ArchiveMembers("files.1");                  // the names, in order
//   auto checked = CheckArchive("files.1");     // read whole and verified; nothing written
//   UnpackCheckedArchive("files.1", checked, dest, progress);
//   UnpackArchive("files.1", dest, progress);   // both steps at once
//
// An archive is trusted only once it has been read whole: every member's
// data to its end, and the compressed stream to its end, where gzip keeps
// the checksum (CRC-32) and the length of what it holds. (libarchive's own
// gzip reader checks neither, so the stream is decompressed here, with
// zlib, which checks both, and libarchive reads the tar inside it.) A
// damaged, cut short or padded archive, a member whose data is not as long
// as its header declares, and a name given twice are refused.
//
// Unpacking takes regular files only, each straight into the destination
// folder: a name with a folder in it, "..", or a link is refused, so an
// archive can never write outside the destination. Names with control
// characters, names beginning with "." (the unpacker's own temporary names)
// and the names the caller reserves are refused too. An archive that would
// expand to more than 16 times its own size (with 1 MiB allowed for the
// framing of small archives) or to more than 1 GiB is refused.
//
// Unpacking changes nothing in the destination until the whole archive has
// been read and verified: every member is written, and synced, under a fresh
// temporary name; then all are renamed into place together (a rename that
// fails puts back what the earlier ones replaced). A refused archive, a
// failure or a cancel leaves the destination as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tillscribe {

// What is wrong, as one line that begins with the archive's path.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ArchiveMember {
    std::string name;       // the name in the archive and when unpacked
    std::string sourcePath; // the file packed under that name
};

// A member as the archive holds it.
struct ArchiveEntry {
    std::string name;
    std::uint64_t size = 0;
    unsigned perm = 0644; // 0755 for a program, 0644 otherwise
    bool operator==(const ArchiveEntry &other) const
    {
        return name == other.name && size == other.size && perm == other.perm;
    }
};

void PackArchive(const std::string &archivePath, const std::vector<ArchiveMember> &members);

// The names, in order, of an archive that CheckArchive accepts.
std::vector<std::string> ArchiveMembers(const std::string &archivePath);

// The most an archive may expand to, for an archive file of that size.
std::uint64_t ExpansionLimit(std::uint64_t archiveSize);

// Reads the whole archive and verifies it as above; writes nothing. Returns
// its members in order, or throws ArchiveError naming the archive and why.
std::vector<ArchiveEntry> CheckArchive(const std::string &archivePath,
                                       const std::vector<std::string> &reservedNames = {});

// progress(done, total) in bytes after each block; returning false cancels,
// and nothing is unpacked. Returns the names unpacked, in order; none after a
// cancel. An archive that is no longer what CheckArchive found (checked) is
// refused.
using UnpackProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
std::vector<std::string> UnpackCheckedArchive(const std::string &archivePath,
                                              const std::vector<ArchiveEntry> &checked, const std::string &folder,
                                              const UnpackProgress &progress = {},
                                              const std::vector<std::string> &reservedNames = {});

// CheckArchive, then UnpackCheckedArchive.
std::vector<std::string> UnpackArchive(const std::string &archivePath, const std::string &folder,
                                       const UnpackProgress &progress = {},
                                       const std::vector<std::string> &reservedNames = {});

} // namespace tillscribe
