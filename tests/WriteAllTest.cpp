// The write-everything helper on real descriptors: a full device, a pipe
// that takes the bytes in short writes while signals interrupt, a pipe with
// no reader; and a write call that takes nothing, which must end the loop.
#include "WriteAll.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using tillscribe::WriteAll;

TEST(WriteAll, ReportsTheErrorOfAFailingWrite)
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(WriteAll(full, "receipt", 7), ENOSPC);
    ::close(full);

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    EXPECT_EQ(WriteAll(pipe[1], "receipt", 7), EPIPE);
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(pipe[1]);
}

// A write that returns 0 for a non-empty rest would make a plain retry loop
// spin for ever.
TEST(WriteAll, AWriteThatTakesNothingIsAnError)
{
    static int calls;
    calls = 0;
    const auto takesNothing = [](int, const void *, std::size_t) -> ssize_t { return ++calls > 1000 ? 1 : 0; };
    EXPECT_EQ(WriteAll(-1, "x", 1, takesNothing), EIO);
    EXPECT_EQ(calls, 1);

    // Short writes and EINTR are gone on from.
    calls = 0;
    const auto shortAndInterrupted = [](int, const void *, std::size_t) -> ssize_t {
        if (++calls % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return 1;
    };
    EXPECT_EQ(WriteAll(-1, "abc", 3, shortAndInterrupted), 0);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(WriteAll(-1, "", 0, shortAndInterrupted), 0);
}

void Interrupted(int) {}

// A pipe far smaller than the buffer, read slowly, under a stream of timer
// signals that interrupt the writes (no SA_RESTART): every byte arrives, in
// order.
TEST(WriteAll, WritesEveryByteThroughShortAndInterruptedWrites)
{
    std::string bytes(4 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4099);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    std::string received;
    std::thread reader([&] {
        char chunk[1000];
        for (;;) {
            const ssize_t n = ::read(pipe[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            received.append(chunk, static_cast<std::size_t>(n));
            if (received.size() % 100000 < 1000)
                ::usleep(1000);
        }
    });
    struct sigaction action{}, old{};
    action.sa_handler = Interrupted;
    ::sigaction(SIGALRM, &action, &old);
    itimerval every{{0, 500}, {0, 500}};
    ::setitimer(ITIMER_REAL, &every, nullptr);

    const int result = WriteAll(pipe[1], bytes);

    itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    ::close(pipe[1]);
    reader.join();
    ::close(pipe[0]);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

} // namespace
