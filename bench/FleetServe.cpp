// A room of serial device servers for the fleet bench: COUNT raw TCP ports
// on 127.0.0.1 from BASE_PORT on, each serving one client a register's
// stream at RATE bytes a second (a 115,200-baud line is 11,520), in slices
// every 20 ms as a device server passes on what its UART took.
//
//   fleet-serve COUNT BASE_PORT RATE SECONDS [STREAM_FILE]
//
// Waits until every port has its client (at most 15 minutes), prints
// "sending", sends for SECONDS, prints "sent BYTES" (per port, the same on
// each) and "done", then holds the connections open until SIGTERM or SIGINT,
// so that the clients stop when the bench says and not when the server does.
// With STREAM_FILE, the stream each port sends is written there first.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

static volatile std::sig_atomic_t gStop = 0;

static void OnSignal(int)
{
    gStop = 1;
}

// Register lines, as long as asked.
static std::string Stream(std::size_t size)
{
    std::string out;
    for (long n = 0; out.size() < size; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "%-24s%4ld x %7.2f\r\n", n % 17 == 0 ? "SUBTOTAL" : "ITEM", n % 9 + 1,
                      static_cast<double>(n % 997) / 10);
        out += line;
    }
    out.resize(size);
    return out;
}

struct Port {
    int listener = -1;
    int client = -1;
    std::size_t sent = 0;
};

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: fleet-serve COUNT BASE_PORT RATE SECONDS [STREAM_FILE]\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int base = std::atoi(argv[2]);
    const long rate = std::atol(argv[3]);
    const double seconds = std::atof(argv[4]);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<Port> ports(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(base + i));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) {
            std::fprintf(stderr, "fleet-serve: port %d: %s\n", base + i, std::strerror(errno));
            return 1;
        }
        ports[static_cast<std::size_t>(i)].listener = fd;
    }
    std::printf("listening\n");
    std::fflush(stdout);

    // Every client connected, or 15 minutes gone.
    std::vector<pollfd> polls(ports.size());
    int connected = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(900);
    while (connected < count && !gStop && Clock::now() < giveUp) {
        for (std::size_t i = 0; i < ports.size(); ++i)
            polls[i] = {ports[i].client < 0 ? ports[i].listener : -1, POLLIN, 0};
        ::poll(polls.data(), polls.size(), 100);
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (ports[i].client >= 0 || !(polls[i].revents & POLLIN))
                continue;
            ports[i].client = ::accept4(ports[i].listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (ports[i].client >= 0)
                ++connected;
        }
    }
    if (connected < count) {
        std::fprintf(stderr, "fleet-serve: only %d of %d clients connected\n", connected, count);
        return 1;
    }
    std::printf("sending\n");
    std::fflush(stdout);

    const std::size_t total = static_cast<std::size_t>(rate * seconds);
    const std::string stream = Stream(total);
    if (argc > 5) {
        if (std::FILE *out = std::fopen(argv[5], "wb")) {
            std::fwrite(stream.data(), 1, stream.size(), out);
            std::fclose(out);
        }
    }
    const auto start = Clock::now();
    std::size_t due = 0;
    while (!gStop && due < total) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        due = std::min(total, static_cast<std::size_t>(elapsed * static_cast<double>(rate)));
        for (Port &port : ports) {
            while (port.sent < due) {
                const ssize_t n = ::write(port.client, stream.data() + port.sent, due - port.sent);
                if (n <= 0)
                    break; // full (the client is behind) or gone: tried again next slice
                port.sent += static_cast<std::size_t>(n);
            }
        }
        ::usleep(20000);
    }
    // What a slow client left in the way is sent before the figure.
    for (int tries = 0; tries < 500 && !gStop; ++tries) {
        bool all = true;
        for (Port &port : ports) {
            while (port.sent < total) {
                const ssize_t n = ::write(port.client, stream.data() + port.sent, total - port.sent);
                if (n <= 0)
                    break;
                port.sent += static_cast<std::size_t>(n);
            }
            all = all && port.sent == total;
        }
        if (all)
            break;
        ::usleep(20000);
    }
    std::size_t short_ = 0;
    for (const Port &port : ports)
        short_ += total - port.sent;
    std::printf("sent %zu\n", total);
    if (short_ > 0)
        std::printf("unsent %zu\n", short_);
    std::printf("done\n");
    std::fflush(stdout);
    while (!gStop)
        ::pause();
    for (Port &port : ports) {
        ::close(port.client);
        ::close(port.listener);
    }
    return 0;
}
