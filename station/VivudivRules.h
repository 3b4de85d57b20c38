// The per-byte rules of the print-stream filter: the model's rule set, the
// byte-map rules' table and the rules themselves, one place for the byte path
// (TillscribeVivudivUnit.cpp) and the block path (VivudivBlockFilter.cpp),
// which runs them wherever it does not settle a byte itself. Internal to the
// filter.
#pragma once

#include "TillscribeVivudivUnit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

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

// The byte into the recent bytes, the oldest one out.
inline void ShiftIn(TVivudivFilterState &state, std::uint8_t c)
{
    std::uint8_t *r = state.RecentBytes;
    r[0] = r[1];
    r[1] = r[2];
    r[2] = r[3];
    r[3] = c;
}

// The per-byte rules of the three rule sets, each for one byte whose recent
// bytes are already shifted in. Inline: the block path runs the byte-map
// rules for every byte it does not settle itself.
inline void Show(TEmuCommand &command, std::uint8_t c)
{
    command.Kind = kEmuShowChar;
    command.Character = c;
}

inline void ShowNothing(TEmuCommand &command)
{
    Show(command, 0);
}

inline void ShowText(TEmuCommand &command, const std::uint8_t *text, int length)
{
    command.Kind = kEmuShowText;
    command.Text.Length = static_cast<std::uint8_t>(length);
    std::memcpy(command.Text.Chars, text, length);
}

// A register's line feed: CR LF, doubled once after a marked header line.
inline void ShowLineEnd(TVivudivFilterState &state, TEmuCommand &command)
{
    static constexpr std::uint8_t kDoubled[] = {CR, LF, CR, LF};
    ShowText(command, kDoubled, state.MarkerSeen ? 4 : 2);
    state.MarkerSeen = false;
}

inline bool Recent3(const std::uint8_t *r, std::uint8_t p2, std::uint8_t p1, std::uint8_t c)
{
    return r[1] == p2 && r[2] == p1 && r[3] == c;
}

inline void EscapeSkipRules(TVivudivFilterState &s, std::uint8_t c, TEmuCommand &command)
{
    Show(command, c);
    if (Recent3(s.RecentBytes, 'N', 'o', '.'))
        s.MarkerSeen = true;
    if (s.EscapeOpen)
        ShowNothing(command);
    if (c == ESC) {
        ShowNothing(command);
        s.EscapeOpen = true;
    } else if (c == 'i' && s.EscapeOpen) {
        ShowNothing(command);
        s.EscapeOpen = false;
    } else if (c == LF) {
        ShowLineEnd(s, command);
    }
}

inline void LineEndRules(TVivudivFilterState &s, std::uint8_t c, TEmuCommand &command)
{
    Show(command, c);
    if (Recent3(s.RecentBytes, 'D', 'A', 'T'))
        s.MarkerSeen = true;
    if (c == LF)
        ShowLineEnd(s, command);
}

inline void CountOne(TVivudivFilterState &s)
{
    if (s.CountActive && s.CharCount < std::numeric_limits<std::int32_t>::max())
        ++s.CharCount;
}

inline void SpaceRun(TVivudivFilterState &s, TEmuCommand &command)
{
    const std::uint8_t p2 = s.RecentBytes[1], p1 = s.RecentBytes[2];
    if (p1 == ' ' && p2 == ' ' && s.CharCount > 0) {
        static constexpr std::uint8_t kSpaces[TEmuCommand::kTextCapacity] = {
            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        const std::int64_t wanted = std::int64_t{s.CharCount} + 1;
        ShowText(command, kSpaces,
                 static_cast<int>(std::min<std::int64_t>(wanted, TEmuCommand::kTextCapacity)));
        s.CharCount = 0;
    } else {
        Show(command, ' ');
    }
}

inline void Exclamation(TVivudivFilterState &s, TEmuCommand &command)
{
    const std::uint8_t p2 = s.RecentBytes[1], p1 = s.RecentBytes[2];
    if (p1 == ESC && (p2 == LF || p2 == '@')) {
        Show(command, CR);
        return;
    }
    ShowNothing(command);
    if (p1 == ESC)
        s.CountActive = false;
    else if (p1 == '!')
        s.CountActive = true;
}

inline void ByteMapRules(TVivudivFilterState &s, std::uint8_t c, TEmuCommand &command)
{
    const std::uint8_t *r = s.RecentBytes;
    if (r[0] == '!' && r[1] == 1 && r[2] == ESC && (c == 'd' || c == 'i')) {
        ShowNothing(command);
        return;
    }
    if (r[0] == 7 && r[1] == ESC && r[2] == '!' && c == 1) {
        ShowNothing(command);
        return;
    }
    if (Recent3(r, 'I', 'M', 'E'))
        s.MarkerSeen = true;

    const MapEntry entry = kByteMap[c];
    switch (entry.action) {
    case MapAction::Vanish:
        ShowNothing(command);
        break;
    case MapAction::ShowCounted:
        Show(command, entry.shown);
        CountOne(s);
        break;
    case MapAction::Replace:
        Show(command, entry.shown);
        break;
    case MapAction::Control1:
        if (r[0] == LF || r[0] == '@')
            Show(command, LF);
        else
            ShowNothing(command);
        break;
    case MapAction::Space:
        SpaceRun(s, command);
        break;
    case MapAction::Exclamation:
        Exclamation(s, command);
        break;
    case MapAction::LetterD:
        if (s.MarkerSeen)
            ShowNothing(command);
        else
            Show(command, 'd');
        break;
    case MapAction::LetterI:
        if (s.MarkerSeen) {
            ShowNothing(command);
            s.MarkerSeen = false;
        } else {
            Show(command, 'i');
        }
        break;
    }
}

} // namespace tillscribe::vivudiv
