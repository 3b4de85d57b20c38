// The network line on its own: how it waits between attempts, and the
// keepalive that finds a silent peer.
#include "NetLine.h"
#include "QtTestSupport.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

} // namespace
