// The installer's archive reader with hostile archives: listing and
// unpacking either refuse with ArchiveError or leave only regular files,
// directly in the destination folder, under names the listing gave and
// none of the reserved or temporary ones; nothing appears outside it.
//
// Input: the archive file's bytes.
#include "Archive.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace tillscribe;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fs::path scratch = fuzz::ScratchFolder();
    const fs::path archive = scratch / "files.1";
    const fs::path folder = scratch / "dest";
    fs::remove_all(folder);
    fs::create_directory(folder);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }

    std::set<std::string> listed;
    try {
        for (const std::string &name : ArchiveMembers(archive))
            listed.insert(name);
    } catch (const ArchiveError &) {
    }

    std::vector<std::string> unpacked;
    try {
        unpacked = UnpackArchive(archive, folder, {}, {"install-record.ini"});
    } catch (const ArchiveError &) {
    }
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
    return 0;
}
