// A silent installation into a temporary home, then the uninstaller.
#include "ArchiveDamage.h"
#include "Installation.h"
#include "StRegIni.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace tillscribe;
namespace fs = std::filesystem;

namespace {

// Every path under root, found recursively, as a sorted set. Comparing two such sets shows files
// and folders added or removed, but not changes in content.
std::set<std::string> Tree(const fs::path &root)
{
    std::set<std::string> paths;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        paths.insert(entry.path().string());
    return paths;
}

// Bytes that deflate cannot shrink, so it stores them as they are: a byte
// changed in that part of the compressed archive is a byte changed in what
// it holds, which only the checksum can tell.
std::string Noise(std::size_t size)
{
    // A fixed seed, so a given size always yields the same bytes. Each step is a linear
    // congruential update, and the byte kept is the top 8 bits of the state.
    std::string noise(size, '\0');
    std::uint32_t state = 12345;
    for (char &c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return noise;
}

class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("WINEPREFIX", (dir / "home/.wine").c_str(), 1);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "dist");
        fs::create_directories(dir / "build");
        test::WriteFile(dir / "build/program", "#!/bin/sh\n");
        test::WriteFile(dir / "build/help.html", "<html></html>");
        test::WriteFile(dir / "build/uninstall", "#!/bin/sh\n");
        PackArchive(dir / "dist/files.1", {{kProgramFileName, dir / "build/program"},
                                           {kHelpFileName, dir / "build/help.html"},
                                           {kUninstallerName, dir / "build/uninstall"}});
        options.distributionFolder = dir / "dist";
        // A destination path containing a space.
        options.destination = dir / "home/opt/VELDRAN SYSTEMS/TILLSCRIBE";
    }
    void TearDown() override { ::setenv("HOME", home_.c_str(), 1); }

    test::TempDir dir;
    InstallOptions options;
    // Initialized before SetUp changes HOME, so it holds the real value (or "/root") for TearDown.
    std::string home_ = std::getenv("HOME") ? std::getenv("HOME") : "/root";
};

TEST_F(InstallationTest, InstallsEverythingAndUninstallLeavesTheHomeAsFound)
{
    // The set of paths before the install; the uninstall must restore exactly this set.
    const std::set<std::string> before = Tree(dir / "home");
    const InstallResult result = Install(options);
    ASSERT_TRUE(result.complete) << (result.failures.empty() ? "" : result.failures.front());

    const std::string dest = options.destination;
    // Program, help, uninstaller and install record must all be at the destination.
    for (const char *name : {kProgramFileName, kHelpFileName, kUninstallerName, kInstallRecordName})
        EXPECT_TRUE(fs::exists(dest + "/" + name)) << name;

    // The record is read as an ini file with the subkeys Uninstall and Help.
    TStRegIni record(dest + "/" + kInstallRecordName);
    record.SetCurSubKey("Uninstall");
    EXPECT_EQ(record.ReadString("DisplayName", ""), "TILLSCRIBE");
    EXPECT_EQ(record.ReadString("UninstallString", ""), dest + "/uninstall TILLSCRIBE");
    record.SetCurSubKey("Help");
    EXPECT_EQ(record.ReadString("TILLSCRIBE.HTML", ""), dest);

    const std::string apps = dir / "home/.local/share/applications";
    const std::vector<std::string> entries = {
        apps + "/veldran-tillscribe-uninstall.desktop", apps + "/veldran-tillscribe-vivudiv.desktop",
        apps + "/veldran-tillscribe-help.desktop",
        dir / "home/.local/share/desktop-directories/veldran-menu-veldran-systems.directory",
        dir / "home/Desktop/tillscribe-vivudiv.desktop"};
    for (const std::string &entry : entries) {
        ASSERT_TRUE(fs::exists(entry)) << entry;
        // desktop-file-validate runs only if the shell finds it; otherwise only each entry's
        // existence is checked.
        if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
            EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0) << entry;
        }
    }
    const std::string menu =
        test::ReadFile(dir / "home/.config/menus/applications-merged/veldran-menu-veldran-systems.menu");
    EXPECT_NE(menu.find("<Name>VELDRAN SYSTEMS</Name>"), std::string::npos);
    EXPECT_NE(menu.find("<Filename>veldran-tillscribe-vivudiv.desktop</Filename>"), std::string::npos);
    // The Exec line quotes the program path, which contains spaces.
    EXPECT_NE(test::ReadFile(apps + "/veldran-tillscribe-vivudiv.desktop")
                  .find("Exec=\"" + dest + "/Tillscribe - Vivudiv\""),
              std::string::npos);

    // An empty result from Uninstall means it reported no failures.
    EXPECT_TRUE(Uninstall(dest).empty());
    EXPECT_EQ(Tree(dir / "home"), before);
}

TEST_F(InstallationTest, UninstallKeepsWhatTheProgramWrote)
{
    ASSERT_TRUE(Install(options).complete);
    const std::string dest = options.destination;
    // Files the program wrote after the install. The uninstall must leave them, while still
    // removing the installed program and the desktop entry.
    test::WriteFile(dest + "/12_9_2025_1.txt", "journal");
    test::WriteFile(dest + "/YXOD172.UJJ", "[Maintain]\r\n");
    EXPECT_TRUE(Uninstall(dest).empty());
    EXPECT_EQ(test::ReadFile(dest + "/12_9_2025_1.txt"), "journal");
    EXPECT_TRUE(fs::exists(dest + "/YXOD172.UJJ"));
    EXPECT_FALSE(fs::exists(dest + "/" + kProgramFileName));
    EXPECT_FALSE(fs::exists(dir / "home/Desktop/tillscribe-vivudiv.desktop"));
}

TEST_F(InstallationTest, MissingDistributionIsAnIncompleteInstallation)
{
    // A folder that does not exist; the first failure must mention files.1.
    options.distributionFolder = dir / "nowhere";
    const InstallResult result = Install(options);
    EXPECT_FALSE(result.complete);
    ASSERT_FALSE(result.failures.empty());
    EXPECT_NE(result.failures.front().find("files.1"), std::string::npos);
}

TEST_F(InstallationTest, OldCaptureFilesRenamedAfterTheCopy)
{
    const fs::path old = dir / "home/.wine/drive_c/Program Files/TILLSCRIBE";
    fs::create_directories(old);
    // Renamed after the copy, with the stem upper-cased and .txt as the extension: jan.cap becomes
    // JAN.txt.
    test::WriteFile(old / "jan.cap", "x");
    Install(options);
    EXPECT_TRUE(fs::exists(old / "JAN.txt"));

    // A copy cancelled half-way still renames.
    test::WriteFile(old / "feb.cap", "y");
    // A progress callback that returns false cancels the copy; the renaming still happens.
    const InstallResult cancelled = Install(options, [](std::uint64_t, std::uint64_t) { return false; });
    EXPECT_FALSE(cancelled.complete);
    EXPECT_TRUE(fs::exists(old / "FEB.txt"));
}

TEST_F(InstallationTest, SecondInstallationStillUninstallsTheFoldersOfTheFirst)
{
    const std::set<std::string> before = Tree(dir / "home");
    ASSERT_TRUE(Install(options).complete);
    ASSERT_TRUE(Install(options).complete); // makes no folder: they are all there
    EXPECT_TRUE(Uninstall(options.destination).empty());
    EXPECT_EQ(Tree(dir / "home"), before);
}

TEST_F(InstallationTest, ArchiveMemberNamedLikeTheRecordInstallsNothing)
{
    // A record naming a path outside the destination, packed under the install record's own name.
    test::WriteFile(dir / "build/record", "[Installed]\r\nFile1=" + (dir / "home/keep") + "\r\n");
    PackArchive(dir / "dist/files.1", {{kProgramFileName, dir / "build/program"},
                                       {kInstallRecordName, dir / "build/record"}});
    const InstallResult result = Install(options);
    EXPECT_FALSE(result.complete);
    ASSERT_FALSE(result.failures.empty());
    // Refused before any folder is made.
    EXPECT_NE(result.failures.front().find("refused member"), std::string::npos) << result.failures.front();
    // Refused before anything was made: not even the record's own folder.
    EXPECT_FALSE(fs::exists(options.destination));
}

// A files.1 damaged after it was packed is refused before anything is
// written: over an installation, every file of it (and of the menu, the
// desktop and the old program's folder) stays as it was, and nothing new
// appears.
TEST_F(InstallationTest, DamagedArchiveChangesNothing)
{
    // 200000 noise bytes after the script, so that most of the compressed archive is stored bytes
    // and its middle lies among them.
    test::WriteFile(dir / "build/program", "#!/bin/sh\n" + Noise(200000));
    PackArchive(dir / "dist/files.1", {{kProgramFileName, dir / "build/program"},
                                       {kHelpFileName, dir / "build/help.html"},
                                       {kUninstallerName, dir / "build/uninstall"}});
    const std::string good = test::ReadFile(dir / "dist/files.1");
    ASSERT_TRUE(Install(options).complete);
    const fs::path old = dir / "home/.wine/drive_c/Program Files/TILLSCRIBE";
    fs::create_directories(old);
    test::WriteFile(old / "mar.cap", "z");
    // A content snapshot, unlike Tree, taken after a good install plus one old .cap file.
    const auto before = test::Snapshot(dir / "home");

    // XOR with 0x10 changes one bit of one byte.
    const auto flipped = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
        return bytes;
    };
    // Repacks the three members with the one named emptyMember replaced by an empty file.
    const auto repacked = [this](const char *emptyMember) {
        test::WriteFile(dir / "build/empty", "");
        std::vector<ArchiveMember> members{{kProgramFileName, dir / "build/program"},
                                           {kHelpFileName, dir / "build/help.html"},
                                           {kUninstallerName, dir / "build/uninstall"}};
        for (ArchiveMember &member : members)
            if (member.name == emptyMember)
                member.sourcePath = dir / "build/empty";
        PackArchive(dir / "build/repacked.1", members);
        return test::ReadFile(dir / "build/repacked.1");
    };
    // The gzip trailer is its last 8 bytes: a CRC-32, then the recorded length. So size - 2 lands
    // in the length, and size - 6 lands in the CRC.
    const struct {
        const char *name;
        std::function<std::string()> make;
        const char *says;
    } cases[] = {
        {"a byte of the stored program changed", [&] { return flipped(good, good.size() / 2); },
         "damaged, its checksum (CRC-32) does not match its contents"},
        {"a byte of the compressed tar header changed", [&] { return flipped(good, 40); }, "damaged"},
        {"the length in the trailer changed", [&] { return flipped(good, good.size() - 2); },
         "damaged, the length it records does not match its contents"},
        // The tar's end comes long before the stream's: the checksum is
        // still read.
        {"the checksum after a long padding changed",
         [&] {
             // Unzips, adds 1 MiB of zeros after the tar, and zips again, so the checksum sits far
             // past the tar's end.
             const std::string padded = test::Gzip(test::Gunzip(good) + std::string(1 << 20, '\0'));
             return flipped(padded, padded.size() - 6);
         },
         "damaged, its checksum (CRC-32) does not match its contents"},
        {"cut in half", [&] { return good.substr(0, good.size() / 2); }, "damaged, it is cut short"},
        {"the trailer cut off", [&] { return good.substr(0, good.size() - 8); }, "damaged, it is cut short"},
        {"junk after its end", [&] { return good + "junk"; }, "damaged, something else follows"},
        {"empty", [] { return std::string(); }, "damaged, it is empty"},
        {"not compressed", [&] { return test::Gunzip(good); }, "not a gzip-compressed archive"},
        {"a member longer than its header declares",
         [&] { return test::Gzip(test::DeclaredShorter(test::Gunzip(good), kProgramFileName, 4096)); }, "damaged"},
        {"an empty uninstaller", [&] { return repacked(kUninstallerName); },
         "refused, member 'uninstall' is empty"},
        {"an empty program", [&] { return repacked(kProgramFileName); },
         "refused, member 'Tillscribe - Vivudiv' is empty"},
    };
    // For each kind of damage: the install fails, and the first failure starts with the archive
    // path and ": ", names the reason and says nothing was copied. The home snapshot must stay
    // unchanged.
    for (const auto &c : cases) {
        test::WriteFile(dir / "dist/files.1", c.make());
        const InstallResult result = Install(options);
        EXPECT_FALSE(result.complete) << c.name;
        const std::string said = result.failures.empty() ? "" : result.failures.front();
        EXPECT_EQ(said.rfind(dir / "dist/files.1: ", 0), 0u) << c.name << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find("nothing was copied"), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(test::Snapshot(dir / "home"), before) << c.name;
    }
    // The good archive still installs.
    test::WriteFile(dir / "dist/files.1", good);
    // The good archive still installs, so each refusal above came from the damage and not from
    // state left by earlier cases.
    EXPECT_TRUE(Install(options).complete);
}

// A refused archive makes no folder of a new installation either.
TEST_F(InstallationTest, DamagedArchiveMakesNothingWhereNothingWas)
{
    const std::string good = test::ReadFile(dir / "dist/files.1");
    // The trailer is cut off with no installation there before.
    test::WriteFile(dir / "dist/files.1", good.substr(0, good.size() - 8));
    const auto before = test::Snapshot(dir / "home");
    EXPECT_FALSE(Install(options).complete);
    EXPECT_EQ(test::Snapshot(dir / "home"), before);
}

} // namespace
