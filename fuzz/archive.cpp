// The installer's archive reader with hostile archives: listing and
// unpacking either refuse with ArchiveError, leaving the destination folder
// exactly as it was (empty), or leave only regular files, directly in it,
// under names the listing gave and none of the reserved or temporary ones;
// nothing appears outside it.
//
// Input: the archive file's bytes. Each input is tried twice: as it is, and
// wrapped in gzip here, so that the tar inside is reached behind a checksum
// that holds (a mutated compressed file mostly fails its checksum first).
#include "Archive.h"
#include "FuzzSupport.h"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace tillscribe;
namespace fs = std::filesystem;

namespace {

std::string Gzipped(const std::uint8_t *data, std::size_t size)
{
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::string out(deflateBound(&stream, static_cast<uLong>(size)) + 32, '\0');
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void TryArchive(const std::string &bytes)
{
    const fs::path scratch = fuzz::ScratchFolder();
    const fs::path archive = scratch / "files.1";
    const fs::path folder = scratch / "dest";
    fs::remove_all(folder);
    fs::create_directory(folder);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::set<std::string> listed;
    bool checked = false;
    try {
        for (const std::string &name : ArchiveMembers(archive))
            listed.insert(name);
        checked = true;
    } catch (const ArchiveError &) {
    }

    std::vector<std::string> unpacked;
    bool refused = false;
    try {
        unpacked = UnpackArchive(archive, folder, {}, {"install-record.ini"});
    } catch (const ArchiveError &) {
        refused = true;
    }
    // What fails the check unpacks nothing, not even in part.
    if (!checked || refused)
        FUZZ_CHECK(fs::is_empty(folder));
    for (const std::string &name : unpacked)
        FUZZ_CHECK(listed.count(name) == 1);

    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
        FUZZ_CHECK(!name.empty() && name[0] != '.');
        FUZZ_CHECK(name != "install-record.ini");
        FUZZ_CHECK(listed.count(name) == 1);
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(scratch))
        FUZZ_CHECK(entry.path() == archive || entry.path() == folder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TryArchive(std::string(reinterpret_cast<const char *>(data), size));
    TryArchive(Gzipped(data, size));
    return 0;
}
