// Telling systemd how a service is, through its notify protocol.
//
//   SystemdNotify notify = SystemdNotify::FromEnvironment();  // NOTIFY_SOCKET, WATCHDOG_USEC
//   notify.Send("READY=1\nSTATUS=COLLECTING");   // does nothing outside systemd
//   if (notify.WatchdogUsec() > 0)               // WatchdogSec= of the unit
//       ... send "WATCHDOG=1" every WatchdogUsec() / 2 from the event loop
//   notify.Send("STOPPING=1");
//
// The protocol is the one sd_notify(3) documents, without libsystemd: each
// message is one datagram of newline-separated NAME=value assignments to the
// AF_UNIX socket that NOTIFY_SOCKET names (a leading "@" names a socket of
// the abstract namespace). systemd learns the sender from the credentials the
// kernel attaches. Sending never blocks: a message that does not fit into the
// receiver's queue at once is dropped and Send says so, as it does for any
// other failure.
#pragma once

#include "UniqueFd.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace tillscribe {

class SystemdNotify {
public:
    // Not under systemd: every Send does nothing.
    SystemdNotify() = default;
    // socketName as NOTIFY_SOCKET holds it; watchdogUsec 0 for no watchdog.
    explicit SystemdNotify(const std::string &socketName, std::uint64_t watchdogUsec = 0);

    // From NOTIFY_SOCKET and WATCHDOG_USEC; the watchdog only when
    // WATCHDOG_PID is unset or this process's id.
    static SystemdNotify FromEnvironment();

    // A socket was named and could be made.
    bool Enabled() const { return static_cast<bool>(socket_); }
    // A socket was named that cannot be used (a relative path, "/", "@"
    // alone, a name too long for a socket, or no socket to be had):
    // LastError says why. systemd waits in vain for what it would be told.
    bool Unusable() const { return unusable_; }
    // NOTIFY_SOCKET as given.
    const std::string &SocketName() const { return socketName_; }
    // The watchdog's time-out in microseconds (0: none). Ping at half of it.
    std::uint64_t WatchdogUsec() const { return watchdogUsec_; }

    // True when the datagram went out whole. Nothing is sent (and false is
    // returned) when not Enabled.
    bool Send(const std::string &message);
    // Why the socket could not be made, or the last Send failed.
    const std::string &LastError() const { return lastError_; }

private:
    UniqueFd socket_;
    sockaddr_un address_ = {};
    socklen_t addressLength_ = 0;
    std::uint64_t watchdogUsec_ = 0;
    std::string socketName_;
    bool unusable_ = false;
    std::string lastError_;
};

} // namespace tillscribe
