// The register's end of a pseudo-terminal line, for the capture benches:
// opened raw, waited on until the program opens the other end, fed the whole
// stream, and asked how much the program has not yet read.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

struct RegisterLine {
    int master = -1;
    std::string device; // the end the program opens
};

// A raw line; master is -1 when no pty could be had.
inline RegisterLine OpenRegisterLine()
{
    RegisterLine line;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&line.master, &slave, name, nullptr, nullptr) != 0)
        return line;
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);
    line.device = name;
    return line;
}

// The line is open when the master stops seeing a hang-up (20 s at most).
inline void WaitUntilOpened(const RegisterLine &line)
{
    for (int i = 0; i < 1000; ++i) {
        pollfd p{line.master, POLLOUT, 0};
        ::poll(&p, 1, 0);
        if (!(p.revents & POLLHUP))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline void WriteStream(const RegisterLine &line, const std::string &stream)
{
    std::size_t done = 0;
    while (done < stream.size()) {
        const ssize_t n = ::write(line.master, stream.data() + done, stream.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
}

// Bytes written that the program has not read yet (-1 if unknown).
inline int Unread(const RegisterLine &line)
{
    const int fd = ::open(line.device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    int waiting = -1;
    if (fd >= 0) {
        ::ioctl(fd, FIONREAD, &waiting);
        ::close(fd);
    }
    return waiting;
}
