// What the capture file must hold for a raw register stream: the filter run
// from its initial state.
#pragma once

#include "TillscribeVivudivUnit.h"

#include <string>
#include <vector>

namespace tillscribe::test {

inline std::string Filtered(int model, const std::string &raw)
{
    TVivudivFilterState state;
    std::vector<std::uint8_t> out(raw.size() * TEmuCommand::kTextCapacity + 1);
    const size_t n = FilterBlock(state, model, reinterpret_cast<const std::uint8_t *>(raw.data()), raw.size(),
                                 out.data());
    return std::string(reinterpret_cast<const char *>(out.data()), n);
}

// The same by the per-byte rules, as the station's terminal runs them.
inline std::string FilteredByteByByte(int model, const std::string &raw)
{
    TVivudivFilterState state;
    TEmuCommand command;
    std::string out;
    for (unsigned char c : raw) {
        command.Kind = kEmuNothing;
        FilterByte(state, model, c, command);
        if (command.Kind == kEmuShowChar && command.Character != 0)
            out += static_cast<char>(command.Character);
        else if (command.Kind == kEmuShowText)
            out.append(reinterpret_cast<const char *>(command.Text.Chars), command.Text.Length);
    }
    return out;
}

} // namespace tillscribe::test
