/*
 * Reads the captions and names used for the register's lines: captions that start with "DIRECT",
 * COM port names from 1 to kLastComNumber, dial strings, and network addresses passed on to the
 * net address parser. Text comparisons ignore case through Upper.
 */
#include "DeviceNames.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tillscribe {
namespace {

std::string Upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool IsDirectRoad(const std::string &caption)
{
    // Only the first six characters are compared, so any caption starting with those letters in
    // any case counts.
    return Upper(caption.substr(0, 6)) == "DIRECT";
}

bool HasDirectColour(const std::string &caption)
{
    return Upper(caption).find("DIRECT") != std::string::npos;
}

int PortNumberFromCaption(const std::string &caption)
{
    // The digits sit at offset 13: "Direct to COM7" (14 long) gives "7", "Direct to COM12" (15
    // long) gives "12", and a longer caption gives only one character.
    const std::string digits =
        caption.size() < 14 ? std::string() : caption.substr(13, caption.size() == 15 ? 2 : 1);
    const auto invalid = [&digits] {
        return EConvertError("'" + digits + "' is not a valid integer value");
    };
    // A leading space is refused here because strtol would skip it.
    if (digits.empty() || std::isspace(static_cast<unsigned char>(digits[0])))
        throw invalid();
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, 10);
    // A trailing non-digit such as the x in "1x" leaves end short of the terminator and is
    // refused.
    if (*end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX)
        throw invalid();
    return static_cast<int>(value);
}

int ComNumber(const std::string &text)
{
    // Accepts "COM" in any case plus one or two digits, so "COM0" and "COM123" give 0 like any
    // non-COM text.
    if (text.size() < 4 || text.size() > 5 || Upper(text.substr(0, 3)) != "COM")
        return 0;
    int number = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return 0;
        number = number * 10 + (text[i] - '0');
    }
    return number >= 1 && number <= kLastComNumber ? number : 0;
}

int DirectPortNumber(const std::string &caption)
{
    const std::string direct = "DIRECT TO ";
    // The whole text after "DIRECT TO " must be a COM name: "Direct to COM7" gives 7, and "Direct
    // to COM7 " gives 0.
    return Upper(caption.substr(0, direct.size())) == direct ? ComNumber(caption.substr(direct.size())) : 0;
}

bool IsDialString(const std::string &number)
{
    // Between 1 and 60 characters, all from the listed set.
    return !number.empty() && number.size() <= 60
        && number.find_first_not_of("0123456789*#+,ABCDabcdPpTtWw!@ -().") == std::string::npos;
}

bool IsNetworkRoad(const std::string &caption)
{
    return IsNetAddressText(caption);
}

std::optional<NetAddress> NetworkPort(const std::string &caption, std::string &problem)
{
    return ParseNetAddress(caption, problem);
}

} // namespace tillscribe
