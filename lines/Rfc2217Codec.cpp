/*
 * Turns a telnet stream into the register's bytes plus the answers due, and encodes outgoing data.
 * Decode is a byte state machine whose parse_, sub_ and verb_ survive between calls, so a command
 * split across reads decodes as if whole. Command negotiates options in the manner of RFC 1143,
 * tracking us_ and him_ per option. Once the client is allowed to do the COM port option,
 * AskForSettings sends the wanted settings a single time. Subnegotiation keeps the settings
 * reported back, and on the server side echoes each request with 100 added.
 */
#include "Rfc2217Codec.h"

#include <cstring>

namespace tillscribe {
namespace {

// Longer subnegotiations than this are skipped whole: none that we read is
// more than a few bytes, and a peer cannot make us keep more.
constexpr std::size_t kMaxSubnegotiation = 64;

// Four bytes, most significant first: 9600 is 0x00002580, so the bytes are 00 00 25 80.
std::string BigEndian(std::uint32_t value)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
    return out;
}

} // namespace

Rfc2217Codec::Rfc2217Codec(Role role, LineSettings wanted) : role_(role), wanted_(wanted) {}

bool Rfc2217Codec::WeSupport(std::uint8_t option) const
{
    // What we agree to do ourselves: binary and suppress-go-ahead in both roles, and the COM port
    // option only as client.
    return option == kBinary || option == kSuppressGoAhead || (option == kComPort && role_ == Role::Client);
}

bool Rfc2217Codec::PeerMay(std::uint8_t option) const
{
    // What we let the peer do: echo only when we are the client, and the COM port option only when
    // we are the server.
    return option == kBinary || option == kSuppressGoAhead || (option == kEcho && role_ == Role::Client)
        || (option == kComPort && role_ == Role::Server);
}

void Rfc2217Codec::Send(std::string &out, std::uint8_t verb, std::uint8_t option)
{
    out += static_cast<char>(kIac);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

// Builds IAC SB 44 command value IAC SE, with the value passed through Encode. Baud request 9600
// gives FF FA 2C 01 00 00 25 80 FF F0.
void Rfc2217Codec::SendComPort(std::string &out, std::uint8_t command, const std::string &value)
{
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSb);
    out += static_cast<char>(kComPort);
    out += static_cast<char>(command);
    out += Encode(value);
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
}

std::string Rfc2217Codec::Greeting()
{
    std::string out;
    const auto offer = [this, &out](std::uint8_t option) {
        // WantYes makes the peer's agreeing DO or WILL count as an answer, so Command replies
        // nothing to it.
        us_[option] = State::WantYes;
        Send(out, kWill, option);
    };
    const auto ask = [this, &out](std::uint8_t option) {
        him_[option] = State::WantYes;
        Send(out, kDo, option);
    };
    offer(kBinary);
    ask(kBinary);
    offer(kSuppressGoAhead);
    ask(kSuppressGoAhead);
    if (role_ == Role::Client)
        offer(kComPort);
    else
        ask(kComPort);
    return out;
}

std::string Rfc2217Codec::Encode(std::string_view data)
{
    std::string out;
    out.reserve(data.size());
    for (char c : data) {
        out += c;
        if (static_cast<std::uint8_t>(c) == kIac)
            out += c;
    }
    return out;
}

void Rfc2217Codec::Decode(const char *bytes, std::size_t count, std::string &data, std::string &reply)
{
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<std::uint8_t>(bytes[i]);
        // parse_ persists across calls; that is what lets a command cut by a read continue on the
        // next one.
        switch (parse_) {
        case Parse::Data:
            if (c == kIac) {
                parse_ = Parse::Iac;
            } else {
                // The register's bytes up to the next command, in one go.
                const void *iac = std::memchr(bytes + i, kIac, count - i);
                const std::size_t end = iac ? static_cast<std::size_t>(static_cast<const char *>(iac) - bytes) : count;
                data.append(bytes + i, end - i);
                i = end - 1;
            }
            break;
        case Parse::Iac:
            // IAC IAC is a literal 255 in the data.
            if (c == kIac) {
                data += static_cast<char>(c);
                parse_ = Parse::Data;
            } else if (c >= kWill) {
                verb_ = c;
                parse_ = Parse::Verb;
            } else if (c == kSb) {
                sub_.clear();
                subOverflow_ = false;
                parse_ = Parse::Sub;
            } else {
                parse_ = Parse::Data; // NOP, GA, BRK, a stray SE...: nothing to do
            }
            break;
        case Parse::Verb:
            Command(verb_, c, reply);
            parse_ = Parse::Data;
            break;
        case Parse::Sub:
            if (c == kIac)
                parse_ = Parse::SubIac;
            else if (sub_.size() < kMaxSubnegotiation)
                sub_ += static_cast<char>(c);
            else
                subOverflow_ = true;
            break;
        case Parse::SubIac:
            if (c == kIac) {
                if (sub_.size() < kMaxSubnegotiation)
                    sub_ += static_cast<char>(c);
                else
                    subOverflow_ = true;
                parse_ = Parse::Sub;
            } else if (c == kSe) {
                if (!subOverflow_)
                    Subnegotiation(reply);
                parse_ = Parse::Data;
            } else {
                // A command inside an unfinished subnegotiation ends it; the
                // command counts as one after IAC.
                parse_ = Parse::Iac;
                // Stepping back makes the loop hand this same byte to the Iac state.
                --i;
            }
            break;
        }
    }
}

void Rfc2217Codec::Command(std::uint8_t verb, std::uint8_t option, std::string &reply)
{
    // RFC 1143's rules, without queues: an answer only where the state
    // changes, so that two parties never loop. An option we do not take is
    // refused once: asked again, the answer would be the same, and a peer
    // that asks without end would only fill the way back with refusals.
    switch (verb) {
    case kDo:
        // WantYes means this DO answers our own WILL, so it settles without a reply.
        if (us_[option] == State::WantYes) {
            us_[option] = State::Yes;
        } else if (us_[option] == State::No) {
            if (WeSupport(option)) {
                us_[option] = State::Yes;
                Send(reply, kWill, option);
            } else if (!refusedUs_[option]) {
                refusedUs_[option] = true;
                Send(reply, kWont, option);
            }
        }
        // Once the option is Yes, every DO reaches here. asked_ inside AskForSettings keeps the
        // requests to a single send.
        if (option == kComPort && us_[option] == State::Yes)
            AskForSettings(reply);
        break;
    case kDont:
        // WONT is sent only when leaving Yes, so a DONT answering our WILL gets no reply. The
        // refusal flag is set if the COM port was offered or agreed.
        if (us_[option] == State::Yes)
            Send(reply, kWont, option);
        if (option == kComPort && us_[option] != State::No && role_ == Role::Client)
            comPortRefused_ = true;
        us_[option] = State::No;
        break;
    case kWill:
        if (him_[option] == State::WantYes) {
            him_[option] = State::Yes;
        } else if (him_[option] == State::No) {
            if (PeerMay(option)) {
                him_[option] = State::Yes;
                Send(reply, kDo, option);
            } else if (!refusedHim_[option]) {
                refusedHim_[option] = true;
                Send(reply, kDont, option);
            }
        }
        break;
    case kWont:
        if (him_[option] == State::Yes)
            Send(reply, kDont, option);
        him_[option] = State::No;
        break;
    default:
        break;
    }
}

void Rfc2217Codec::AskForSettings(std::string &reply)
{
    // Only the client asks, and only once per codec.
    if (role_ != Role::Client || asked_)
        return;
    asked_ = true;
    // Requests go in this order: speed, data size, parity, stop size, then control 1, meaning no
    // flow control.
    SendComPort(reply, kSetBaudRate, BigEndian(wanted_.baud));
    SendComPort(reply, kSetDataSize, std::string(1, static_cast<char>(wanted_.dataBits)));
    SendComPort(reply, kSetParity, std::string(1, static_cast<char>(wanted_.parity)));
    SendComPort(reply, kSetStopSize, std::string(1, static_cast<char>(wanted_.stopBits)));
    SendComPort(reply, kSetControl, std::string(1, static_cast<char>(kNoFlowControl)));
}

void Rfc2217Codec::Subnegotiation(std::string &reply)
{
    // sub_ holds the option, the command, then the value. Subnegotiations for other options are
    // ignored.
    if (sub_.size() < 2 || static_cast<std::uint8_t>(sub_[0]) != kComPort)
        return;
    const auto command = static_cast<std::uint8_t>(sub_[1]);
    const std::string value = sub_.substr(2);
    const auto byte = [&value] { return value.empty() ? std::uint8_t(0) : static_cast<std::uint8_t>(value[0]); };
    const auto number = [&value] {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4 && k < value.size(); ++k)
            n = (n << 8) | static_cast<std::uint8_t>(value[k]);
        // A speed counts only with exactly four bytes; any other length yields 0, which is not
        // kept.
        return value.size() == 4 ? n : 0u;
    };
    const bool server = role_ == Role::Server;
    // The client reads the server's answers (101 to 104), and the server reads requests (1 to 4).
    const std::uint8_t base = server ? 0 : kServerOffset;
    // A value 0 asks for (or reports) the current one: nothing to keep.
    if (command == base + kSetBaudRate) {
        if (number() != 0)
            settings_.baud = number();
    } else if (command == base + kSetDataSize) {
        if (byte() != 0)
            settings_.dataBits = byte();
    } else if (command == base + kSetParity) {
        if (byte() != 0)
            settings_.parity = byte();
    } else if (command == base + kSetStopSize) {
        if (byte() != 0)
            settings_.stopBits = byte();
    } else if (!server || command >= kServerOffset) {
        return; // notifications and answers we do not use
    }
    if (server)
        SendComPort(reply, static_cast<std::uint8_t>(command + kServerOffset), value);
}

} // namespace tillscribe
