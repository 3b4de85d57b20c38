// The built distribution: setup --silent into a temporary home, then the
// installed uninstaller; Tillsetup refusing to start without -s; and both on
// a hostile disk.
#include "ArchiveDamage.h"
#include "StRegIni.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Runs command through the shell with std::system and returns its exit code; a child killed by a
// signal, or any raw status that is not a normal exit, gives -1, so checks against 0, 1 or 2 fail
// on a crash.
int RunShell(const std::string &command)
{
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Collects the path of every entry below root, recursively, with root itself left out. Comparing
// two such sets shows any file or folder added or removed, but not a changed file, since only
// names are kept.
std::set<std::string> Tree(const fs::path &root)
{
    std::set<std::string> paths;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        paths.insert(entry.path().string());
    return paths;
}

// Installs silently into a temporary home, then runs the installed uninstaller. The home's tree
// must then match its listing from before the install, so any file left behind fails the test, and
// so does any folder made along the destination path.
TEST(Distribution, SilentInstallThenUninstallLeavesTheHomeAsFound)
{
    tillscribe::test::TempDir dir;
    fs::create_directories(dir / "home");
    // HOME and WINEPREFIX point into the temporary folder, and the two XDG variables are emptied,
    // so the desktop and menu paths fall under the temporary home. Each path is single-quoted for
    // the shell, which holds only while it has no single quote.
    const std::string env = "HOME='" + (dir / "home") + "' WINEPREFIX='" + (dir / "home/.wine")
        + "' XDG_DATA_HOME= XDG_CONFIG_HOME= ";
    const std::string dest = dir / "home/opt/VELDRAN SYSTEMS/TILLSCRIBE";
    // The listing is taken before setup creates anything, so it is the exact state the uninstaller
    // must restore.
    const auto before = Tree(dir / "home");

    // TILLSCRIBE_DISTRIBUTION is a string-literal macro joined at compile time with the literals
    // beside it. The destination holds spaces, hence the quoting.
    ASSERT_EQ(RunShell(env + "'" TILLSCRIBE_DISTRIBUTION "/setup' --silent --dest '" + dest + "'"), 0);
    for (const char *name : {"Tillscribe - Vivudiv", "TILLSCRIBE.html", "uninstall", "install-record.ini"})
        EXPECT_TRUE(fs::exists(dest + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(dir / "home/Desktop/tillscribe-vivudiv.desktop"));
    EXPECT_TRUE(fs::exists(dir / "home/.local/share/applications/veldran-tillscribe-vivudiv.desktop"));
    // The program installed is the capture program.
    EXPECT_EQ(fs::file_size(dest + "/Tillscribe - Vivudiv"), fs::file_size(TILLSCRIBE_PROGRAM));

    // The trailing TILLSCRIBE argument is the same word the uninstall menu entry's Exec line
    // passes, as AnyFolderNameGivesValidEntries checks.
    EXPECT_EQ(RunShell(env + "'" + dest + "/uninstall' --silent TILLSCRIBE"), 0);
    EXPECT_EQ(Tree(dir / "home"), before);
}

TEST(Distribution, InstallerRefusesWithoutTheLoadingProgramsPath)
{
    tillscribe::test::TempDir dir;
    // Tillsetup started directly, without -s naming the folder it is loaded from, must exit 2. Its
    // standard error goes to a file so the reason can be searched for.
    EXPECT_EQ(RunShell("'" TILLSETUP "' --silent 2>'" + (dir / "err") + "'"), 2);
    EXPECT_NE(tillscribe::test::ReadFile(dir / "err").find("the path of the loading program was not passed"),
              std::string::npos);
}

} // namespace

// The installer and the uninstaller of the distribution on a hostile disk:
// hand-edited records, links planted where they write, bad destinations.
namespace hostile {

using tillscribe::test::ReadFile;
using tillscribe::test::TempDir;
using tillscribe::test::WriteFile;

// status is the child's exit code, or -1 when it did not exit normally; err is everything it wrote
// to standard error.
struct Ran {
    int status = -1;
    std::string err;
};

// An Exec value read as the desktop entry rules say: the string escapes
// first, then the words (blanks outside double quotes part them; inside, a
// backslash takes the next character as it is), then %% for a literal %.
std::vector<std::string> ExecWords(const std::string &value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            text += value[i];
        }
    }
    std::vector<std::string> words;
    std::string word;
    // quoted tracks being inside double quotes. inWord makes an empty quoted argument still count
    // as a word while runs of blanks make none; for example, "" x gives the words "" and x.
    bool quoted = false, inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (quoted && c == '\\' && i + 1 < text.size()) {
            word += text[++i];
        } else if (!quoted && c == ' ') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            word += '%';
            inWord = true;
            ++i;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

class HostileDisk : public ::testing::Test {
protected:
    // Each test gets a fresh TempDir holding home, outside and cwd. The strings derived here name
    // the default destination, the menu-entry folder, the desktop folder and a folder outside the
    // home where the victims of planted links and records are kept.
    void SetUp() override
    {
        for (const char *folder : {"home", "outside", "cwd"})
            fs::create_directories(dir / folder);
        home = dir / "home";
        // dest is a plain string, so a test may reassign it before calling Setup, as
        // AnyFolderNameGivesValidEntries does; Uninstall always uses its current value.
        dest = home + "/opt/VELDRAN SYSTEMS/TILLSCRIBE";
        apps = home + "/.local/share/applications";
        desktop = home + "/Desktop";
        outside = dir / "outside";
    }

    // A program of the distribution, run with the temporary home from the
    // folder cwd; standard error kept.
    Ran Run(const std::vector<std::string> &argv) const
    {
        Ran ran;
        const std::string errPath = dir / "stderr";
        // The child starts in cwd, so any relative path a program resolves lands in a folder the
        // tests can inspect.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Exit codes 126 (chdir failed) and 127 (execv failed) differ from the 0, 1 and 2 the
            // tests expect, so such a failure shows as a wrong status.
            if (::chdir((dir / "cwd").c_str()) != 0)
                ::_exit(126);
            // Redirecting stderr before exec lets the parent read the program's messages after
            // waitpid. The "w" mode truncates the file, so err holds only this run's output.
            std::FILE *err = std::freopen(errPath.c_str(), "w", stderr);
            (void)err;
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("WINEPREFIX", (home + "/.wine").c_str(), 1);
            // DISPLAY and WAYLAND_DISPLAY are removed so no graphical session is found. The XDG
            // variables are removed so desktop and menu paths derive from HOME alone.
            for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
                ::unsetenv(name);
            // execv needs a null-terminated array of char pointers and does not search PATH, so
            // argv[0] must be a full path. The strings stay alive because argv belongs to the
            // caller.
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        // The normal exit code, or -1 when the child ended by a signal.
        ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        ran.err = ReadFile(errPath);
        return ran;
    }
    Ran Setup(const std::string &destination) const
    {
        return Run({TILLSCRIBE_DISTRIBUTION "/setup", "--silent", "--dest", destination});
    }
    // The uninstaller exists only in dest after a successful Setup to that same dest.
    Ran Uninstall() const { return Run({dest + "/uninstall", "--silent", "TILLSCRIBE"}); }

    // Adds path to the record's list of kind ("File", "Entry", "Folder").
    void AddToRecord(const std::string &kind, const std::string &path) const
    {
        tillscribe::TStRegIni record(dest + "/install-record.ini");
        record.SetCurSubKey("Installed");
        // Finds the first free number by reading kind1, kind2 and so on until one reads empty.
        // With File1 to File4 present, the path is written as File5 in section Installed.
        int n = 1;
        while (!record.ReadString(kind + std::to_string(n), "").empty())
            ++n;
        record.WriteString(kind + std::to_string(n), path);
    }

    TempDir dir;
    std::string home, dest, apps, desktop, outside;
};

// A files.1 that is empty or lacks a member installs nothing that looks
// installed: Tillsetup names what is wrong and exits 1, and no menu entry or
// shortcut points at a program that is not there.
TEST_F(HostileDisk, IncompleteDistributionIsAFailedInstallation)
{
    // A fake distribution: a members folder with the three expected members plus extra.txt. Each
    // case builds files.1 from some of them and runs Tillsetup with -s pointing at it.
    const std::string dist = dir / "dist";
    fs::create_directories(dist + "/members");
    WriteFile(dist + "/members/TILLSCRIBE.html", "<html></html>");
    WriteFile(dist + "/members/Tillscribe - Vivudiv", "#!/bin/sh\n");
    WriteFile(dist + "/members/uninstall", "");
    WriteFile(dist + "/members/extra.txt", "x");
    // Per case: a name for failure messages, a shell command run in dist to make files.1, and a
    // fragment Tillsetup's standard error must contain.
    const struct {
        const char *name;
        std::string make; // a shell command run in dist
        const char *says;
    } cases[] = {
        {"empty", ": > files.1", "files.1"},
        {"help only", "tar -czf files.1 -C members TILLSCRIBE.html", "lacks 'Tillscribe - Vivudiv', 'uninstall'"},
        {"a member of no installation",
         "tar -czf files.1 -C members 'Tillscribe - Vivudiv' TILLSCRIBE.html uninstall extra.txt",
         "refused member 'extra.txt'"},
        {"empty uninstaller",
         "tar -czf files.1 -C members 'Tillscribe - Vivudiv' TILLSCRIBE.html uninstall",
         "refused, member 'uninstall' is empty"},
    };
    for (const auto &c : cases) {
        // The home is emptied before each case so entries from an earlier case cannot satisfy or
        // spoil the checks below.
        fs::remove_all(home);
        fs::create_directories(home);
        // rm -f first so a case never sees the previous archive. The ": > files.1" command makes
        // an empty file.
        ASSERT_EQ(RunShell("cd '" + dist + "' && rm -f files.1 && " + c.make), 0) << c.name;
        const Ran ran = Run({TILLSETUP, "-s", dist, "--silent", "--dest", dest});
        EXPECT_EQ(ran.status, 1) << c.name << ": " << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << c.name << ": " << ran.err;
        // After every refused case, neither the menu entry nor the desktop shortcut may exist.
        EXPECT_FALSE(fs::exists(apps + "/veldran-tillscribe-vivudiv.desktop")) << c.name;
        EXPECT_FALSE(fs::exists(desktop + "/tillscribe-vivudiv.desktop")) << c.name;
    }
}

// The distribution's files.1, damaged after the packer wrote it, given to
// setup --silent over an installation: refused with exit status 1 and a line
// naming files.1 and why; the installation, its entries and an old capture
// file stay exactly as they were, and nothing new appears.
TEST_F(HostileDisk, DamagedArchiveChangesNothing)
{
    const std::string dist = dir / "dist";
    fs::create_directories(dist);
    // The three distribution files are copied into a private folder so they can be damaged without
    // touching the built distribution. chmod then makes the copied setup executable.
    for (const char *name : {"setup", "setup.1", "files.1"})
        fs::copy_file(TILLSCRIBE_DISTRIBUTION "/" + std::string(name), dist + "/" + name);
    ::chmod((dist + "/setup").c_str(), 0755);
    const std::vector<std::string> setup{dist + "/setup", "--silent", "--dest", dest};
    // A good installation first, then an old capture file under WINEPREFIX. Both are part of the
    // snapshot that every damaged case is compared against.
    ASSERT_EQ(Run(setup).status, 0);
    const std::string old = home + "/.wine/drive_c/Program Files/TILLSCRIBE";
    fs::create_directories(old);
    WriteFile(old + "/apr.cap", "kept");
    const auto before = tillscribe::test::Snapshot(home);

    const std::string good = ReadFile(dist + "/files.1");
    // Returns a copy of the good archive with the lowest bit of one byte inverted. A gzip stream
    // ends with the CRC-32 and then the length, four bytes each, so size - 6 falls inside the CRC
    // while size / 2 falls in the body.
    const auto flipped = [&good](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    // Repacks a well-formed archive with PACK_ARCHIVE from name=path pairs: the two members come
    // from the installed dest and an empty file stands as uninstall. Only the empty-member rule
    // can refuse it.
    const auto withEmptyUninstaller = [&] {
        WriteFile(dir / "empty", "");
        const std::string packed = dir / "repacked.1";
        EXPECT_EQ(RunShell("'" PACK_ARCHIVE "' '" + packed + "' 'Tillscribe - Vivudiv=" + dest
                           + "/Tillscribe - Vivudiv' 'TILLSCRIBE.html=" + dest + "/TILLSCRIBE.html' 'uninstall="
                           + (dir / "empty") + "'"),
                  0);
        return ReadFile(packed);
    };
    // The member case is gzipped again after damage, so the outer checksum is valid and only the
    // inner archive is at fault. Cutting 8 bytes removes exactly the gzip trailer.
    const struct {
        const char *name;
        std::string archive;
        const char *says;
    } cases[] = {
        {"one byte of the body changed", flipped(good.size() / 2), "damaged, "},
        {"one byte of the checksum changed", flipped(good.size() - 6), "damaged, its checksum (CRC-32) does not match"},
        {"cut in half", good.substr(0, good.size() / 2), "damaged, it is cut short"},
        {"the trailer cut off", good.substr(0, good.size() - 8), "damaged, it is cut short"},
        {"a member longer than its header declares",
         tillscribe::test::Gzip(tillscribe::test::DeclaredShorter(tillscribe::test::Gunzip(good),
                                                                  "Tillscribe - Vivudiv", 4096)),
         "damaged, "},
        {"an empty uninstaller", withEmptyUninstaller(), "refused, member 'uninstall' is empty"},
    };
    for (const auto &c : cases) {
        WriteFile(dist + "/files.1", c.archive);
        const Ran ran = Run(setup);
        EXPECT_EQ(ran.status, 1) << c.name << ": " << ran.err;
        // The line must start with "Tillsetup: ", then the archive's full path, then the reason.
        EXPECT_NE(ran.err.find("Tillsetup: " + dist + "/files.1: " + c.says), std::string::npos)
            << c.name << ": " << ran.err;
        EXPECT_NE(ran.err.find("nothing was copied"), std::string::npos) << c.name << ": " << ran.err;
        EXPECT_EQ(tillscribe::test::Snapshot(home), before) << c.name;
    }
    // The installer's own archive is checked the same way by setup.
    WriteFile(dist + "/files.1", good);
    const std::string installer = ReadFile(dist + "/setup.1");
    WriteFile(dist + "/setup.1", installer.substr(0, installer.size() - 8));
    const Ran ran = Run(setup);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("setup: " + dist + "/setup.1: damaged, it is cut short"), std::string::npos) << ran.err;
    EXPECT_EQ(tillscribe::test::Snapshot(home), before);
}

// An install record that cannot be one (empty, larger than any record, not
// TILLSCRIBE's, listing nothing) removes nothing: the uninstaller says why,
// exits 1, and the record stays for the user to look at.
TEST_F(HostileDisk, UnusableRecordRemovesNothing)
{
    ASSERT_EQ(Setup(dest).status, 0);
    const std::string recordPath = dest + "/install-record.ini";
    const std::string record = ReadFile(recordPath);
    // Comment lines are appended until the record passes 1u << 20 = 1048576 bytes. The expected
    // message quotes the exact final size.
    std::string padded = record;
    while (padded.size() <= (1u << 20))
        padded += "; padding padding padding padding padding padding padding\r\n";
    const struct {
        const char *name;
        std::string record;
        std::string says;
    } cases[] = {
        {"empty", "", "refused, it is empty"},
        {"oversized", padded, "refused, " + std::to_string(padded.size()) + " bytes is more than any install record holds"},
        {"not TILLSCRIBE's", "[Installed]\r\nFile1=\"" + dest + "/uninstall\"\r\n",
         "refused, not an install record of TILLSCRIBE"},
        {"listing nothing", "[Uninstall]\r\nDisplayName=TILLSCRIBE\r\n", "refused, it lists nothing to remove"},
    };
    for (const auto &c : cases) {
        WriteFile(recordPath, c.record);
        // The snapshot is taken after the record is overwritten, so the comparison catches any
        // removal but not the rewrite itself.
        const auto before = tillscribe::test::Snapshot(home);
        const Ran ran = Uninstall();
        EXPECT_EQ(ran.status, 1) << c.name << ": " << ran.err;
        EXPECT_NE(ran.err.find("uninstall: " + recordPath + ": " + c.says), std::string::npos)
            << c.name << ": " << ran.err;
        EXPECT_NE(ran.err.find("nothing was removed, the record stays"), std::string::npos) << c.name << ": " << ran.err;
        EXPECT_EQ(tillscribe::test::Snapshot(home), before) << c.name;
    }
    // The record as the installation wrote it removes the installation.
    WriteFile(recordPath, record);
    EXPECT_EQ(Uninstall().status, 0);
    EXPECT_FALSE(fs::exists(dest + "/Tillscribe - Vivudiv"));
}

mode_t Mode(const std::string &path)
{
    // lstat reports a symbolic link itself, not its target. A failed call gives 0, which no S_IS
    // test accepts.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// What a hand-edited record names that the installation never made.
struct HostileRecord {
    const char *name;
    const char *kind;      // the record's list
    const char *recorded;  // as written into the record ({dest}, {out}, {apps}, {home})
    const char *victim;    // what stands there ("" when recorded names it)
    // folder makes the victim an empty folder instead of a file holding "precious".
    bool folder;
};

// Replaces every occurrence of each key. The search resumes after the inserted value, so a value
// containing its own key is not replaced again. Example: {dest}/../neighbour becomes dest's text
// followed by /../neighbour.
std::string Fill(std::string text, const std::map<std::string, std::string> &places)
{
    for (const auto &[key, value] : places)
        for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
            text.replace(at, key.size(), value);
    return text;
}

// gtest prints the case name through this instead of the struct's raw bytes.
void PrintTo(const HostileRecord &c, std::ostream *os) { *os << c.name; }

class HostileRecords : public HostileDisk, public ::testing::WithParamInterface<HostileRecord> {};

TEST_P(HostileRecords, RefusedWithALineAndTheRestStillGoes)
{
    const HostileRecord &c = GetParam();
    ASSERT_EQ(Setup(dest).status, 0);
    const std::map<std::string, std::string> places{
        {"{dest}", dest}, {"{out}", outside}, {"{apps}", apps}, {"{home}", home}, {"{cwd}", dir / "cwd"}};
    const std::string recorded = Fill(c.recorded, places);
    // The victim is the recorded path unless the case names another. The relative record
    // victim.txt puts its victim at cwd/victim.txt, since Run starts programs there.
    const std::string victim = Fill(*c.victim ? c.victim : c.recorded, places);
    fs::create_directories(fs::path(victim).parent_path());
    if (c.folder)
        fs::create_directory(victim);
    else
        WriteFile(victim, "precious");
    // The victim exists before the record names it, so a refusal is tested against a real file or
    // folder.
    AddToRecord(c.kind, recorded);

    const Ran ran = Uninstall();
    EXPECT_EQ(ran.status, 1) << ran.err;
    // The refusal line begins with the path exactly as written into the record.
    EXPECT_NE(ran.err.find(recorded + ": refused"), std::string::npos) << ran.err;
    EXPECT_TRUE(fs::exists(victim)) << victim;
    if (!c.folder) {
        EXPECT_EQ(ReadFile(victim), "precious");
    }
    // Everything the installation made is gone all the same.
    EXPECT_FALSE(fs::exists(dest + "/Tillscribe - Vivudiv"));
    EXPECT_FALSE(fs::exists(dest + "/install-record.ini"));
    EXPECT_FALSE(fs::exists(desktop + "/tillscribe-vivudiv.desktop"));
    EXPECT_FALSE(fs::exists(apps + "/veldran-tillscribe-vivudiv.desktop"));
}

// Cases cover a victim outside the home, one reached through .., relative paths, one below the
// destination, the user's own menu entries, entries of our name placed elsewhere, and folders. The
// last three name files in the destination that are kept whatever the record says.
INSTANTIATE_TEST_SUITE_P(
    Uninstall, HostileRecords,
    ::testing::Values(
        HostileRecord{"FileOutside", "File", "{out}/passwd", "", false},
        HostileRecord{"FileClimbingOut", "File", "{dest}/../neighbour", "{home}/opt/VELDRAN SYSTEMS/neighbour",
                      false},
        HostileRecord{"FileRelative", "File", "victim.txt", "{cwd}/victim.txt", false},
        HostileRecord{"FileBelowTheDestination", "File", "{dest}/sub/kept", "", false},
        HostileRecord{"EntryOfTheUser", "Entry", "{apps}/firefox.desktop", "", false},
        HostileRecord{"EntryOfOurNameElsewhere", "Entry", "{out}/veldran-tillscribe-x.desktop", "", false},
        HostileRecord{"EntryInTheDestination", "Entry", "{dest}/veldran-tillscribe-x.desktop", "", false},
        HostileRecord{"EmptyFolderElsewhere", "Folder", "{out}/empty", "", true},
        HostileRecord{"EmptyFolderInTheHome", "Folder", "{home}/Documents", "", true},
        HostileRecord{"RelativeFolder", "Folder", "empty", "{cwd}/empty", true},
        // Capture files and the settings file stay, whatever the record says.
        HostileRecord{"CaptureFileInTheDestination", "File", "{dest}/12_9_2025_1.txt", "", false},
        HostileRecord{"RenamedCaptureFile", "File", "{dest}/backroom.txt", "", false},
        HostileRecord{"SettingsFile", "File", "{dest}/YXOD172.UJJ", "", false}),
    tillscribe::test::CaseName<HostileRecord>);

// The installed desktop shortcut is replaced by a symbolic link to a file outside. Uninstall must
// refuse that entry and exit 1, leave the target's contents alone, and still remove the program.
TEST_F(HostileDisk, UninstallLeavesALinkPlantedOverAnEntryAndWhatItPointsTo)
{
    ASSERT_EQ(Setup(dest).status, 0);
    WriteFile(outside + "/precious", "precious");
    fs::remove(desktop + "/tillscribe-vivudiv.desktop");
    fs::create_symlink(outside + "/precious", desktop + "/tillscribe-vivudiv.desktop");
    const Ran ran = Uninstall();
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("tillscribe-vivudiv.desktop: refused"), std::string::npos) << ran.err;
    EXPECT_EQ(ReadFile(outside + "/precious"), "precious");
    EXPECT_FALSE(fs::exists(dest + "/Tillscribe - Vivudiv"));
}

// A link planted, before the installation, where the installer writes.
struct PlantedLink {
    const char *name;
    const char *at; // {dest}, {apps}, {desktop}
    // When true, the link must afterwards be a regular file, which Mode checks through lstat.
    bool replaced;  // the installer writes a file of that name
};

void PrintTo(const PlantedLink &c, std::ostream *os) { *os << c.name; }

class PlantedLinks : public HostileDisk, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(PlantedLinks, NeverWrittenThrough)
{
    const PlantedLink &c = GetParam();
    const std::string at = Fill(c.at, {{"{dest}", dest}, {"{apps}", apps}, {"{desktop}", desktop}});
    const std::string victim = outside + "/victim";
    WriteFile(victim, "precious");
    ::chmod(victim.c_str(), 0600);
    fs::create_directories(fs::path(at).parent_path());
    fs::create_symlink(victim, at);

    const Ran ran = Setup(dest);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ReadFile(victim), "precious");
    // The 07777 mask keeps the permission bits plus setuid, setgid and sticky.
    EXPECT_EQ(Mode(victim) & 07777, 0600u);
    if (c.replaced) {
        EXPECT_TRUE(S_ISREG(Mode(at))) << at;
    }
    EXPECT_TRUE(fs::exists(dest + "/Tillscribe - Vivudiv"));
    // The victim's contents are checked again after uninstall, so removal must not follow the link
    // either.
    EXPECT_EQ(Uninstall().status, 0);
    EXPECT_EQ(ReadFile(victim), "precious");
}

INSTANTIATE_TEST_SUITE_P(
    Install, PlantedLinks,
    ::testing::Values(PlantedLink{"OldTemporaryMemberName", "{dest}/.TILLSCRIBE.html.partial", false},
                      PlantedLink{"MemberName", "{dest}/TILLSCRIBE.html", true},
                      PlantedLink{"InstallRecord", "{dest}/install-record.ini", true},
                      PlantedLink{"DesktopShortcut", "{desktop}/tillscribe-vivudiv.desktop", true},
                      PlantedLink{"MenuEntry", "{apps}/veldran-tillscribe-vivudiv.desktop", true}),
    tillscribe::test::CaseName<PlantedLink>);

struct BadDestination {
    const char *name;
    const char *destination; // {home} for the home
    const char *says;
};

void PrintTo(const BadDestination &c, std::ostream *os) { *os << c.name; }

class BadDestinations : public HostileDisk, public ::testing::WithParamInterface<BadDestination> {};

TEST_P(BadDestinations, RefusedBeforeAnythingIsMade)
{
    const BadDestination &c = GetParam();
    const auto homeBefore = Tree(home);
    std::vector<std::string> setup{TILLSCRIBE_DISTRIBUTION "/setup", "--silent", "--dest",
                                   Fill(c.destination, {{"{home}", home}})};
    // Run by root, a fault here would install into "/": run as a user who
    // may write nothing but the temporary home.
    if (::geteuid() == 0) {
        ::chmod(dir.Folder().c_str(), 0755);
        for (const std::string &folder : {home, dir / "cwd"})
            ASSERT_EQ(::chown(folder.c_str(), 61234, 61234), 0);
        setup.insert(setup.begin(), {"/usr/bin/setpriv", "--reuid=61234", "--regid=61234", "--clear-groups",
                                     "--"});
    }
    const Ran ran = Run(setup);
    // A bad destination exits 2. The home's tree must be unchanged, and cwd must stay empty, which
    // catches a relative destination made relative to the working folder.
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    EXPECT_EQ(Tree(home), homeBefore);
    EXPECT_TRUE(fs::is_empty(dir / "cwd"));
}

// /opt/.. resolves to the root. The LineBreak case puts a newline and an Exec= line into the
// destination text; it must be refused for its control characters.
INSTANTIATE_TEST_SUITE_P(
    Setup, BadDestinations,
    ::testing::Values(BadDestination{"Empty", "", "Please enter the destination folder."},
                      BadDestination{"Blank", "  ", "Please enter the destination folder."},
                      BadDestination{"Relative", "VELDRAN SYSTEMS/TILLSCRIBE", "must be a full path"},
                      BadDestination{"Root", "/", "cannot be the root folder"},
                      BadDestination{"RootClimbedTo", "/opt/..", "cannot be the root folder"},
                      BadDestination{"LineBreak", "{home}/TILLSCRIBE\nExec=evil", "control characters"}),
    tillscribe::test::CaseName<BadDestination>);

TEST_F(HostileDisk, AnyFolderNameGivesValidEntries)
{
    // The destination carries %, quotes, $, backticks, a backslash and shell metacharacters, all
    // of which the written entries must escape.
    dest = home + "/opt/100% \"sure\" $HOME `id` back\\slash 'q' ;&|<>*?#()~";
    const auto before = Tree(home);
    const Ran ran = Setup(dest);
    ASSERT_EQ(ran.status, 0) << ran.err;
    for (const std::string &entry : {apps + "/veldran-tillscribe-vivudiv.desktop",
                                    apps + "/veldran-tillscribe-uninstall.desktop",
                                    apps + "/veldran-tillscribe-help.desktop",
                                    desktop + "/tillscribe-vivudiv.desktop"})
        EXPECT_EQ(RunShell("desktop-file-validate '" + entry + "'"), 0) << ReadFile(entry);
    // The Exec lines, read back as a desktop reads them, name the programs.
    const auto execOf = [](const std::string &path) {
        const std::string entry = ReadFile(path);
        // "\nExec=" is six characters long, so exec indexes the value's first character; the value
        // ends at the next newline.
        const size_t exec = entry.find("\nExec=") + 6;
        return ExecWords(entry.substr(exec, entry.find('\n', exec) - exec));
    };
    // Read back through ExecWords, the shortcut must give the program's path as one word, spaces
    // and all. The uninstall entry must give the uninstaller's path and TILLSCRIBE as two words.
    EXPECT_EQ(execOf(desktop + "/tillscribe-vivudiv.desktop"),
              std::vector<std::string>{dest + "/Tillscribe - Vivudiv"});
    EXPECT_EQ(execOf(apps + "/veldran-tillscribe-uninstall.desktop"),
              (std::vector<std::string>{dest + "/uninstall", "TILLSCRIBE"}));
    EXPECT_EQ(Uninstall().status, 0);
    EXPECT_EQ(Tree(home), before);
}

} // namespace hostile
