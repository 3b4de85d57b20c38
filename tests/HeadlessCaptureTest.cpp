// tillscribe-cli capture, run as a service would run it.
#include "CliProcess.h"
#include "IoErrorText.h"
#include "FilterSupport.h"
#include "PtyPort.h"
#include "TestSupport.h"
#include "TillscribeVivudivUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>

#include "ReceiptIndex.h"
#include "ReceiptRules.h"

namespace {

using namespace tillscribe;
using namespace std::chrono_literals;
using test::Filtered;

// The capture command in the background.
class Service : public test::CliProcess {
public:
    // Runs the CLI's capture command with the given arguments; each test drives it through
    // WaitFor, Said, Signal, Stop and Wait from CliProcess.
    explicit Service(const std::vector<std::string> &arguments) : CliProcess("capture", arguments) {}
};

// Waits until the service has read everything sent to the port. It polls Unread every 10 ms for at
// most 1000 rounds, about 10 s. It then always sleeps 100 ms more, so that bytes just read have
// time to be handled before the test checks anything.
void Drain(const test::PtyPort &port)
{
    for (int i = 0; i < 1000 && port.Unread() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
}

// Returns the path of a file in the captures folder, or an empty string if there is none. With
// several files, whichever the directory iterator visits last is returned, so tests call it while
// only one capture file should exist.
std::string OnlyCaptureFile(const test::TempDir &dir)
{
    std::string found;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "captures"))
        found = entry.path().string();
    return found;
}

// Each test gets a fresh TempDir. WINEPREFIX points inside it, and the captures folder exists
// before any service starts.
class HeadlessCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        std::filesystem::create_directories(dir / "captures");
    }
    test::TempDir dir;
};

TEST_F(HeadlessCaptureTest, CapturesExactlyAndWritesTheBufferOutOnSigterm)
{
    auto com23 = std::make_unique<test::PtyPort>(23);
    Service service({"--device", "Direct to COM23", "--model", "SPS-1000", "--dir", dir / "captures"});
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    // The stream opens with one escape sequence, then repeats an item line and another sequence
    // 500 times. The expected file is Filtered over everything sent on both connections, so the
    // check covers every byte across the reconnect.
    std::string raw = "\x1b!!";
    for (int i = 0; i < 500; ++i)
        raw += "ITEM " + std::to_string(i) + "   1.00\n\x1b!\x01";
    ASSERT_TRUE(com23->Send(raw));
    Drain(*com23);

    // The port goes away and comes back: reopened, said each time.
    com23.reset();
    // Destroying the PtyPort removes COM23. The service must report the loss before the port is
    // made again under the same number and collecting resumes.
    ASSERT_TRUE(service.WaitFor("Port COM23 was lost")) << service.Said();
    com23 = std::make_unique<test::PtyPort>(23);
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    const std::string more = "TOTAL   9.99\n\x1b!\x01";
    ASSERT_TRUE(com23->Send(more));
    Drain(*com23);

    // A clean Stop is expected to return 0 here, unlike the SIGTERM stops after a loss further
    // down, which must exit with 1.
    EXPECT_EQ(service.Stop(), 0);
    // Far less than the 8192-byte buffer after the last flush: all of it on disk.
    EXPECT_EQ(test::ReadFile(OnlyCaptureFile(dir)), Filtered(2, raw + more));
}

TEST_F(HeadlessCaptureTest, RollsOverAtTheTickPastTheLimit)
{
    test::PtyPort com24(24);
    // --opt=value as well as --opt value.
    Service service({"--device=Direct to COM24", "--model", "ER-6500", "--dir=" + dir / "captures", "--tick=1"});
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    // A single send of 700001 bytes with a one-second tick; the awaited rollover message must
    // carry dir.Folder(), so the new file is under this test's folder.
    ASSERT_TRUE(com24.Send(std::string(700001, 'x')));
    Drain(com24);
    ASSERT_TRUE(service.WaitFor("File reached max size. New file is " + dir.Folder())) << service.Said();
    EXPECT_EQ(service.Stop(), 0);
}

// Counts occurrences of part in text. Each search restarts one past the previous hit, so
// overlapping hits count: Count("aaa", "aa") is 2.
size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(HeadlessCaptureTest, FullDiskLosesNothingAndIsToldOnceEachWay)
{
    test::PtyPort com25(25);
    Service service({"--device", "Direct to COM25", "--model", "ER-6500", "--dir", dir / "captures", "--tick", "1"});
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    // Taken before the disk fills: the failure and recovery messages must both name this file.
    const std::string file = OnlyCaptureFile(dir);
    // FullDisk acts on the service's pid; Ok must hold, or the rest of the test would not run
    // against a full disk.
    test::FullDisk disk(service.Pid());
    ASSERT_TRUE(disk.Ok());

    // 9000 'B's followed by 10 'C's, so the final file check also proves the order of the held
    // bytes was kept.
    const std::string sent = std::string(9000, 'B') + std::string(10, 'C');
    ASSERT_TRUE(com25.Send(sent));
    Drain(com25);
    ASSERT_TRUE(service.WaitFor("Cannot write the capture file " + file)) << service.Said();
    std::this_thread::sleep_for(2500ms); // ticks retry, and say nothing more

    // Clearing the full disk must bring one recovery message naming the same file.
    disk.Clear();
    ASSERT_TRUE(service.WaitFor("The capture file " + file + " can be written again; nothing was lost."))
        << service.Said();
    // A byte sent after the recovery must follow the 9010 held bytes directly in the file.
    ASSERT_TRUE(com25.Send("D"));
    Drain(com25);
    EXPECT_EQ(service.Stop(), 0);
    // Exactly one "Cannot write" in all the output, although ticks kept retrying while the disk
    // was full.
    EXPECT_EQ(Count(service.Said(), "Cannot write"), 1u) << service.Said();
    EXPECT_EQ(test::ReadFile(file), sent + "D");
}

// The live file emptied in place by another program (": > file"): the
// service says which file lost how many bytes, goes on in the next file,
// and at the stop calls nothing complete.
TEST_F(HeadlessCaptureTest, ALiveFileCutShortIsToldAndNeverCalledComplete)
{
    test::PtyPort com26(26);
    Service service({"--device", "Direct to COM26", "--model", "ER-6500", "--dir", dir / "captures", "--tick", "1"});
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    const std::string file = OnlyCaptureFile(dir);
    ASSERT_TRUE(com26.Send(std::string(500, 'B')));
    Drain(com26);
    // Polls the file size every 50 ms for up to 400 rounds (20 s), until a tick has written all
    // 500 bytes.
    for (int i = 0; i < 400 && std::filesystem::file_size(file) < 500; ++i)
        std::this_thread::sleep_for(50ms); // the tick writes it out
    ASSERT_EQ(std::filesystem::file_size(file), 500u);
    // Empties the live file in place from outside the service. The 500 in the awaited message
    // below is the size the file had just before this.
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);

    // The cut-short message is awaited only after one more byte has been sent.
    ASSERT_TRUE(com26.Send("C"));
    Drain(com26);
    ASSERT_TRUE(service.WaitFor("The capture file " + file + " was cut short by another program: 500 bytes"))
        << service.Said();
    // A SIGTERM stop after the loss must exit with 1, must name the file and its 500 lost bytes,
    // and must never say "is complete".
    service.Signal(SIGTERM);
    ASSERT_TRUE(service.WaitFor("Stopped; ")) << service.Said();
    EXPECT_EQ(service.Wait(), 1);
    EXPECT_EQ(service.Said().find("is complete"), std::string::npos) << service.Said();
    EXPECT_NE(service.Said().find(file + " lost 500 bytes"), std::string::npos) << service.Said();
    // The emptied file stays empty: the byte sent afterwards is not written into it.
    EXPECT_EQ(test::ReadFile(file), "");
}

// The service keeps its folder's receipt index current as it captures: a
// receipt printed a moment ago is in the index, without anyone updating it.
TEST_F(HeadlessCaptureTest, ReceiptsAreIndexedAsTheyAreCaptured)
{
    // Set before the service starts, so the service inherits it. It is still set when
    // DefaultReceiptIndexPath is computed in the loop below.
    const std::string cache = dir / "cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    test::PtyPort com27(27);
    Service service({"--device", "Direct to COM27", "--model", "ER-6500", "--dir", dir / "captures", "--tick", "1"});
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    // Builds one receipt's text with CRLF line ends. extra inserts lines between the item and the
    // total; here it adds a no-sale line to receipt 1002.
    const auto receipt = [](const std::string &number, const std::string &extra) {
        return "      VIVUDIV MARKET\r\nDATE 12/09/2025  TIME 10:02\r\nRECEIPT " + number
            + "   CLERK 02\r\nBREAD                       2.49\r\n" + extra + "TOTAL                    2.49\r\n\r\n";
    };
    ASSERT_TRUE(com27.Send(receipt("1001", "") + receipt("1002", "** NO SALE **\r\n") + receipt("1003", "")));
    Drain(com27);

    // Rules are loaded from an empty path; on failure, problem holds the reason.
    ReceiptRules rules;
    std::string problem;
    ASSERT_TRUE(LoadReceiptRules("", rules, problem)) << problem;
    const std::string folder = dir / "captures/";
    std::vector<std::string> numbers;
    // Only the first two numbers found are checked, and in order; receipt 1003 need not be indexed
    // yet.
    const auto found = [&numbers] {
        return numbers.size() >= 2 && numbers[0] == "1001" && numbers[1] == "1002";
    };
    // Opens a new ReceiptIndex each round (every 50 ms, up to 400 rounds), so each search sees the
    // index as the service last left it. The callback collects each number and returns true.
    for (int i = 0; i < 400 && !found(); ++i) {
        std::this_thread::sleep_for(50ms);
        numbers.clear();
        ReceiptIndex index(folder, rules, DefaultReceiptIndexPath(folder));
        index.Find(ReceiptQuery{}, [&](const IndexedReceipt &r) { return numbers.push_back(r.number), true; },
                   problem);
    }
    ::unsetenv("XDG_CACHE_HOME");
    // Found without any update of our own: the service brought the index up to date.
    EXPECT_TRUE(found()) << problem << service.Said();
    EXPECT_EQ(service.Stop(), 0);
}

// Why a call could not be made reaches the service's log, not only that.
TEST_F(HeadlessCaptureTest, ADialFailureSaysWhy)
{
    std::filesystem::create_directories(dir / "config/tillscribe");
    // A modem named "Office modem" whose port is a path that does not exist, so dialing through it
    // fails.
    test::WriteFile(dir / "config/tillscribe/modems.ini", "[Office modem]\nPort=" + dir / "no-such-modem" + "\n");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // XDG_CONFIG_HOME points at the config written above while the service starts; it is unset
    // again right after.
    Service service({"--device", "Office modem", "--phone", "5551234", "--model", "ER-650", "--dir", dir / "captures"});
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(service.WaitFor("Unable to Connect to Modem")) << service.Said();
    EXPECT_EQ(service.Wait(), 1);
    const std::string said = service.Said();
    // The check passes when some text comes between "Unable to Connect to Modem: " and the next
    // newline. If no newline follows at all, find returns npos, which also counts as greater.
    const std::string line = "Unable to Connect to Modem: ";
    const std::size_t at = said.find(line);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_GT(said.find('\n', at), at + line.size()) << "a reason follows: " << said;
}

TEST_F(HeadlessCaptureTest, StoppedWhileTheDiskIsFullSaysWhatIsLostAndFails)
{
    test::PtyPort com26(26);
    Service service({"--device", "Direct to COM26", "--model", "ER-6500", "--dir", dir / "captures", "--tick", "1"});
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    test::FullDisk disk(service.Pid());
    ASSERT_TRUE(disk.Ok());
    // 9000 bytes sent while the disk is full; the stop message must report exactly these 9000 as
    // not written.
    ASSERT_TRUE(com26.Send(std::string(9000, 'B')));
    Drain(com26);
    ASSERT_TRUE(service.WaitFor("Cannot write the capture file")) << service.Said();
    service.Signal(SIGTERM);
    // The file the bytes were meant for, and why ("Disk full" on a full disk).
    EXPECT_TRUE(service.WaitFor("Stopped; 9000 bytes could not be written to " + OnlyCaptureFile(dir) + " ("
                                + IoErrorText(EFBIG) + ")"))
        << service.Said();
    // Exit status 1, and the word "complete" nowhere in the output, after a stop that left bytes
    // unwritten.
    EXPECT_EQ(service.Wait(), 1);
    EXPECT_EQ(service.Said().find("complete"), std::string::npos) << service.Said();
}

} // namespace

namespace {

// The service with more environment than the test's own.
std::vector<std::string> EnvironmentWith(const std::vector<std::string> &more)
{
    // Starts from more, then adds each variable of the test's own environment whose name more does
    // not set. Each key keeps its '=', so only whole names match: with more = {"LD_PRELOAD=x"},
    // "LD_PRELOAD=y" is dropped, while "LD_PRELOAD_X=z" and "PATH=/bin" are kept.
    std::vector<std::string> env = more;
    for (char **v = environ; *v; ++v) {
        const std::string var = *v;
        const std::string key = var.substr(0, var.find('=') + 1);
        if (std::none_of(more.begin(), more.end(), [&key](const std::string &m) { return m.rfind(key, 0) == 0; }))
            env.push_back(var);
    }
    return env;
}

// The last size recorded as synced for the file's inode, or 0.
std::uintmax_t SyncedSize(const std::string &log, const std::string &file)
{
    // Matches by device and inode, not by path, so records made for another file that once had
    // this name do not count. Returns 0 if the file cannot be stat'ed.
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return 0;
    std::istringstream lines(test::ReadFile(log));
    unsigned long dev, ino;
    long long size;
    std::uintmax_t synced = 0;
    // Reads whitespace-separated triples until a read fails, and the last matching triple wins.
    // For example, records "5 10 100" and then "5 10 250" for this file give 250.
    while (lines >> dev >> ino >> size)
        if (dev == st.st_dev && ino == st.st_ino)
            synced = static_cast<std::uintmax_t>(size);
    return synced;
}

} // namespace

// The PC switched off at the wall: what was not synced is gone. Every byte
// that a tick wrote out must still be there.
TEST_F(HeadlessCaptureTest, APowerCutKeepsEverythingTheTickWroteOut)
{
    test::PtyPort com29(29);
    const std::string log = dir / "synced.log";
    // LD_PRELOAD adds the sync recorder, which writes its records to the file named by
    // TILLSCRIBE_SYNC_LOG. The ASAN_OPTIONS let a sanitizer build start with a library preloaded
    // ahead of its runtime, and turn off leak checking.
    const std::vector<std::string> env = EnvironmentWith(
        {"LD_PRELOAD=" TILLSCRIBE_SYNC_RECORDER, "TILLSCRIBE_SYNC_LOG=" + log,
         std::string("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")});
    // Built on CliProcess directly, with the program path and the environment above, rather than
    // through Service.
    test::CliProcess service(
        {TILLSCRIBE_CLI, "capture", "--device", "Direct to COM29", "--model", "ER-6500", "--dir", dir / "captures",
         "--tick", "1"},
        &env);
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    std::string sent;
    // Appends whole lines until there are at least 27487 bytes, so the stream ends on a line end.
    for (int i = 0; sent.size() < 27487; ++i)
        sent += "LINE " + std::to_string(i) + "  1.00\r\n";
    ASSERT_TRUE(com29.Send(sent));
    Drain(com29);
    std::this_thread::sleep_for(2500ms); // two ticks
    // SIGKILL gives the service no chance to write or sync anything more.
    service.Signal(SIGKILL);
    service.Wait();

    const std::string file = OnlyCaptureFile(dir);
    // Cuts the file back to the last synced size recorded for its inode, or to 0 if none was
    // recorded. What remains must still be everything sent.
    std::filesystem::resize_file(file, SyncedSize(log, file));
    EXPECT_EQ(test::ReadFile(file), Filtered(5, sent));
}

// Two registers, two stations, one folder, ticks in step: each file is one
// station's, and each station's files hold its whole journal in order.
TEST_F(HeadlessCaptureTest, TwoStationsInOneFolderNeverShareAFile)
{
    test::PtyPort com30(30), com31(31);
    const std::string folder = dir / "captures";
    Service first({"--device", "Direct to COM30", "--model", "ER-6500", "--dir", folder, "--tick", "1"});
    Service second({"--device", "Direct to COM31", "--model", "ER-6500", "--dir", folder, "--tick", "1"});
    ASSERT_TRUE(first.WaitFor("COLLECTING")) << first.Said();
    ASSERT_TRUE(second.WaitFor("COLLECTING")) << second.Said();
    std::string a, b;
    for (int i = 0; a.size() < 1'600'000; ++i) {
        a += "aaaa " + std::to_string(i) + "\r\n";
        b += "bbbb " + std::to_string(i) + "\r\n";
    }
    // b is fed from another thread while a is fed here, so both services take input at the same
    // time.
    std::thread feeder([&] { com31.Send(b); });
    ASSERT_TRUE(com30.Send(a));
    feeder.join();
    Drain(com30);
    Drain(com31);
    EXPECT_EQ(first.Stop(), 0) << first.Said();
    EXPECT_EQ(second.Stop(), 0) << second.Said();

    std::string gotA, gotB;
    // Files are read in CaptureFilesInOrder's order and appended to their station's stream, so the
    // order across files must match the journal's order.
    for (const std::string &file : test::CaptureFilesInOrder(folder)) {
        const std::string bytes = test::ReadFile(file);
        EXPECT_LE(bytes.size(), 708192u) << file;
        // A file holding neither letter, such as an empty one, goes to gotA and adds nothing to
        // it.
        const bool ofA = bytes.find('a') != std::string::npos, ofB = bytes.find('b') != std::string::npos;
        EXPECT_FALSE(ofA && ofB) << file << " holds both stations' bytes";
        (ofB ? gotB : gotA) += bytes;
    }
    EXPECT_EQ(gotA, Filtered(5, a));
    EXPECT_EQ(gotB, Filtered(5, b));
}

// Someone tidies the folder, or plants something at the live file's name.
struct Planted {
    const char *name;
    std::function<void(const std::string &file, const test::TempDir &dir)> act;
    // True when, after the act, the whole capture ends up in the original live file's path. False
    // when the act leaves a fifo or a link at that name, so the test reads the last capture file
    // instead.
    bool sameName;
};

class PlantedAtTheLiveName : public HeadlessCaptureTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedAtTheLiveName, TheServiceWritesNothingThroughItAndLosesNothing)
{
    test::PtyPort com32(32);
    // A file outside the captures folder, which the Link case points at; it must keep its text
    // through the whole test.
    test::WriteFile(dir / "target", "someone else's");
    Service service({"--device", "Direct to COM32", "--model", "ER-6500", "--dir", dir / "captures", "--tick", "1"});
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    const std::string file = OnlyCaptureFile(dir);
    // 20002 bytes go in before the act and 9002 after it; the final file must hold both, as
    // Filtered gives them.
    const std::string before = std::string(20000, 'x') + "\r\n";
    ASSERT_TRUE(com32.Send(before));
    Drain(com32);
    std::this_thread::sleep_for(1500ms); // a tick wrote it all out

    // Runs only after a tick has written out everything sent before.
    GetParam().act(file, dir);
    const std::string after = std::string(9000, 'y') + "\r\n";
    ASSERT_TRUE(com32.Send(after));
    Drain(com32);
    // Waits up to 100 rounds of 200 ms for the recovery message, reading the service's output
    // meanwhile.
    for (int i = 0; i < 100 && service.Said().find("nothing was lost") == std::string::npos; ++i)
        service.WaitFor("\x01", 200ms); // reads what it says meanwhile
    ASSERT_NE(service.Said().find("nothing was lost"), std::string::npos) << service.Said();
    std::this_thread::sleep_for(1500ms); // and a tick after that
    EXPECT_EQ(service.Stop(), 0) << service.Said(); // never held up, even by a pipe
    EXPECT_EQ(test::ReadFile(dir / "target"), "someone else's");
    const std::vector<std::string> files = test::CaptureFilesInOrder(dir / "captures");
    // With sameName, the original path holds the whole capture; otherwise the last file in order
    // does.
    const std::string whole = test::ReadFile(GetParam().sameName ? file : files.back());
    EXPECT_EQ(whole, Filtered(5, before + after));
    // Across all four cases, exactly one of the four kinds of report must appear, and only once.
    EXPECT_EQ(Count(service.Said(), "was deleted") + Count(service.Said(), "was replaced")
                  + Count(service.Said(), "is now a link") + Count(service.Said(), "is no longer a file"),
              1u)
        << service.Said();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Capture, PlantedAtTheLiveName, ::testing::Values(
    Planted{"Deleted", [](const std::string &file, const test::TempDir &) { std::filesystem::remove(file); }, true},
    Planted{"FolderRemovedAndMadeAgain", [](const std::string &, const test::TempDir &dir) {
        // Removes the folder together with the live file, then makes an empty folder at the same
        // path.
        std::filesystem::remove_all(dir / "captures");
        std::filesystem::create_directory(dir / "captures"); }, true},
    Planted{"Fifo", [](const std::string &file, const test::TempDir &) {
        std::filesystem::remove(file);
        // A failing ASSERT here returns from this lambda only: the test is marked failed but goes
        // on.
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, false},
    Planted{"Link", [](const std::string &file, const test::TempDir &dir) {
        std::filesystem::remove(file);
        // The link at the live file's name points at dir/target.
        std::filesystem::create_symlink(dir / "target", file); }, false}
), test::CaseName<Planted>);
// clang-format on
