// What a connection derives from the port button's caption.
//
//   "None Selected"            no device
//   "Direct to COM7"           a direct port, number 7
//   "rfc2217://till-2:4001"    a serial device server's port (see NetAddress.h)
//   "tcp://10.0.0.5:4001"      the same, raw
//   anything else              a telephony device of that name
#pragma once

#include "NetAddress.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace tillscribe {

inline constexpr const char *kNoDevice = "None Selected";

// The number conversion of a hand-edited caption failed.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Road test: a direct port when the caption begins with DIRECT, any case.
bool IsDirectRoad(const std::string &caption);

// Colour test: DIRECT anywhere in the caption, any case.
bool HasDirectColour(const std::string &caption);

// The 14th character, or the 14th and 15th when the caption is exactly 15
// long, as a decimal number. Throws EConvertError when that is no number.
int PortNumberFromCaption(const std::string &caption);

// The ports a station can open: COM1 to COM50.
constexpr int kLastComNumber = 50;

// The port that a name such as "COM7" names: "COM<n>" in any letter case, n
// from 1 to kLastComNumber in one or two digits ("com07" is COM7). 0 when it
// names none ("COM0", "COM51", "COM+7", "COM7 ").
int ComNumber(const std::string &text);

// The port that a caption typed by hand names: "Direct to " and a ComNumber
// name, in any letter case. 0 when it names none, where
// PortNumberFromCaption would throw or read another number than the one
// written ("Direct to COM123" as COM1).
int DirectPortNumber(const std::string &caption);

// What a modem may be told to dial (ITU-T V.250 dial string): digits, the
// tone keys, pauses and waits, and the separators people write. Nothing that
// ends the dial command (";", a carriage return) gets through.
bool IsDialString(const std::string &number);

// Network test: the caption begins with rfc2217:// or tcp://, any case;
// such a caption is never a direct port nor a modem, right or malformed.
bool IsNetworkRoad(const std::string &caption);

// The network port a caption names, or nothing and why not in problem.
std::optional<NetAddress> NetworkPort(const std::string &caption, std::string &problem);

} // namespace tillscribe
