// The settings file: where it lies, what it reads as, what a write keeps.
#include "TestSupport.h"
#include "TillscribeGlobals.h"
#include "WinePaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tillscribe;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    SettingsPlaces Places() const
    {
        SettingsPlaces places;
        places.fixedFolder = dir / "wine/drive_c/Program Files/Borland/Common Files/BDE";
        places.programPath = dir / "program/tillscribe";
        return places;
    }
    void SetUp() override { std::filesystem::create_directories(dir / "program"); }
    TempDir dir;
};

TEST_F(SettingsTest, FirstStartCreatesFileAndFirstCloseWritesKeysInOrder)
{
    const MaintainSettings read = ReadMaintainSettings(Places());
    EXPECT_EQ(read.CommPort, "None Selected");
    EXPECT_EQ(read.PhoneNum, "");
    EXPECT_FALSE(read.AutoConnect);
    EXPECT_EQ(read.Register, 0);
    const std::string file = dir / "program/YXOD172.UJJ";
    EXPECT_EQ(ReadFile(file), "[Maintain]\r\n");

    WriteMaintainSettings(read, Places());
    EXPECT_EQ(ReadFile(file), "[Maintain]\r\nCommPort=None Selected\r\nPhoneNum=\r\nRegister=0\r\n"
                              "AutoConnect=FALSE\r\n");
}

TEST_F(SettingsTest, StoredTextsReadAs)
{
    const struct {
        std::string autoConnect;
        bool checked;
        std::string registerText;
        int model;
    } cases[] = {
        {"true", true, "3", 3},      {"True", true, "abc", 0}, {"1", true, "", 0},
        {"-1", true, "9", 9},        {"2.5", true, "-1", -1},  {"1E3", true, " 7", 7},
        {"false", false, "3.0", 0},  {"0", false, "99999999999", 0},
        {"0.0", false, "+2", 2},     {"yes", false, "0x10", 0}, {"", false, "2 ", 2},
        {"1.", false, "-", 0},
    };
    for (const auto &c : cases) {
        WriteFile(dir / "program/yxod172.ujj", "[Maintain]\nAutoConnect=" + c.autoConnect
                                                   + "\nRegister=" + c.registerText + "\n");
        const MaintainSettings read = ReadMaintainSettings(Places());
        EXPECT_EQ(read.AutoConnect, c.checked) << "AutoConnect=" << c.autoConnect;
        EXPECT_EQ(read.Register, c.model) << "Register=" << c.registerText;
    }
}

TEST_F(SettingsTest, HandEditedFileKeepsEverythingElse)
{
    const std::string file = dir / "program/Yxod172.Ujj";
    WriteFile(file, "; written by hand\r\n[other]\r\nkeep=1\r\n\r\n[maintain]\r\ncommport=Direct to COM3\r\n"
                    "Extra = value \r\nphonenum=555\r\n\r\n[Last]\r\nx=y\r\n");
    const MaintainSettings read = ReadMaintainSettings(Places());
    EXPECT_EQ(read.CommPort, "Direct to COM3");
    EXPECT_EQ(read.PhoneNum, "555");
    MaintainSettings changed = read;
    changed.CommPort = "Direct to COM12";
    changed.AutoConnect = true;
    WriteMaintainSettings(changed, Places());
    // Found whatever the case of its name: no second file was made.
    EXPECT_FALSE(std::filesystem::exists(dir / "program/YXOD172.UJJ"));
    EXPECT_EQ(ReadFile(file), "; written by hand\r\n[other]\r\nkeep=1\r\n\r\n[maintain]\r\n"
                              "CommPort=Direct to COM12\r\nExtra = value \r\nPhoneNum=555\r\n"
                              "Register=0\r\nAutoConnect=TRUE\r\n\r\n[Last]\r\nx=y\r\n");
}

TEST_F(SettingsTest, FixedFolderWinsWhenItExists)
{
    std::filesystem::create_directories(Places().fixedFolder);
    WriteMaintainSettings({"Office modem", "", false, 2, ""}, Places());
    EXPECT_TRUE(std::filesystem::exists(Places().fixedFolder + "/YXOD172.UJJ"));
    EXPECT_FALSE(std::filesystem::exists(dir / "program/YXOD172.UJJ"));
    EXPECT_EQ(ReadMaintainSettings(Places()).CommPort, "Office modem");
}

TEST_F(SettingsTest, NameByVariant)
{
    SettingsPlaces places = Places();
    const std::pair<int, std::string> names[] = {
        {0, "program/ICCR424.CGR"}, {2, "program/ICSH424.CGR"}, {7, "program/TILLSCRIBE.CGR"}};
    for (const auto &[variant, name] : names) {
        places.variant = variant;
        EXPECT_EQ(SettingsFileName(places), dir / name) << variant;
    }
    // Other variants ignore the fixed folder, and Register is not kept.
    std::filesystem::create_directories(places.fixedFolder);
    places.variant = 7;
    places.programPath = dir / "program/till.exe";
    EXPECT_EQ(SettingsFileName(places), dir / "program/TILL.CGR");
    WriteMaintainSettings({"None Selected", "", false, 5, ""}, places);
    EXPECT_EQ(ReadFile(dir / "program/TILL.CGR").find("Register"), std::string::npos);
}

TEST_F(SettingsTest, UnwritableLocationRaisesTheError)
{
    WriteFile(dir / "afile", "");
    std::filesystem::create_directories(dir / "ro");
    const std::string readOnly = "[Maintain]\r\nCommPort=Direct to COM3\r\n";
    WriteFile(dir / "ro/YXOD172.UJJ", readOnly);
    ::chmod((dir / "ro/YXOD172.UJJ").c_str(), 0444);
    // A folder beneath a file; a settings file marked read-only.
    for (const std::string &program : {dir / "afile/tillscribe", dir / "ro/tillscribe"}) {
        SettingsPlaces places = Places();
        places.programPath = program;
        try {
            ReadMaintainSettings(places);
            ADD_FAILURE() << program << ": no error";
        } catch (const EStRegIniError &e) {
            EXPECT_STREQ(e.what(), "Failed to write value to INI file");
        }
    }
    EXPECT_EQ(ReadFile(dir / "ro/YXOD172.UJJ"), readOnly); // not replaced
}

TEST_F(SettingsTest, LinkedFileWrittenThroughAndUnreadableFileKept)
{
    WriteFile(dir / "real.ini", "[Maintain]\r\nPhoneNum=1\r\n");
    std::filesystem::create_symlink(dir / "real.ini", dir / "program/YXOD172.UJJ");
    WriteMaintainSettings({"None Selected", "2", false, 0, ""}, Places());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "program/YXOD172.UJJ"));
    EXPECT_NE(ReadFile(dir / "real.ini").find("PhoneNum=2"), std::string::npos);

    // A folder where the file should be cannot be read: nothing replaces it.
    TStRegIni ini(dir / "folder.ini");
    std::filesystem::create_directory(dir / "folder.ini");
    ini.SetCurSubKey("Maintain");
    EXPECT_THROW(ini.WriteString("CommPort", "x"), EStRegIniError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));
}

// A named pipe or /dev/zero where the settings file should be: read at once
// as a file that cannot be read (no wait for a writer, no memory without
// end), and never replaced.
TEST_F(SettingsTest, PipeOrDeviceInItsPlaceIsUnreadableAndKept)
{
    ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
    for (const std::string &name : {dir / "pipe.ini", dir / "zero.ini"}) {
        TStRegIni ini(name);
        ini.SetCurSubKey("Maintain");
        EXPECT_EQ(ini.ReadString("CommPort", "none"), "none") << name;
        EXPECT_THROW(ini.WriteString("CommPort", "x"), EStRegIniError) << name;
    }
    struct stat st;
    ASSERT_EQ(::lstat((dir / "pipe.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "zero.ini"));
}

TEST_F(SettingsTest, LinkAtTheTemporaryNameNotWrittenThrough)
{
    WriteFile(dir / "victim", "precious");
    // The name the writer once took for its temporary file, planted.
    std::filesystem::create_symlink(dir / "victim",
                                    dir / ("program/YXOD172.UJJ.tmp-" + std::to_string(::getpid())));
    WriteMaintainSettings({"Direct to COM7", "1", true, 2, ""}, Places());
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");
    EXPECT_NE(ReadFile(dir / "program/YXOD172.UJJ").find("CommPort=Direct to COM7\r\n"), std::string::npos);
}

// A link planted beside the program by someone else is not followed, and a
// file of someone else's keeps its owner.
TEST_F(SettingsTest, ALinkOfAnotherUserIsRefusedAndNoOwnerChanges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    constexpr uid_t kOther = 65534;
    WriteFile(dir / "victim", "[Maintain]\r\nPhoneNum=1\r\n");
    ASSERT_EQ(::chown((dir / "victim").c_str(), kOther, kOther), 0);
    const std::string link = dir / "program/YXOD172.UJJ";
    std::filesystem::create_symlink(dir / "victim", link);
    EXPECT_THROW(WriteMaintainSettings({"None Selected", "2", false, 0, ""}, Places()), EStRegIniError);
    EXPECT_EQ(ReadFile(dir / "victim"), "[Maintain]\r\nPhoneNum=1\r\n");

    // Our own link to another user's file: refused too.
    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
    EXPECT_THROW(WriteMaintainSettings({"None Selected", "2", false, 0, ""}, Places()), EStRegIniError);

    // Another user's file itself, no link: written, and still theirs.
    std::filesystem::remove(link);
    WriteFile(link, "[Maintain]\r\nPhoneNum=1\r\n");
    ASSERT_EQ(::chown(link.c_str(), kOther, kOther), 0);
    WriteMaintainSettings({"None Selected", "3", false, 0, ""}, Places());
    struct stat st;
    ASSERT_EQ(::stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_NE(ReadFile(link).find("PhoneNum=3"), std::string::npos);
}

// A chain of links is followed only when every link on it, folders that are
// links included, is the user's own (or the system's): one of another user's
// in the middle is not, and the file it leads to keeps what it held.
TEST_F(SettingsTest, EveryLinkOfAChainIsChecked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give links to another user";
    constexpr uid_t kOther = 12345;
    const std::string held = "[Maintain]\r\nPhoneNum=1\r\n";
    const std::string first = dir / "program/YXOD172.UJJ";
    struct Case {
        const char *what;
        std::string firstLeadsTo; // what the user's own link names
        std::string othersLink;   // the link on the way given to kOther, or none
        std::string written;      // the file at the end
    };
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_symlink(dir / "victim", dir / "middle");
    std::filesystem::create_symlink("real", dir / "folder");
    std::filesystem::create_symlink("../middle", dir / "real/back");
    const std::vector<Case> cases = {
        {"a link to a link of another user's", dir / "middle", dir / "middle", dir / "victim"},
        {"a folder that is a link of another user's", dir / "folder/victim", dir / "folder", dir / "real/victim"},
        {"a relative link on the way", dir / "real/back", dir / "middle", dir / "victim"},
        {"all the user's own", dir / "folder/back", "", dir / "victim"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "victim", held);
        WriteFile(dir / "real/victim", held);
        std::filesystem::remove(first);
        std::filesystem::create_symlink(c.firstLeadsTo, first);
        for (const char *link : {"middle", "folder", "real/back"})
            ASSERT_EQ(::lchown((dir / link).c_str(), 0, 0), 0);
        if (!c.othersLink.empty()) {
            ASSERT_EQ(::lchown(c.othersLink.c_str(), kOther, kOther), 0);
            try {
                WriteMaintainSettings({"None Selected", "2", false, 0, ""}, Places());
                ADD_FAILURE() << "written through";
            } catch (const EStRegIniError &e) {
                EXPECT_EQ(std::string(e.what()), "Failed to write value to INI file: " + first + " leads through "
                                                     + c.othersLink + ", a link of another user's (uid 12345), "
                                                     + "which is not followed");
            }
            EXPECT_EQ(ReadFile(c.written), held);
        } else {
            WriteMaintainSettings({"None Selected", "2", false, 0, ""}, Places());
            EXPECT_NE(ReadFile(c.written).find("PhoneNum=2"), std::string::npos);
        }
        EXPECT_TRUE(std::filesystem::is_symlink(first));
        // Nothing left beside the files either.
        for (const auto &entry : std::filesystem::directory_iterator(dir / "real"))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        for (const auto &entry : std::filesystem::directory_iterator(dir.Folder()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// Capture files and the settings file go where DataFolder says.
TEST_F(SettingsTest, NeverInASystemBinaryFolderEvenWhenWritable)
{
    const char *saved = std::getenv("XDG_DATA_HOME");
    const std::string before = saved ? saved : "";
    // Missing, and its parent too: made on the way.
    ::setenv("XDG_DATA_HOME", (dir / "data/share").c_str(), 1);
    for (const char *system : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin", "/usr/local/bin/"})
        EXPECT_EQ(DataFolderFor(system), dir / "data/share/tillscribe/") << system;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data/share/tillscribe"));
    // A folder of the program's own that it may write stays its folder.
    EXPECT_EQ(DataFolderFor(dir / "program/"), dir / "program/");
    if (saved)
        ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST_F(SettingsTest, ProfileStringRules)
{
    TStRegIni ini(dir / "t.ini");
    ini.SetCurSubKey("Sec");
    ini.WriteString("Long", std::string(2000, 'v'));
    EXPECT_EQ(ini.ReadString("long", ""), std::string(1023, 'v'));
    // A line break cannot smuggle in a key of its own.
    ini.WriteString("Phone", "555\r\nAutoConnect=TRUE");
    EXPECT_EQ(ini.ReadString("AutoConnect", "none"), "none");
    ini.WriteInteger("N", -42);
    EXPECT_EQ(ini.ReadInteger("n", 0), -42);
    ini.DeleteKey("n");
    EXPECT_EQ(ini.ReadInteger("N", 7), 7);
    ini.SetCurSubKey("Other");
    EXPECT_EQ(ini.ReadString("Long", "missing"), "missing");
}

// Hand-written quotes and blanks around a value are not part of it; a value
// the program writes reads back exactly as written, however often it is
// saved, and writing back what was read changes nothing in the file.
TEST_F(SettingsTest, ValuesReadBackAsWritten)
{
    const std::string file = dir / "t.ini";
    using namespace std::string_literals;
    WriteFile(file, "[Sec]\r\nQuoted=\"a b\"\r\nSingle='c'\r\nBlanks=  d e \t\r\n"
                    "Cr=abc\r\0\0\r\nKeep=1\r\n"s);
    TStRegIni ini(file);
    ini.SetCurSubKey("Sec");
    EXPECT_EQ(ini.ReadString("Quoted", ""), "a b");
    EXPECT_EQ(ini.ReadString("Single", ""), "c");
    EXPECT_EQ(ini.ReadString("Blanks", ""), "d e");
    EXPECT_EQ(ini.ReadString("Cr", ""), std::string("abc\r\0\0", 6));

    for (const char *key : {"Quoted", "Single", "Blanks", "Cr"})
        ini.WriteString(key, ini.ReadString(key, ""));
    EXPECT_EQ(ini.ReadString("Quoted", ""), "a b");
    EXPECT_EQ(ini.ReadString("Single", ""), "c");
    EXPECT_EQ(ini.ReadString("Blanks", ""), "d e");
    EXPECT_EQ(ini.ReadString("Cr", ""), std::string("abc\r\0\0", 6));
    const std::string once = ReadFile(file);
    for (const char *key : {"Quoted", "Single", "Blanks", "Cr"})
        ini.WriteString(key, ini.ReadString(key, ""));
    EXPECT_EQ(ReadFile(file), once);

    const std::string values[] = {
        "\"\"5551234\"\"", "\"5551234\"", "'x'", "\"", "\"a' ", " lead", "trail ", "\t", "a \"b\" c",
        "ends in CR\r", std::string("CR then NULs\r\0\0", 15), "\r", "=x=", "; not a comment", "[not a section]",
    };
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        for (int save = 0; save < 3; ++save) {
            ini.WriteString("Phone", save == 0 ? value : ini.ReadString("Phone", ""));
            EXPECT_EQ(ini.ReadString("Phone", ""), value);
        }
        EXPECT_EQ(ini.ReadString("Keep", ""), "1");
    }
}

} // namespace
