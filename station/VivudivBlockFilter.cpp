// The filter over whole blocks (FilterBlock): the same output as the
// per-byte rules of TillscribeVivudivUnit.cpp, byte for byte, but most bytes
// of a journal are settled many at a time: copied in runs, or, under the
// byte-map rules, shown or dropped a 64-byte chunk at a time by a kernel
// for the best instruction set the processor has (VivudivByteMapChunks.inc).
// The byte classes that the vector code compares are derived from the rules'
// table and checked against it for all 256 byte values when this file is
// compiled.
#include "TillscribeVivudivUnit.h"
#include "VivudivRules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tillscribe {
namespace vivudiv {
namespace {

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

// One byte through the byte-map rules, its recent bytes already in state.
inline void ByteMapStep(TVivudivFilterState &state, std::uint8_t c, std::uint8_t *&out)
{
    TEmuCommand command;
    ByteMapRules(state, c, command);
    Emit(command, out);
}

// What the byte-map rules do with a byte, in one table entry: most bytes are
// shown (perhaps mapped) or hidden, perhaps counted, and need no rule.
enum : std::uint16_t {
    kShownChar = 0xFF,    // the character shown
    kShows = 1 << 8,      // shows anything at all
    kCounts = 1 << 9,     // counted
    kSpace = 1 << 10,     // plain unless it ends a run of three spaces
    kMarkerEnd = 1 << 11, // "E": plain unless it ends "IME"
    kSpecial = 1 << 12,   // through the rules
    kLookCloser = kSpace | kMarkerEnd | kSpecial,
};

constexpr std::array<std::uint16_t, 256> MakeByteMapTable()
{
    std::array<std::uint16_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const MapEntry entry = kByteMap[c];
        if (entry.action == MapAction::ShowCounted)
            t[c] = entry.shown | kShows | kCounts;
        else if (entry.action == MapAction::Replace)
            t[c] = entry.shown | kShows;
        else if (entry.action != MapAction::Vanish)
            t[c] = kSpecial;
    }
    t[' '] = ' ' | kShows | kSpace;
    t['E'] |= kMarkerEnd;
    return t;
}

constexpr std::array<std::uint16_t, 256> kByteMapTable = MakeByteMapTable();

// Shows what a table entry shows (nothing for a hidden byte).
inline void ShowEntry(unsigned entry, std::uint8_t *&out)
{
    *out = static_cast<std::uint8_t>(entry & kShownChar);
    out += (entry & kShows) != 0;
}

// Adds counted characters to a count held while counting, up to its ceiling.
inline void AddToCount(TVivudivFilterState &state, std::int64_t counted)
{
    if (state.CountActive && counted > 0)
        state.CharCount = static_cast<std::int32_t>(std::min<std::int64_t>(
            std::int64_t{state.CharCount} + counted, std::numeric_limits<std::int32_t>::max()));
}

// The byte classes that the vector code compares, 16 bytes at a time, all
// taken from the table. Most bytes that are shown as they are and counted lie
// from 34 to 127, which one signed comparison finds (bytes above 33); the
// few exceptions either way are compared one by one.
constexpr int kCountedRangeAbove = 33;

constexpr bool InCountedRange(int c)
{
    return c > kCountedRangeAbove && c < 128;
}

template <typename Class>
constexpr std::size_t CountBytes(Class inClass)
{
    std::size_t n = 0;
    for (int c = 0; c < 256; ++c)
        n += inClass(c);
    return n;
}

template <std::size_t N, typename Class>
constexpr std::array<std::uint8_t, N> BytesOf(Class inClass)
{
    std::array<std::uint8_t, N> bytes{};
    std::size_t n = 0;
    for (int c = 0; c < 256; ++c)
        if (inClass(c))
            bytes[n++] = static_cast<std::uint8_t>(c);
    return bytes;
}

template <std::size_t N>
constexpr bool Listed(const std::array<std::uint8_t, N> &bytes, int c)
{
    for (std::uint8_t b : bytes)
        if (b == c)
            return true;
    return false;
}

constexpr auto kIsCloser = [](int c) { return (kByteMapTable[c] & kLookCloser) != 0; };
constexpr auto kIsCounted = [](int c) { return (kByteMapTable[c] & kCounts) != 0; };
constexpr auto kIsUncountedInRange = [](int c) { return InCountedRange(c) && !kIsCounted(c) && !kIsCloser(c); };
constexpr auto kIsCountedOutside = [](int c) { return !InCountedRange(c) && kIsCounted(c); };
constexpr auto kIsMarkerLetter = [](int c) { return InCountedRange(c) && kIsCloser(c) && !kIsCounted(c); };

// The bytes to look closer at (controls, space, "!", "E", "d", "i").
constexpr auto kLookCloserBytes = BytesOf<CountBytes(kIsCloser)>(kIsCloser);
// In the range but not counted, and needing no closer look ("$", "@", "{").
constexpr auto kUncountedInRange = BytesOf<CountBytes(kIsUncountedInRange)>(kIsUncountedInRange);
// Outside the range but counted (CR).
constexpr auto kCountedOutside = BytesOf<CountBytes(kIsCountedOutside)>(kIsCountedOutside);
// In the range, looked at closer and not counted: the letters hidden while a
// marker is pending ("d", "i").
constexpr auto kMarkerLetters = BytesOf<CountBytes(kIsMarkerLetter)>(kIsMarkerLetter);

// Every byte value classed by the vector code as the table classes it.
constexpr bool VectorClassesMatchTable()
{
    for (int c = 0; c < 256; ++c) {
        const bool counted = (InCountedRange(c) && !Listed(kUncountedInRange, c)) || Listed(kCountedOutside, c);
        // NoisyBlockAt: counted where no closer look is needed.
        if (!kIsCloser(c) && counted != kIsCounted(c))
            return false;
        // ByteMapChunkAt: counted but the marker letters (and an "E" that
        // ends "IME", which the chunk sees from the bytes before it).
        if ((counted && !Listed(kMarkerLetters, c)) != kIsCounted(c))
            return false;
    }
    // The one counted byte looked at closer is the marker's end.
    return CountBytes([](int c) { return kIsCloser(c) && kIsCounted(c); }) == 1
        && (kByteMapTable['E'] & kMarkerEnd) && kIsCounted('E');
}
static_assert(VectorClassesMatchTable());

#ifdef __SSE2__
// Set bits of a mask, without the popcnt instruction that baseline x86-64
// lacks (the compiler would call a library routine).
inline unsigned BitCount(std::uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// Of 16 bytes at p, as bit masks: those to look closer at, and those that
// need no closer look and are counted.
struct NoisyBlock {
    unsigned closer;
    unsigned counted;
};

// The bytes of v equal to any of kBytes, each compared as a constant.
template <const auto &kBytes, std::size_t... k>
inline __m128i AnyOf(__m128i v, std::index_sequence<k...>)
{
    return (_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kBytes[k]))) | ...);
}

template <const auto &kBytes>
inline __m128i AnyOf(__m128i v)
{
    return AnyOf<kBytes>(v, std::make_index_sequence<std::size(kBytes)>{});
}

// The bytes of v in the counted range: signed bytes above its start.
inline __m128i InCountedRange(__m128i v)
{
    return _mm_cmpgt_epi8(v, _mm_set1_epi8(kCountedRangeAbove));
}

inline NoisyBlock NoisyBlockAt(const std::uint8_t *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    const unsigned closer = bits(AnyOf<kLookCloserBytes>(v));
    const __m128i counted =
        _mm_andnot_si128(AnyOf<kUncountedInRange>(v), InCountedRange(v)) | AnyOf<kCountedOutside>(v);
    return {closer, bits(counted) & ~closer};
}
#endif

// The byte-map rules over in[from, to), from >= 3, in noisy stretches (few
// plain runs): the table settles most bytes, the rest go through
// ByteMapRules. Returns the end of what it showed.
[[gnu::noinline]] std::uint8_t *ByteMapBytes(TVivudivFilterState &shared, const std::uint8_t *in,
                                             std::size_t from, std::size_t to, std::uint8_t *out)
{
    // Local copies: stores through out could alias the caller's.
    TVivudivFilterState state = shared;
    std::int64_t counted = 0; // not yet added to the count
    const auto settle = [&state, &counted] {
        AddToCount(state, counted);
        counted = 0;
    };
    for (std::size_t p = from; p < to;) {
#ifdef __SSE2__
        // Up to the next byte to look closer at, 16 bytes at a time: each
        // byte stored as the table shows it, the output moved on past those
        // shown; the count taken for the block at once.
        if (p + 16 <= to) {
            const NoisyBlock block = NoisyBlockAt(in + p);
            const unsigned n = block.closer != 0 ? static_cast<unsigned>(__builtin_ctz(block.closer)) : 16;
            const unsigned before = (1u << n) - 1;
            const auto show = [in, p, &out](unsigned k) { ShowEntry(kByteMapTable[in[p + k]], out); };
            if (n == 16) {
#pragma GCC unroll 16
                for (unsigned k = 0; k < 16; ++k)
                    show(k);
            } else {
                for (unsigned k = 0; k < n; ++k)
                    show(k);
            }
            counted += BitCount(block.counted & before);
            p += n;
            if (n == 16)
                continue;
        }
#endif
        const std::uint8_t c = in[p];
        const unsigned e = kByteMapTable[c];
        if (!(e & kLookCloser) || (e & kSpace && !(in[p - 1] == ' ' && in[p - 2] == ' '))
            || (e & kMarkerEnd && !(in[p - 1] == 'M' && in[p - 2] == 'I'))) {
            ShowEntry(e, out);
            counted += (e & kCounts) != 0;
        } else {
            settle();
            std::memcpy(state.RecentBytes, in + p - 3, 4);
            ByteMapStep(state, c, out);
        }
        ++p;
    }
    settle();
    shared = state;
    return out;
}

// The rules' table as the chunk kernels class bytes: the bytes the rules
// show in place of others (the register's line end, CR at the "!" and LF at
// the 1 of ESC "!" 1, comes from the rules themselves) and those they replace
// whatever comes before.
struct MappedByte {
    std::uint8_t from, to;
};
constexpr auto kIsReplaced = [](int c) { return kByteMap[c].action == MapAction::Replace; };
constexpr auto kReplacedBytes = BytesOf<CountBytes(kIsReplaced)>(kIsReplaced);
constexpr auto MakeMappedBytes()
{
    std::array<MappedByte, std::size(kReplacedBytes) + 2> mapped{};
    std::size_t n = 0;
    for (std::uint8_t c : kReplacedBytes)
        mapped[n++] = {c, kByteMap[c].shown};
    mapped[n++] = {'!', CR};
    mapped[n++] = {1, LF};
    return mapped;
}
constexpr auto kMappedBytes = MakeMappedBytes();

// Every byte value, context aside, shown, counted and mapped by the chunk
// kernels as the table has it; the bytes they look at in context are the
// table's own.
constexpr bool ChunkClassesMatchTable()
{
    for (int c = 0; c < 256; ++c) {
        const MapEntry entry = kByteMap[c];
        const bool counted = (InCountedRange(c) && !Listed(kUncountedInRange, c) && !Listed(kMarkerLetters, c))
            || Listed(kCountedOutside, c);
        if (counted != (entry.action == MapAction::ShowCounted) || (counted && entry.shown != c))
            return false;
        const bool replaced = Listed(kReplacedBytes, c);
        const bool inContext = c == ' ' || c == '!' || c == 1 || Listed(kMarkerLetters, c);
        if (inContext == (entry.action == MapAction::ShowCounted || entry.action == MapAction::Replace
                          || entry.action == MapAction::Vanish))
            return false;
        if (!counted && !replaced && !inContext && entry.action != MapAction::Vanish)
            return false;
    }
    return kByteMap[' '].action == MapAction::Space && kByteMap['!'].action == MapAction::Exclamation
        && kByteMap[1].action == MapAction::Control1 && kByteMap['d'].action == MapAction::LetterD
        && kByteMap['i'].action == MapAction::LetterI && std::size(kMarkerLetters) == 2;
}
static_assert(ChunkClassesMatchTable());

constexpr unsigned kChunk = 64;

#ifdef __SSE2__
// What the byte-map rules would do with each of 64 bytes, as bit masks (bit k
// for p[k]; p[-2] and p[-1] are read too).
struct ByteMapChunk {
    std::uint64_t counted;    // shown as they are and counted: 34-127 but "$", "@",
                              // "{", "d", "i" and an "E" ending "IME"; and CR
    std::uint64_t space;      // spaces that do not end a run of three
    std::uint64_t thirdSpace; // spaces that end a run of three: widened while a count is held
    std::uint64_t letterDI;   // "d" and "i" not after an escape: shown unless a marker is pending
};

inline ByteMapChunk ByteMapChunkAt(const std::uint8_t *p)
{
    const auto eq = [](__m128i v, std::uint8_t c) {
        return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
    };
    const auto bits = [](__m128i v) { return static_cast<std::uint64_t>(_mm_movemask_epi8(v)); };
    ByteMapChunk chunk{};
    for (int part = 0; part < 4; ++part) {
        const auto load = [p, part](int back) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * part - back));
        };
        const __m128i v = load(0), v1 = load(1), v2 = load(2);
        const __m128i printable = InCountedRange(v);
        const __m128i letterDI = AnyOf<kMarkerLetters>(v);
        const __m128i notCounted = AnyOf<kUncountedInRange>(v) | letterDI
            | (eq(v, 'E') & eq(v1, 'M') & eq(v2, 'I'));
        const __m128i space = eq(v, ' ');
        const __m128i third = space & eq(v1, ' ') & eq(v2, ' ');
        const int shift = 16 * part;
        chunk.counted |= bits(_mm_andnot_si128(notCounted, printable) | AnyOf<kCountedOutside>(v)) << shift;
        chunk.space |= bits(_mm_andnot_si128(third, space)) << shift;
        chunk.thirdSpace |= bits(third) << shift;
        chunk.letterDI |= bits(_mm_andnot_si128(eq(v1, ESC), letterDI)) << shift;
    }
    return chunk;
}

// Copies n bytes (n <= 64) from in to out, whole 16-byte stores while in has
// them before end; out has room for 64 bytes. Most runs are short: the first
// 32 bytes go unasked, so that the length is rarely a branch to foresee.
inline void CopyRun(std::uint8_t *out, const std::uint8_t *in, std::size_t n, const std::uint8_t *end)
{
    const auto copy16 = [out, in](std::size_t k) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k)));
    };
    if (in + 64 > end) {
        std::memcpy(out, in, n);
        return;
    }
    copy16(0);
    copy16(16);
    if (n > 32) {
        copy16(32);
        copy16(48);
    }
}

// The baseline's byte-map rules over in[j, size), from j >= 3, 64 bytes at a
// time: the plain bytes of a journal (shown as they are, perhaps counted,
// touching no other state) are copied in stretches; every other byte
// (controls, the third space of a run while a count is held, a marker's end,
// "d" and "i" while a marker is pending) stops the stretch and is settled by
// itself, most through the table, the rest through the per-byte rules.
// Returns where the whole chunks end and moves out past what they show.
std::size_t ByteMapRuns(TVivudivFilterState &shared, const std::uint8_t *in, std::size_t j, std::size_t size,
                        std::uint8_t *&shownEnd)
{
    // Local copies: stores through out could alias the caller's.
    TVivudivFilterState state = shared;
    std::uint8_t *out = shownEnd;
    constexpr unsigned kNoisyBelow = kChunk / 2;
    constexpr std::size_t kNoisyStretch = 256;
    while (j + kChunk <= size) {
        const ByteMapChunk chunk = ByteMapChunkAt(in + j);
        // Few plain bytes (binary noise, a run of controls): the next stretch
        // byte by byte.
        if (BitCount(chunk.counted | chunk.space | chunk.thirdSpace) < kNoisyBelow) {
            const std::size_t to = std::min(size, j + kNoisyStretch);
            out = ByteMapBytes(state, in, j, to, out);
            j = to;
            continue;
        }
        for (unsigned at = 0; at < kChunk;) {
            const std::uint64_t ahead = ~std::uint64_t{0} << at;
            // Third spaces that widen: all while a count is held, otherwise
            // those after the next counted character if counting is on.
            std::uint64_t widening = 0;
            if (state.CharCount > 0)
                widening = chunk.thirdSpace;
            else if (const std::uint64_t next = chunk.counted & ahead; state.CountActive && next != 0)
                widening = chunk.thirdSpace & ~(next ^ (next - 1));
            const std::uint64_t plain = chunk.counted | chunk.space | (chunk.thirdSpace & ~widening)
                | (state.MarkerSeen ? 0 : chunk.letterDI);
            const std::uint64_t stops = ~plain & ahead;
            const unsigned end = stops != 0 ? static_cast<unsigned>(__builtin_ctzll(stops)) : kChunk;
            CopyRun(out, in + j + at, end - at, in + size);
            out += end - at;
            if (state.CountActive) {
                const std::uint64_t run = end == kChunk ? ahead : ahead & ~(~std::uint64_t{0} << end);
                AddToCount(state, BitCount(chunk.counted & run));
            }
            if (end == kChunk)
                break;
            const std::size_t p = j + end;
            at = end + 1;
            // ESC "!" 1, the register's line end after LF or "@" (shown as
            // CR LF) and its end of counting after anything else, in one go.
            if (in[p] == ESC && end + 2 < kChunk && in[p + 1] == '!' && in[p + 2] == 1) {
                if (in[p - 1] == LF || in[p - 1] == '@') {
                    std::memcpy(out, "\r\n", 2);
                    out += 2;
                } else {
                    state.CountActive = false;
                }
                at = end + 3;
                continue;
            }
            // Line feeds and other hidden or mapped bytes need no rule.
            if (const unsigned e = kByteMapTable[in[p]]; !(e & kLookCloser)) {
                ShowEntry(e, out);
                continue;
            }
            std::memcpy(state.RecentBytes, in + p - 3, 4);
            ByteMapStep(state, in[p], out);
        }
        j += kChunk;
    }
    shared = state;
    shownEnd = out;
    return j;
}
#endif

} // namespace
} // namespace vivudiv
} // namespace tillscribe

#ifdef __x86_64__
#include <immintrin.h>

namespace tillscribe::vivudiv {
namespace {

#define CHUNK_NAMESPACE avx2
#define CHUNK_ISA 2
#define CHUNK_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
#include "VivudivByteMapChunks.inc"
#undef CHUNK_NAMESPACE
#undef CHUNK_ISA
#undef CHUNK_TARGET

#define CHUNK_NAMESPACE avx512
#define CHUNK_ISA 3
#define CHUNK_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))
#include "VivudivByteMapChunks.inc"
#undef CHUNK_NAMESPACE
#undef CHUNK_ISA
#undef CHUNK_TARGET

} // namespace
} // namespace tillscribe::vivudiv
#endif

namespace tillscribe {
namespace vivudiv {
namespace {

// The byte-map rules over a block: the first three bytes one by one (the
// rules look three bytes back), then whole chunks through the kernel of the
// instruction set chosen, the rest again in the byte loop. On x86-64 the
// baseline copies plain stretches (ByteMapRuns); AVX2 and AVX-512 settle a
// chunk at once, cut only where the rules' state changes
// (VivudivByteMapChunks.inc), which measured faster with the wide registers
// and slower than the stretches with SSE2's.
std::size_t ByteMapBlock(FilterKernel kernel, TVivudivFilterState &shared, const std::uint8_t *in,
                         std::size_t size, std::uint8_t *out)
{
    // A local copy lets the state live in registers: stores through out
    // could otherwise alias it.
    TVivudivFilterState state = shared;
    std::uint8_t *const start = out;
    std::size_t j = 0;
    for (; j < size && j < 3; ++j) {
        ShiftIn(state, in[j]);
        ByteMapStep(state, in[j], out);
    }
#ifdef __x86_64__
    switch (kernel) {
    case FilterKernel::Baseline:
        j = ByteMapRuns(state, in, j, size, out);
        break;
    case FilterKernel::Avx2:
        j = avx2::ByteMapChunks(state, in, j, size, out);
        break;
    case FilterKernel::Avx512:
        j = avx512::ByteMapChunks(state, in, j, size, out);
        break;
    }
#else
    (void)kernel;
#endif
    if (j < size)
        out = ByteMapBytes(state, in, j, size, out);
    // Only the first bytes were shifted in one by one.
    if (size >= 4)
        std::memcpy(state.RecentBytes, in + size - 4, 4);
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

// Copies in[j, stop) to out (when kCopy) and returns stop: the first byte
// from j on that the rules must look at, one of kBytes or the last byte of
// the marker m0 m1 m2 where the two bytes before it may complete it (before
// in[2] they lie outside the block: the caller looks again). 16 bytes at a
// time; out has room for 16 bytes past what it gets.
template <bool kCopy, std::uint8_t m0, std::uint8_t m1, std::uint8_t m2, std::uint8_t... kBytes>
inline std::size_t CopyToStop(const std::uint8_t *in, std::size_t j, std::size_t size,
                              std::uint8_t *&out)
{
    const auto stops = [in](std::size_t k) {
        const std::uint8_t c = in[k];
        return ((c == kBytes) || ...) || (c == m2 && (k < 2 || (in[k - 1] == m1 && in[k - 2] == m0)));
    };
    const auto stopAt = [&](std::size_t stop) {
        if constexpr (kCopy)
            out += stop - j;
        return stop;
    };
    std::size_t k = j;
    // The marker reads two bytes back: the block's first two one at a time.
    for (; k < size && k < 2; ++k) {
        if (stops(k))
            return stopAt(k);
        if constexpr (kCopy)
            out[k - j] = in[k];
    }
#ifdef __SSE2__
    const auto load = [in](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
    };
    const auto eq = [](__m128i v, std::uint8_t c) {
        return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
    };
    for (; k + 16 <= size; k += 16) {
        const __m128i v = load(k);
        const __m128i hit =
            (eq(v, kBytes) | ...) | (eq(v, m2) & eq(load(k - 1), m1) & eq(load(k - 2), m0));
        if constexpr (kCopy)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + (k - j)), v);
        if (const int mask = _mm_movemask_epi8(hit))
            return stopAt(k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))));
    }
#endif
    for (; k < size && !stops(k); ++k)
        if constexpr (kCopy)
            out[k - j] = in[k];
    return stopAt(k);
}

std::size_t EscapeSkipBlock(TVivudivFilterState &state, const std::uint8_t *in, std::size_t size,
                            std::uint8_t *out)
{
    const std::uint32_t before = LoadRecent(state);
    bool open = state.EscapeOpen, marker = state.MarkerSeen;
    std::uint8_t *const start = out;
    for (std::size_t j = 0; j < size; ++j) {
        // In an open run nothing is shown and "i" ends it; outside, "i" is
        // plain.
        j = open ? CopyToStop<false, 'N', 'o', '.', 0, ESC, 'i', LF>(in, j, size, out)
                 : CopyToStop<true, 'N', 'o', '.', 0, ESC, LF>(in, j, size, out);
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
        j = CopyToStop<true, 'D', 'A', 'T', 0, LF>(in, j, size, out);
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

} // namespace
} // namespace vivudiv

bool FilterKernelRuns(FilterKernel kernel)
{
    switch (kernel) {
    case FilterKernel::Baseline:
        return true;
#ifdef __x86_64__
    case FilterKernel::Avx2:
        // Zen 1 and 2 carry out pext in microcode, slower than the baseline.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")
            && __builtin_cpu_supports("popcnt") && !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
    case FilterKernel::Avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2")
            && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    case FilterKernel::Avx2:
    case FilterKernel::Avx512:
        return false;
#endif
    }
    return false;
}

namespace {

// The widest kernel the processor runs, asked once.
FilterKernel BestFilterKernel()
{
    static const FilterKernel best = [] {
        for (FilterKernel kernel : {FilterKernel::Avx512, FilterKernel::Avx2})
            if (FilterKernelRuns(kernel))
                return kernel;
        return FilterKernel::Baseline;
    }();
    return best;
}

} // namespace

std::size_t FilterBlockWith(FilterKernel kernel, TVivudivFilterState &state, int model,
                            const std::uint8_t *in, std::size_t size, std::uint8_t *out)
{
    if (static_cast<unsigned>(model) >= kRegisterModelCount)
        return 0;
    switch (vivudiv::kRulesOfModel[model]) {
    case vivudiv::Rules::EscapeSkip:
        return vivudiv::EscapeSkipBlock(state, in, size, out);
    case vivudiv::Rules::LineEnd:
        return vivudiv::LineEndBlock(state, in, size, out);
    case vivudiv::Rules::ByteMap:
        return vivudiv::ByteMapBlock(FilterKernelRuns(kernel) ? kernel : FilterKernel::Baseline, state, in,
                                     size, out);
    }
    return 0;
}

std::size_t FilterBlock(TVivudivFilterState &state, int model, const std::uint8_t *in,
                        std::size_t size, std::uint8_t *out)
{
    return FilterBlockWith(BestFilterKernel(), state, model, in, size, out);
}

} // namespace tillscribe
