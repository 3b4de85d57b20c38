// Capture from a serial device server's port: tillscribe-cli capture against
// the simulator serving on 127.0.0.1, and against ser2net in front of a
// pseudo-terminal, raw and with RFC 2217.
#include "CliProcess.h"
#include "FilterSupport.h"
#include "PtyPort.h"
#include "TestSupport.h"
#include "TillscribeVivudivUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <termios.h>
#include <thread>

namespace {

using namespace tillscribe;
using namespace std::chrono_literals;
using test::CliProcess;
using test::Filtered;

constexpr int kModel = 1; // ER-650
const std::string kModelName = "ER-650";

// A port on 127.0.0.1 that nobody listens on now.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) != 0)
        return -1;
    ::close(fd);
    // The port comes back in network byte order, so ntohs turns it into the host's number before
    // it is returned.
    return ntohs(at.sin_port);
}

// Somebody listens on 127.0.0.1:port (read from the kernel's table, without
// connecting, which a server would take as a client).
bool Listening(int port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        // Each row gives its slot, local address, remote address and state first. The header row
        // never matches, and state "0A" is the one the table gives a listening socket.
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A")
            return true;
    }
    return false;
}

// Checks every 20 ms until done holds or the limit (10 s by default) runs out. It checks once more
// after the deadline, so a condition that came true during the last sleep still counts.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// The search restarts one byte past each match, so overlapping matches are counted: "aa" in "aaa"
// gives 2. An empty text gives 0.
size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Every byte value, 255 in runs and before the bytes that would make it a
// telnet command, amid register lines.
std::string Journal(size_t lines)
{
    // The journal opens with a fixed prefix, and each item line is followed by the same short byte
    // sequence, so the capture sees register lines throughout.
    std::string raw = "\x1b!!";
    for (size_t i = 0; i < lines; ++i) {
        raw += "ITEM " + std::to_string(i) + "   1.00\n\x1b!\x01";
        if (i % 50 == 0) {
            for (int b = 0; b < 256; ++b)
                raw += static_cast<char>(b);
            raw += "\xff\xff\xff\xfa\x2c\xff\xf0\xff\xfb\x01\n";
        }
    }
    return raw;
}

// Each instance takes "tcp" or "rfc2217" as its parameter. SetUp gives it its own temporary
// directory with a wine prefix and a captures folder, a fresh free port, and a url built from the
// scheme and that port.
class NetworkCaptureTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        std::filesystem::create_directories(dir / "captures");
        port = FreePort();
        ASSERT_GT(port, 0);
        url = GetParam() + "://127.0.0.1:" + std::to_string(port);
    }
    // Returns the last entry the directory iteration meets, or an empty string if the folder is
    // empty. Tests that expect exactly one file check the count elsewhere, by counting "Capture
    // file " in the output.
    std::string OnlyCaptureFile() const
    {
        std::string found;
        for (const auto &entry : std::filesystem::directory_iterator(dir / "captures"))
            found = entry.path().string();
        return found;
    }
    // The journal is written to a file in the test directory and served on url. The method waits
    // for the simulator's banner, so the server is already listening before any capture starts; a
    // failed wait is recorded but the process is still returned.
    std::unique_ptr<CliProcess> Simulate(const std::string &journal, const std::string &rate, const std::string &name)
    {
        test::WriteFile(dir / name, journal);
        auto simulator = std::make_unique<CliProcess>(
            "simulate", std::vector<std::string>{"--model", kModelName, "--serve", url, "--rate", rate, dir / name});
        EXPECT_TRUE(simulator->WaitFor("Simulating " + kModelName + " on " + url)) << simulator->Said();
        return simulator;
    }
    // An empty device means the fixture's url; a test passes another one to reach the same server
    // by a different name.
    std::unique_ptr<CliProcess> Capture(const std::string &device = {})
    {
        return std::make_unique<CliProcess>(
            "capture", std::vector<std::string>{"--device", device.empty() ? url : device, "--model", kModelName,
                                                "--dir", dir / "captures"});
    }

    test::TempDir dir;
    int port = 0;
    std::string url;
};

// Each TEST_P below runs twice, once for raw TCP and once for RFC 2217.
INSTANTIATE_TEST_SUITE_P(Kinds, NetworkCaptureTest, ::testing::Values("tcp", "rfc2217"));

TEST_P(NetworkCaptureTest, CapturesAWholeJournalByteForByte)
{
    const std::string journal = Journal(2000);
    // Here the rate is "0" and the simulator is expected to send everything and exit with 0. The
    // stop test uses "8000", so part of the journal is still unsent after 800 ms.
    auto simulator = Simulate(journal, "0", "journal.bin");
    // By name, looked up as the station connects.
    const std::string byName = GetParam() + "://localhost:" + std::to_string(port);
    auto capture = Capture(byName);
    ASSERT_TRUE(capture->WaitFor("COLLECTING")) << capture->Said();
    // Only the RFC 2217 kind carries line settings, so only there does the simulator report the
    // 9600 8N1 the station asks for.
    if (GetParam() == "rfc2217") {
        EXPECT_TRUE(simulator->WaitFor("Line set to 9600 baud, 8 data bits, no parity, 1 stop bits"))
            << simulator->Said();
    }
    // The simulator closes once it has sent all: the end of the stream comes
    // after the last byte.
    EXPECT_EQ(simulator->Wait(), 0) << simulator->Said();
    // The end of the stream is reported as a lost connection. Waiting for that report means every
    // byte before it has reached the capture before Stop is called.
    ASSERT_TRUE(capture->WaitFor("No connection to " + byName + " (")) << capture->Said();
    EXPECT_EQ(capture->Stop(), 0) << capture->Said();
    EXPECT_EQ(test::ReadFile(OnlyCaptureFile()), Filtered(kModel, journal));
}

TEST_P(NetworkCaptureTest, ServerThatStopsAndReturnsLosesNothingAndIsToldOnceEachWay)
{
    const std::string journal = Journal(600);
    auto first = Simulate(journal, "8000", "journal.bin");
    auto capture = Capture();
    ASSERT_TRUE(capture->WaitFor("COLLECTING")) << capture->Said();
    std::this_thread::sleep_for(800ms);
    first->Signal(SIGTERM);
    ASSERT_TRUE(first->WaitFor("Stopped after ")) << first->Said();
    EXPECT_EQ(first->Wait(), 0);
    const std::string &said = first->Said();
    // Skips the 14 characters of "Stopped after " and reads the number that follows as the count
    // of journal bytes already sent.
    const size_t sent = std::stoul(said.substr(said.find("Stopped after ") + 14));
    ASSERT_GT(sent, 0u);
    // If the whole journal had gone out before the signal, the second simulator would have nothing
    // left to send and the test would prove nothing.
    ASSERT_LT(sent, journal.size()) << "the journal went out whole before the stop";
    ASSERT_TRUE(capture->WaitFor("No connection to " + url)) << capture->Said();

    // Down for a few retries, then back with the rest of the journal.
    std::this_thread::sleep_for(2500ms);
    // The second server starts exactly where the first stopped, so both halves together equal the
    // journal; the final comparison shows whether anything was lost or doubled across the gap.
    auto second = Simulate(journal.substr(sent), "0", "rest.bin");
    ASSERT_TRUE(capture->WaitFor("Connected to " + url + " again; capture goes on into " + OnlyCaptureFile()))
        << capture->Said();
    ASSERT_TRUE(capture->WaitFor("COLLECTING")) << capture->Said();
    EXPECT_EQ(second->Wait(), 0);
    ASSERT_TRUE(capture->WaitFor("No connection to " + url)) << capture->Said();
    EXPECT_EQ(capture->Stop(), 0) << capture->Said();

    // One loss is the SIGTERM and the other is the second server's end of stream; the retries in
    // between must stay quiet.
    EXPECT_EQ(Count(capture->Said(), "No connection to"), 2u) << capture->Said();
    EXPECT_EQ(Count(capture->Said(), "Capture file "), 1u) << "one file";
    EXPECT_EQ(test::ReadFile(OnlyCaptureFile()), Filtered(kModel, journal));
}

TEST_P(NetworkCaptureTest, RefusedConnectionIsToldOnceAndTriedUntilTheServerIsThere)
{
    auto capture = Capture();
    ASSERT_TRUE(capture->WaitFor("CONNECTING TO " + url)) << capture->Said();
    // Only the first refused attempt is reported. The sleep below covers later retries, and the
    // count must still be 1.
    ASSERT_TRUE(capture->WaitFor("No connection to " + url + " (Connection refused)")) << capture->Said();
    std::this_thread::sleep_for(3500ms); // retried at 1, 2 s: said nothing more
    EXPECT_EQ(Count(capture->Said(), "No connection"), 1u) << capture->Said();

    // The journal ends in two 255 bytes, so the capture must pass the last bytes through even when
    // they fall at the very end of the stream.
    const std::string journal = "SALE   2.00\n\x1b!\x01\xff\xff";
    auto simulator = Simulate(journal, "0", "journal.bin");
    ASSERT_TRUE(capture->WaitFor("Connected to " + url + "; capture goes on into")) << capture->Said();
    ASSERT_TRUE(capture->WaitFor("COLLECTING")) << capture->Said();
    EXPECT_EQ(simulator->Wait(), 0);
    ASSERT_TRUE(capture->WaitFor("No connection to " + url)) << capture->Said();
    EXPECT_EQ(capture->Stop(), 0);
    EXPECT_EQ(test::ReadFile(OnlyCaptureFile()), Filtered(kModel, journal));
}

// An RFC 2217 server that asks for binary transmission on, off, on... without
// end, between register lines, and never reads the answers: the capture
// drops it with one line of why, and keeps every line that came before.
TEST(NetworkCaptureCommandLine, ServerThatDoesNotReadIsDroppedAndItsLinesKept)
{
    test::TempDir dir;
    ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
    std::filesystem::create_directories(dir / "captures");
    // The test opens its own listener on a port the kernel picks, because this server has to
    // misbehave in a way the simulator does not.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size), 0);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(at.sin_port));

    std::string requests;
    for (int i = 0; i < 100; ++i)
        requests += std::string{'\xff', '\xfd', 0, '\xff', '\xfe', 0}; // 600 bytes of answers a block
    const auto line = [](int n) { return "ITEM " + std::to_string(n) + "   1.00\n"; };
    std::atomic<bool> stop{false};
    std::atomic<int> sentOnFirst{0};
    std::thread server([&] {
        pollfd waiting{listener, POLLIN, 0};
        // The loop ends once stop is set or poll fails; a timeout only comes round to check stop
        // again.
        while (!stop && ::poll(&waiting, 1, 50) >= 0) {
            if (!(waiting.revents & POLLIN))
                continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Only the connection accepted while sentOnFirst is still 0 records its progress. The
            // count is held in an atomic because the test thread reads it after join.
            const bool first = sentOnFirst == 0;
            for (int n = 0; !stop; ++n) {
                const std::string block = requests + line(n);
                size_t done = 0;
                while (!stop && done < block.size()) {
                    pollfd p{fd, POLLOUT, 0};
                    // A poll timeout or error skips the send, and the loop comes back to test
                    // stop.
                    if (::poll(&p, 1, 50) <= 0)
                        continue;
                    const ssize_t k = ::send(fd, block.data() + done, block.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (k < 0 && errno == EAGAIN)
                        continue;
                    if (k <= 0)
                        break;
                    done += static_cast<size_t>(k);
                }
                // A block left partly sent means the send failed or stop came, so this connection
                // is closed and the next accept is awaited.
                if (done < block.size())
                    break;
                if (first)
                    sentOnFirst = n + 1;
            }
            ::close(fd);
        }
    });

    CliProcess capture("capture", {"--device", url, "--model", kModelName, "--dir", dir / "captures"});
    const bool told =
        capture.WaitFor("No connection to " + url + " (the server does not read what is sent to it). It is tried "
                        "again until it connects; capture goes on into ");
    EXPECT_EQ(capture.Stop(), 0) << capture.Said();
    // The server is stopped only after the capture has ended, so the capture cannot see a spurious
    // end of stream first; the thread is joined before the listener is closed under it.
    stop = true;
    server.join();
    ::close(listener);
    ASSERT_TRUE(told) << capture.Said();

    std::string found;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "captures"))
        found = entry.path().string();
    const std::string kept = test::ReadFile(found);
    std::string sent, surely;
    // Covers the sentOnFirst whole blocks plus the one that may have been cut.
    for (int n = 0; n <= sentOnFirst; ++n) // the last one perhaps in part
        sent += line(n);
    // 100 blocks make 60000 bytes of answers, which the existing comment relies on as not enough
    // to fill the queue.
    for (int n = 0; n < 100; ++n) // their answers cannot have filled the queue
        surely += line(n);
    const std::string expected = Filtered(kModel, sent);
    // The first connection's lines in order, at least those, then (if the
    // line was up again before the stop) the next one's from its start.
    const size_t same = static_cast<size_t>(
        std::mismatch(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), expected.size())),
                      expected.begin())
            .first
        - kept.begin());
    EXPECT_GE(same, Filtered(kModel, surely).size()) << kept.size() << " bytes kept";
    if (same < kept.size()) {
        EXPECT_EQ(kept.compare(same, line(0).size(), line(0)), 0) << "lost or changed at byte " << same;
    }
}

TEST(NetworkCaptureCommandLine, MalformedNetworkPortsAreRefused)
{
    test::TempDir dir;
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"capture", "--device", "tcp://till-2", "--model", "ER-650"}, "names no port"},
        {{"capture", "--device", "rfc2217://till-2:70000", "--model", "ER-650"}, "no port from 1 to 65535"},
        {{"capture", "--device", "rfc2217://:4001", "--model", "ER-650"}, "names no host"},
        {{"capture", "--device", "tcp://till_2:4001", "--model", "ER-650"}, "no valid host name"},
        {{"capture", "--device", "tcp://till-2:4001", "--model", "ER-650", "--phone", "5551234"}, "--phone is for a modem"},
        {{"simulate", "--model", "ER-650", "--serve", "tcp://10.0.0.1:4001"}, "127.0.0.1 only"},
        {{"simulate", "--model", "ER-650", "--serve", "tcp://127.0.0.1:4001", "--as", "COM3"}, "either --as"},
    };
    for (const Case &c : cases) {
        // Every argument is wrapped in single quotes and stderr is merged into the pipe, so the
        // message is read whichever stream it goes to.
        std::vector<std::string> argv{TILLSCRIBE_CLI};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string command;
        for (const std::string &a : argv)
            command += "'" + a + "' ";
        // Only capture takes --dir, so its cases point output into the temporary folder.
        if (c.arguments.front() == "capture")
            command += "--dir '" + dir.Folder() + "' ";
        command += "2>&1";
        std::string out;
        FILE *pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int status = ::pclose(pipe);
        // Exit status 2 is what every malformed case must give, and WIFEXITED rules out a crash
        // that happens to carry that number.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << command << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << command << "\n" << out;
    }
}

// ser2net from Debian in front of a pty standing in for the register's line.
class Ser2net {
public:
    Ser2net(const test::TempDir &dir, const std::string &accepter, const std::string &device) : dir_(dir)
    {
        // The config connects one accepter to the pty at 115200n81 with mdns off. The test later
        // expects RFC 2217 to bring the line down to 9600.
        test::WriteFile(dir / "ser2net.yaml", "connection: &till\n"
                                              "  accepter: " + accepter + "\n"
                                              "  connector: serialdev," + device + ",115200n81,local\n"
                                              "  options:\n"
                                              "    mdns: false\n");
        Start();
    }
    void Start()
    {
        process_ = std::make_unique<CliProcess>(
            std::vector<std::string>{Program(), "-n", "-u", "-c", dir_ / "ser2net.yaml", "-P", dir_ / "ser2net.pid"},
            nullptr);
    }
    // The process is reset after Stop so that Start can create a fresh one for the restart.
    void Stop()
    {
        process_->Stop();
        process_.reset();
    }
    static std::string Program()
    {
        // Returns an empty string when neither path is executable, which the test reports as
        // missing ser2net.
        for (const char *path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"})
            if (::access(path, X_OK) == 0)
                return path;
        return {};
    }

private:
    // The reference means a Ser2net must not outlive the TempDir it was given; in the test that
    // directory is the fixture's, so it does.
    const test::TempDir &dir_;
    std::unique_ptr<CliProcess> process_;
};

// Somebody (ser2net) has the pty's line open.
bool LineOpen(const test::PtyPort &pty)
{
    // A zero-timeout poll only reads the current state. POLLHUP on the master means nobody has the
    // slave side open.
    pollfd p{pty.Master(), POLLOUT, 0};
    ::poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
}

termios LineSettings(const test::PtyPort &pty)
{
    termios t{};
    // The slave is opened without becoming a controlling terminal and without blocking, just to
    // read its settings. An all-zero termios is returned if the open fails.
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::tcgetattr(fd, &t);
        ::close(fd);
    }
    return t;
}

speed_t Speed(const test::PtyPort &pty)
{
    const termios t = LineSettings(pty);
    return cfgetospeed(&t);
}

void Drain(const test::PtyPort &pty)
{
    // Waits until the pty reports nothing unread, then 300 ms more before the next step.
    WaitUntil([&] { return pty.Unread() == 0; });
    std::this_thread::sleep_for(300ms);
}

// The subclass reuses the fixture's port, url, directory and helpers under its own suite name.
class Ser2netCaptureTest : public NetworkCaptureTest {};

INSTANTIATE_TEST_SUITE_P(Kinds, Ser2netCaptureTest, ::testing::Values("tcp", "rfc2217"));

TEST_P(Ser2netCaptureTest, CapturesThroughSer2netAndAgainAfterItsRestart)
{
    ASSERT_FALSE(Ser2net::Program().empty())
        << "ser2net is missing: run scripts/install-deps.sh --tests (package ser2net)";
    test::PtyPort line(9);
    ASSERT_TRUE(line.Ok());
    // For RFC 2217 the accepter adds the telnet(rfc2217) layer; the tcp kind listens on the same
    // port without it.
    const std::string accepter = (GetParam() == "rfc2217" ? "telnet(rfc2217),tcp,127.0.0.1," : "tcp,127.0.0.1,")
        + std::to_string(port);
    Ser2net server(dir, accepter, line.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); })) << "ser2net does not listen";

    auto capture = Capture();
    ASSERT_TRUE(capture->WaitFor("COLLECTING")) << capture->Said();
    ASSERT_TRUE(WaitUntil([&] { return LineOpen(line); })) << "ser2net did not open the line";
    if (GetParam() == "rfc2217") {
        // Opened at 115200 as configured, set to 9600 8N1 by the station.
        ASSERT_TRUE(WaitUntil([&] { return Speed(line) == B9600; })) << "the line stays at " << Speed(line);
        const termios t = LineSettings(line);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    }
    const std::string before = Journal(300);
    ASSERT_TRUE(line.Send(before));
    Drain(line);

    // Restarting ser2net drops the capture's connection once; the capture must report it,
    // reconnect, and go on into the same file.
    server.Stop();
    ASSERT_TRUE(capture->WaitFor("No connection to " + url)) << capture->Said();
    server.Start();
    ASSERT_TRUE(capture->WaitFor("Connected to " + url + " again")) << capture->Said();
    ASSERT_TRUE(WaitUntil([&] { return LineOpen(line); })) << "ser2net did not open the line again";
    std::this_thread::sleep_for(300ms); // ser2net flushes the line as it opens it
    const std::string after = "TOTAL   9.99\n\x1b!\x01\xff";
    ASSERT_TRUE(line.Send(after));
    Drain(line);

    EXPECT_EQ(capture->Stop(), 0) << capture->Said();
    EXPECT_EQ(Count(capture->Said(), "No connection to"), 1u) << capture->Said();
    // The file must equal both pieces filtered back to back, so nothing sent before or after the
    // restart was lost or doubled.
    EXPECT_EQ(test::ReadFile(OnlyCaptureFile()), Filtered(kModel, before + after));
}

} // namespace
