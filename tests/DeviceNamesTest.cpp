// What a connection reads from the port button's caption.
#include "DeviceNames.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace tillscribe;

TEST(DeviceNames, RoadAndColourTestsDiffer)
{
    // The road test expects captions that begin with "direct" in any case, so "DIRECTLY" passes;
    // the colour test also accepts the word later in the caption.
    EXPECT_TRUE(IsDirectRoad("Direct to COM7"));
    EXPECT_TRUE(IsDirectRoad("DIRECTLY"));
    EXPECT_FALSE(IsDirectRoad("Modem direct"));
    EXPECT_TRUE(HasDirectColour("Modem direct"));
    EXPECT_FALSE(HasDirectColour("Office modem"));
}

TEST(DeviceNames, PortNumberFromFourteenthCharacter)
{
    // "Direct to COM" is 13 characters long, so digits are read from the 14th: one digit gives 9,
    // and two give 12 or 50.
    EXPECT_EQ(PortNumberFromCaption("Direct to COM9"), 9);
    EXPECT_EQ(PortNumberFromCaption("Direct to COM12"), 12);
    EXPECT_EQ(PortNumberFromCaption("Direct to COM50"), 50);
    // Longer than 15: only the 14th character counts.
    EXPECT_EQ(PortNumberFromCaption("Direct to COM123"), 1);
    // A missing or non-digit character where a digit is read throws EConvertError instead of
    // returning 0.
    for (const char *bad : {"Direct to COM", "Direct to COMx", "DIRECT", "Direct to COM1x"}) {
        EXPECT_THROW(PortNumberFromCaption(bad), EConvertError) << bad;
    }
}

// A port's name as the simulator's --as, a modem's port and a caption typed
// by hand give it: one rule for all.
TEST(DeviceNames, ComNumberFromName)
{
    // Expected: "COM" in any case, then only digits for 1 to 50, with leading zeros allowed; a
    // sign, spaces, 0, 51, three digits or another prefix all give 0.
    const std::pair<const char *, int> names[] = {
        {"COM7", 7}, {"com7", 7}, {"Com12", 12}, {"COM07", 7}, {"COM1", 1}, {"COM50", 50},
        {"COM0", 0}, {"COM51", 0}, {"COM+7", 0}, {"COM7 ", 0}, {" COM7", 0}, {"COM", 0},
        {"COM123", 0}, {"LPT1", 0}, {"COMx", 0}, {"", 0},
    };
    for (const auto &[name, number] : names) {
        EXPECT_EQ(ComNumber(name), number) << name;
        // The same table checks that DirectPortNumber matches "Direct to " in any case and then
        // applies the ComNumber rule to the rest.
        EXPECT_EQ(DirectPortNumber(std::string("Direct to ") + name), number) << name;
        EXPECT_EQ(DirectPortNumber(std::string("DIRECT TO ") + name), number) << name;
    }
    EXPECT_EQ(DirectPortNumber("COM7"), 0);
    // The prefix must include its space: a bare COM name or "Direct toCOM7" gives 0.
    EXPECT_EQ(DirectPortNumber("Direct toCOM7"), 0);
    EXPECT_EQ(DirectPortNumber("Office modem"), 0);
}

// A network port as written in the device field, the settings or --device.
TEST(DeviceNames, NetworkPortsParsedOrRefusedWithTheReason)
{
    struct Good {
        const char *caption;
        NetAddress::Kind kind;
        const char *host;
        int port;
    };
    // The scheme is matched in any case, and rfc2217 maps to Rfc2217 while tcp maps to Raw. An
    // IPv6 host loses its brackets, "0080" reads as 80, and text keeps the caption unchanged.
    for (const Good &c : {Good{"rfc2217://shop-till-2:4001", NetAddress::Kind::Rfc2217, "shop-till-2", 4001},
                          Good{"RFC2217://10.0.0.5:1", NetAddress::Kind::Rfc2217, "10.0.0.5", 1},
                          Good{"tcp://till.example.com:65535", NetAddress::Kind::Raw, "till.example.com", 65535},
                          Good{"TCP://[::1]:7000", NetAddress::Kind::Raw, "::1", 7000},
                          Good{"tcp://localhost:0080", NetAddress::Kind::Raw, "localhost", 80}}) {
        std::string problem;
        ASSERT_TRUE(IsNetworkRoad(c.caption)) << c.caption;
        EXPECT_FALSE(IsDirectRoad(c.caption));
        const std::optional<NetAddress> address = NetworkPort(c.caption, problem);
        ASSERT_TRUE(address) << c.caption << ": " << problem;
        EXPECT_EQ(address->kind, c.kind) << c.caption;
        EXPECT_EQ(address->host, c.host) << c.caption;
        EXPECT_EQ(address->port, c.port) << c.caption;
        EXPECT_EQ(address->text, c.caption);
    }

    struct Bad {
        const char *caption;
        const char *why;
    };
    for (const Bad &c : {Bad{"tcp://till-2", "names no port"},
                         Bad{"tcp://till-2:", "names no port"},
                         Bad{"rfc2217://:4001", "names no host"},
                         Bad{"tcp://till-2:0", "no port from 1 to 65535"},
                         Bad{"tcp://till-2:65536", "no port from 1 to 65535"},
                         Bad{"tcp://till-2:+80", "no port from 1 to 65535"},
                         Bad{"tcp://till-2:4001/", "no port from 1 to 65535"},
                         Bad{"tcp://user@till-2:4001", "no valid host name"},
                         Bad{"tcp://till_2:4001", "no valid host name"},
                         Bad{"tcp://-till:4001", "no valid host name"},
                         Bad{"tcp://till..2:4001", "no valid host name"},
                         Bad{"tcp://999.1.1.1:4001", "no valid IPv4 address"},
                         Bad{"tcp://::1:4001", "no valid host name"},
                         Bad{"tcp://[::1:4001", "without its closing"},
                         Bad{"tcp://[zz]:4001", "no IPv6 address"},
                         Bad{"rfc2217://till 2:4001", "no valid host name"}}) {
        std::string problem;
        // Each refused caption still counts as a network road, so a malformed address is reported
        // by NetworkPort rather than being treated as another kind of device.
        EXPECT_TRUE(IsNetworkRoad(c.caption)) << c.caption;
        EXPECT_FALSE(NetworkPort(c.caption, problem)) << c.caption;
        EXPECT_NE(problem.find(c.why), std::string::npos) << c.caption << ": " << problem;
        // Every refusal also names both accepted forms, next to the specific reason.
        EXPECT_NE(problem.find("rfc2217://HOST:PORT or tcp://HOST:PORT"), std::string::npos) << problem;
    }
    // Other schemes, a single slash, COM captions and modem names are expected not to count as
    // network roads.
    for (const char *other : {"Direct to COM7", "Office modem", "udp://till-2:4001", "tcp:/till:1", "None Selected"})
        EXPECT_FALSE(IsNetworkRoad(other)) << other;
}
