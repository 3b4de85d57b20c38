/*
 * Turns the modem list file into device names: the file is read whole through ReadRegularFile, and
 * each line that begins, after blanks, with '[' and has a later ']' yields the text between them.
 * Any read failure gives an empty list.
 */
#include "TelephonyDevices.h"

#include "WinePaths.h"
#include "FileMechanics.h"
#include "StRegIni.h"

#include <cstdlib>

namespace tillscribe {

std::string ModemListPath()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/tillscribe/modems.ini";
}

std::vector<std::string> TelephonyDeviceNames()
{
    std::vector<std::string> names;
    std::string text;
    if (ReadRegularFile(ModemListPath(), kIniFileLimit, text) != 0)
        return names;
    for (const std::string &line : SplitLines(text)) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != '[')
            continue;
        const auto close = line.find(']', first);
        if (close == std::string::npos)
            continue;
        // Text inside the brackets is kept as it is: "[ COM1 ]" gives " COM1 ", and "[]" gives
        // "<noname>".
        const std::string name = line.substr(first + 1, close - first - 1);
        names.push_back(name.empty() ? "<noname>" : name);
    }
    return names;
}

} // namespace tillscribe
