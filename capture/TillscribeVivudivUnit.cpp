/*
 * Filters a register's print stream one byte at a time into display commands: a character, nothing
 * (character 0) or a short text. FilterByte shifts each byte into a four-byte history and then
 * applies the rule set of the chosen model. The state carries markers, an open escape and a
 * character count from call to call, so the rules can see sequences that span several bytes.
 * FilterRegisterChar runs the same path on one process-wide state, taking the model from the
 * source that SetRegisterModelSource installed.
 */
#include "TillscribeVivudivUnit.h"

#include "VivudivRules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>


namespace tillscribe {

using namespace vivudiv;

namespace {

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

// Each rule overrides the plain echo set first. Because the LF branch runs last, a line feed still
// gives the line end even while an escape is open.
void EscapeSkipRules(TVivudivFilterState &s, std::uint8_t c, TEmuCommand &command)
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

void LineEndRules(TVivudivFilterState &s, std::uint8_t c, TEmuCommand &command)
{
    Show(command, c);
    if (Recent3(s.RecentBytes, 'D', 'A', 'T'))
        s.MarkerSeen = true;
    if (c == LF)
        ShowLineEnd(s, command);
}

inline void CountOne(TVivudivFilterState &s)
{
    // This saturates at the int32 maximum, so the count never wraps.
    if (s.CountActive && s.CharCount < std::numeric_limits<std::int32_t>::max())
        ++s.CharCount;
}

// The history holds the current space in slot 3, so p2 and p1 are the two bytes before it. For
// example, a third space with CharCount 3 gives 4 spaces and resets the count. The int64 keeps
// CharCount + 1 from overflowing at the maximum.
void SpaceRun(TVivudivFilterState &s, TEmuCommand &command)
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

void Exclamation(TVivudivFilterState &s, TEmuCommand &command)
{
    // Here p1 is the byte just before '!'. After ESC, which follows LF or '@', the '!' becomes a
    // CR. Otherwise it is hidden, and it switches counting off after ESC or on after another '!'.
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

} // namespace

void vivudiv::ByteMapRules(TVivudivFilterState &s, std::uint8_t c, TEmuCommand &command)
{
    // Slots 0 to 2 are the three bytes before c. The two sequences checked next are swallowed
    // before the table is consulted.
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
        // Only the byte three back decides this, that is r[0] before this byte.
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

namespace {


TVivudivFilterState gFilterState;
RegisterModelSource gModelSource;

} // namespace

void FilterByte(TVivudivFilterState &state, int model, std::uint8_t c, TEmuCommand &command)
{
    // The unsigned cast also rejects negative models. Such a byte leaves the state and the command
    // untouched.
    if (static_cast<unsigned>(model) >= kRegisterModelCount)
        return;
    ShiftIn(state, c);
    switch (kRulesOfModel[model]) {
    case Rules::EscapeSkip:
        EscapeSkipRules(state, c, command);
        break;
    case Rules::LineEnd:
        LineEndRules(state, c, command);
        break;
    case Rules::ByteMap:
        ByteMapRules(state, c, command);
        break;
    }
}

void SetRegisterModelSource(RegisterModelSource source)
{
    gModelSource = std::move(source);
}

void FilterRegisterChar(void * /*CP*/, std::uint8_t C, TEmuCommand &Command)
{
    // With no source installed the model is -1, so every byte is dropped.
    FilterByte(gFilterState, gModelSource ? gModelSource() : -1, C, Command);
}

TVivudivFilterState &VivudivFilterState()
{
    return gFilterState;
}

// An exact name wins first. Otherwise a single digit within the model count is taken, so "3" gives
// 3, and anything else gives -1.
int RegisterModelFromText(std::string_view text)
{
    for (int i = 0; i < kRegisterModelCount; ++i)
        if (kRegisterModelNames[i] == text)
            return i;
    if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + kRegisterModelCount)
        return text[0] - '0';
    return -1;
}

} // namespace tillscribe
