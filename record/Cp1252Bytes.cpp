/*
 * Maps Windows-1252 bytes to Unicode and back. A byte stands for itself except in 0x80–0x9F, where
 * the table gives its code point. UTF-8 text is decoded one code point at a time and matched back
 * to a byte. The UTF-8 form of each of the 256 bytes is built once, and the appending function
 * copies runs of ASCII unchanged.
 */
#include "Cp1252Bytes.h"

#include <array>
#include <cstdint>

namespace tillscribe {
namespace {

// 0x80-0x9F; the five bytes Windows leaves undefined keep their C1 code.
const char16_t k80to9F[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The code point that starts at text[i], i moved past it; -1 for a
// sequence that is no UTF-8 (cut short, overlong, a surrogate, too high).
std::int32_t NextCodePoint(const std::string &text, std::size_t &i)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    // Lead bytes C2–DF take one continuation byte, E0–EF take two and F0–F4 take three; C0, C1, F5
    // and above, and a stray continuation byte are refused.
    const int more = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
        : lead >= 0xF0 && lead <= 0xF4                                               ? 3
                                                                                     : -1;
    if (more < 0)
        return -1;
    // Keeps the lead's payload bits: 0x1F for two-byte sequences, 0x0F for three and 0x07 for
    // four. For C3 A9, code starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    std::int32_t code = lead & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return -1;
        code = (code << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    // A value below the smallest that needs this many bytes is an overlong encoding.
    const std::int32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    return code;
}

} // namespace

char16_t Cp1252Unicode(unsigned char c)
{
    return c >= 0x80 && c <= 0x9F ? k80to9F[c - 0x80] : static_cast<char16_t>(c);
}

const std::string &Cp1252AsUtf8(unsigned char c)
{
    // Built on first use. Every code point is below 0x10000, so each entry is one to three bytes;
    // for example, 0xE9 becomes C3 A9.
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> utf8;
        for (int b = 0; b < 256; ++b) {
            const char16_t u = Cp1252Unicode(static_cast<unsigned char>(b));
            std::string &s = utf8[static_cast<size_t>(b)];
            if (u < 0x80) {
                s += static_cast<char>(u);
            } else if (u < 0x800) {
                s += static_cast<char>(0xC0 | (u >> 6));
                s += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                s += static_cast<char>(0xE0 | (u >> 12));
                s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
        return utf8;
    }();
    return table[c];
}

void AppendCp1252AsUtf8(std::string &out, const char *text, std::size_t length)
{
    // run marks where the pending ASCII stretch starts, and that stretch is flushed in one append
    // before each byte of 0x80 or above.
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80)
            continue;
        out.append(text + run, i - run);
        out += Cp1252AsUtf8(b);
        run = i + 1;
    }
    out.append(text + run, length - run);
}

Utf8ToCp1252Result Utf8ToCp1252(const std::string &utf8, std::string &bytes)
{
    bytes.clear();
    bool all = true;
    // A leading UTF-8 byte order mark is skipped, not converted.
    std::size_t i = utf8.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < utf8.size()) {
        const std::int32_t code = NextCodePoint(utf8, i);
        // A malformed sequence ends the conversion at once, and bytes keeps what was converted
        // before it.
        if (code < 0)
            return Utf8ToCp1252Result::NotUtf8;
        char byte = '?';
        bool known = code < 0x80 || (code >= 0xA0 && code <= 0xFF);
        if (known) {
            byte = static_cast<char>(code);
        } else {
            for (int k = 0; k < 32 && !known; ++k)
                if (k80to9F[k] == code) {
                    byte = static_cast<char>(0x80 + k);
                    known = true;
                }
        }
        // An unmatched code point still adds '?', so bytes holds one byte per code point and only
        // the result reports the substitution.
        all = all && known;
        bytes += byte;
    }
    return all ? Utf8ToCp1252Result::Converted : Utf8ToCp1252Result::NotInCp1252;
}

} // namespace tillscribe
