// Network capture figure: tillscribe-cli capture reading a register's stream
// from a local pty, or from the same pty through ser2net on 127.0.0.1 (raw
// TCP or RFC 2217), the stream written into the pty as fast as the kernel
// takes it.
//
//   capture-network pty|tcp|rfc2217 TILLSCRIBE_CLI STREAM EXPECTED
//
// The figure: MB/s from the first byte until the capture files hold all but
// the last buffer (8192 bytes, written at the stop), the CPU seconds per MB
// of tillscribe-cli and of ser2net, and whether the files (rolled over at
// 700000 bytes), in order, hold exactly EXPECTED (the stream filtered for
// SPS-1000) once capture stopped.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "RegisterLine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

static std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The capture files, in the order of their numbers.
static std::vector<fs::path> CaptureFiles(const fs::path &folder)
{
    std::vector<std::pair<long, fs::path>> numbered;
    for (const auto &e : fs::directory_iterator(folder)) {
        const std::string stem = e.path().stem().string();
        numbered.emplace_back(std::atol(stem.substr(stem.rfind('_') + 1).c_str()), e.path());
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<fs::path> files;
    for (const auto &[number, path] : numbered)
        files.push_back(path);
    return files;
}

static size_t Captured(const fs::path &folder)
{
    size_t total = 0;
    std::error_code ignored;
    for (const fs::path &file : CaptureFiles(folder))
        total += fs::file_size(file, ignored);
    return total;
}

static int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size);
    ::close(fd);
    return ntohs(at.sin_port);
}

static bool Listening(int port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A")
            return true;
    }
    return false;
}

static pid_t Start(const std::vector<std::string> &argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

static double StopAndCpu(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: capture-network pty|tcp|rfc2217 TILLSCRIBE_CLI STREAM EXPECTED\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string stream = Slurp(argv[3]);
    const std::string expected = Slurp(argv[4]);

    char tmpl[] = "/tmp/capture-network-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "captures");
    const RegisterLine line = OpenRegisterLine();
    if (line.master < 0) {
        std::perror("openpty");
        return 1;
    }

    std::string device;
    pid_t server = -1;
    if (mode == "pty") {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        fs::create_directories(dir / "wine/dosdevices");
        fs::create_symlink(line.device, dir / "wine/dosdevices/com9");
        device = "Direct to COM9";
    } else {
        const int port = FreePort();
        std::ofstream(dir / "ser2net.yaml")
            << "connection: &till\n  accepter: " << (mode == "rfc2217" ? "telnet(rfc2217)," : "")
            << "tcp,127.0.0.1," << port << "\n  connector: serialdev," << line.device
            << ",9600n81,local\n  options:\n    mdns: false\n";
        server = Start({"/usr/sbin/ser2net", "-n", "-u", "-c", (dir / "ser2net.yaml").string(), "-P",
                        (dir / "ser2net.pid").string()});
        for (int i = 0; i < 500 && !Listening(port); ++i)
            std::this_thread::sleep_for(10ms);
        device = mode + "://127.0.0.1:" + std::to_string(port);
    }
    const pid_t capture = Start({argv[2], "capture", "--device", device, "--model", "SPS-1000", "--dir",
                                 (dir / "captures").string(), "--tick", "86400"});

    // The telnet options are settled a moment after the line is open.
    WaitUntilOpened(line);
    std::this_thread::sleep_for(300ms);

    const auto start = Clock::now();
    WriteStream(line, stream);
    const size_t nearlyAll = expected.size() > 8192 ? expected.size() - 8192 : 0;
    while (Captured(dir / "captures") < nearlyAll
           && Clock::now() - start < std::chrono::seconds(600))
        std::this_thread::sleep_for(1ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The last bytes may still be on their way (in ser2net, in the socket):
    // the line drained, and a moment for the rest, before the stop.
    while (Unread(line) > 0)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(500ms);

    const double cpu = StopAndCpu(capture);
    const double serverCpu = server > 0 ? StopAndCpu(server) : 0;
    const double megabytes = stream.size() / 1e6;
    std::string captured;
    for (const fs::path &file : CaptureFiles(dir / "captures"))
        captured += Slurp(file.string());
    std::printf("%-8s %6.1f MB in %6.2f s = %7.1f MB/s; tillscribe-cli CPU %6.3f s/MB; ser2net CPU %6.3f s/MB; "
                "file %s (%zu of %zu bytes)\n",
                mode.c_str(), megabytes, seconds, megabytes / seconds, cpu / megabytes, serverCpu / megabytes,
                captured == expected ? "complete" : "INCOMPLETE", captured.size(), expected.size());
    ::close(line.master);
    fs::remove_all(dir);
    return captured == expected ? 0 : 1;
}
