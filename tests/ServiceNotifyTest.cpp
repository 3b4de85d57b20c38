// tillscribe-cli capture under a service manager: a datagram socket stands in
// for systemd's notify socket, a pseudo-terminal for the register's line.
#include "CliProcess.h"
#include "PtyPort.h"
#include "SystemdNotify.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace {

using namespace tillscribe;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Datagram {
    std::string text;
    Clock::time_point at;
    bool Has(const std::string &assignment) const
    {
        return ("\n" + text + "\n").find("\n" + assignment + "\n") != std::string::npos;
    }
    // The value of STATUS=, empty when it holds none.
    std::string Status() const
    {
        const size_t found = ("\n" + text).find("\nSTATUS=");
        if (found == std::string::npos)
            return {};
        const std::string rest = text.substr(found + 7);
        return rest.substr(0, rest.find('\n'));
    }
};

// What systemd listens on: a datagram socket bound to a name (a path, or
// "@name" in the abstract namespace).
class NotifySocket {
public:
    explicit NotifySocket(const std::string &name) : name_(name)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (::bind(fd_, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    const std::string &Name() const { return name_; }

    // Reads every datagram that comes within limit; stops early at the first
    // for which done says so. Every datagram read stays in All().
    template <typename Done>
    bool ReadUntil(Done done, std::chrono::milliseconds limit = 20s)
    {
        const auto until = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0)
                return false;
            all_.push_back({std::string(buffer, static_cast<size_t>(n)), Clock::now()});
            if (done(all_.back()))
                return true;
        }
    }
    void ReadFor(std::chrono::milliseconds time)
    {
        ReadUntil([](const Datagram &) { return false; }, time);
    }
    const std::vector<Datagram> &All() const { return all_; }
    std::string Told() const
    {
        std::string told;
        for (const Datagram &d : all_)
            told += "[" + d.text + "]\n";
        return told;
    }

private:
    std::string name_;
    int fd_ = -1;
    std::vector<Datagram> all_;
};

int Count(const std::string &text, const std::string &part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ServiceNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        std::filesystem::create_directories(dir / "captures");
        ASSERT_TRUE(systemd.Ok());
        port = std::make_unique<test::PtyPort>(23);
        ASSERT_TRUE(port->Ok());
    }
    void TearDown() override
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    }
    // The capture command as systemd starts it: NOTIFY_SOCKET (the test's
    // socket unless named), WATCHDOG_USEC.
    std::unique_ptr<test::CliProcess> Start(const std::string &watchdogUsec, std::vector<std::string> more = {},
                                            const std::string &notifySocket = {})
    {
        ::setenv("NOTIFY_SOCKET", notifySocket.empty() ? systemd.Name().c_str() : notifySocket.c_str(), 1);
        ::setenv("WATCHDOG_USEC", watchdogUsec.c_str(), 1);
        std::vector<std::string> arguments{"--device", "Direct to COM23", "--model", "ER-650", "--dir",
                                           dir / "captures"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return std::make_unique<test::CliProcess>("capture", arguments);
    }
    // Waits for a STATUS= that holds part.
    bool StatusWith(const std::string &part, std::chrono::milliseconds limit = 20s)
    {
        return systemd.ReadUntil([&](const Datagram &d) { return d.Status().find(part) != std::string::npos; },
                                 limit);
    }

    test::TempDir dir;
    NotifySocket systemd{dir / "notify"};
    std::unique_ptr<test::PtyPort> port;
};

TEST_F(ServiceNotifyTest, ReadyStatusWatchdogAndStopping)
{
    const auto started = Clock::now();
    auto service = Start("1000000");
    ASSERT_TRUE(systemd.ReadUntil([](const Datagram &d) { return d.Has("READY=1"); })) << systemd.Told();
    const Datagram ready = systemd.All().back();
    // Ready once the port is open, and saying so.
    EXPECT_EQ(ready.Status().rfind("COLLECTING; file " + (dir / "captures/"), 0), 0u) << ready.text;
    EXPECT_NE(ready.Status().find("; 0 bytes today; no byte yet; 0 bytes waiting in memory"), std::string::npos)
        << ready.text;
    ASSERT_TRUE(service->WaitFor("COLLECTING")) << service->Said();

    // Pings at half of WATCHDOG_USEC, from the event loop.
    const size_t before = systemd.All().size();
    systemd.ReadFor(3000ms);
    std::vector<double> gaps;
    Clock::time_point last = ready.at;
    for (size_t i = before; i < systemd.All().size(); ++i)
        if (systemd.All()[i].Has("WATCHDOG=1")) {
            gaps.push_back(std::chrono::duration<double>(systemd.All()[i].at - last).count());
            last = systemd.All()[i].at;
        }
    EXPECT_GE(gaps.size(), 3u) << systemd.Told();
    EXPECT_LE(gaps.size(), 12u) << systemd.Told();
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty())
        std::printf("READY after %.3f s; %zu watchdog pings in 3 s, gaps %.3f..%.3f s (median %.3f)\n",
                    std::chrono::duration<double>(ready.at - started).count(), gaps.size(), gaps.front(),
                    gaps.back(), gaps[gaps.size() / 2]);

    // The status follows what the register sends.
    ASSERT_TRUE(port->Send(std::string(1500, 'x') + "\n"));
    ASSERT_TRUE(StatusWith("1501 bytes today; last byte ")) << systemd.Told();

    const auto term = Clock::now();
    service->Signal(SIGTERM);
    ASSERT_TRUE(systemd.ReadUntil([](const Datagram &d) { return d.Has("STOPPING=1"); })) << systemd.Told();
    std::printf("STOPPING %.3f s after SIGTERM\n",
                std::chrono::duration<double>(systemd.All().back().at - term).count());
    EXPECT_EQ(systemd.All().back().Status().rfind("STOPPING; writing out ", 0), 0u) << systemd.All().back().text;
    EXPECT_EQ(service->Wait(), 0) << service->Said();
    // Nothing after STOPPING=1, and READY=1 was said once.
    const size_t stopping = systemd.All().size();
    systemd.ReadFor(200ms);
    EXPECT_EQ(systemd.All().size(), stopping) << systemd.Told();
    EXPECT_EQ(std::count_if(systemd.All().begin(), systemd.All().end(),
                            [](const Datagram &d) { return d.Has("READY=1"); }),
              1)
        << systemd.Told();
    EXPECT_EQ(service->Said().find("NOTIFY_SOCKET"), std::string::npos) << service->Said();
}

// NOTIFY_SOCKET set to what no socket can be: the capture runs all the same
// and says once why systemd will not hear that it is ready.
TEST_F(ServiceNotifyTest, UnusableNotifySocketIsSaidOnce)
{
    const std::string tooLong = "/run/" + std::string(103, 'n');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"run/systemd/notify", "neither an absolute path nor an abstract name starting with @"},
        {"/", "the root folder is no socket"},
        {"@", "an abstract name needs at least one byte after @"},
        {tooLong, "longer than the 107 bytes a socket's name can have"},
    };
    for (const auto &[name, why] : cases) {
        SCOPED_TRACE(name);
        auto service = Start("1000000", {}, name);
        ASSERT_TRUE(service->WaitFor("COLLECTING")) << service->Said();
        ASSERT_TRUE(port->Send("SALE   1.00\n"));
        service->Signal(SIGTERM);
        EXPECT_TRUE(service->WaitFor("Stopped; ")) << service->Said();
        EXPECT_EQ(service->Wait(), 0) << service->Said();
        EXPECT_EQ(Count(service->Said(), "\nWarning: NOTIFY_SOCKET=" + name + " cannot be used (" + why
                                             + "); systemd is not told that the service is ready\n"),
                  1)
            << service->Said();
        EXPECT_EQ(Count(service->Said(), "NOTIFY_SOCKET"), 1) << service->Said();
    }
    // One byte shorter is a name a socket can have: nothing said about it
    // (sending to it fails, which is said as such when it happens).
    auto service = Start("0", {}, tooLong.substr(0, 107));
    ASSERT_TRUE(service->WaitFor("COLLECTING")) << service->Said();
    EXPECT_EQ(service->Stop(), 0);
    EXPECT_EQ(Count(service->Said(), "cannot be used"), 0) << service->Said();
}

TEST_F(ServiceNotifyTest, SilenceAlarmSaysOnceWhenQuietAndOnceWhenBytesComeAgain)
{
    // 0.05 minutes: 3 seconds. No watchdog: the status still reaches systemd.
    auto service = Start("0", {"--silence-alarm", "0.05"});
    ASSERT_TRUE(service->WaitFor("COLLECTING")) << service->Said();
    ASSERT_TRUE(port->Send("SALE   1.00\n"));

    ASSERT_TRUE(service->WaitFor("Warning: nothing came from the register for 3 s (the last byte at "))
        << service->Said();
    ASSERT_TRUE(StatusWith("COLLECTING, SILENT for ")) << systemd.Told();
    // Twice the time again: still one warning.
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(port->Send("TOTAL   1.00\n"));
    ASSERT_TRUE(service->WaitFor("Bytes come from the register again")) << service->Said();
    ASSERT_TRUE(StatusWith("COLLECTING; file ")) << systemd.Told();
    EXPECT_EQ(Count(service->Said(), "Warning:"), 1) << service->Said();
    // The next silence is told again.
    ASSERT_TRUE(service->WaitFor("Warning: nothing came from the register")) << service->Said();
    EXPECT_EQ(service->Stop(), 0) << service->Said();
    EXPECT_EQ(std::count_if(systemd.All().begin(), systemd.All().end(),
                            [](const Datagram &d) { return d.Has("WATCHDOG=1"); }),
              0)
        << systemd.Told();
}

// A port that is not there at the start is waited for: the service is up,
// and its status says what it waits for until the port comes.
TEST_F(ServiceNotifyTest, ReadyWhileWaitingForAMissingPort)
{
    port.reset();
    auto service = Start("0");
    ASSERT_TRUE(systemd.ReadUntil([](const Datagram &d) { return d.Has("READY=1"); })) << systemd.Told();
    EXPECT_EQ(systemd.All().back().Status().rfind("WAITING FOR COM23; file ", 0), 0u) << systemd.Told();
    port = std::make_unique<test::PtyPort>(23);
    ASSERT_TRUE(service->WaitFor("COLLECTING")) << service->Said();
    ASSERT_TRUE(StatusWith("COLLECTING; file ")) << systemd.Told();
    EXPECT_EQ(service->Stop(), 0) << service->Said();
}

// The same protocol to a socket of the abstract namespace, and nothing at all
// where no socket is named.
TEST(SystemdNotify, AbstractSocketAndNoSocket)
{
    const std::string name = "@tillscribe-test-" + std::to_string(::getpid());
    NotifySocket systemd(name);
    ASSERT_TRUE(systemd.Ok());
    SystemdNotify notify(name, 30000000);
    ASSERT_TRUE(notify.Enabled()) << notify.LastError();
    EXPECT_EQ(notify.WatchdogUsec(), 30000000u);
    EXPECT_TRUE(notify.Send("READY=1\nSTATUS=COLLECTING")) << notify.LastError();
    ASSERT_TRUE(systemd.ReadUntil([](const Datagram &) { return true; }, 2s));
    EXPECT_EQ(systemd.All().back().text, "READY=1\nSTATUS=COLLECTING");

    // A socket nobody listens on: said, not hidden.
    SystemdNotify gone("@tillscribe-test-nobody-" + std::to_string(::getpid()));
    EXPECT_FALSE(gone.Send("READY=1"));
    EXPECT_FALSE(gone.LastError().empty());

    ::unsetenv("NOTIFY_SOCKET");
    const SystemdNotify none = SystemdNotify::FromEnvironment();
    EXPECT_FALSE(none.Enabled());
    // A watchdog meant for another process is not ours.
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "2000000", 1);
    ::setenv("WATCHDOG_PID", "1", 1);
    EXPECT_EQ(SystemdNotify::FromEnvironment().WatchdogUsec(), 0u);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    EXPECT_EQ(SystemdNotify::FromEnvironment().WatchdogUsec(), 2000000u);
    for (const char *variable : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        ::unsetenv(variable);
}

} // namespace

// Receipts with exceptions as the service tells of them: one line each on
// standard output, the day's count in the status, the program run with the
// receipt (its output kept off standard output); a restart tells nothing
// twice.
TEST_F(ServiceNotifyTest, ExceptionsAreToldOnceWithTheProgramRun)
{
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    const std::string bin = dir / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::permissions(bin, std::filesystem::perms(0755));
    const std::string got = dir / "got";
    const std::string program = bin + "/on-exception";
    test::WriteFile(program, "#!/bin/sh\n"
                             "{ echo \"[$TILLSCRIBE_EXCEPTION|$TILLSCRIBE_NUMBER|$TILLSCRIBE_CLERK|$TILLSCRIBE_TOTAL|"
                             "$TILLSCRIBE_DATE|$TILLSCRIBE_TIME|$TILLSCRIBE_FILE|$TILLSCRIBE_LINE]\"; cat; } >> "
                                 + got + "\necho program saw $TILLSCRIBE_NUMBER\n");
    ::chmod(program.c_str(), 0755);
    const auto receipt = [](const std::string &number, const std::string &extra) {
        return "      VIVUDIV MARKET\nDATE 12/09/2025  TIME 10:02\nRECEIPT " + number
            + "   CLERK 02\nBREAD                       2.49\n" + extra + "TOTAL                    2.49\n\n";
    };
    const auto captureFile = [](const test::CliProcess &service) {
        const std::string &said = service.Said();
        const size_t at = said.find("Capture file ") + 13;
        return said.substr(at, said.find('\n', at) - at);
    };
    // Waits until the program has written n receipts.
    const auto programRuns = [&](int n) {
        for (int i = 0; i < 400 && Count(test::ReadFile(got), "\n[") + (test::ReadFile(got).rfind("[", 0) == 0) < n; ++i)
            std::this_thread::sleep_for(50ms);
        return test::ReadFile(got);
    };

    auto service = Start("0", {"--tick", "1", "--on-exception", program});
    ASSERT_TRUE(service->WaitFor("COLLECTING")) << service->Said();
    const std::string file = captureFile(*service);
    ASSERT_TRUE(port->Send(receipt("1001", "") + receipt("1002", "** NO SALE **\n")
                           + receipt("1003", "VOID ITEM TEA\nREFUND SOAP\n") + receipt("1004", "")));
    ASSERT_TRUE(service->WaitFor("Exception no-sale: ")) << service->Said();
    ASSERT_TRUE(service->WaitFor("Exception refund: ")) << service->Said();
    EXPECT_NE(service->Said().find("\nException no-sale: receipt 1002, clerk 02, total 2.49, " + file + ":7\n"
                                   "Exception void-item: receipt 1003, clerk 02, total 2.49, " + file + ":14\n"
                                   "Exception refund: receipt 1003, clerk 02, total 2.49, " + file + ":14\n"),
              std::string::npos)
        << service->Said();
    ASSERT_TRUE(StatusWith("; 3 exceptions today")) << systemd.Told();
    EXPECT_EQ(systemd.All().back().Status().rfind("COLLECTING; file " + file + "; ", 0), 0u) << systemd.Told();

    const std::string text1003 = "      VIVUDIV MARKET\nDATE 12/09/2025  TIME 10:02\nRECEIPT 1003   CLERK 02\n"
                                 "BREAD                       2.49\nVOID ITEM TEA\nREFUND SOAP\n"
                                 "TOTAL                    2.49\n\n";
    EXPECT_EQ(programRuns(3),
              "[no-sale|1002|02|2.49|2025-12-09|10:02|" + file + "|7]\n      VIVUDIV MARKET\n"
              "DATE 12/09/2025  TIME 10:02\nRECEIPT 1002   CLERK 02\nBREAD                       2.49\n"
              "** NO SALE **\nTOTAL                    2.49\n\n"
              "[void-item|1003|02|2.49|2025-12-09|10:02|" + file + "|14]\n" + text1003
              + "[refund|1003|02|2.49|2025-12-09|10:02|" + file + "|14]\n" + text1003);
    EXPECT_EQ(service->Stop(), 0) << service->Said();
    EXPECT_EQ(service->Said().find("program saw"), std::string::npos) << service->Said();
    EXPECT_EQ(Count(service->Said(), "\nException "), 3) << service->Said();

    // Started again: only the new receipt's exception.
    auto again = Start("0", {"--tick", "1", "--on-exception", program});
    ASSERT_TRUE(again->WaitFor("COLLECTING")) << again->Said();
    ASSERT_TRUE(port->Send(receipt("1005", "*** CANCELLED ***\n") + receipt("1006", "")));
    ASSERT_TRUE(again->WaitFor("Exception cancel: receipt 1005, clerk 02, total 2.49, " + captureFile(*again) + ":1"))
        << again->Said();
    EXPECT_EQ(Count(again->Said(), "Exception "), 1) << again->Said();
    EXPECT_EQ(Count(programRuns(4), "[cancel|1005|"), 1);
    EXPECT_EQ(Count(test::ReadFile(got), "["), 4);
    EXPECT_EQ(again->Stop(), 0) << again->Said();
    ::unsetenv("XDG_CACHE_HOME");
}
