// The distribution's archives: packed in order, unpacked whole, and never
// written outside the destination.
#include "Archive.h"
#include "TestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tillscribe;
namespace fs = std::filesystem;

namespace {

// Packs three members of 300000, 13 and 0 bytes and checks that the listing keeps the packing
// order. It then unpacks over a folder that already holds an older copy of one member. It checks
// the contents, the owner-execute bit, the progress reports and that nothing extra is left behind.
TEST(Archive, PackedInOrderAndUnpackedWhole)
{
    test::TempDir dir;
    // This member is far larger than the other two, so it makes up nearly all of the progress
    // total that is checked below.
    test::WriteFile(dir / "program", std::string(300000, 'p'));
    ::chmod((dir / "program").c_str(), 0755);
    test::WriteFile(dir / "help.html", "<html></html>");
    // An empty member adds nothing to the progress total, yet it must still be listed, unpacked
    // and counted among the three entries.
    test::WriteFile(dir / "empty", "");
    PackArchive(dir / "files.1", {{"Tillscribe - Vivudiv", dir / "program"},
                                  {"TILLSCRIBE.html", dir / "help.html"},
                                  {"uninstall", dir / "empty"}});
    const std::vector<std::string> order = {"Tillscribe - Vivudiv", "TILLSCRIBE.html", "uninstall"};
    EXPECT_EQ(ArchiveMembers(dir / "files.1"), order);

    fs::create_directory(dir / "dest");
    // An older file stands where a member will go; the content check below expects the member's
    // bytes, so unpacking replaces it rather than skipping or refusing it.
    test::WriteFile(dir / "dest/TILLSCRIBE.html", "older version");
    std::uint64_t last = 0, total = 0;
    bool monotonic = true;
    // The callback notes whether done ever went down and keeps the last done and all values;
    // returning true lets unpacking go on to the end.
    const auto names = UnpackArchive(dir / "files.1", dir / "dest", [&](std::uint64_t done, std::uint64_t all) {
        monotonic &= done >= last;
        last = done;
        total = all;
        return true;
    });
    EXPECT_EQ(names, order);
    EXPECT_TRUE(monotonic);
    // The total is the sum of the member sizes: 300000, plus 13 for "<html></html>", plus 0 for
    // the empty member, giving 300013.
    EXPECT_EQ(last, 300000u + 13u);
    EXPECT_EQ(total, last);
    EXPECT_EQ(test::ReadFile(dir / "dest/Tillscribe - Vivudiv"), std::string(300000, 'p'));
    EXPECT_EQ(test::ReadFile(dir / "dest/TILLSCRIBE.html"), "<html></html>");
    const auto executable = [](const fs::path &p) {
        return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
    };
    EXPECT_TRUE(executable(dir / "dest/Tillscribe - Vivudiv"));
    EXPECT_FALSE(executable(dir / "dest/TILLSCRIBE.html"));
    // Nothing else was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dest"), fs::directory_iterator()), 3);
}

// Cancelled, or stopped by a folder in a member's place, the unpacking
// leaves the folder as it was: no member in part, no member at all, no
// temporary file.
TEST(Archive, CancelOrAFolderInTheWayUnpacksNothing)
{
    // Two 200000-byte members. The callback below returns false once done reaches 250000, which is
    // past all of a and partway through b, so the cancel falls inside the second member.
    test::TempDir dir;
    test::WriteFile(dir / "a", std::string(200000, 'a'));
    test::WriteFile(dir / "b", std::string(200000, 'b'));
    PackArchive(dir / "files.1", {{"a", dir / "a"}, {"b", dir / "b"}});
    fs::create_directory(dir / "dest");
    test::WriteFile(dir / "dest/a", "older a");
    const auto names = UnpackArchive(dir / "files.1", dir / "dest",
                                     [](std::uint64_t done, std::uint64_t) { return done < 250000; });
    // A cancelled unpack reports no names, even though member a was read in full before the
    // cancel.
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(test::ReadFile(dir / "dest/a") == "older a");
    // Only the older a remains, as its single entry, so the member a read in full was not put in
    // place either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dest"), fs::directory_iterator()), 1);

    // A folder where member b would go makes unpacking throw. The older a must still be there, so
    // a is not replaced while b is still to come.
    fs::create_directory(dir / "dest/b");
    EXPECT_THROW(UnpackArchive(dir / "files.1", dir / "dest"), ArchiveError);
    EXPECT_TRUE(test::ReadFile(dir / "dest/a") == "older a");
    EXPECT_TRUE(fs::is_empty(dir / "dest/b"));
    // Two entries: the older a and the empty folder b.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dest"), fs::directory_iterator()), 2);
}

// An archive made by someone else, with members that reach out of the folder.
void WriteHostileArchive(const std::string &path, const char *name, unsigned type, const char *link = nullptr)
{
    // Writes one member straight through libarchive, gzip over restricted pax, instead of through
    // PackArchive, so that names and kinds the packer would not write can be put in.
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, 0644);
    if (link)
        archive_entry_set_symlink(e, link);
    // Only the regular-file case carries data: its size of 4 matches the four bytes written below,
    // and every other kind is given size 0.
    archive_entry_set_size(e, type == AE_IFREG ? 4 : 0);
    archive_write_header(a, e);
    if (type == AE_IFREG)
        archive_write_data(a, "evil", 4);
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
}

TEST(Archive, MembersReachingOutsideAreRefused)
{
    // Each case is a member name, its file type, and a link target that only the symbolic-link
    // case uses.
    const struct {
        const char *name;
        unsigned type;
        const char *link;
    } hostile[] = {
        {"../escaped", AE_IFREG, nullptr},
        {"/tmp/absolute-escape", AE_IFREG, nullptr},
        {"sub/file", AE_IFREG, nullptr},
        {"link", AE_IFLNK, "/etc/passwd"},
        {"folder", AE_IFDIR, nullptr},
        {".tillsetup-a1B2c3", AE_IFREG, nullptr}, // the unpacker's temporary name
        {".hidden", AE_IFREG, nullptr},
        {"two\nlines", AE_IFREG, nullptr},
    };
    // Each case gets a fresh TempDir, so nothing one case leaves behind can affect the next; the
    // destination must stay empty, and nothing may appear beside it.
    for (const auto &h : hostile) {
        test::TempDir dir;
        fs::create_directory(dir / "dest");
        WriteHostileArchive(dir / "bad.1", h.name, h.type, h.link);
        try {
            UnpackArchive(dir / "bad.1", dir / "dest");
            ADD_FAILURE() << h.name << " unpacked";
        } catch (const ArchiveError &e) {
            // A refusal must be an ArchiveError whose message says "refused member"; any other
            // exception type leaves the try and fails the test.
            EXPECT_NE(std::string(e.what()).find("refused member"), std::string::npos) << e.what();
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dest"), fs::directory_iterator()), 0) << h.name;
        EXPECT_FALSE(fs::exists(dir / "escaped"));
    }
    // An archive file that does not exist is an ArchiveError too, for listing as well as
    // unpacking.
    EXPECT_THROW(ArchiveMembers("/nonexistent/files.1"), ArchiveError);
}

TEST(Archive, ReservedNameRefusedBeforeAnythingIsWritten)
{
    test::TempDir dir;
    test::WriteFile(dir / "program", "program");
    test::WriteFile(dir / "record", "[Installed]\nFile1=/etc/passwd\n");
    // The reserved name is packed second, after program, and dest must stay empty below; so the
    // name is refused before program is written.
    PackArchive(dir / "files.1", {{"program", dir / "program"}, {"install-record.ini", dir / "record"}});
    fs::create_directory(dir / "dest");
    // An empty progress callback, and a fourth argument listing the names unpacking must refuse.
    EXPECT_THROW(UnpackArchive(dir / "files.1", dir / "dest", {}, {"install-record.ini"}), ArchiveError);
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
}

// 100 MB of zeros packed into about 100 KB.
TEST(Archive, GzipBombRefusedBeforeAnythingIsWritten)
{
    test::TempDir dir;
    // The declared member size is 100000000 bytes.
    constexpr la_int64_t kSize = 100 * 1000 * 1000;
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, (dir / "bomb.1").c_str()), ARCHIVE_OK);
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, "Tillscribe - Vivudiv");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, kSize);
    archive_write_header(a, e);
    const std::string zeros(1 << 20, '\0');
    // Writes in 1 MiB pieces, with the last piece cut to what is left: 100000000 is 95 × 1048576
    // plus 385280, so the final write is 385280 bytes.
    for (la_int64_t left = kSize; left > 0; left -= static_cast<la_int64_t>(zeros.size()))
        archive_write_data(a, zeros.data(), std::min<size_t>(zeros.size(), static_cast<size_t>(left)));
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    // The archive is smaller even than the limit for an archive of no size (1 MiB of framing), yet
    // the member declares 100 MB. The refusal below must therefore come from the expansion limit.
    ASSERT_LT(fs::file_size(dir / "bomb.1"), ExpansionLimit(0));

    fs::create_directory(dir / "dest");
    EXPECT_THROW(UnpackArchive(dir / "bomb.1", dir / "dest"), ArchiveError);
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
    // The limit itself: 16 times the archive and 1 MiB for framing, 1 GiB at most.
    EXPECT_EQ(ExpansionLimit(1000), 16000u + (1u << 20));
    // 2^40 × 16 would be 2^44, far above the cap, so the result is the cap of 2^30.
    EXPECT_EQ(ExpansionLimit(std::uint64_t(1) << 40), std::uint64_t(1) << 30);
}

} // namespace
