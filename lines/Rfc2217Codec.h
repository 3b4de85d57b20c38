// The telnet side of a serial device server's port (RFC 854 and RFC 2217,
// the COM port control option): what the register sends, taken out of the
// telnet stream, and what goes back.
//
//   Rfc2217Codec codec(Rfc2217Codec::Role::Client, {9600, 8, kParityNone, kStopOne});
//   send(codec.Greeting());                     // the options we offer and ask for
//   codec.Decode(bytes, n, data, reply);        // per read; any split is fine
//   ... data: the register's bytes; reply: answers to send back at once
//   send(Rfc2217Codec::Encode(keys));           // byte 255 doubled
//
// Options: binary transmission and suppress-go-ahead both ways, echo from the
// peer, and the COM port option on the client's side. Anything else is
// refused the first time it is asked for, and not answered again (the
// refusal stands); other commands and subnegotiations are skipped.
// When the server agrees to the COM port option, the client asks for the
// line's speed, data size, parity and stop size, and no flow control, and
// keeps what the server confirms. The server's side (the simulator) answers
// those requests with the values asked for and keeps them.
//
// Plain C++: the decoder is a state machine over bytes, so a command cut
// anywhere by the reads comes out the same as in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tillscribe {

// A line's speed and framing, numbered as RFC 2217 numbers them (parity 1
// none, 2 odd, 3 even; stop size 1 one, 2 two, 3 one and a half).
struct Rfc2217LineSettings {
    std::uint32_t baud = 0;
    std::uint8_t dataBits = 0;
    std::uint8_t parity = 0;
    std::uint8_t stopBits = 0;
    bool operator==(const Rfc2217LineSettings &other) const
    {
        return baud == other.baud && dataBits == other.dataBits && parity == other.parity
            && stopBits == other.stopBits;
    }
};

class Rfc2217Codec {
public:
    enum class Role { Client, Server };
    static constexpr std::uint8_t kParityNone = 1;
    static constexpr std::uint8_t kStopOne = 1;
    using LineSettings = Rfc2217LineSettings;

    // The client asks for wanted; the server ignores it.
    explicit Rfc2217Codec(Role role, LineSettings wanted = {});

    // Sent first, as soon as the connection is up.
    std::string Greeting();

    // Bytes from the peer: the data among them appended to data, the
    // answers that are due appended to reply.
    void Decode(const char *bytes, std::size_t count, std::string &data, std::string &reply);

    // Data for the peer: byte 255 doubled.
    static std::string Encode(std::string_view data);

    // Client: the settings the server confirmed (zero until it does).
    // Server: the settings the client asked for.
    const LineSettings &Settings() const { return settings_; }
    // Client: the server agreed to the COM port option; or refused it.
    bool ComPortAgreed() const { return us_[kComPort] == State::Yes; }
    bool ComPortRefused() const { return comPortRefused_; }

    // Telnet's bytes.
    static constexpr std::uint8_t kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253,
                                  kDont = 254, kIac = 255;
    static constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;
    // COM port commands, client to server; the server answers with 100 more.
    static constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                                  kSetControl = 5, kServerOffset = 100;
    static constexpr std::uint8_t kNoFlowControl = 1;

private:
    enum class Parse { Data, Iac, Verb, Sub, SubIac };
    enum class State : std::uint8_t { No, WantYes, Yes };

    void Command(std::uint8_t verb, std::uint8_t option, std::string &reply);
    void Subnegotiation(std::string &reply);
    bool WeSupport(std::uint8_t option) const;
    bool PeerMay(std::uint8_t option) const;
    void AskForSettings(std::string &reply);
    static void Send(std::string &out, std::uint8_t verb, std::uint8_t option);
    static void SendComPort(std::string &out, std::uint8_t command, const std::string &value);

    Role role_;
    LineSettings wanted_;
    LineSettings settings_;
    Parse parse_ = Parse::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    bool subOverflow_ = false;
    // Per option: what we do (WILL), what the peer does (DO us to it).
    State us_[256] = {};
    State him_[256] = {};
    // Options we refused to do, or refused to let the peer do, once already.
    bool refusedUs_[256] = {};
    bool refusedHim_[256] = {};
    bool asked_ = false;
    bool comPortRefused_ = false;
};

} // namespace tillscribe
