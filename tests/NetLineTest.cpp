// The network line on its own: how it waits between attempts, the keepalive
// that finds a silent peer, and what a server that never reads can make it hold.
#include "NetLine.h"
#include "QtTestSupport.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace tillscribe;

namespace {

using test::WaitUntil;

NetAddress Local(quint16 port)
{
    std::string problem;
    return *ParseNetAddress("tcp://127.0.0.1:" + std::to_string(port), problem);
}

// A server that takes each connection and closes it at once (its port busy,
// say): every attempt is seen, and none of them counts as a good connection.
TEST(NetLine, WaitsTwiceAsLongAfterEachFailureUpToTheLimit)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::vector<qint64> attempts;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *peer = server.nextPendingConnection()) {
            attempts.push_back(clock.elapsed());
            peer->close();
            peer->deleteLater();
        }
    });
    NetLineTimes times;
    times.firstRetryMs = 100;
    times.maxRetryMs = 400;
    NetLine line(nullptr, times);
    int failures = 0;
    QObject::connect(&line, &NetLine::Failed, [&failures] { ++failures; });
    line.Open(Local(server.serverPort()));
    ASSERT_TRUE(WaitUntil([&] { return attempts.size() >= 7; }, 20000));
    line.Close();
    // 100, 200, 400, then 400 again at least (Qt's coarse timers may fire
    // up to 5 % early).
    const std::vector<qint64> least = {100, 200, 400, 400, 400, 400};
    for (size_t i = 0; i < least.size(); ++i)
        EXPECT_GE(attempts[i + 1] - attempts[i], least[i] * 9 / 10) << "after attempt " << i + 1;
    // And the wait stops growing at the limit (not 800, 1600).
    EXPECT_LT(attempts[6] - attempts[5], 790);
    EXPECT_GE(failures, 6);

    // Closed: no attempt more.
    const size_t made = attempts.size();
    QTest::qWait(600);
    EXPECT_EQ(attempts.size(), made);
}

TEST(NetLine, KeepaliveFindsASilentPeerWithinAboutAMinute)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    NetLine line;
    line.Open(Local(server.serverPort()));
    ASSERT_TRUE(WaitUntil([&] { return line.IsOpen(); }));
    const int fd = static_cast<int>(line.SocketDescriptor());
    ASSERT_GE(fd, 0);
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        ::getsockopt(fd, level, name, &value, &size);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = option(IPPROTO_TCP, TCP_KEEPCNT);
    // Silent for idle seconds, then count probes unanswered.
    EXPECT_GE(idle + interval * count, 30);
    EXPECT_LE(idle + interval * count, 70);
    // Unacknowledged keys do not hold the connection longer.
    EXPECT_LE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 70000);
    EXPECT_GT(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
}

// A server on 127.0.0.1 that never reads what it is sent. Each connection
// gets Block(0), Block(1), ... as fast as the client takes them (blocks of
// 0 without end; Block empty: nothing at all), then the end of the stream;
// it stays open until the client goes or the server is destroyed.
class DeafServer {
public:
    DeafServer(std::function<std::string(int)> block, int blocks)
        : block_(std::move(block)), blocks_(blocks)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && ::listen(listen_, 4) == 0
            && ::getsockname(listen_, reinterpret_cast<sockaddr *>(&at), &size) == 0)
            port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~DeafServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    quint16 Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    // Waits until fd is ready for events, checking for the end now and then.
    bool Wait(int fd, short events)
    {
        while (!stop_) {
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, 50);
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
        return false;
    }
    bool SendAll(int fd, const std::string &bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            if (!Wait(fd, POLLOUT))
                return false;
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    void Serve(int fd)
    {
        bool open = true;
        for (int n = 0; open && (blocks_ == 0 || n < blocks_); ++n) {
            const std::string block = block_(n);
            if (block.empty()) {
                // Silent and deaf: until the client goes or the test ends.
                Wait(fd, POLLRDHUP);
                return;
            }
            open = SendAll(fd, block);
        }
        if (!open)
            return;
        ::shutdown(fd, SHUT_WR);
        // Until the client goes; what it sent is let go only now, so that
        // the close is no reset that could cost the client its last bytes.
        char sink[4096];
        while (Wait(fd, POLLIN) && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    void Run()
    {
        while (Wait(listen_, POLLIN)) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++connections_;
            Serve(fd);
            ::close(fd);
        }
    }

    std::function<std::string(int)> block_;
    int blocks_;
    int listen_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

constexpr char IAC = '\xff', WILL = '\xfb', DO = '\xfd', DONT = '\xfe';

std::string Repeated(const std::string &part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

std::string DataOfBlock(int n)
{
    return "DATA " + std::to_string(n) + "\n";
}

// What the line delivered on each connection, and what it was told.
struct LineWatch {
    explicit LineWatch(NetLine &watched) : line(watched)
    {
        QObject::connect(&line, &NetLine::Connected, [this] { data.emplace_back(); });
        QObject::connect(&line, &NetLine::DataReceived, [this] {
            data.back() += this->line.ReadAll().toStdString();
            Sample();
        });
        QObject::connect(&line, &NetLine::Failed, [this](const QString &reason) {
            failures.push_back(reason.toStdString());
        });
    }
    void Sample() { mostToSend = std::max(mostToSend, line.BytesToSend()); }
    NetLine &line;
    std::vector<std::string> data;
    std::vector<std::string> failures;
    qint64 mostToSend = 0;
};

NetAddress Rfc2217(quint16 port)
{
    std::string problem;
    return *ParseNetAddress("rfc2217://127.0.0.1:" + std::to_string(port), problem);
}

// Option requests without end, the same ones over and over: each is refused
// once, so nothing piles up on the way back and the connection holds to the
// server's own end with every byte of data.
TEST(NetLine, OptionRequestsAskedAgainAndAgainAreRefusedOnce)
{
    constexpr int kBlocks = 20000; // 12 MB of requests
    const std::string requests = Repeated({IAC, WILL, 99, IAC, DO, 99}, 100);
    DeafServer server([&requests](int n) { return requests + DataOfBlock(n); }, kBlocks);
    ASSERT_NE(server.Port(), 0);
    NetLineTimes times;
    times.firstRetryMs = 60000; // one connection
    NetLine line(nullptr, times);
    LineWatch watch(line);
    line.Open(Rfc2217(server.Port()));
    ASSERT_TRUE(WaitUntil([&] {
        watch.Sample();
        return !watch.failures.empty() || watch.mostToSend > NetLine::kMaxUnsent;
    }, 120000));
    line.Close();
    // Lost once, at the server's end of the stream, and not for not reading.
    ASSERT_EQ(watch.failures.size(), 1u);
    EXPECT_EQ(watch.failures[0].find("does not read"), std::string::npos) << watch.failures[0];
    std::string expected;
    for (int n = 0; n < kBlocks; ++n)
        expected += DataOfBlock(n);
    ASSERT_EQ(watch.data.size(), 1u);
    EXPECT_EQ(watch.data[0].size(), expected.size());
    EXPECT_TRUE(watch.data[0] == expected) << "the data differs";
    EXPECT_LE(watch.mostToSend, 4096);
}

// Requests that each need an answer (binary on, off, on...), from a server
// that never reads: what waits to be sent stays bounded, the server is
// dropped with one word of why, everything before the drop is delivered
// in order, and the line connects again.
TEST(NetLine, ServerThatDoesNotReadItsAnswersIsDroppedOnceAndTriedAgain)
{
    constexpr int kPairs = 100; // 600 bytes of requests a block, as many of answers
    const std::string requests = Repeated({IAC, DO, 0, IAC, DONT, 0}, kPairs);
    DeafServer server([&requests](int n) { return requests + DataOfBlock(n); }, 0);
    ASSERT_NE(server.Port(), 0);
    NetLineTimes times;
    times.firstRetryMs = 50;
    NetLine line(nullptr, times);
    LineWatch watch(line);
    line.Open(Rfc2217(server.Port()));
    // Waited for until the line connects again, or the bound is broken.
    ASSERT_TRUE(WaitUntil([&] {
        watch.Sample();
        return watch.data.size() >= 2 || watch.mostToSend > NetLine::kMaxUnsent;
    }, 120000)) << "failures: " << watch.failures.size();
    line.Close();
    EXPECT_LE(watch.mostToSend, NetLine::kMaxUnsent);
    EXPECT_EQ(watch.failures, std::vector<std::string>{"the server does not read what is sent to it"});

    // Until the drop, the data came whole and in order: at least the blocks
    // whose answers cannot have filled the queue yet.
    std::string sent;
    int blocks = 0;
    for (; sent.size() < watch.data[0].size() + 64; ++blocks)
        sent += DataOfBlock(blocks);
    EXPECT_EQ(sent.compare(0, watch.data[0].size(), watch.data[0]), 0) << "not what was sent, in order";
    const int surely = static_cast<int>(NetLine::kMaxUnsent / (6 * kPairs)) - 8;
    std::string first;
    for (int n = 0; n < surely; ++n)
        first += DataOfBlock(n);
    EXPECT_GE(watch.data[0].size(), first.size());
}

// Keys typed to a server that reads nothing: Write refuses them once the
// queue is full, and the connection is dropped as above.
TEST(NetLine, KeysToAServerThatDoesNotReadAreBoundedAndTheServerDropped)
{
    DeafServer server([](int) { return std::string(); }, 0);
    ASSERT_NE(server.Port(), 0);
    NetLineTimes times;
    times.firstRetryMs = 60000;
    NetLine line(nullptr, times);
    LineWatch watch(line);
    line.Open(Local(server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return line.IsOpen(); }));
    const QByteArray keys(4096, 'k');
    // The system's buffers on both sides take some megabytes first.
    int written = 0;
    while (written < 100000 && watch.mostToSend <= NetLine::kMaxUnsent && line.Write(keys)) {
        ++written;
        watch.Sample();
    }
    ASSERT_LE(watch.mostToSend, NetLine::kMaxUnsent);
    ASSERT_LT(written, 100000) << "400 MB taken without a word";
    EXPECT_FALSE(line.Write(keys));
    ASSERT_TRUE(WaitUntil([&] { return !watch.failures.empty(); }));
    QTest::qWait(50);
    EXPECT_EQ(watch.failures, std::vector<std::string>{"the server does not read what is sent to it"});
    EXPECT_EQ(line.BytesToSend(), 0);
    line.Close();
}

} // namespace

// Bytes that trickle in are gathered between reads: whatever the pieces,
// they come whole and in order, the last byte too when the server falls
// silent without closing, and all of them before the loss when it closes.
// On an RFC 2217 port the pieces cut doubled 255s and commands anywhere,
// the held-back byte among them.
TEST(NetLine, TrickledBytesComeWholeAndInOrder)
{
    struct Case {
        const char *what;
        int bytes;
        bool telnet;
        bool closes;
    } cases[] = {
        {"two bytes, then silence", 2, false, false},
        {"pieces of 2 to 38 bytes, then silence", 6000, false, false},
        {"pieces of 2 to 38 bytes, then the end", 6000, false, true},
        {"telnet, cut anywhere, then silence", 6000, true, false},
        {"telnet, cut anywhere, then the end", 6000, true, true},
    };
    for (const Case &c : cases) {
        // The register's bytes, and what the server sends for them.
        std::string sent, wire;
        for (int n = 0; static_cast<int>(sent.size()) < c.bytes; ++n) {
            const char letter = static_cast<char>('a' + n % 26);
            sent += letter;
            wire += letter;
            if (c.telnet && n % 7 == 3) {
                sent += IAC;
                wire += {IAC, IAC};
            }
            if (c.telnet && n % 11 == 5)
                wire += {IAC, '\xf1'}; // NOP: nothing for the register's bytes
        }
        std::vector<std::string> pieces;
        for (size_t at = 0, n = 0; at < wire.size(); ++n) {
            pieces.push_back(wire.substr(at, n % 37 + 2));
            at += pieces.back().size();
        }
        const int count = static_cast<int>(pieces.size());
        DeafServer server(
            [&pieces](int n) {
                if (n >= static_cast<int>(pieces.size()))
                    return std::string();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return pieces[static_cast<size_t>(n)];
            },
            c.closes ? count : 0);
        ASSERT_NE(server.Port(), 0);
        NetLineTimes times;
        times.firstRetryMs = 60000;
        NetLine line(nullptr, times);
        LineWatch watch(line);
        std::string atLoss;
        QObject::connect(&line, &NetLine::Failed, [&] { atLoss = watch.data.empty() ? "" : watch.data.back(); });
        line.Open(c.telnet ? Rfc2217(server.Port()) : Local(server.Port()));
        const bool whole = WaitUntil([&] {
            return !watch.data.empty() && watch.data[0].size() >= sent.size() && (!c.closes || !watch.failures.empty());
        }, 20000);
        line.Close();
        ASSERT_TRUE(whole) << c.what << ": " << (watch.data.empty() ? 0 : watch.data[0].size()) << " of "
                           << sent.size() << " bytes";
        ASSERT_EQ(watch.data.size(), 1u) << c.what;
        EXPECT_TRUE(watch.data[0] == sent) << c.what << ": not what was sent, in order";
        if (c.closes)
            EXPECT_TRUE(atLoss == sent) << c.what << ": " << atLoss.size() << " bytes before the loss";
        else
            EXPECT_TRUE(watch.failures.empty()) << c.what;
    }
}
