// The per-byte rules' pieces that the block filter shares: the model's rule
// set and the byte-map rules' table, one place for both paths. Internal to
// the filter (TillscribeVivudivUnit.cpp, VivudivBlockFilter.cpp).
#pragma once

#include "TillscribeVivudivUnit.h"

#include <array>
#include <cstdint>

namespace tillscribe::vivudiv {

inline constexpr std::uint8_t LF = 10, CR = 13, ESC = 27;

enum class Rules { EscapeSkip, LineEnd, ByteMap };

inline constexpr Rules kRulesOfModel[kRegisterModelCount] = {
    Rules::EscapeSkip, Rules::EscapeSkip, Rules::ByteMap, Rules::EscapeSkip,
    Rules::EscapeSkip, Rules::LineEnd, Rules::ByteMap, Rules::ByteMap,
};

// What the byte-map rules do with each byte value.
enum class MapAction : std::uint8_t {
    Vanish,      // nothing
    ShowCounted, // show unchanged, counted
    Replace,     // show another character, not counted
    Control1,    // line feed after LF/"@", ESC, "!"
    Space,       // the space-run rule
    Exclamation, // the exclamation rule
    LetterD,     // hidden while a marker is set
    LetterI,     // hidden while a marker is set, and clears it
};

struct MapEntry {
    MapAction action = MapAction::Vanish;
    std::uint8_t shown = 0;
};

constexpr std::array<MapEntry, 256> MakeByteMap()
{
    std::array<MapEntry, 256> map{};
    auto counted = [&map](int first, int last) {
        for (int c = first; c <= last; ++c)
            map[c] = {MapAction::ShowCounted, static_cast<std::uint8_t>(c)};
    };
    counted(34, 35);
    counted(37, 63);
    counted(65, 99);
    counted(101, 104);
    counted(106, 122);
    counted(124, 127);
    map[CR] = {MapAction::ShowCounted, CR};
    map[1] = {MapAction::Control1, 0};
    map[8] = {MapAction::Replace, 190};   // backspace: three quarters
    map[9] = {MapAction::Replace, 169};   // tab: copyright sign
    map[21] = {MapAction::Replace, 174};  // registered sign
    map[171] = {MapAction::Replace, 189}; // one half
    map[172] = {MapAction::Replace, 188}; // one quarter
    map[' '] = {MapAction::Space, 0};
    map['!'] = {MapAction::Exclamation, 0};
    map['d'] = {MapAction::LetterD, 0};
    map['i'] = {MapAction::LetterI, 0};
    return map;
}

inline constexpr std::array<MapEntry, 256> kByteMap = MakeByteMap();

// The byte-map rules for one byte, its recent bytes already shifted in.
void ByteMapRules(TVivudivFilterState &s, std::uint8_t c, TEmuCommand &command);

// The byte into the recent bytes, the oldest one out.
inline void ShiftIn(TVivudivFilterState &state, std::uint8_t c)
{
    std::uint8_t *r = state.RecentBytes;
    r[0] = r[1];
    r[1] = r[2];
    r[2] = r[3];
    r[3] = c;
}

} // namespace tillscribe::vivudiv
