/*
 * Builds a sender for systemd's notify socket. The constructor checks the name and fills the
 * socket address once, so each Send is a single non-blocking sendto. A rejected name, or a socket
 * that cannot be made, leaves no socket, marks the object unusable and zeroes the watchdog, and
 * Send then returns false. FromEnvironment passes NOTIFY_SOCKET and the watchdog settings to the
 * constructor.
 */
#include "SystemdNotify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tillscribe {
namespace {

// A whole decimal number and nothing else.
bool ParseDecimal(const char *text, std::uint64_t &value)
{
    // At most 19 digits, so the value cannot overflow 64 bits, as 9999999999999999999 is below
    // 2^64; a missing or empty text fails.
    if (!text || !*text || std::strlen(text) > 19)
        return false;
    value = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    return true;
}

} // namespace

SystemdNotify::SystemdNotify(const std::string &socketName, std::uint64_t watchdogUsec)
    : watchdogUsec_(watchdogUsec), socketName_(socketName)
{
    // A path, or "@name" in the abstract namespace; nothing else is ours to use.
    const char *problem = nullptr;
    if (socketName.empty() || (socketName[0] != '/' && socketName[0] != '@'))
        problem = "neither an absolute path nor an abstract name starting with @";
    else if (socketName == "/")
        problem = "the root folder is no socket";
    else if (socketName == "@")
        problem = "an abstract name needs at least one byte after @";
    else if (socketName.size() >= sizeof address_.sun_path)
        problem = "longer than the 107 bytes a socket's name can have";
    else if (socketName.find('\0') != std::string::npos)
        problem = "a zero byte inside the name";
    if (problem) {
        lastError_ = problem;
        unusable_ = true;
        // Zeroed so that WatchdogUsec() tells callers there is nothing to ping.
        watchdogUsec_ = 0;
        return;
    }
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, socketName.data(), socketName.size());
    // The leading @ of an abstract name becomes the zero byte that marks the abstract namespace.
    if (socketName[0] == '@')
        address_.sun_path[0] = '\0';
    // A path's length counts its terminating zero, which is already there because address_ starts
    // zeroed; an abstract name counts only its own bytes, since an extra zero would become part of
    // the name. For example, "/run/n" gives the offset + 7.
    addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size()
                                            + (socketName[0] == '/' ? 1 : 0));
    // Non-blocking, so a full receiver queue makes sendto fail with EAGAIN instead of holding up
    // the caller.
    socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_) {
        lastError_ = std::string("cannot make a socket: ") + std::strerror(errno);
        unusable_ = true;
        watchdogUsec_ = 0;
    }
}

SystemdNotify SystemdNotify::FromEnvironment()
{
    const char *socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName || !*socketName)
        return SystemdNotify();
    std::uint64_t watchdogUsec = 0, watchdogPid = 0;
    // An unreadable WATCHDOG_USEC means no watchdog rather than a failure.
    if (!ParseDecimal(std::getenv("WATCHDOG_USEC"), watchdogUsec))
        watchdogUsec = 0;
    // The watchdog of a process that started us is not ours to keep.
    if (ParseDecimal(std::getenv("WATCHDOG_PID"), watchdogPid)
        && watchdogPid != static_cast<std::uint64_t>(::getpid()))
        watchdogUsec = 0;
    return SystemdNotify(socketName, watchdogUsec);
}

bool SystemdNotify::Send(const std::string &message)
{
    if (!socket_)
        return false;
    ssize_t sent;
    do {
        sent = ::sendto(socket_.get(), message.data(), message.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&address_), addressLength_);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        lastError_ = std::strerror(errno);
        return false;
    }
    if (static_cast<size_t>(sent) != message.size()) {
        lastError_ = "the message went out cut short";
        return false;
    }
    return true;
}

} // namespace tillscribe
