#include "NetAddress.h"

#include <arpa/inet.h>
#include <cctype>

namespace tillscribe {
namespace {

std::string Lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A host name by RFC 1123: dot-separated labels of letters, digits and
// hyphens, no label empty, longer than 63 or beginning or ending in '-'.
bool IsHostName(const std::string &host)
{
    // 253 is the longest whole name allowed.
    if (host.empty() || host.size() > 253)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = host.find('.', start);
        // A trailing dot or "a..b" yields an empty label and is refused.
        const std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

bool AllDigits(const std::string &text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

} // namespace

bool IsNetAddressText(const std::string &text)
{
    const std::string lower = Lower(text.substr(0, 10));
    return lower.rfind("rfc2217://", 0) == 0 || lower.rfind("tcp://", 0) == 0;
}

std::optional<NetAddress> ParseNetAddress(const std::string &text, std::string &problem)
{
    // Each refusal fills problem and returns nothing; problem is left untouched on success.
    const auto refuse = [&problem, &text](const std::string &why) {
        problem = "'" + text + "' " + why + "; write " + kNetAddressForms;
        return std::nullopt;
    };
    NetAddress address;
    address.text = text;
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return refuse("is not a network port");
    const std::string scheme = Lower(text.substr(0, schemeEnd));
    if (scheme == "rfc2217")
        address.kind = NetAddress::Kind::Rfc2217;
    else if (scheme == "tcp")
        address.kind = NetAddress::Kind::Raw;
    else
        return refuse("is not a network port");
    const std::string rest = text.substr(schemeEnd + 3);

    std::string host, port;
    // "[::1]:4001" gives host "::1" and port "4001". Anything but ':' right after ']' counts as no
    // port.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return refuse("has an IPv6 address without its closing ']'");
        host = rest.substr(1, close - 1);
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return refuse("names no port");
        port = rest.substr(close + 2);
        in6_addr ignored;
        if (::inet_pton(AF_INET6, host.c_str(), &ignored) != 1)
            return refuse("has no IPv6 address between the brackets");
    } else {
        // The last colon splits host from port: "till-2:4001" gives "till-2" and "4001". An
        // unbracketed "::1:4001" leaves host "::1", which fails the host-name test.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos)
            return refuse("names no port");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty())
            return refuse("names no host");
        if (!IsHostName(host))
            return refuse("has no valid host name");
        // All digits and dots: it has to be an IPv4 address then.
        in_addr ignored;
        if (host.find_first_not_of("0123456789.") == std::string::npos
            && ::inet_pton(AF_INET, host.c_str(), &ignored) != 1)
            return refuse("has no valid IPv4 address");
    }
    if (port.empty())
        return refuse("names no port");
    // The length test comes before stol so a long digit string is refused without converting it.
    // "00080" is accepted as port 80.
    if (!AllDigits(port) || port.size() > 5 || std::stol(port) < 1 || std::stol(port) > 65535)
        return refuse("has no port from 1 to 65535");
    address.host = host;
    address.port = static_cast<std::uint16_t>(std::stol(port));
    return address;
}

} // namespace tillscribe
