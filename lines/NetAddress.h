// A register line on the network: a serial device server's port.
//
//   rfc2217://HOST:PORT   the telnet COM port option: the station sets the
//                         line's speed and framing at the server
//   tcp://HOST:PORT       a raw socket: the register's bytes as they come
//
//   std::string problem;
//   if (auto address = ParseNetAddress("rfc2217://shop-till-2:4001", problem)) ...
//
// HOST is a host name (letters, digits, '-' and '.'), an IPv4 address, or an
// IPv6 address in brackets; PORT is 1 to 65535. The scheme is read in any
// letter case; nothing else may follow the port (no path, no user).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tillscribe {

struct NetAddress {
    enum class Kind { Raw, Rfc2217 };
    Kind kind = Kind::Raw;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
    std::string text;  // as written
};

// True when the text is meant as a network port (it begins with one of the
// two schemes, any case), whether or not the rest is right.
bool IsNetAddressText(const std::string &text);

// The address, or nothing and why not in problem.
std::optional<NetAddress> ParseNetAddress(const std::string &text, std::string &problem);

// What the user writes, for messages.
inline constexpr const char *kNetAddressForms = "rfc2217://HOST:PORT or tcp://HOST:PORT";

} // namespace tillscribe
