// The settings file: read, write, read again. Writing back every value read
// changes no value; writing one key gives exactly that value back (a line
// feed read as a blank, the length cut as reading cuts it) and changes no
// other key, in its section or another.
//
// Input: the file's bytes, then the key to write and its value.
#include "FuzzSupport.h"
#include "StRegIni.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>

using namespace tillscribe;

namespace {

const char *const kSections[] = {"Maintain", "Other"};
const char *const kKeys[] = {"CommPort", "PhoneNum", "Register", "AutoConnect", "Extra"};
// Stands for a key that is missing or empty: no value holds it.
const std::string kAbsent("\x01" "absent" "\x02");

using Values = std::map<std::pair<std::string, std::string>, std::string>;

Values ReadAll(TStRegIni &ini)
{
    Values values;
    for (const char *section : kSections) {
        ini.SetCurSubKey(section);
        for (const char *key : kKeys) {
            values[{section, key}] = ini.ReadString(key, kAbsent);
            // The other readings: any text at all must be taken.
            (void)ini.ReadBoolean(key, false);
            (void)ini.ReadInteger(key, 0);
        }
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string file = fuzz::ScratchFolder() + "/YXOD172.UJJ";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const std::string text = input.ConsumeRandomLengthString(4096);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::string key = kKeys[input.ConsumeIntegralInRange<std::size_t>(0, 4)];
    const std::string value = input.ConsumeRemainingBytesAsString();

    TStRegIni ini(file);
    const Values before = ReadAll(ini);

    // Saving what was read changes nothing.
    for (const auto &[where, text] : before) {
        if (text == kAbsent)
            continue;
        ini.SetCurSubKey(where.first);
        ini.WriteString(where.second, text);
    }
    FUZZ_CHECK(ReadAll(ini) == before);

    ini.SetCurSubKey("Maintain");
    ini.WriteString(key, value);
    std::string expected = value.substr(0, TStRegIni::kMaxValueLength);
    for (char &c : expected)
        if (c == '\n')
            c = ' ';
    if (expected.empty())
        expected = kAbsent;
    Values after = ReadAll(ini);
    FUZZ_CHECK((after[{"Maintain", key}] == expected));
    after[{"Maintain", key}] = before.at({"Maintain", key});
    FUZZ_CHECK(after == before);
    return 0;
}
