// The command lines of the real programs: tillscribe-cli and its commands,
// Tillsetup, setup and uninstall. Each bad command line is refused with exit
// status 2 and one line on standard error, before anything is made: no
// capture file, no COM link, no folder, no temporary folder, nothing removed.
#include "TestSupport.h"
#include "Version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tillscribe::test::ReadFile;
using tillscribe::test::TempDir;
using tillscribe::test::WriteFile;

// The status stays -1 when the child did not exit normally.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Every entry below root with what tells a change: kind, size, link target.
std::map<std::string, std::string> Tree(const std::string &root)
{
    // Keyed by path, so comparing two maps shows any entry added, removed, resized, retyped or
    // re-pointed. symlink_status records a link as a link instead of following it, and the type is
    // kept as the integer value of file_type.
    std::map<std::string, std::string> tree;
    // recursive_directory_iterator does not descend into symlinked folders by default, so the
    // lib/tillscribe link is listed but its target is not walked.
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = entry.symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type()));
        if (fs::is_symlink(status))
            what += " -> " + fs::read_symlink(entry.path()).string();
        else if (fs::is_regular_file(status))
            what += " " + std::to_string(entry.file_size());
        tree[entry.path().string()] = what;
    }
    return tree;
}

// A home of its own for each run, with one modem listed, a raw dump, a
// folder and a distribution program's copy to run; standard output and
// error kept apart from it.
class Sandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *folder : {"home/.config/tillscribe", "cwd", "tmp", "folder", "bin"})
            fs::create_directories(root / folder);
        // A single modem called "Office modem" on COM40; the modem cases below depend on this
        // name.
        WriteFile(root / "home/.config/tillscribe/modems.ini", "[Office modem]\nPort=COM40\n");
        WriteFile(root / "raw.bin", "AB\x1bxyziCD\n");
        // Run from a folder of its own, the capture command's default folder
        // (the program's) is in sight.
        fs::copy_file(TILLSCRIBE_CLI, root / "bin/tillscribe-cli");
        // owner_all makes the copy executable by its owner, since it is run from bin/.
        fs::permissions(root / "bin/tillscribe-cli", fs::perms::owner_all);
        // Its commands' programs where it looks for them, beside bin/.
        fs::create_directories(root / "lib");
        // lib/tillscribe links to the built commands, at bin/../lib/tillscribe as seen from the
        // copied program. CommandProgramMissingIsTold removes this link.
        fs::create_directory_symlink(TILLSCRIBE_CLI_COMMANDS, root / "lib/tillscribe");
    }

    // Replaces every {root}, {dist} and {dest}. Searching resumes after the inserted value, so a
    // value that holds a key is not expanded again. root / "" ends with a slash, so
    // "{root}bin/..." makes a path.
    std::string Fill(std::string text) const
    {
        const std::map<std::string, std::string> places{{"{root}", root / ""},
                                                        {"{dist}", TILLSCRIBE_DISTRIBUTION},
                                                        {"{dest}", dest}};
        for (const auto &[key, value] : places)
            for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
                text.replace(at, key.size(), value);
        return text;
    }

    // The out and err files lie in scratch, outside root, so Tree(root) never sees them change.
    Ran Run(const std::string &program, const std::vector<std::string> &arguments) const
    {
        Ran ran;
        const std::string out = scratch / "out", err = scratch / "err";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int nullFd = ::open("/dev/null", O_RDONLY);
            // The child exits with 126 when it cannot prepare its streams or folder, and with 127
            // below when exec fails.
            if (outFd < 0 || errFd < 0 || nullFd < 0 || ::chdir((root / "cwd").c_str()) != 0)
                ::_exit(126);
            ::dup2(nullFd, STDIN_FILENO);
            ::dup2(outFd, STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
            ::setenv("HOME", (root / "home").c_str(), 1);
            ::setenv("WINEPREFIX", (root / "home/.wine").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
            ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
            // With no display variables set, the programs find no display; the NoDisplay and
            // NoDisplayToAskOn cases depend on this.
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                ::unsetenv(name);
            // Both program and arguments are filled, so "{root}bin/..." and "{dest}/uninstall"
            // work as paths.
            std::vector<std::string> words{Fill(program)};
            for (const std::string &a : arguments)
                words.push_back(Fill(a));
            std::vector<char *> argv;
            for (std::string &word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        // -1 when a signal ended the child rather than an exit.
        ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        ran.out = ReadFile(out);
        ran.err = ReadFile(err);
        return ran;
    }

    TempDir root, scratch;
    // An installation folder under the sandbox home, with a space in its path, so every command
    // must keep it as one argument.
    std::string dest = root / "home/opt/VELDRAN SYSTEMS/TILLSCRIBE";
};

// One refused command line: a test name, the arguments, and a part the one-line error must
// contain.
struct BadLine {
    const char *name;
    std::vector<std::string> arguments; // {root}, {dist}, {dest} filled in
    const char *says;
};

// Gives the parameter a readable name in gtest's failure output.
void PrintTo(const BadLine &c, std::ostream *os)
{
    *os << c.name;
}

// One program's table: program is run with each case's arguments.
class Refused : public Sandbox, public ::testing::WithParamInterface<BadLine> {
protected:
    // Takes a snapshot of the sandbox tree, runs the line, then asks for status 2, nothing on
    // standard output, and exactly one newline, which must be the last character, so the error is
    // one line. The message must hold the case's text and the tree must be as it was.
    void ExpectRefused(const std::string &program)
    {
        const BadLine &c = GetParam();
        const auto before = Tree(root / "");
        const Ran ran = Run(program, c.arguments);
        EXPECT_EQ(ran.status, 2) << ran.err;
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_EQ(ran.err.back(), '\n') << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
        EXPECT_EQ(Tree(root / ""), before);
    }
};

class CliRefuses : public Refused {};
TEST_P(CliRefuses, WithOneLineAndNothingMade)
{
    // The copy in the sandbox's bin/, so that the program's own folder is inside the tree being
    // compared.
    ExpectRefused("{root}bin/tillscribe-cli");
}

// The commands' tables, each case beginning with the command.
INSTANTIATE_TEST_SUITE_P(
    Tool, CliRefuses,
    ::testing::Values(BadLine{"NoCommand", {}, "missing COMMAND"},
                      BadLine{"UnknownCommand", {"frobnicate", "--model", "1"}, "unknown command 'frobnicate'"},
                      BadLine{"UnknownOption", {"--bogus"}, "unknown option 'bogus'"}),
    tillscribe::test::CaseName<BadLine>);

// Port numbers 0, 51 and 123 are refused, while 3 and 7 pass this check and fail on a later one.
// In DirectLineBreak the error shows the newline as a backslash and n, which keeps it to one line.
INSTANTIATE_TEST_SUITE_P(
    Capture, CliRefuses,
    ::testing::Values(
        BadLine{"DirectX", {"capture", "--device", "Direct to COMx", "--model", "ER-650"}, "names no port"},
        BadLine{"DirectAlone", {"capture", "--device", "DIRECT", "--model", "ER-650"}, "names no port"},
        BadLine{"DirectNoNumber", {"capture", "--device", "Direct to COM", "--model", "ER-650"}, "names no port"},
        BadLine{"DirectCOMTwice", {"capture", "--device", "Direct to COMCOM7", "--model", "ER-650"},
                "names no port"},
        BadLine{"DirectZero", {"capture", "--device", "Direct to COM0", "--model", "ER-650"}, "names no port"},
        BadLine{"Direct51", {"capture", "--device", "Direct to COM51", "--model", "ER-650"}, "names no port"},
        BadLine{"Direct123", {"capture", "--device", "Direct to COM123", "--model", "ER-650"}, "names no port"},
        BadLine{"DirectLineBreak", {"capture", "--device", "Direct to COM7\nX", "--model", "0"},
                "'Direct to COM7\\nX' names no port"},
        BadLine{"DeviceMissing", {"capture", "--model", "ER-650"}, "missing --device"},
        BadLine{"DeviceEmpty", {"capture", "--device=", "--model", "ER-650"}, "--device is empty"},
        BadLine{"UnknownModem", {"capture", "--device", "Back office", "--phone", "1", "--model", "0"},
                "is neither \"Direct to COM<n>\" nor a modem"},
        BadLine{"ModemWithoutPhone", {"capture", "--device", "Office modem", "--model", "0"}, "missing --phone"},
        BadLine{"PhoneEndingTheDial", {"capture", "--device", "Office modem", "--phone", "555\rATH", "--model", "0"},
                "not a number a modem can dial"},
        BadLine{"PhoneOnADirectPort", {"capture", "--device", "Direct to COM7", "--phone", "555", "--model", "0"},
                "--phone is for a modem"},
        BadLine{"UnknownModel", {"capture", "--device", "Direct to COM3", "--model", "ER-999"},
                "unknown register model 'ER-999'"},
        BadLine{"ModelIndex8", {"capture", "--device", "Direct to COM3", "--model=8"}, "unknown register model '8'"},
        BadLine{"ModelMissing", {"capture", "--device", "Direct to COM3"}, "missing --model"},
        BadLine{"ModelValueMissing", {"capture", "--device", "Direct to COM3", "--model"},
                "missing value after '--model'"},
        BadLine{"TickWord", {"capture", "--device", "Direct to COM3", "--model", "0", "--tick", "abc"},
                "--tick 'abc' is not a whole number from 1 to 86400"},
        BadLine{"TickZero", {"capture", "--device", "Direct to COM3", "--model", "0", "--tick", "0"},
                "--tick '0' is not"},
        BadLine{"TickNegative", {"capture", "--device", "Direct to COM3", "--model", "0", "--tick=-5"},
                "--tick '-5' is not"},
        BadLine{"TickOverflowing", {"capture", "--device", "Direct to COM3", "--model", "0", "--tick", "3000000"},
                "--tick '3000000' is not"},
        BadLine{"TickBeyondLong",
                {"capture", "--device", "Direct to COM3", "--model", "0", "--tick", "99999999999999999999"},
                "is not a whole number"},
        BadLine{"TickFraction", {"capture", "--device", "Direct to COM3", "--model", "0", "--tick", "1.5"},
                "is not a whole number"},
        BadLine{"AlarmWord", {"capture", "--device", "Direct to COM3", "--model", "0", "--silence-alarm", "soon"},
                "--silence-alarm 'soon' is not a number of minutes from 0 to 10080"},
        BadLine{"AlarmNegative", {"capture", "--device", "Direct to COM3", "--model", "0", "--silence-alarm=-1"},
                "--silence-alarm '-1' is not"},
        BadLine{"AlarmBeyondAWeek", {"capture", "--device", "Direct to COM3", "--model", "0", "--silence-alarm", "10080.01"},
                "--silence-alarm '10080.01' is not"},
        BadLine{"AlarmThreeDecimals", {"capture", "--device", "Direct to COM3", "--model", "0", "--silence-alarm", "0.125"},
                "--silence-alarm '0.125' is not"},
        BadLine{"AlarmBarePoint", {"capture", "--device", "Direct to COM3", "--model", "0", "--silence-alarm", "5."},
                "--silence-alarm '5.' is not"},
        BadLine{"DirAFile", {"capture", "--device", "Direct to COM3", "--model", "0", "--dir", "{root}raw.bin"},
                "is not a folder"},
        BadLine{"DirMissing", {"capture", "--device", "Direct to COM3", "--model", "0", "--dir", "{root}none"},
                "No such file or directory"},
        BadLine{"OnExceptionMissing",
                {"capture", "--device", "Direct to COM3", "--model", "0", "--on-exception", "{root}none"},
                "none: No such file or directory"},
        BadLine{"OnExceptionNotAProgram",
                {"capture", "--device", "Direct to COM3", "--model", "0", "--on-exception", "{root}raw.bin"},
                "raw.bin cannot be executed: Permission denied"},
        BadLine{"ModelTwice", {"capture", "--device", "Direct to COM3", "--model", "0", "--model=1"},
                "--model is given more than once"},
        BadLine{"UnknownOption", {"capture", "--device", "Direct to COM3", "--model", "0", "--speed", "9600"},
                "unknown option 'speed'"},
        BadLine{"Positional", {"capture", "--device", "Direct to COM3", "--model", "0", "extra"},
                "unexpected argument 'extra'"}),
    tillscribe::test::CaseName<BadLine>);

// The period cases 0 and 86401 both lie outside the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Seal, CliRefuses,
    ::testing::Values(
        BadLine{"NoAction", {"seal", "--dir", "{root}folder"}, "missing init"},
        BadLine{"UnknownAction", {"seal", "open", "--dir", "{root}folder"}, "unknown action 'open'"},
        BadLine{"DirMissing", {"seal", "init"}, "missing --dir"},
        BadLine{"DirNone", {"seal", "init", "--dir", "{root}none"}, "No such file or directory"},
        BadLine{"DirAFile", {"seal", "init", "--dir", "{root}raw.bin"}, "is not a folder"},
        BadLine{"PeriodZero", {"seal", "init", "--dir", "{root}folder", "--period", "0"}, "--period '0' is not"},
        BadLine{"PeriodBeyondADay", {"seal", "init", "--dir", "{root}folder", "--period", "86401"},
                "--period '86401' is not"}),
    tillscribe::test::CaseName<BadLine>);

// A missing key, keys that fail the key form, and folder problems, each refused with its own
// message.
INSTANTIATE_TEST_SUITE_P(
    Verify, CliRefuses,
    ::testing::Values(
        BadLine{"KeyMissing", {"verify", "--dir", "{root}folder"}, "missing --key"},
        BadLine{"KeyNotAKey", {"verify", "--key", "secret", "--dir", "{root}folder"}, "is not a verification key"},
        BadLine{"KeyCut", {"verify", "--key", "tillscribe-seal-1:1765584000:900:00000000000000000000000000000000000000000000000000000000000000", "--dir", "{root}folder"}, "is not a verification key"},
        BadLine{"KeyPeriodZero", {"verify", "--key", "tillscribe-seal-1:1765584000:0:0000000000000000000000000000000000000000000000000000000000000000", "--dir", "{root}folder"},
                "is not a verification key"},
        BadLine{"DirMissing", {"verify", "--key", "tillscribe-seal-1:1765584000:900:0000000000000000000000000000000000000000000000000000000000000000"}, "missing --dir"},
        BadLine{"DirAFile", {"verify", "--key", "tillscribe-seal-1:1765584000:900:0000000000000000000000000000000000000000000000000000000000000000", "--dir", "{root}raw.bin"}, "is not a folder"}),
    tillscribe::test::CaseName<BadLine>);

// A second input after a file, even "-", is an extra argument. An empty model and index 8 are
// unknown models.
INSTANTIATE_TEST_SUITE_P(
    Filter, CliRefuses,
    ::testing::Values(BadLine{"UnknownModel", {"filter", "--model", "ER-999"}, "unknown register model 'ER-999'"},
                      BadLine{"ModelIndex8", {"filter", "--model", "8"}, "unknown register model '8'"},
                      BadLine{"ModelEmpty", {"filter", "--model="}, "unknown register model ''"},
                      BadLine{"ModelMissing", {"filter"}, "missing --model"},
                      BadLine{"FileMissing", {"filter", "--model", "0", "{root}none"}, "No such file or directory"},
                      BadLine{"FileAFolder", {"filter", "--model", "0", "{root}folder"}, "is a folder"},
                      BadLine{"TwoFiles", {"filter", "--model", "0", "{root}raw.bin", "-"},
                              "unexpected argument '-'"},
                      BadLine{"UnknownOption", {"filter", "--model", "0", "--loop"}, "unknown option 'loop'"}),
    tillscribe::test::CaseName<BadLine>);

// COM0, COM51 and a signed "COM+7" are not ports; the rate range runs from 0 to 1000000. /dev/zero
// exists but is not a regular file, so it gets its own message.
INSTANTIATE_TEST_SUITE_P(
    Simulate, CliRefuses,
    ::testing::Values(
        BadLine{"UnknownModel", {"simulate", "--model", "ER-999", "--as", "COM3"}, "unknown register model 'ER-999'"},
        BadLine{"NotACom", {"simulate", "--model", "ER-650", "--as", "LPT1"}, "--as 'LPT1' is not a port"},
        BadLine{"Com51", {"simulate", "--model", "ER-650", "--as", "COM51"}, "--as 'COM51' is not a port"},
        BadLine{"Com0", {"simulate", "--model", "ER-650", "--as", "COM0"}, "--as 'COM0' is not a port"},
        BadLine{"ComSigned", {"simulate", "--model", "ER-650", "--as", "COM+7"}, "is not a port"},
        BadLine{"AsMissing", {"simulate", "--model", "ER-650"}, "missing --as"},
        BadLine{"RateWord", {"simulate", "--model", "0", "--as", "COM3", "--rate", "fast"},
                "--rate 'fast' is not a whole number from 0 to 1000000"},
        BadLine{"RateNegative", {"simulate", "--model", "0", "--as", "COM3", "--rate=-1"}, "--rate '-1' is not"},
        BadLine{"RateTooHigh", {"simulate", "--model", "0", "--as", "COM3", "--rate", "1000001"},
                "--rate '1000001' is not"},
        BadLine{"FileMissing", {"simulate", "--model", "ER-650", "--as", "COM3", "{root}none"},
                "No such file or directory"},
        BadLine{"FileAFolder", {"simulate", "--model", "ER-650", "--as", "COM3", "{root}folder"}, "is a folder"},
        BadLine{"FileADevice", {"simulate", "--model", "ER-650", "--as", "COM3", "/dev/zero"}, "is not a file"},
        BadLine{"TwoFiles", {"simulate", "--model", "0", "--as", "COM3", "{root}raw.bin", "{root}raw.bin"},
                "unexpected argument"},
        BadLine{"LoopWithValue", {"simulate", "--model", "0", "--as", "COM3", "--loop=yes"},
                "unexpected value after '--loop'"},
        BadLine{"UnknownOption", {"simulate", "--model", "0", "--as", "COM3", "--baud", "9600"},
                "unknown option 'baud'"}),
    tillscribe::test::CaseName<BadLine>);

class TillsetupRefuses : public Refused {};
TEST_P(TillsetupRefuses, WithOneLineAndNothingMade)
{
    // TILLSETUP is a full path already, with nothing to fill.
    ExpectRefused(TILLSETUP);
}

// The -s option names the folder holding the distribution. Without --silent the installer needs a
// display, which Run has removed, so NoDisplay is refused too.
INSTANTIATE_TEST_SUITE_P(
    Tillsetup, TillsetupRefuses,
    ::testing::Values(
        BadLine{"NoSource", {"--silent"}, "the path of the loading program was not passed"},
        BadLine{"SourceValueMissing", {"--silent", "-s"}, "missing value after '-s'"},
        BadLine{"SourceMissing", {"-s", "{root}none", "--silent"}, "No such file or directory"},
        BadLine{"SourceAFile", {"-s", "{root}raw.bin", "--silent"}, "is not a folder"},
        BadLine{"SourceWithoutArchive", {"-s", "{root}folder", "--silent"}, "holds no distribution"},
        BadLine{"DestRelative", {"-s", "{dist}", "--silent", "--dest", "opt/TILLSCRIBE"}, "must be a full path"},
        BadLine{"DestTwice", {"-s", "{dist}", "--silent", "--dest", "{dest}", "--dest={dest}2"},
                "--dest is given more than once"},
        BadLine{"SilentWithValue", {"-s", "{dist}", "--silent=yes"}, "unexpected value after '--silent'"},
        BadLine{"UnknownOption", {"-s", "{dist}", "--silent", "--quiet"}, "unknown option 'quiet'"},
        BadLine{"Positional", {"-s", "{dist}", "--silent", "TILLSCRIBE"}, "unexpected argument 'TILLSCRIBE'"},
        BadLine{"NoDisplay", {"-s", "{dist}"}, "no display to show the installer on"}),
    tillscribe::test::CaseName<BadLine>);

class SetupRefuses : public Refused {};
TEST_P(SetupRefuses, WithOneLineAndNothingMade)
{
    // setup is run from the distribution folder itself.
    ExpectRefused("{dist}/setup");
}

// setup has no -s option at all, so a source folder given to it is an unknown option; an empty
// --dest is refused with the prompt text.
INSTANTIATE_TEST_SUITE_P(
    Setup, SetupRefuses,
    ::testing::Values(BadLine{"UnknownOption", {"--silent", "--bogus"}, "unknown option 'bogus'"},
                      BadLine{"SourceIsItsOwn", {"--silent", "-s", "{root}folder"}, "unknown option 's'"},
                      BadLine{"DestValueMissing", {"--silent", "--dest"}, "missing value after '--dest'"},
                      BadLine{"DestRelative", {"--silent", "--dest", "TILLSCRIBE"}, "must be a full path"},
                      BadLine{"DestEmpty", {"--silent", "--dest="}, "Please enter the destination folder."},
                      BadLine{"SilentTwice", {"--silent", "--silent"}, "--silent is given more than once"},
                      BadLine{"Positional", {"--silent", "{dest}"}, "unexpected argument"}),
    tillscribe::test::CaseName<BadLine>);

// The uninstaller of a real installation in the sandbox's home.
class UninstallRefuses : public Refused {
protected:
    void SetUp() override
    {
        // Installs first with setup --silent, so that the uninstaller and its install record
        // exist. This happens before ExpectRefused takes its snapshot, so only the uninstaller's
        // own effect is compared.
        Refused::SetUp();
        const Ran setup = Run("{dist}/setup", {"--silent", "--dest", dest});
        ASSERT_EQ(setup.status, 0) << setup.err;
        ASSERT_TRUE(fs::exists(dest + "/install-record.ini"));
    }
};

TEST_P(UninstallRefuses, WithOneLineAndNothingRemoved)
{
    ExpectRefused("{dest}/uninstall");
}

// The product name must match exactly: TILLSCRIBE is accepted, and the same word in lower case is
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Uninstall, UninstallRefuses,
    ::testing::Values(BadLine{"OtherProduct", {"--silent", "OTHER"}, "unknown product 'OTHER'"},
                      BadLine{"ProductInLowerCase", {"--silent", "tillscribe"}, "unknown product 'tillscribe'"},
                      BadLine{"TwoProducts", {"--silent", "TILLSCRIBE", "TILLSCRIBE"},
                              "unexpected argument 'TILLSCRIBE'"},
                      BadLine{"UnknownOption", {"--silent", "--force", "TILLSCRIBE"}, "unknown option 'force'"},
                      BadLine{"SilentWithValue", {"--silent=no", "TILLSCRIBE"}, "unexpected value"},
                      BadLine{"NoDisplayToAskOn", {"TILLSCRIBE"}, "no display to ask on"}),
    tillscribe::test::CaseName<BadLine>);

// --help and --version alike in every program: on standard output, status 0.
struct Program {
    const char *name;
    const char *path;
    // Words placed before the options, such as the command name for tillscribe-cli.
    std::vector<std::string> command; // words before the options
    // How the program names itself in usage and version output, for example "tillscribe-cli
    // capture".
    const char *calls;                // how it names itself
};

void PrintTo(const Program &c, std::ostream *os)
{
    *os << c.name;
}

class HelpAndVersion : public Sandbox, public ::testing::WithParamInterface<Program> {};

TEST_P(HelpAndVersion, OnStandardOutputWithStatusZero)
{
    const Program &p = GetParam();
    // Both spellings of help must behave the same.
    for (const char *help : {"--help", "-h"}) {
        std::vector<std::string> arguments = p.command;
        arguments.push_back(help);
        const Ran ran = Run(p.path, arguments);
        EXPECT_EQ(ran.status, 0) << help << ran.err;
        EXPECT_EQ(ran.err, "") << help;
        // rfind with position 0 is a starts-with test: the output must begin "usage: " followed by
        // the program's own name and a space.
        EXPECT_EQ(ran.out.rfind(std::string("usage: ") + p.calls + " ", 0), 0u) << ran.out;
        EXPECT_NE(ran.out.find("bad command line"), std::string::npos) << ran.out;
    }
    std::vector<std::string> arguments = p.command;
    arguments.push_back("--version");
    const Ran ran = Run(p.path, arguments);
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The whole version output is exactly the name, a space, kFileVersion and a newline.
    EXPECT_EQ(ran.out, std::string(p.calls) + " " + tillscribe::kFileVersion + "\n");
    // TMPDIR points at root/tmp, so an empty folder there shows that none of the runs left a
    // temporary file.
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Every, HelpAndVersion,
    ::testing::Values(Program{"Tool", "{root}bin/tillscribe-cli", {}, "tillscribe-cli"},
                      Program{"Capture", "{root}bin/tillscribe-cli", {"capture"}, "tillscribe-cli capture"},
                      Program{"Filter", "{root}bin/tillscribe-cli", {"filter"}, "tillscribe-cli filter"},
                      Program{"Simulate", "{root}bin/tillscribe-cli", {"simulate"}, "tillscribe-cli simulate"},
                      Program{"Seal", "{root}bin/tillscribe-cli", {"seal"}, "tillscribe-cli seal"},
                      Program{"Verify", "{root}bin/tillscribe-cli", {"verify"}, "tillscribe-cli verify"},
                      Program{"Search", "{root}bin/tillscribe-cli", {"search"}, "tillscribe-cli search"},
                      Program{"Receipts", "{root}bin/tillscribe-cli", {"receipts"}, "tillscribe-cli receipts"},
                      Program{"Tillsetup", TILLSETUP, {}, "Tillsetup"},
                      Program{"Setup", "{dist}/setup", {}, "setup"}),
    tillscribe::test::CaseName<Program>);

// The modem list is read only when it is a regular file of sensible size: a
// named pipe in its place held the capture command before it did anything,
// /dev/zero grew its memory without end. Either is no list: the modem is
// unknown at once. A link to a regular list is followed.
TEST_F(Sandbox, ModemListThatIsNoRegularFileIsNoList)
{
    const std::string list = root / "home/.config/tillscribe/modems.ini";
    const std::string kept = root / "kept-modems.ini";
    // The real list is moved aside so that each case can put something else in its place; only the
    // link case points back to it.
    fs::rename(list, kept);
    const auto fifo = [&] { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); };
    const auto zero = [&] { fs::create_symlink("/dev/zero", list); };
    // 2 << 20 = 2097152 semicolons after a valid entry, which takes the file past a megabyte.
    const auto huge = [&] { WriteFile(list, "[Office modem]\nPort=COM40\n" + std::string(2 << 20, ';')); };
    const auto link = [&] { fs::create_symlink(kept, list); };
    const struct {
        const char *name;
        std::function<void()> make;
        const char *says;
    } cases[] = {{"fifo", fifo, "nor a modem listed in"},
                 {"/dev/zero", zero, "nor a modem listed in"},
                 {"over a megabyte", huge, "nor a modem listed in"},
                 {"link to a list", link, "missing --phone"}};
    for (const auto &c : cases) {
        // fs::remove deletes a link itself, not its target, so kept-modems.ini survives every
        // round.
        fs::remove(list);
        c.make();
        // timeout only ends a run that would otherwise hang the suite.
        const Ran ran = Run("/usr/bin/timeout", {"60", "{root}bin/tillscribe-cli", "capture", "--device",
                                                 "Office modem", "--model", "0"});
        // A run that timeout had to stop ends with a status other than 2, so a hang shows up here
        // as a failure.
        EXPECT_EQ(ran.status, 2) << c.name << ": " << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << c.name << ": " << ran.err;
    }
}

// Each command is a program of its own in lib/tillscribe/ beside bin/; run
// by tillscribe-cli, its files go where tillscribe-cli's would: search
// without --dir reads tillscribe-cli's folder, not the command's.
TEST_F(Sandbox, CommandsUseTillscribeCliFolder)
{
    WriteFile(root / "bin/01_02_25_1.txt", "RECEIPT 7\r\nNO SALE\r\n");
    const Ran ran = Run("{root}bin/tillscribe-cli", {"search", "no sale"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, (root / "bin/01_02_25_1.txt") + ":2:NO SALE\n");
}

// Without its commands' folder tillscribe-cli says where it looked.
TEST_F(Sandbox, CommandProgramMissingIsTold)
{
    // Only the link is removed; the built commands stay in place.
    fs::remove(root / "lib/tillscribe");
    const Ran ran = Run("{root}bin/tillscribe-cli", {"filter", "--model", "0"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    // The path is built from the program's folder plus bin/../lib/tillscribe, left unnormalized,
    // and the whole message must match exactly.
    EXPECT_EQ(ran.err, "tillscribe-cli filter: cannot run " + (root / "bin/../lib/tillscribe/filter")
                           + ": No such file or directory (the commands lie in lib/tillscribe/ beside the folder"
                             " of tillscribe-cli)\n");
}

// The libraries each program needs, as the loader finds them: the commands
// that need no Qt load none, nor what only capture or receipts use.
TEST(CommandPrograms, LoadOnlyWhatTheyUse)
{
    const auto libraries = [](const std::string &program) {
        std::string listed;
        // stderr goes into the same text. If popen fails, the text is empty and every expected
        // library is reported as missing.
        if (FILE *ldd = ::popen(("ldd '" + program + "' 2>&1").c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, ldd)) > 0;)
                listed.append(buffer, n);
            ::pclose(ldd);
        }
        return listed;
    };
    const std::string commands = std::string(TILLSCRIBE_CLI_COMMANDS) + "/";
    const struct {
        std::string program;
        std::vector<const char *> loads, never;
    } cases[] = {
        {TILLSCRIBE_CLI, {"libc.so"}, {"libQt6", "libsodium", "libsqlite3", "libpcre2"}},
        {commands + "filter", {"libc.so"}, {"libQt6", "libsodium", "libsqlite3", "libpcre2"}},
        {commands + "search", {"libc.so"}, {"libQt6", "libsodium", "libsqlite3", "libpcre2"}},
        {commands + "simulate", {"libc.so"}, {"libQt6", "libsodium", "libsqlite3", "libpcre2"}},
        {commands + "seal", {"libsodium"}, {"libQt6", "libsqlite3", "libpcre2"}},
        {commands + "verify", {"libsodium"}, {"libQt6", "libsqlite3", "libpcre2"}},
        // libpq only when a database is first used.
        {commands + "receipts", {"libQt6Core", "libsqlite3"}, {"libQt6Network", "libQt6SerialPort", "libsodium", "libpq"}},
        {commands + "index", {"libQt6Core"}, {"libQt6Network", "libsodium", "libpq"}},
        {commands + "capture", {"libQt6Network", "libQt6SerialPort"}, {"libQt6Gui", "libQt6Widgets", "libpq"}},
    };
    // The checks are substring searches: "libc.so" matches a versioned name, and "libQt6" in a
    // never list rules out every Qt 6 library.
    for (const auto &c : cases) {
        const std::string listed = libraries(c.program);
        for (const char *library : c.loads)
            EXPECT_NE(listed.find(library), std::string::npos) << c.program << " lacks " << library << "\n" << listed;
        for (const char *library : c.never)
            EXPECT_EQ(listed.find(library), std::string::npos) << c.program << " loads " << library << "\n" << listed;
    }
}

TEST_F(Sandbox, CaptureHelpNamesEveryOption)
{
    const Ran ran = Run("{root}bin/tillscribe-cli", {"capture", "--help"});
    // Each option must appear with its value placeholder, not as a bare option name.
    for (const char *option : {"--device DEVICE", "--model MODEL", "--dir DIR", "--phone NUMBER", "--tick SECONDS",
                               "--silence-alarm MINUTES"})
        EXPECT_NE(ran.out.find(option), std::string::npos) << option << "\n" << ran.out;
}

// Every help that tells where a register may be names the network ports too.
TEST_F(Sandbox, HelpNamesTheNetworkPorts)
{
    const std::vector<std::vector<std::string>> helps = {
        {TILLSCRIBE_PROGRAM, "--help"},
        {"{root}bin/tillscribe-cli", "--help"},
        {"{root}bin/tillscribe-cli", "capture", "--help"},
    };
    for (const std::vector<std::string> &help : helps) {
        // The first word is the program and the rest are its arguments.
        const Ran ran = Run(help.front(), {help.begin() + 1, help.end()});
        EXPECT_EQ(ran.status, 0) << help.front() << ran.err;
        // Both network port forms must be named in each of the three helps.
        for (const char *port : {"rfc2217://HOST:PORT", "tcp://HOST:PORT"})
            EXPECT_NE(ran.out.find(port), std::string::npos) << help.front() << " " << help[1] << ": " << port
                                                             << "\n" << ran.out;
    }
}

// The window answers --help and --version as the others do, without a display
// and without starting; Qt's own options still go to Qt.
TEST_F(Sandbox, WindowAnswersHelpAndVersionWithoutADisplay)
{
    const Ran help = Run(TILLSCRIBE_PROGRAM, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: tillscribe ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    // "-platform offscreen" is a Qt option; the program must still answer --version after it, so
    // Qt's options are passed on rather than refused.
    const Ran version = Run(TILLSCRIBE_PROGRAM, {"-platform", "offscreen", "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string("tillscribe ") + tillscribe::kFileVersion + "\n");
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(Sandbox, UninstallerHelpAndVersionRemoveNothing)
{
    // Installs first; the snapshot is taken after that, so neither help nor version may change
    // anything.
    ASSERT_EQ(Run("{dist}/setup", {"--silent", "--dest", dest}).status, 0);
    const auto before = Tree(root / "");
    const Ran help = Run("{dest}/uninstall", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: uninstall ", 0), 0u) << help.out;
    // Even with a product named, --version only prints the version and removes nothing.
    const Ran version = Run("{dest}/uninstall", {"--version", "TILLSCRIBE"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("uninstall ") + tillscribe::kFileVersion + "\n");
    EXPECT_EQ(Tree(root / ""), before);
}

} // namespace
