#include "TillscribeVivudivUnit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tillscribe {
namespace {

constexpr std::uint8_t LF = 10, CR = 13, ESC = 27;

enum class Rules { EscapeSkip, LineEnd, ByteMap };

constexpr Rules kRulesOfModel[kRegisterModelCount] = {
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

constexpr std::array<MapEntry, 256> kByteMap = MakeByteMap();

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
    if (s.CountActive && s.CharCount < std::numeric_limits<std::int32_t>::max())
        ++s.CharCount;
}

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

void ByteMapRules(TVivudivFilterState &s, std::uint8_t c, TEmuCommand &command)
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

inline void ShiftIn(TVivudivFilterState &state, std::uint8_t c)
{
    std::uint8_t *r = state.RecentBytes;
    r[0] = r[1];
    r[1] = r[2];
    r[2] = r[3];
    r[3] = c;
}

// The byte-map rules over a block. Most bytes of a journal are plain: no
// rule looks at them beyond showing their mapped character and counting them.
// Plain runs are copied in a tight loop, the space-run rule and the marker's
// last letter are looked at there too; every other byte goes through the same
// per-byte rules as FilterByte.
enum ByteClass : std::uint8_t {
    kSpecial,   // through the rules
    kPlain,     // shown as kByteMapBlock.shown says, counted as .counted says
    kHidden,    // shown nothing, touches no state but the recent bytes
    kMarkerEnd, // "E": plain unless it ends "IME"
    kSpace,     // plain unless it ends two spaces while a count is held
};

struct BlockTables {
    std::array<ByteClass, 256> byteClass{};
    std::array<std::uint8_t, 256> shown{};
    std::array<std::uint8_t, 256> counted{};
};

constexpr BlockTables MakeByteMapBlockTables()
{
    BlockTables t{};
    for (int c = 0; c < 256; ++c) {
        const MapEntry entry = kByteMap[c];
        t.shown[c] = entry.shown;
        if (entry.action == MapAction::Vanish) {
            t.byteClass[c] = kHidden;
        } else if (entry.action == MapAction::ShowCounted || entry.action == MapAction::Replace) {
            t.byteClass[c] = kPlain;
            t.counted[c] = entry.action == MapAction::ShowCounted;
        } else {
            t.byteClass[c] = kSpecial;
        }
    }
    t.shown[' '] = ' ';
    t.byteClass[' '] = kSpace;
    t.byteClass['E'] = kMarkerEnd;
    return t;
}

constexpr BlockTables kByteMapBlock = MakeByteMapBlockTables();

inline void Emit(const TEmuCommand &command, std::uint8_t *&out)
{
    if (command.Kind == kEmuShowChar) {
        *out = command.Character;
        out += command.Character != 0;
    } else if (command.Kind == kEmuShowText) {
        std::memcpy(out, command.Text.Chars, command.Text.Length);
        out += command.Text.Length;
    }
}

// The recent bytes after a plain run in[from, to).
inline void ShiftInRun(TVivudivFilterState &state, const std::uint8_t *in, std::size_t from,
                       std::size_t to)
{
    if (to - from >= 4) {
        std::memcpy(state.RecentBytes, in + to - 4, 4);
        return;
    }
    for (std::size_t k = from; k < to; ++k)
        ShiftIn(state, in[k]);
}

std::size_t ByteMapBlock(TVivudivFilterState &shared, const std::uint8_t *in, std::size_t size,
                         std::uint8_t *out)
{
    const BlockTables &t = kByteMapBlock;
    // A local copy lets the state live in registers: stores through out
    // could otherwise alias it.
    TVivudivFilterState state = shared;
    std::uint8_t *const start = out;
    std::size_t i = 0;
    while (i < size) {
        // Counting changes only at special bytes.
        const bool counting = state.CountActive;
        std::int64_t counted = 0;
        std::size_t j = i;
        // The two bytes before in[j], for the context rules; rarely needed.
        const auto before = [&](std::size_t back) {
            return j >= i + back ? in[j - back] : state.RecentBytes[4 - back + (j - i)];
        };
        for (; j < size; ++j) {
            const std::uint8_t c = in[j];
            const ByteClass k = t.byteClass[c];
            if (k == kSpace) {
                // The space-run rule, in the loop: the third space in a row
                // while characters are counted widens to their count.
                if (before(1) == ' ' && before(2) == ' ') {
                    const std::int64_t held = std::min<std::int64_t>(
                        std::int64_t{state.CharCount} + (counting ? counted : 0),
                        std::numeric_limits<std::int32_t>::max());
                    if (held > 0) {
                        std::memset(out, ' ', TEmuCommand::kTextCapacity);
                        out += std::min<std::int64_t>(held + 1, TEmuCommand::kTextCapacity);
                        state.CharCount = 0;
                        counted = 0;
                        continue;
                    }
                }
            } else if (k == kMarkerEnd) {
                if (before(2) == 'I' && before(1) == 'M')
                    break;
            } else if (k == kSpecial) {
                break;
            }
            *out = t.shown[c];
            out += k != kHidden;
            counted += t.counted[c];
        }
        if (counting && counted > 0)
            state.CharCount = static_cast<std::int32_t>(std::min<std::int64_t>(
                std::int64_t{state.CharCount} + counted, std::numeric_limits<std::int32_t>::max()));
        if (j > i)
            ShiftInRun(state, in, i, j);
        if (j == size)
            break;
        TEmuCommand command;
        ShiftIn(state, in[j]);
        ByteMapRules(state, in[j], command);
        Emit(command, out);
        i = j + 1;
    }
    shared = state;
    return static_cast<std::size_t>(out - start);
}

// The escape-skip and line-end rules are simple enough to run whole in one
// loop, the state in registers and the recent bytes in one word (the newest
// in the low byte). Same results as the per-byte rules above.
constexpr std::uint32_t Marker3(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    return std::uint32_t{a} << 16 | std::uint32_t{b} << 8 | c;
}

inline std::uint32_t LoadRecent(const TVivudivFilterState &state)
{
    const std::uint8_t *r = state.RecentBytes;
    return std::uint32_t{r[0]} << 24 | std::uint32_t{r[1]} << 16 | std::uint32_t{r[2]} << 8 | r[3];
}

inline void StoreRecent(TVivudivFilterState &state, std::uint32_t recent)
{
    for (int k = 0; k < 4; ++k)
        state.RecentBytes[k] = static_cast<std::uint8_t>(recent >> (24 - 8 * k));
}

inline std::uint8_t *LineEnd(bool &marker, std::uint8_t *out)
{
    static constexpr std::uint8_t kDoubled[] = {CR, LF, CR, LF};
    std::memcpy(out, kDoubled, 4);
    out += marker ? 4 : 2;
    marker = false;
    return out;
}

// The recent bytes as they stand after in[j] (j < size), older ones from
// before the block.
inline std::uint32_t RecentAt(std::uint32_t before, const std::uint8_t *in, std::size_t j)
{
    std::uint32_t recent = before;
    for (std::size_t k = j >= 3 ? j - 3 : 0; k <= j; ++k)
        recent = recent << 8 | in[k];
    return recent;
}

// Finds the first of the given bytes in in[j, size): 16 bytes at a time.
template <std::uint8_t... kBytes>
inline std::size_t NextSpecial(const std::uint8_t *in, std::size_t j, std::size_t size)
{
#ifdef __SSE2__
    for (; j + 16 <= size; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + j));
        const __m128i hit =
            (_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kBytes))) | ...);
        if (const int mask = _mm_movemask_epi8(hit))
            return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; j < size; ++j)
        if (((in[j] == kBytes) || ...))
            return j;
    return size;
}

std::size_t EscapeSkipBlock(TVivudivFilterState &state, const std::uint8_t *in, std::size_t size,
                            std::uint8_t *out)
{
    const std::uint32_t before = LoadRecent(state);
    bool open = state.EscapeOpen, marker = state.MarkerSeen;
    std::uint8_t *const start = out;
    for (std::size_t j = 0; j < size; ++j) {
        const std::size_t next = NextSpecial<0, ESC, 'i', LF, '.'>(in, j, size);
        if (!open) {
            std::memcpy(out, in + j, next - j);
            out += next - j;
        }
        j = next;
        if (j == size)
            break;
        const std::uint8_t c = in[j];
        if (c == '.' && (RecentAt(before, in, j) & 0xFFFFFF) == Marker3('N', 'o', '.'))
            marker = true;
        if (c == ESC) {
            open = true;
        } else if (c == 'i' && open) {
            open = false;
        } else if (c == LF) {
            out = LineEnd(marker, out);
        } else if (c != 0 && !open) {
            *out++ = c;
        }
    }
    if (size > 0)
        StoreRecent(state, RecentAt(before, in, size - 1));
    state.EscapeOpen = open;
    state.MarkerSeen = marker;
    return static_cast<std::size_t>(out - start);
}

std::size_t LineEndBlock(TVivudivFilterState &state, const std::uint8_t *in, std::size_t size,
                         std::uint8_t *out)
{
    const std::uint32_t before = LoadRecent(state);
    bool marker = state.MarkerSeen;
    std::uint8_t *const start = out;
    for (std::size_t j = 0; j < size; ++j) {
        const std::size_t next = NextSpecial<0, LF, 'T'>(in, j, size);
        std::memcpy(out, in + j, next - j);
        out += next - j;
        j = next;
        if (j == size)
            break;
        const std::uint8_t c = in[j];
        if (c == 'T') {
            if ((RecentAt(before, in, j) & 0xFFFFFF) == Marker3('D', 'A', 'T'))
                marker = true;
            *out++ = c;
        } else if (c == LF) {
            out = LineEnd(marker, out);
        }
    }
    if (size > 0)
        StoreRecent(state, RecentAt(before, in, size - 1));
    state.MarkerSeen = marker;
    return static_cast<std::size_t>(out - start);
}

TVivudivFilterState gFilterState;
RegisterModelSource gModelSource;

} // namespace

void FilterByte(TVivudivFilterState &state, int model, std::uint8_t c, TEmuCommand &command)
{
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

std::size_t FilterBlock(TVivudivFilterState &state, int model, const std::uint8_t *in,
                        std::size_t size, std::uint8_t *out)
{
    if (static_cast<unsigned>(model) >= kRegisterModelCount)
        return 0;
    switch (kRulesOfModel[model]) {
    case Rules::EscapeSkip:
        return EscapeSkipBlock(state, in, size, out);
    case Rules::LineEnd:
        return LineEndBlock(state, in, size, out);
    case Rules::ByteMap:
        return ByteMapBlock(state, in, size, out);
    }
    return 0;
}

void SetRegisterModelSource(RegisterModelSource source)
{
    gModelSource = std::move(source);
}

void FilterRegisterChar(void * /*CP*/, std::uint8_t C, TEmuCommand &Command)
{
    FilterByte(gFilterState, gModelSource ? gModelSource() : -1, C, Command);
}

TVivudivFilterState &VivudivFilterState()
{
    return gFilterState;
}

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
