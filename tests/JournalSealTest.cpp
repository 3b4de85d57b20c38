// Sealed folders end to end: seal init, a real capture on a pty sealing as
// it goes (one-second key periods), then tamperings checked with
// tillscribe-cli verify; seal files read in bounded pieces.
#include "CliProcess.h"
#include "JournalSeal.h"
#include "PtyPort.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tillscribe;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct CliRun {
    int status = -1;
    std::string out;
};

CliRun Cli(const std::vector<std::string> &arguments)
{
    std::vector<std::string> argv{TILLSCRIBE_CLI};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::CliProcess process(argv, nullptr);
    process.WaitFor("\x01", 30s); // reads everything up to the end
    CliRun run;
    run.status = process.Wait();
    run.out = process.Said();
    return run;
}

void Drain(const test::PtyPort &port)
{
    for (int i = 0; i < 1000 && port.Unread() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
}

std::string Lines(int from, int count)
{
    std::string text;
    for (int i = from; i < from + count; ++i)
        text += "ITEM " + std::to_string(i) + "   1.00\n";
    return text;
}

std::vector<std::string> CaptureFiles(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b; // _2 before _10
    });
    return names;
}

// One sealed folder, written once by a real capture: two capture files (the
// first rolled over past the size limit), sealed over several periods. No
// tick comes: the seals are made at controlled points only, when each file
// starts, at the roll-over and at the stop, each a period or more after the
// one before.
class SealedFolder {
public:
    SealedFolder()
    {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        fs::create_directories(Folder());
        const CliRun init = Cli({"seal", "init", "--dir", Folder(), "--period", "1"});
        EXPECT_EQ(init.status, 0) << init.out;
        key = init.out.substr(0, init.out.find('\n'));
        // Sealed already: refused, nothing changed.
        const std::string keyFile = test::ReadFile(Folder() + kSealKeyFileName);
        EXPECT_EQ(Cli({"seal", "init", "--dir", Folder()}).status, 2);
        EXPECT_EQ(test::ReadFile(Folder() + kSealKeyFileName), keyFile);

        test::PtyPort com27(27);
        test::CliProcess service("capture", {"--device", "Direct to COM27", "--model", "ER-6500", "--dir",
                                             Folder(), "--tick", "3600"});
        EXPECT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(com27.Send(Lines(0, 25000)));
        Drain(com27);
        EXPECT_TRUE(com27.Send(Lines(25000, 25000)));
        Drain(com27);
        EXPECT_TRUE(service.WaitFor("File reached max size")) << service.Said();
        EXPECT_TRUE(com27.Send(Lines(50000, 500)));
        Drain(com27);
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(com27.Send(Lines(50500, 50)));
        Drain(com27);
        std::this_thread::sleep_for(1100ms);
        EXPECT_EQ(service.Stop(), 0) << service.Said();
        files = CaptureFiles(Folder());
    }
    std::string Folder() const { return dir / "captures/"; }

    test::TempDir dir;
    std::string key;
    std::vector<std::string> files;
};

SealedFolder &Pristine()
{
    static SealedFolder *folder = new SealedFolder;
    return *folder;
}

std::vector<Seal> SealsOf(const std::string &sealFile)
{
    std::vector<Seal> seals;
    std::istringstream in(test::ReadFile(sealFile));
    for (std::string line; std::getline(in, line);)
        seals.push_back(*ParseSeal(line));
    return seals;
}

void WriteSeals(const std::string &sealFile, std::vector<Seal> seals)
{
    std::string text;
    for (Seal &seal : seals)
        text += seal.body + " " + seal.mac + "\n";
    test::WriteFile(sealFile, text);
}

// What the one who takes the PC has: the sealing key of the current period.
SealState StolenKey(const std::string &folder)
{
    std::string error;
    const std::optional<SealState> state = ReadSealState(folder, error);
    EXPECT_TRUE(state) << error;
    return *state;
}

std::string Sha256Hex(const std::string &bytes)
{
    unsigned char digest[32];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    return Hex(digest, sizeof digest);
}

// Changes byte at of file, then remakes the seal covering it with the
// stolen key; how its period and time are set is up to relabel.
void ResealChanged(const std::string &folder, const std::string &file, void (*relabel)(Seal &, const SealState &))
{
    std::string bytes = test::ReadFile(folder + file);
    std::vector<Seal> seals = SealsOf(SealFilePath(folder, file));
    size_t i = 1;
    while (i < seals.size() && seals[i].length == seals[i - 1].length)
        ++i;
    const std::uint64_t from = seals[i - 1].length;
    bytes[from] = bytes[from] == 'Z' ? 'Y' : 'Z';
    test::WriteFile(folder + file, bytes);
    const SealState stolen = StolenKey(folder);
    seals[i].hash = Sha256Hex(bytes.substr(from, seals[i].length - from));
    relabel(seals[i], stolen);
    MakeSealLine(seals[i], stolen.key);
    WriteSeals(SealFilePath(folder, file), seals);
}

struct Tampering {
    const char *name;
    void (*tamper)(const std::string &folder, const std::vector<std::string> &files, std::string &key);
    int status;
    int file;          // the file whose line tells (-1: the key line)
    const char *says;  // in that line
};

const Tampering kTamperings[] = {
    {"Clean", [](const std::string &, const std::vector<std::string> &, std::string &) {}, 0, 1,
     ": whole, sealed through byte "},
    {"OneByteChanged",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         std::string bytes = test::ReadFile(folder + files[0]);
         bytes[300000] ^= 1;
         test::WriteFile(folder + files[0], bytes);
     },
     1, 0, ": changed within lines "},
    {"CutShort",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         fs::resize_file(folder + files[1], fs::file_size(folder + files[1]) - 10);
     },
     1, 1, ": cut short: "},
    {"Extended",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         test::WriteFile(folder + files[1], test::ReadFile(folder + files[1]) + "TOTAL 1.00\n");
     },
     1, 1, ": 11 bytes after the last seal ("},
    {"FileRemoved",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         fs::remove(folder + files[0]);
         fs::remove(SealFilePath(folder, files[0]));
     },
     1, 0, ": missing from the chain: the seals of "},
    {"FileRemovedSealsLeft",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         fs::remove(folder + files[0]);
     },
     1, 0, ": missing: its seals are here, the file is not"},
    {"TwoFilesSwapped",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         fs::rename(folder + files[0], folder + "swap");
         fs::rename(folder + files[1], folder + files[0]);
         fs::rename(folder + "swap", folder + files[1]);
     },
     1, 0, ": cut short: "},
    {"TwoFilesSwappedWithTheirSeals",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         for (const std::string &suffix : {std::string(), std::string(kSealFileSuffix)}) {
             fs::rename(folder + files[0] + suffix, folder + "swap");
             fs::rename(folder + files[1] + suffix, folder + files[0] + suffix);
             fs::rename(folder + "swap", folder + files[1] + suffix);
         }
     },
     1, 0, ": seal 1 was made for "},
    {"SealsRemoved",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         fs::remove(SealFilePath(folder, files[1]));
     },
     1, 1, ": seals missing: not sealed"},
    // A crash while a seal was being written leaves its line cut off: that
    // seal does not count, and what it would have covered is unsealed.
    {"SealCutOffByACrash",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         fs::resize_file(SealFilePath(folder, files[1]), fs::file_size(SealFilePath(folder, files[1])) - 10);
     },
     1, 1, " bytes after the last seal ("},
    {"WrongKey",
     [](const std::string &, const std::vector<std::string> &, std::string &key) {
         test::TempDir other;
         const CliRun init = Cli({"seal", "init", "--dir", other.Folder()});
         key = init.out.substr(0, init.out.find('\n'));
     },
     1, -1, "Wrong key: the key does not fit "},
    // The stolen key cannot reseal a changed earlier seal under its own period...
    {"EarlierSealRemadeWithLaterKey",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         ResealChanged(folder, files[0], [](Seal &, const SealState &) {});
     },
     1, 0, " is forged or made with another period's key"},
    // ...nor as a seal of the later period keeping the earlier time...
    {"EarlierSealRemadeAsLaterPeriod",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         ResealChanged(folder, files[0], [](Seal &seal, const SealState &stolen) {
             seal.period = stolen.number;
             seal.seq = stolen.seq;
         });
     },
     1, 0, ", outside its period"},
    // ...nor with the later period's time: the seals after it then go back.
    {"EarlierSealRemadeAsLaterPeriodAndTime",
     [](const std::string &folder, const std::vector<std::string> &files, std::string &) {
         ResealChanged(folder, files[0], [](Seal &seal, const SealState &stolen) {
             seal.period = stolen.number;
             seal.seq = stolen.seq;
             seal.time = stolen.start + stolen.number * stolen.period;
         });
     },
     1, 0, ": seal "},
};

class JournalSealTamperingTest : public ::testing::TestWithParam<Tampering> {};

std::string LineOf(const std::string &out, const std::string &start)
{
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        if (out.compare(at, start.size(), start) == 0)
            return out.substr(at, nl - at);
    return {};
}

TEST_P(JournalSealTamperingTest, VerifyTellsWhatIsWrong)
{
    const SealedFolder &pristine = Pristine();
    ASSERT_EQ(pristine.files.size(), 2u);
    test::TempDir dir;
    const std::string folder = dir.Folder() + "captures/";
    fs::copy(pristine.Folder(), folder, fs::copy_options::recursive);
    std::string key = pristine.key;
    GetParam().tamper(folder, pristine.files, key);

    const CliRun run = Cli({"verify", "--key", key, "--dir", folder});
    EXPECT_EQ(run.status, GetParam().status) << run.out;
    const std::string line = GetParam().file < 0 ? LineOf(run.out, "Wrong key")
                                                 : LineOf(run.out, pristine.files[GetParam().file] + ":");
    EXPECT_NE(line.find(GetParam().says), std::string::npos) << run.out;
    // Every file has its line (plus the key's line when it does not fit).
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), GetParam().file < 0 ? 3 : 2) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Tamperings, JournalSealTamperingTest, ::testing::ValuesIn(kTamperings),
                         [](const ::testing::TestParamInfo<Tampering> &param) { return std::string(param.param.name); });

TEST(JournalSealTest, TheKeyMovedOnAndTheOldOnesAreInNoFile)
{
    const SealedFolder &pristine = Pristine();
    const SealState state = StolenKey(pristine.Folder());
    const std::optional<VerificationKey> key = ParseVerificationKey(pristine.key);
    ASSERT_TRUE(key);
    EXPECT_EQ(state.start, key->start);
    EXPECT_EQ(state.period, 1);
    EXPECT_GE(state.number, 4);
    SealKeyBytes k = key->seed;
    for (std::int64_t i = 0; i < state.number; ++i)
        k = StepSealKey(k);
    EXPECT_EQ(state.next, StepSealKey(k));
    SealKeyBytes sealKey = FirstSealKey(k);
    for (std::int64_t i = 0; i < state.seq; ++i)
        sealKey = NextSealKey(sealKey);
    EXPECT_EQ(sealKey, state.key);
    struct stat st;
    ASSERT_EQ(::stat((pristine.Folder() + kSealKeyFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(pristine.Folder() + kSealKeyFileName + ".new"));
    // Seals of several periods, each file's chained to the one before: the
    // first file's made when it started and when it rolled over.
    const std::vector<Seal> first = SealsOf(SealFilePath(pristine.Folder(), pristine.files[0]));
    const std::vector<Seal> second = SealsOf(SealFilePath(pristine.Folder(), pristine.files[1]));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_LT(first.front().period, first.back().period);
    EXPECT_LT(first.front().period, second.back().period);
    EXPECT_EQ(first.front().prevFile, "-");
    EXPECT_EQ(second.front().prevFile, pristine.files[0]);
    EXPECT_EQ(second.front().prevMac, first.back().mac);
    EXPECT_EQ(second.front().length, 0u);
    // The key from standard input.
    {
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        const std::string line = pristine.key + "\n";
        ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(in[1]);
        const int saved = ::dup(STDIN_FILENO);
        ::dup2(in[0], STDIN_FILENO);
        ::close(in[0]);
        const CliRun fromInput = Cli({"verify", "--key", "-", "--dir", pristine.Folder()});
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        EXPECT_EQ(fromInput.status, 0) << fromInput.out;
    }
    // Naming files checks those only; a bad command line is refused.
    const CliRun one = Cli({"verify", "--key", pristine.key, "--dir", pristine.Folder(), pristine.files[1]});
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_EQ(one.out.find(pristine.files[0]), std::string::npos) << one.out;
    EXPECT_EQ(Cli({"verify", "--key", "nonsense", "--dir", pristine.Folder()}).status, 2);
    EXPECT_EQ(Cli({"verify", "--dir", pristine.Folder()}).status, 2);
    EXPECT_EQ(Cli({"seal", "init", "--dir", pristine.dir / "nowhere"}).status, 2);
}

// Killed after bytes reached the file and before they were sealed: those
// bytes are told as unsealed, not as tampering, and the next capture goes on
// with the chain.
TEST(JournalSealTest, ACrashBetweenFlushAndSealLeavesUnsealedBytesOnly)
{
    test::TempDir dir;
    ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
    const std::string folder = dir / "captures/";
    fs::create_directories(folder);
    const CliRun init = Cli({"seal", "init", "--dir", folder});
    ASSERT_EQ(init.status, 0);
    const std::string key = init.out.substr(0, init.out.find('\n'));
    std::string crashed;
    {
        test::PtyPort com28(28);
        // No tick comes: only full buffers reach the file.
        test::CliProcess service("capture", {"--device", "Direct to COM28", "--model", "ER-6500", "--dir",
                                             folder, "--tick", "3600"});
        ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
        ASSERT_TRUE(com28.Send(std::string(20000, 'x')));
        Drain(com28);
        service.Signal(SIGKILL);
        service.Wait();
        crashed = CaptureFiles(folder).at(0);
    }
    ASSERT_EQ(fs::file_size(folder + crashed), 16384u);
    // The key the kill left on the PC fits no seal made (nor does the next one).
    const SealState left = StolenKey(folder);
    const std::vector<Seal> made = SealsOf(SealFilePath(folder, crashed));
    ASSERT_FALSE(made.empty());
    for (const Seal &seal : made) {
        EXPECT_FALSE(SealMacFits(seal, left.key));
        EXPECT_FALSE(SealMacFits(seal, NextSealKey(left.key)));
        EXPECT_FALSE(SealMacFits(seal, FirstSealKey(left.next)));
    }
    CliRun run = Cli({"verify", "--key", key, "--dir", folder});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(LineOf(run.out, crashed + ": 16384 bytes after the last seal (sealed through byte 0 at ")
                  .find("not sealed; written since, or left by a crash"),
              std::string::npos)
        << run.out;

    {
        test::PtyPort com28(28);
        test::CliProcess service("capture", {"--device", "Direct to COM28", "--model", "ER-6500", "--dir",
                                             folder, "--tick", "3600"});
        ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
        ASSERT_TRUE(com28.Send(Lines(0, 10)));
        Drain(com28);
        EXPECT_EQ(service.Stop(), 0);
    }
    const std::vector<std::string> files = CaptureFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    run = Cli({"verify", "--key", key, "--dir", folder});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(LineOf(run.out, files[1] + ": whole, sealed through byte "), "") << run.out;
    EXPECT_NE(LineOf(run.out, crashed + ": 16384 bytes after the last seal"), "") << run.out;
}

// The seal file of the file being captured into, deleted while the service
// runs: told, sealing goes on in a new one, and the stop does not call the
// file complete.
TEST(JournalSealTest, ASealFileDeletedWhileCapturingIsToldAndTheFileNotCalledComplete)
{
    test::TempDir dir;
    ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
    const std::string folder = dir / "captures/";
    fs::create_directories(folder);
    const CliRun init = Cli({"seal", "init", "--dir", folder});
    ASSERT_EQ(init.status, 0);
    const std::string key = init.out.substr(0, init.out.find('\n'));
    test::PtyPort com29(29);
    test::CliProcess service("capture", {"--device", "Direct to COM29", "--model", "ER-6500", "--dir", folder,
                                         "--tick", "3600"});
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    const std::string file = CaptureFiles(folder).at(0);
    // Sealed when it was started: its seal file is there.
    ASSERT_TRUE(fs::remove(SealFilePath(folder, file)));
    ASSERT_TRUE(com29.Send(Lines(0, 10)));
    Drain(com29);
    service.Signal(SIGTERM);
    EXPECT_TRUE(service.WaitFor("Stopped; ")) << service.Said();
    EXPECT_EQ(service.Wait(), 0);
    const std::string said = service.Said();
    EXPECT_NE(said.find("The seal file " + SealFilePath(folder, file) + " was deleted by another program"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Stopped; " + folder + file
                        + " is written out, but its seals do not cover it whole: its seal file was started again"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("is complete"), std::string::npos) << said;
    const CliRun run = Cli({"verify", "--key", key, "--dir", folder});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(LineOf(run.out, file + ": its seal file was started again"), "") << run.out;
}

// Seal files are read a line at a time, each line's length and their number
// bounded: anything but seal lines is refused with its line named, and
// nothing past it is read (a 1 GiB seal file of one line is refused at its
// first line). The keyless check and verify read them alike.
TEST(JournalSealTest, SealFilesAreReadInBoundedPiecesAndOtherLinesRefused)
{
    const VerificationKey key{1765584000, 900, {1, 2, 3}};
    // Seals of a.txt in period 0 covering its first lengths bytes, made with the key.
    const auto sealsOf = [&](const std::string &bytes, const std::vector<std::uint64_t> &lengths) {
        std::string text, prevFile = "-", prevMac(64, '0');
        SealKeyBytes k = FirstSealKey(key.seed);
        std::uint64_t from = 0;
        for (size_t i = 0; i < lengths.size(); ++i, k = NextSealKey(k)) {
            Seal seal;
            seal.seq = static_cast<std::int64_t>(i);
            seal.time = key.start;
            seal.length = lengths[i];
            seal.file = "a.txt";
            seal.hash = Sha256Hex(bytes.substr(from, lengths[i] - from));
            seal.prevFile = prevFile;
            seal.prevMac = prevMac;
            text += MakeSealLine(seal, k);
            prevFile = "a.txt";
            prevMac = seal.mac;
            from = lengths[i];
        }
        return text;
    };
    const std::string bytes = "ITEM 1\nITEM 2\n";
    const struct {
        const char *name;
        std::string capture;
        std::function<void(const std::string &sealFile)> write;
        const char *says;
    } cases[] = {
        {"SealsOnly", bytes, [&](const std::string &f) { test::WriteFile(f, sealsOf(bytes, {7, 14})); }, nullptr},
        {"OtherLineAfterSeals", bytes,
         [&](const std::string &f) { test::WriteFile(f, sealsOf(bytes, {7, 14}) + "junk\n"); },
         "line 3 is not a seal line"},
        {"LineEndingInCarriageReturn", bytes,
         [&](const std::string &f) {
             std::string text = sealsOf(bytes, {14});
             test::WriteFile(f, text.insert(text.size() - 1, "\r"));
         },
         "line 1 is not a seal line"},
        {"LongLine", bytes,
         [&](const std::string &f) { test::WriteFile(f, sealsOf(bytes, {7}) + std::string(kMaxSealLine + 1, 'x') + "\n"); },
         "line 2 is longer than a seal line can be"},
        {"OneGigabyteWithoutANewline", bytes,
         [](const std::string &f) {
             test::WriteFile(f, "");
             fs::resize_file(f, std::uintmax_t{1} << 30);
         },
         "line 1 is longer than a seal line can be"},
        // Each seal covers more than the one before: a file of 1 byte has at most 2.
        {"MoreSealsThanTheFileCanHave", "x",
         [&](const std::string &f) { test::WriteFile(f, sealsOf("x", {0, 1, 1})); },
         "line 3 is a seal too many: its capture file can have at most 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::WriteFile(dir / "a.txt", c.capture);
        c.write(SealFilePath(dir.Folder(), "a.txt"));
        const SealCheck check = CheckWithoutKey(dir / "a.txt");
        const SealVerification verified = VerifySealedFolder(key, dir.Folder(), {}, key.start);
        ASSERT_EQ(verified.files.size(), 1u);
        if (!c.says) {
            EXPECT_EQ(check.state, SealCheck::Whole) << check.text;
            EXPECT_TRUE(verified.AllOk()) << verified.files[0].text;
            continue;
        }
        const std::string expected = std::string("its seal file a.txt.seal is damaged: ") + c.says;
        EXPECT_EQ(check.state, SealCheck::Broken);
        EXPECT_EQ(check.text, expected);
        EXPECT_FALSE(verified.files[0].ok);
        EXPECT_EQ(verified.files[0].text, expected);
    }
}

} // namespace
