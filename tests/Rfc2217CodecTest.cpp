// The telnet side of a serial device server's port, on byte sequences: the
// register's bytes taken out whole however the reads cut the stream, the
// options answered without loops, the line set at the server.
#include "Rfc2217Codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tillscribe::Rfc2217Codec;
using Settings = Rfc2217Codec::LineSettings;

const Settings k9600 = {9600, 8, Rfc2217Codec::kParityNone, Rfc2217Codec::kStopOne};

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr int COM = 44, BINARY = 0, SGA = 3, ECHO_ = 1;

struct Decoded {
    std::string data, reply;
};

Decoded Decode(Rfc2217Codec &codec, const std::string &in)
{
    Decoded out;
    codec.Decode(in.data(), in.size(), out.data, out.reply);
    return out;
}

// What a server sends: its greeting and answers, commands we skip, and data
// with byte 255 doubled, also inside a subnegotiation.
std::string ServerStream()
{
    std::string s;
    s += Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, WILL, ECHO_});
    s += Bytes({IAC, DO, COM});
    s += "SALE";
    s += Bytes({IAC, IAC, 0, 13, 10});                       // data 255, 0, CR, LF
    s += Bytes({IAC, 241, IAC, 249, IAC, 246});              // NOP, GA, AYT: skipped
    s += Bytes({IAC, DO, 24, IAC, WILL, 5});                 // terminal type, status: refused
    s += Bytes({IAC, SB, 24, 1, IAC, SE});                   // another option's subnegotiation
    s += Bytes({IAC, SB, COM, 101, 0, 0, 0x25, 0x80, IAC, SE}); // baud confirmed
    s += Bytes({IAC, SB, COM, 102, 8, IAC, SE, IAC, SB, COM, 103, 1, IAC, SE, IAC, SB, COM, 104, 1, IAC, SE});
    s += Bytes({IAC, SB, COM, 107, IAC, IAC, IAC, SE});      // a modem state of 255: skipped
    s += Bytes({IAC, SB, COM, 106, 0x60, IAC, SE});          // line state: skipped
    s += "TOTAL";
    s += Bytes({IAC, IAC, IAC, IAC});                        // 255 255
    return s;
}

const std::string kServerData = std::string("SALE") + Bytes({255, 0, 13, 10}) + "TOTAL" + Bytes({255, 255});

TEST(Rfc2217Codec, TakesTheDataOutWhereverTheReadsCutTheStream)
{
    const std::string stream = ServerStream();
    Rfc2217Codec whole(Rfc2217Codec::Role::Client, k9600);
    whole.Greeting();
    const Decoded expected = Decode(whole, stream);
    ASSERT_EQ(expected.data, kServerData);
    EXPECT_EQ(whole.Settings(), k9600);

    // Every cut in two and three pieces, and byte by byte: the same data,
    // the same answers, the same settings.
    std::vector<std::vector<size_t>> cuts;
    for (size_t a = 0; a <= stream.size(); ++a) {
        cuts.push_back({a});
        for (size_t b = a; b <= stream.size(); b += 7)
            cuts.push_back({a, b});
    }
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < stream.size(); ++i)
        everyByte.push_back(i);
    cuts.push_back(everyByte);
    for (const std::vector<size_t> &cut : cuts) {
        Rfc2217Codec codec(Rfc2217Codec::Role::Client, k9600);
        codec.Greeting();
        Decoded got;
        size_t at = 0;
        for (size_t next : cut) {
            codec.Decode(stream.data() + at, next - at, got.data, got.reply);
            at = next;
        }
        codec.Decode(stream.data() + at, stream.size() - at, got.data, got.reply);
        ASSERT_EQ(got.data, expected.data) << "cut at " << cut.front();
        ASSERT_EQ(got.reply, expected.reply) << "cut at " << cut.front();
        ASSERT_EQ(codec.Settings(), k9600);
    }
}

TEST(Rfc2217Codec, AnswersOptionsOnceAndAsksForTheLineWhenTheServerAgrees)
{
    Rfc2217Codec codec(Rfc2217Codec::Role::Client, k9600);
    EXPECT_EQ(codec.Greeting(), Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, COM}));
    // Acknowledgements of what we offered get no answer; echo from the
    // server is welcome; options we do not know are refused.
    EXPECT_EQ(Decode(codec, Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, ECHO_})).reply,
              Bytes({IAC, DO, ECHO_}));
    EXPECT_EQ(Decode(codec, Bytes({IAC, DO, 24, IAC, WILL, 31})).reply, Bytes({IAC, WONT, 24, IAC, DONT, 31}));
    // Asked for them again and again (a peer that never stops asking): the
    // refusal stands and is not sent again; a new option is refused once.
    std::string flood;
    for (int i = 0; i < 10000; ++i)
        flood += Bytes({IAC, DO, 24, IAC, WILL, 31, IAC, WILL, 99, IAC, DO, 99});
    const std::string refusals = Decode(codec, flood).reply;
    EXPECT_TRUE(refusals == Bytes({IAC, DONT, 99, IAC, WONT, 99})) << refusals.size() << " bytes of answers";
    // Asked again: the state does not change, so no answer (no loop).
    EXPECT_EQ(Decode(codec, Bytes({IAC, DO, BINARY, IAC, WILL, ECHO_})).reply, "");
    EXPECT_FALSE(codec.ComPortAgreed());

    // The server agrees to the COM port option: 9600 baud, 8 data bits, no
    // parity, one stop bit, no flow control, each asked once.
    const std::string asked = Bytes({IAC, SB, COM, 1, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, COM, 2, 8, IAC, SE,
                                     IAC, SB, COM, 3, 1, IAC, SE, IAC, SB, COM, 4, 1, IAC, SE,
                                     IAC, SB, COM, 5, 1, IAC, SE});
    EXPECT_EQ(Decode(codec, Bytes({IAC, DO, COM})).reply, asked);
    EXPECT_TRUE(codec.ComPortAgreed());
    EXPECT_EQ(Decode(codec, Bytes({IAC, DO, COM})).reply, "");

    // The server takes echo back: acknowledged once.
    EXPECT_EQ(Decode(codec, Bytes({IAC, WONT, ECHO_})).reply, Bytes({IAC, DONT, ECHO_}));
    EXPECT_EQ(Decode(codec, Bytes({IAC, WONT, ECHO_})).reply, "");

    Rfc2217Codec refused(Rfc2217Codec::Role::Client, k9600);
    refused.Greeting();
    EXPECT_EQ(Decode(refused, Bytes({IAC, DONT, COM})).reply, ""); // a refusal of an offer needs no answer
    EXPECT_TRUE(refused.ComPortRefused());
}

TEST(Rfc2217Codec, SkipsSubnegotiationsTooLongAndCommandsThatCutThemShort)
{
    Rfc2217Codec codec(Rfc2217Codec::Role::Client, k9600);
    codec.Greeting();
    // A baud "confirmation" of 200 bytes is skipped whole, not kept.
    std::string stream = Bytes({IAC, SB, COM, 101});
    stream += std::string(200, '\x01');
    stream += Bytes({IAC, SE});
    stream += "A";
    // IAC WILL inside a subnegotiation ends it and is a command of its own.
    stream += Bytes({IAC, SB, COM, 101, 0, 0, IAC, WILL, 31});
    stream += "B";
    const Decoded got = Decode(codec, stream);
    EXPECT_EQ(got.data, "AB");
    EXPECT_EQ(got.reply, Bytes({IAC, DONT, 31}));
    EXPECT_EQ(codec.Settings().baud, 0u);
}

TEST(Rfc2217Codec, ClientAndServerAgreeOnTheLineAndCarryEveryByteBothWays)
{
    Rfc2217Codec client(Rfc2217Codec::Role::Client, k9600);
    Rfc2217Codec server(Rfc2217Codec::Role::Server);
    std::string toServer = client.Greeting(), toClient = server.Greeting();
    std::string atServer, atClient;
    std::string all;
    for (int i = 0; i < 512; ++i)
        all += static_cast<char>(i % 256);
    toClient += Rfc2217Codec::Encode(all);
    toServer += Rfc2217Codec::Encode(all);
    for (int round = 0; round < 10 && (!toServer.empty() || !toClient.empty()); ++round) {
        std::string replyToClient, replyToServer;
        server.Decode(toServer.data(), toServer.size(), atServer, replyToClient);
        client.Decode(toClient.data(), toClient.size(), atClient, replyToServer);
        toServer = replyToServer;
        toClient = replyToClient;
    }
    EXPECT_TRUE(toServer.empty() && toClient.empty()) << "the negotiation does not settle";
    EXPECT_EQ(atClient, all);
    EXPECT_EQ(atServer, all);
    EXPECT_EQ(server.Settings(), k9600);
    EXPECT_EQ(client.Settings(), k9600);
    EXPECT_TRUE(client.ComPortAgreed());
}

} // namespace
