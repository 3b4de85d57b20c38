// The print-stream filter: byte streams in, captured bytes out, per rule set.
#include "TillscribeVivudivUnit.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <string>
#include <vector>

using namespace tillscribe;

namespace {

enum Model { ER600 = 0, ER650, SPS1000, ER52XX, ER52XXM, ER6500, ER7000, SPS2000 };

// What the terminal would show (and capture) for each command.
void Emit(const TEmuCommand &command, std::string &out)
{
    if (command.Kind == kEmuShowChar && command.Character != 0)
        out += static_cast<char>(command.Character);
    else if (command.Kind == kEmuShowText)
        out.append(reinterpret_cast<const char *>(command.Text.Chars), command.Text.Length);
}

// Feeds the stream one byte at a time through FilterByte and keeps the caller's state, so a test
// can split a stream over several calls, switch models between them and then inspect the state
// left behind.
std::string Filtered(TVivudivFilterState &state, int model, const std::string &in)
{
    std::string out;
    TEmuCommand command;
    for (unsigned char c : in) {
        // Cleared before each byte so that Emit sees only what this byte's call set; if a call set
        // no kind, the previous byte's command would otherwise be emitted a second time.
        command.Kind = kEmuNothing;
        FilterByte(state, model, c, command);
        Emit(command, out);
    }
    return out;
}

// The block filter's kernels this processor runs: each is held to the
// per-byte rules.
std::vector<FilterKernel> KernelsHere()
{
    // Kept in the order baseline, AVX2, AVX-512, and only those that FilterKernelRuns reports this
    // processor can run, so the agreement tests never call a kernel the machine lacks.
    std::vector<FilterKernel> kernels;
    for (FilterKernel kernel : {FilterKernel::Baseline, FilterKernel::Avx2, FilterKernel::Avx512})
        if (FilterKernelRuns(kernel))
            kernels.push_back(kernel);
    return kernels;
}

std::string KernelName(FilterKernel kernel)
{
    // Used only to name the kernel in failure messages.
    return kernel == FilterKernel::Baseline ? "baseline" : kernel == FilterKernel::Avx2 ? "AVX2" : "AVX-512";
}

// Always starts from a default-constructed state, which is what the parameterised cases expect.
std::string Filtered(int model, const std::string &in)
{
    TVivudivFilterState state;
    return Filtered(state, model, in);
}

// The expectations write each captured line end as CRLF; for example, under ER650 a line feed
// inside a hidden escape run comes out as CRLF.
const std::string ESC = "\x1b";
const std::string LF = "\n";
const std::string CRLF = "\r\n";

// name becomes the generated test's name through test::CaseName, and model is one of the Model
// values.
struct Case {
    const char *name;
    int model;
    std::string in;
    std::string expected;
};

// Lets gtest print a failing parameter by its name instead of dumping the raw input and expected
// bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class FilterCases : public ::testing::TestWithParam<Case> {};

TEST_P(FilterCases, CapturesExpectedBytes)
{
    const Case &c = GetParam();
    // Each case runs from a fresh state, so nothing carries over from an earlier case.
    EXPECT_EQ(Filtered(c.model, c.in), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EscapeSkip, FilterCases, ::testing::Values(
    Case{"EscapeRunHiddenWithItsI", ER600, "AB" + ESC + "xyziCD", "ABCD"},
    Case{"LineFeedInsideRunShownRunGoesOn", ER650, ESC + "x\nyiZ", CRLF + "Z"},
    Case{"RegisterCrLfBecomesCrCrLf", ER52XX, "A\r\nB", "A\r" + CRLF + "B"},
    Case{"MarkerDoublesNextLineEndOnly", ER52XXM, "No.\n\n", "No." + CRLF + CRLF + CRLF},
    Case{"MarkerBytesMustBeConsecutive", ER600, "No\n.\n", "No" + CRLF + "." + CRLF},
    Case{"MarkerInsideHiddenRunCounts", ER600, ESC + "No.i\n", CRLF + CRLF},
    Case{"SecondEscapeInsideRunStaysHidden", ER600, ESC + "a" + ESC + "bicd", "cd"},
    Case{"ControlBytesPassUnchanged", ER650, "\x07\x08\xff", "\x07\x08\xff"},
    Case{"ZeroShowsNothing", ER600, std::string("A\0B", 3), "AB"}
), test::CaseName<Case>);

// ER6500 is the only model under line-end rules: it passes ESC through unchanged and doubles the
// line end after DATE.
INSTANTIATE_TEST_SUITE_P(LineEnd, FilterCases, ::testing::Values(
    Case{"DateLineDoubled", ER6500, "DATE\nX\n", "DATE" + CRLF + CRLF + "X" + CRLF},
    Case{"EscapeShownAsIs", ER6500, ESC + "i", ESC + "i"},
    Case{"ZeroShowsNothing", ER6500, std::string("\0", 1), ""}
), test::CaseName<Case>);

// Under the byte-map rules, ESC "!!" starts counting. The expectations fit a third space that is
// widened to count+1 spaces, at most ten. For example, AB gives a count of 2 and a third space of
// three spaces, while twelve letters give a third space cut to ten.
INSTANTIATE_TEST_SUITE_P(ByteMap, FilterCases, ::testing::Values(
    Case{"CountingWidensThirdSpace", SPS1000, ESC + "!!AB   ", "AB" "  " "   "},
    Case{"FourthSpaceShownSingly", ER7000, ESC + "!!AB    ", "AB" "  " "   " " "},
    Case{"WidenedRunCutToTenSpaces", SPS2000, ESC + "!!ABCDEFGHIJKL   ",
         "ABCDEFGHIJKL" "  " "          "},
    Case{"NoCountingNoWidening", SPS1000, "AB   ", "AB   "},
    Case{"EscapeBangStopsCountingButKeepsCount", SPS1000, ESC + "!!AB" + ESC + "!C   ",
         "ABC" "  " "   "},
    Case{"LineFeedEscBangOneGivesCrLf", SPS1000, "X" + LF + ESC + "!" + "\x01" + "Y", "X" + CRLF + "Y"},
    Case{"AtEscBangOneGivesCrLf", ER7000, "X@" + ESC + "!" + "\x01" + "Y", "X" + CRLF + "Y"},
    Case{"BangOneEscHidesDWithoutMarker", SPS2000, "!\x01" + ESC + "dd", "d"},
    Case{"TimeHidesDsUpToHiddenI", SPS1000, "TIMEdadid", "TIMEa" "d"},
    Case{"VanishingBytes", ER7000, "$@{\x02\x0b\x0f\x1c\x80\xaa\xad\xff" + LF + ESC, ""},
    Case{"BangAfterLetterShowsNothing", SPS1000, "A!B", "AB"},
    Case{"MappedCharacters", SPS2000, "\x08\x09\x15\xab\xac", "\xbe\xa9\xae\xbd\xbc"},
    Case{"ControlOneWithoutLeadShowsNothing", SPS1000, "A\x01" "B", "AB"},
    Case{"CarriageReturnShownAndCounted", SPS1000, ESC + "!!\r  " " ", "\r" "  " "  "},
    Case{"ZeroShowsNothing", SPS1000, std::string("\0", 1), ""}
), test::CaseName<Case>);
// clang-format on

TEST(Filter, MarkerStaysSetThroughBangOneEscD)
{
    // One state is shared by both calls, so the marker set while reading "IME" is still pending
    // when "!\x01" ESC "d" arrives.
    TVivudivFilterState state;
    Filtered(state, SPS1000, "IME");
    EXPECT_EQ(Filtered(state, SPS1000, "!\x01" + ESC + "d"), "");
    EXPECT_TRUE(state.MarkerSeen);
}

TEST(Filter, NoModelShowsNothingAndKeepsRecentBytes)
{
    // "No" is fed first so that a marker is one byte from being completed; the last assertion
    // shows that the out-of-range calls did not disturb it.
    TVivudivFilterState state;
    Filtered(state, ER600, "No");
    // Both sides of the valid range (0 to 7) are tried, as well as a value far outside it.
    for (int model : {-1, 8, 1000}) {
        TEmuCommand command;
        FilterByte(state, model, 'x', command);
        EXPECT_EQ(command.Kind, kEmuNothing) << model;
    }
    // "x" never entered the recent bytes, so "No" + "." still makes the marker.
    EXPECT_EQ(Filtered(state, ER600, ".\n"), "." + CRLF + CRLF);
}

TEST(Filter, SwitchingModelMidLineKeepsState)
{
    // The same stream comes out differently under escape-skip and byte-map rules, so a switch of
    // model is observable.
    const std::string stream = "TIME d" + ESC + "xi\n";
    EXPECT_NE(Filtered(ER600, stream), Filtered(SPS1000, stream));

    // ER7000 starts counting and counts AB to 2. Under ER650, C is shown but not counted, so back
    // under SPS2000 the third space still becomes count+1, which is three spaces.
    TVivudivFilterState state;
    Filtered(state, ER7000, ESC + "!!AB");
    // Under escape-skip rules the count stands still; back under byte-map the
    // run is widened by the count made before the switch.
    EXPECT_EQ(Filtered(state, ER650, "C"), "C");
    EXPECT_EQ(Filtered(state, SPS2000, "   "), "  " "   ");
}

TEST(Filter, EveryByteUnderEveryModelGivesADefinedCommand)
{
    // Covers every index below kRegisterModelCount and all 256 byte values, each from a fresh
    // state.
    for (int model = 0; model < kRegisterModelCount; ++model) {
        for (int c = 0; c < 256; ++c) {
            TVivudivFilterState state;
            state.CountActive = true;
            // A count of 20 is above the ten-space cap, so any widening reached here takes its
            // largest form.
            state.CharCount = 20;
            TEmuCommand command;
            // Make every preceding context interesting: after two spaces.
            Filtered(state, model, "  ");
            FilterByte(state, model, static_cast<std::uint8_t>(c), command);
            ASSERT_TRUE(command.Kind == kEmuShowChar || command.Kind == kEmuShowText)
                << "model " << model << " byte " << c;
            if (command.Kind == kEmuShowText) {
                // Text commands must be non-empty, fit in the fixed buffer and hold no zero byte,
                // because Emit appends exactly Length bytes.
                ASSERT_GE(command.Text.Length, 1);
                ASSERT_LE(command.Text.Length, TEmuCommand::kTextCapacity);
                for (int i = 0; i < command.Text.Length; ++i)
                    ASSERT_NE(command.Text.Chars[i], 0);
            }
            // Byte zero must become a ShowChar of 0, which Emit drops; that is how
            // ZeroShowsNothing gets its empty output.
            if (c == 0) {
                EXPECT_TRUE(command.Kind == kEmuShowChar && command.Character == 0);
            }
        }
    }
}

TEST(Filter, CountDoesNotOverflow)
{
    TVivudivFilterState state;
    state.CountActive = true;
    // Counting 'A' starts at the int32 ceiling, so it must not overflow. The expectation shows a
    // third space widened to the ten-space cap and a count that ends at 0.
    state.CharCount = INT32_MAX;
    EXPECT_EQ(Filtered(state, SPS1000, "A   "), "A  " "          ");
    EXPECT_EQ(state.CharCount, 0);
}

TEST(Filter, ModelFromText)
{
    // Only the exact model names and the digits 0 to 7 are accepted. Lower case, a trailing space,
    // an empty string and out-of-range numbers all give -1.
    EXPECT_EQ(RegisterModelFromText("ER-650"), 1);
    EXPECT_EQ(RegisterModelFromText("SPS-2000"), 7);
    EXPECT_EQ(RegisterModelFromText("0"), 0);
    EXPECT_EQ(RegisterModelFromText("7"), 7);
    for (const char *bad : {"8", "-1", "er-650", "", "ER-650 "})
        EXPECT_EQ(RegisterModelFromText(bad), -1) << bad;
}

} // namespace

namespace {

TEST(Filter, BlockPathAgreesWithBytePath)
{
    // Every byte value in many contexts, and journal-like stretches of plain
    // text (the block path's fast runs), cut into uneven blocks.
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential step makes the streams the same on every run.
    auto next = [&seed] { return seed = seed * 1103515245 + 12345; };
    const std::string pieces[] = {"\x1b!!", "No.\n", "DATE", "TIME", "   ", "!\x01\x1b" "d",
                                  "\n\x1b!\x01", "@\x1b!", "abc i d", "\x07\x1b!\x01",
                                  "TIME 09:41  paid   in full      REGIME  IME di {$@}    ",
                                  "                    TOTAL",
                                  "BREAD 2.49 MILK 1.19 CASH TENDERED 10.00 CHANGE 6.32\r\n"};
    std::string random, journal;
    for (int i = 0; i < 8000; ++i) {
        // About one time in three, random gets a whole piece; otherwise it gets a single byte
        // taken from the seed's high bits, so every byte value turns up in many contexts.
        if (next() % 3 == 0)
            random += pieces[(seed >> 8) % std::size(pieces)];
        else
            random += static_cast<char>(seed >> 16);
        // journal mostly takes one of the last three pieces (plain register text); about one time
        // in six it takes any piece.
        journal += pieces[next() % 6 == 0 ? (seed >> 8) % std::size(pieces)
                                          : std::size(pieces) - 1 - (seed >> 8) % 3];
    }
    // Starting states the stream may meet: a count near its ceiling, an open
    // escape run, a marker pending, a count held.
    TVivudivFilterState nearCeiling;
    nearCeiling.CountActive = true;
    // Three below the maximum, so counting crosses the int32 ceiling within the first few counted
    // bytes.
    nearCeiling.CharCount = std::numeric_limits<std::int32_t>::max() - 3;
    TVivudivFilterState escapeOpen;
    escapeOpen.EscapeOpen = true;
    escapeOpen.MarkerSeen = true;
    TVivudivFilterState countHeld;
    countHeld.CountActive = true;
    countHeld.CharCount = 7;
    countHeld.MarkerSeen = true;
    for (FilterKernel kernel : KernelsHere())
        for (const std::string *stream : {&random, &journal})
            for (const TVivudivFilterState &start :
                 {TVivudivFilterState{}, nearCeiling, escapeOpen, countHeld})
                for (int model = -1; model <= kRegisterModelCount; ++model) {
                    TVivudivFilterState byByte = start, byBlock = start;
                    const std::string expected = Filtered(byByte, model, *stream);
                    std::string got;
                    // Sized for the whole stream at the widest output per byte, which is enough
                    // for any single block.
                    std::vector<std::uint8_t> out(stream->size() * TEmuCommand::kTextCapacity);
                    // Block lengths follow 1, 8, 57, 400, 807 and so on, never above 997, so block
                    // edges fall at uneven places across the stream.
                    for (size_t at = 0, len = 1; at < stream->size(); at += len, len = len * 7 % 997 + 1) {
                        // The last block is clipped to what remains of the stream.
                        len = std::min(len, stream->size() - at);
                        const size_t n = FilterBlockWith(
                            kernel, byBlock, model, reinterpret_cast<const std::uint8_t *>(stream->data()) + at,
                            len, out.data());
                        got.append(reinterpret_cast<const char *>(out.data()), n);
                    }
                    const std::string where = KernelName(kernel) + ", model " + std::to_string(model) + ", count "
                        + std::to_string(start.CharCount) + (stream == &random ? ", random" : ", journal");
                    ASSERT_EQ(got, expected) << where;
                    // The state must match as well as the output, because the next block starts
                    // from it; the first four recent bytes are compared because they are what
                    // builds markers such as "No.".
                    EXPECT_EQ(std::memcmp(byBlock.RecentBytes, byByte.RecentBytes, 4), 0) << where;
                    EXPECT_EQ(byBlock.MarkerSeen, byByte.MarkerSeen) << where;
                    EXPECT_EQ(byBlock.EscapeOpen, byByte.EscapeOpen) << where;
                    EXPECT_EQ(byBlock.CountActive, byByte.CountActive) << where;
                    EXPECT_EQ(byBlock.CharCount, byByte.CharCount) << where;
                }
}

// Each of the 256 byte values inside the block path's fast runs (plain
// journal text around it, at the start, inside and at the end of a 64-byte
// stretch), after each
// context that changes what a byte means, in each state: the same as the
// per-byte rules.
TEST(Filter, EveryByteValueInThePlainRunsAgreesWithTheRules)
{
    // The comment above describes this as a 64-byte stretch of plain text; the offsets 0, 15 and
    // 62 put the probed byte at the start, inside and at the end of it.
    const std::string plain = "BREAD 2.49 MILK 1.19 CASH TENDERED 10.00 CHANGE 6.32 TOTAL 9.99 ";
    const std::string contexts[] = {"",       "  ",  "IM",  "\x1b",          "\n\x1b!", "@\x1b!", "No.",
                                    "DAT",    "!",   "X  ", "!\x01\x1b", "\x07\x1b!"};
    TVivudivFilterState counting;
    counting.CountActive = true;
    counting.CharCount = 3;
    TVivudivFilterState held; // a count held after counting stopped
    held.CharCount = 5;
    TVivudivFilterState marked;
    marked.MarkerSeen = true;
    marked.EscapeOpen = true;
    std::vector<std::uint8_t> out;
    // One model of each rule set: escape-skip, byte-map, line-end; the
    // byte-map rules under each kernel.
    for (FilterKernel kernel : KernelsHere())
        for (int model : {0, 2, 5}) {
            // Under the AVX kernels only the byte-map model (2) is run; the other two rule sets
            // are checked with the baseline kernel alone.
            if (kernel != FilterKernel::Baseline && model != 2)
                continue;
            for (const TVivudivFilterState &start : {TVivudivFilterState{}, counting, held, marked})
                for (int c = 0; c < 256; ++c)
                    for (const std::string &context : contexts)
                        for (std::size_t at : {0, 15, 62}) {
                            // One whole plain stretch comes first, then part of a second one, the
                            // context, the probed byte, and two more plain stretches, so the byte
                            // is entered from a fast run and followed by another.
                            const std::string stream = plain + plain.substr(0, at) + context + static_cast<char>(c)
                                + plain + plain;
                            TVivudivFilterState byByte = start, byBlock = start;
                            const std::string expected = Filtered(byByte, model, stream);
                            // Refilled with zeros for every stream, so no output from an earlier
                            // stream can pass as this one's.
                            out.assign(stream.size() * TEmuCommand::kTextCapacity, 0);
                            const std::size_t n =
                                FilterBlockWith(kernel, byBlock, model,
                                                reinterpret_cast<const std::uint8_t *>(stream.data()), stream.size(),
                                                out.data());
                            const std::string where = KernelName(kernel) + ", model " + std::to_string(model)
                                + ", byte " + std::to_string(c) + " after '" + context + "' at " + std::to_string(at);
                            // ASSERT stops at the first disagreement, which keeps the failure
                            // report to one probe out of the many thousands.
                            ASSERT_EQ(std::string(reinterpret_cast<const char *>(out.data()), n), expected) << where;
                            ASSERT_EQ(byBlock.CharCount, byByte.CharCount) << where;
                            ASSERT_EQ(byBlock.CountActive, byByte.CountActive) << where;
                            ASSERT_EQ(byBlock.MarkerSeen, byByte.MarkerSeen) << where;
                        }
        }
}

} // namespace
