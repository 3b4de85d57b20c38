// Receipts: the rules, the reader that cuts a folder's capture files into
// receipts, the index that keeps them, and tillscribe-cli receipts.
#include "FilterSupport.h"
#include "ReceiptIndex.h"
#include "ReceiptReader.h"
#include "ReceiptRules.h"
#include "SampleJournals.h"
#include "TillscribeVivudivUnit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <atomic>
#include <map>
#include <clocale>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tillscribe {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The file names below hold the C locale's short date (MM/DD/YY).
class CLocaleTime : public ::testing::Test {
protected:
    // Keeps a std::string copy of the current LC_TIME name, since the pointer setlocale returns
    // may be overwritten by the next call. It then switches to "C" so capture file names read as
    // M_D_Y.
    void SetUp() override
    {
        saved_ = std::setlocale(LC_TIME, nullptr);
        std::setlocale(LC_TIME, "C");
    }
    // Puts the saved locale back so later tests see the process's own.
    void TearDown() override { std::setlocale(LC_TIME, saved_.c_str()); }

private:
    std::string saved_;
};

// Parses rule text under the name "receipts.ini", which then heads every error message.
// EXPECT_TRUE is used because gtest's ASSERT cannot stand in a function returning a value, so a
// failed parse still returns whatever rules were filled.
ReceiptRules Rules(const std::string &text = BuiltInReceiptRulesText())
{
    ReceiptRules rules;
    std::string problem;
    EXPECT_TRUE(ParseReceiptRules(text, "receipts.ini", rules, problem)) << problem;
    return rules;
}

// A receipt as one line: "FILE:FIRST-[LASTFILE:]LAST|number|clerk|date|time|total|exceptions".
std::string Summary(const IndexedReceipt &r)
{
    // Exception names are joined with ';', with nothing before the first.
    std::string exceptions;
    for (const std::string &e : r.exceptions)
        exceptions += (exceptions.empty() ? "" : ";") + e;
    // The last file is written only when the receipt ends in a file other than its first, as in
    // "12_05_25_1.txt:7-12_05_25_2.txt:4".
    return r.file + ":" + std::to_string(r.firstLine) + "-" + (r.lastFile == r.file ? "" : r.lastFile + ":")
        + std::to_string(r.lastLine) + "|" + r.number + "|" + r.clerk + "|" + r.date + "|" + r.time + "|" + r.total
        + "|" + exceptions;
}

std::vector<std::string> Found(ReceiptIndex &index, const ReceiptQuery &query = {})
{
    std::vector<std::string> found;
    std::string problem;
    // The callback's comma expression pushes the summary and yields true, which lets Find go on to
    // the next receipt.
    EXPECT_TRUE(index.Find(query, [&](const IndexedReceipt &r) { return found.push_back(Summary(r)), true; },
                           problem))
        << problem;
    return found;
}

// What an index made from nothing finds in the folder now.
std::vector<std::string> Fresh(const std::string &folder, const ReceiptRules &rules)
{
    // The new index is kept in memory (":memory:"), so it shares nothing on disk with the index
    // under test and must read the whole folder.
    ReceiptIndex index(folder, rules, ":memory:");
    std::string problem;
    EXPECT_TRUE(index.Update(problem)) << problem;
    return Found(index);
}

// Every line, the last included, gets the line end, which is CR LF unless told otherwise.
std::string Lines(std::initializer_list<const char *> lines, const char *end = "\r\n")
{
    std::string text;
    for (const char *line : lines)
        text += std::string(line) + end;
    return text;
}

// One receipt as the simulated ER-6500 prints it (after the filter).
std::string Sale(const char *number, const char *clerk, const char *date, const char *total,
                 std::initializer_list<const char *> extra = {}, const char *end = "\r\n")
{
    // Without extras a sale is six lines: shop name, DATE with TIME 10:02, RECEIPT with CLERK,
    // BREAD, TOTAL and a blank line. Extra lines go between BREAD and TOTAL. The line ranges
    // expected below count on this layout.
    std::string text = std::string("      VIVUDIV MARKET") + end + "DATE " + date + "  TIME 10:02" + end + "RECEIPT "
        + number + "   CLERK " + clerk + end + "BREAD                       2.49" + end;
    for (const char *line : extra)
        text += std::string(line) + end;
    return text + "TOTAL                    " + total + end + end;
}

TEST(ReceiptRules, BuiltInRulesParse)
{
    const ReceiptRules rules = Rules();
    // The count of six fields includes the report's net sales. Seven exceptions are named, and no
    // End= rule is given, so a receipt ends where the next begins or where the journal ends.
    EXPECT_EQ(rules.fields.size(), 6u); // the end-of-day report's net sales among them
    EXPECT_EQ(rules.exceptions.size(), 7u);
    EXPECT_FALSE(rules.hasEnd);
    EXPECT_FALSE(rules.fingerprint.empty());
}

TEST(ReceiptRules, BadRulesAreRefusedWithFileLineAndReason)
{
    struct Case {
        std::string text, problem;
    };
    // Each bad text is paired with the start of the message it must give: file, line where there
    // is one, and reason. A section lacking Begin= is told without a line. Keys compare without
    // regard to case, so "begin" after "Begin" is a duplicate.
    const Case cases[] = {
        {"[Receipt]\nBegin=^(VIVUDIV\n", "receipts.ini:2: Begin: the regular expression does not compile at offset 9: missing closing parenthesis"},
        {"[Receipt]\nBegin=A\n\n[Exceptions]\nvoid=*VOID\n", "receipts.ini:5: void: the regular expression does not compile"},
        {"Begin=A\n", "receipts.ini:1: Begin stands before any section"},
        {"[Receipt]\nBegin A\n", "receipts.ini:2: not a KEY=VALUE line"},
        {"[Reciept]\nBegin=A\n", "receipts.ini:1: unknown section [Reciept]"},
        {"[Receipt\nBegin=A\n", "receipts.ini:1: a section's name must end with ]"},
        {"; nothing\n[Receipt]\nEnd=B\n", "receipts.ini: [Receipt] has no Begin="},
        {"[Receipt]\nBegin=A\nbegin=B\n", "receipts.ini:3: begin is given twice in its section"},
        {"[Receipt]\nBegin=A\nNumber=No\\. (\\d+)\n", "receipts.ini:3: Number: the regular expression has no named group"},
        {"[Receipt]\nBegin=A\nDateFormat=dd.MM\n", "receipts.ini:3: DateFormat: 'dd.MM' needs a day (d), a month (M) and a year (y)"},
        {"[Receipt]\nBegin=A\n[Exceptions]\nbig=total > fifty\n", "receipts.ini:4: big: 'fifty' is not a number"},
        {"[Receipt]\nBegin=\n", "receipts.ini:2: Begin: the regular expression is empty"},
        {"[Receipt]\r\nBegin=A\r\n=B\r\n", "receipts.ini:3: a line with no key before ="},
    };
    for (const Case &c : cases) {
        ReceiptRules rules;
        std::string problem;
        EXPECT_FALSE(ParseReceiptRules(c.text, "receipts.ini", rules, problem)) << c.text;
        // Only the message's start is compared, so any text after the expected part may differ.
        EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << problem;
    }
}

TEST(ReceiptRules, RulesFileMissingOrUnreadable)
{
    TempDir dir;
    ReceiptRules rules;
    std::string problem;
    EXPECT_FALSE(LoadReceiptRules(dir / "none.ini", rules, problem));
    // The message is the path followed by the system's text for the error.
    EXPECT_EQ(problem, dir / "none.ini" + ": No such file or directory");
    EXPECT_FALSE(LoadReceiptRules(dir.Folder(), rules, problem));
    EXPECT_EQ(problem, dir.Folder() + ": not a regular file");
    // No file named and none in the user's folder: the built-in rules.
    const char *saved = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is saved here and restored at the end, because setenv changes it for the
    // whole process.
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The config folder does not exist yet, so an empty name falls back to the built-in rules,
    // with the same fingerprint as parsing them directly.
    EXPECT_TRUE(LoadReceiptRules("", rules, problem)) << problem;
    EXPECT_EQ(rules.fingerprint, Rules().fingerprint);
    ::mkdir((dir / "config").c_str(), 0755);
    ::mkdir((dir / "config/tillscribe").c_str(), 0755);
    WriteFile(dir / "config/tillscribe/receipts.ini", "[Receipt]\nBegin=(\n");
    EXPECT_FALSE(LoadReceiptRules("", rules, problem));
    EXPECT_EQ(problem.substr(0, (dir / "config/tillscribe/receipts.ini:2").size()), dir / "config/tillscribe/receipts.ini:2");
    saved ? ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ReceiptRules, TotalsReadAsPrinted)
{
    struct Case {
        const char *printed, *text;
        double value;
    };
    // Each case gives the printed total, the text kept and the value. A trailing '-' or CR, in any
    // case and with or without a space, makes the total negative. "12,50" is read as 12.50 and
    // "1,234" as 1234, while "1.234,56" takes its comma as the decimal point. Spaces and leading
    // zeros go, "0.00-" stays unsigned, and the decimals are kept as printed ("0012.5" gives
    // "12.5").
    const Case cases[] = {
        {"4.04", "4.04", 4.04},         {"12.50-", "-12.50", -12.50},     {"-3.00", "-3.00", -3.0},
        {"7.00CR", "-7.00", -7.0},      {"7.00 cr", "-7.00", -7.0},       {"1,234.56", "1234.56", 1234.56},
        {"12,50", "12.50", 12.5},       {"1.234,56", "1234.56", 1234.56}, {"1,234", "1234", 1234},
        {"0012.5", "12.5", 12.5},       {"0.00-", "0.00", 0},             {" 99 ", "99", 99},
    };
    for (const Case &c : cases) {
        std::string text;
        double value = 0;
        EXPECT_TRUE(ParseReceiptTotal(QString::fromLatin1(c.printed), text, value)) << c.printed;
        EXPECT_EQ(text, c.text) << c.printed;
        EXPECT_DOUBLE_EQ(value, c.value) << c.printed;
    }
    // Empty text, a sign or CR alone, letters, a lone point and two points in a row are each
    // refused.
    for (const char *notATotal : {"", "-", "CR", "abc", "12a", ".", "1..2"}) {
        std::string text;
        double value = 0;
        EXPECT_FALSE(ParseReceiptTotal(QString::fromLatin1(notATotal), text, value)) << notATotal;
    }
}

// The fixture sets LC_TIME to "C", the locale whose short date fixes the M_D_Y layout checked
// here.
TEST_F(CLocaleTime, CaptureFileNamesGiveDayAndNumber)
{
    struct Case {
        const char *name;
        bool parsed;
        const char *day;
        long number;
    };
    // Names are month_day_year_number with a two- or four-digit year, one- or two-digit month and
    // day, and .txt in either case. Month 13, February 30, a missing number and a non-numeric
    // number are refused.
    const Case cases[] = {
        {"12_05_25_1.txt", true, "2025-12-05", 1},
        {"12_9_2025_10.txt", true, "2025-12-09", 10},
        {"1_2_26_3.TXT", true, "2026-01-02", 3},
        {"13_01_25_1.txt", false, "", 0},
        {"02_30_25_1.txt", false, "", 0},
        {"12_05_25.txt", false, "", 0},
        {"backroom.txt", false, "", 0},
        {"12_05_25_x.txt", false, "", 0},
    };
    EXPECT_EQ(CaptureFileDateLayout(), "M_D_Y");
    for (const Case &c : cases) {
        CalendarDay day;
        long number = 0;
        EXPECT_EQ(ParseCaptureFileName(c.name, day, number), c.parsed) << c.name;
        if (c.parsed) {
            EXPECT_EQ(FormatCalendarDay(day), c.day) << c.name;
            EXPECT_EQ(number, c.number) << c.name;
        }
    }
}

TEST_F(CLocaleTime, JournalOrderIsDayThenNumber)
{
    TempDir dir;
    // Written in an order that neither names nor times would give.
    for (const char *name : {"12_9_25_10.txt", "1_2_26_1.txt", "12_9_25_9.txt", "12_31_25_1.txt", "12_10_25_1.txt"})
        WriteFile(dir / name, "x\n");
    ::symlink((dir / "12_9_25_9.txt").c_str(), (dir / "12_9_25_11.txt").c_str()); // a link is no capture file
    std::vector<JournalPart> parts;
    // ListJournalParts returns 0 when the folder was listed.
    ASSERT_EQ(ListJournalParts(dir.Folder(), parts), 0);
    std::string order;
    for (const JournalPart &part : parts)
        order += part.name + " ";
    // Parts are sorted by day, then by number as a number (9 before 10), with year 26 after all of
    // 25. The symlink 12_9_25_11.txt is left out.
    EXPECT_EQ(order, "12_9_25_9.txt 12_9_25_10.txt 12_10_25_1.txt 12_31_25_1.txt 1_2_26_1.txt ");
}

// Reading a file in blocks gives the lines that splitting it whole gives:
// CR LF, lone CR and LF, a CR LF across a block's end, a line longer than
// the reader keeps whole, and a last line without its end.
TEST(JournalPartReader, LinesAcrossBlocksAreTheWholeFilesLines)
{
    TempDir dir;
    std::string text;
    // The first read fills the buffer: a block and the longest line kept.
    const size_t block = JournalPartReader::kBlockSize;
    // The first read takes a block plus the longest line kept, so the text is built around these
    // two sizes.
    const size_t firstRead = block + JournalPartReader::kMaxLineBytes;
    // The loop stops up to 20 bytes short, and resize then pads with 'x' to one byte before the
    // first read's end.
    while (text.size() < firstRead - 1 - 20)
        text += "TOTAL 4.04\r\n";
    text.resize(firstRead - 1, 'x');
    // The CR lands at index firstRead-1, the first read's last byte, and its LF opens the next
    // read, yet the pair must still make a single line end. After it, a lone CR and a lone LF each
    // end a line.
    text += "\r\nlone CR\rLF only\n"; // the CR is the first read's last byte
    // This line is three times the longest line kept. Only its first kMaxLineBytes bytes come back
    // as text, while its offsets span the whole line.
    text += std::string(JournalPartReader::kMaxLineBytes * 3, 'L') + "\r\n";
    // "\n\r\n" yields an empty line after each NO SALE, padding the text past three blocks.
    while (text.size() < 3 * block)
        text += "NO SALE\n\r\n";
    // The last line has no end, so it must come back incomplete.
    text += "cut off";
    WriteFile(dir / "a.txt", text);

    struct Line {
        std::int64_t offset, end;
        std::string text;
        bool complete;
    };
    std::vector<Line> expected;
    // This is the reference split of the whole text. A line ends at CR or LF, and CR LF counts as
    // one two-byte end. Text is cut at kMaxLineBytes, and a line is complete only if an end was
    // found.
    for (size_t at = 0; at < text.size();) {
        size_t stop = at;
        while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n')
            ++stop;
        // next is past the line end: two bytes for CR LF, one for a lone CR or LF, none at the end
        // of the text.
        size_t next = stop == text.size() ? stop : stop + (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2 : 1);
        expected.push_back({static_cast<std::int64_t>(at), static_cast<std::int64_t>(next),
                            text.substr(at, std::min(stop - at, JournalPartReader::kMaxLineBytes)), stop != text.size()});
        at = next;
    }
    JournalPartReader reader;
    std::vector<Line> got;
    // Read takes the starting byte offset, the number of the line starting there (1 here) and a
    // callback that returns true to go on. Each line's text comes as a pointer and a length.
    const PartReadResult result = reader.Read(dir / "a.txt", 0, 1, [&](const JournalLine &line) {
        EXPECT_EQ(line.number, static_cast<std::int64_t>(got.size() + 1));
        got.push_back({line.offset, line.endOffset, std::string(line.text, line.length), line.complete});
        return true;
    });
    EXPECT_EQ(result.error, 0);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].offset, expected[i].offset) << i;
        EXPECT_EQ(got[i].end, expected[i].end) << i;
        EXPECT_EQ(got[i].text, expected[i].text) << i;
        EXPECT_EQ(got[i].complete, expected[i].complete) << i;
    }
    // "cut off" is 7 bytes, so the last complete line ends at size-7. completeOffset and
    // completeLines both leave out the unfinished line.
    EXPECT_EQ(result.completeOffset, static_cast<std::int64_t>(text.size() - 7));
    EXPECT_EQ(result.completeLines, static_cast<std::int64_t>(expected.size() - 1));

    // Read on from a place in the middle: the same lines from there.
    const size_t from = expected.size() / 2;
    // To resume, Read needs the offset of a line start and that line's number, and the numbering
    // carries on from there to the same last line.
    std::vector<Line> rest;
    reader.Read(dir / "a.txt", expected[from].offset, static_cast<std::int64_t>(from + 1), [&](const JournalLine &line) {
        EXPECT_EQ(line.number, static_cast<std::int64_t>(from + rest.size() + 1));
        rest.push_back({line.offset, line.endOffset, std::string(line.text, line.length), line.complete});
        return true;
    });
    ASSERT_EQ(rest.size(), expected.size() - from);
    EXPECT_EQ(rest.back().text, "cut off");

    // Links are not followed.
    ::symlink((dir / "a.txt").c_str(), (dir / "link.txt").c_str());
    // A symlink to a readable file gives a nonzero error, not lines.
    EXPECT_NE(reader.Read(dir / "link.txt", 0, 1, [](const JournalLine &) { return true; }).error, 0);
}

struct JournalCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // name, text
    std::string rules;                                      // empty: the built-in ones
    // The receipts expected, as Summary strings in the order Find returns them.
    std::vector<std::string> receipts;
};

// The parameterised journals are read under the C locale, so their file names give their days.
class ReceiptJournals : public CLocaleTime, public ::testing::WithParamInterface<JournalCase> {};

const char *kOtherLayout = R"(; a register that prints "BON" ... "ENDE"
[Receipt]
Begin=^BON (?<number>\d+)
End=^ENDE (?<time>\d\d:\d\d)$
DateFormat=dd.MM.yy
Fields=^KASSIERER (?<clerk>\w+) +(?<date>\d\d\.\d\d\.\d\d)
Total=^SUMME +(?<total>[\d.,]+(?: ?CR)?)$
[Exceptions]
storno=^STORNO
credit=total < 0
zero = total = 0
)";

// Each case's journal goes through rules from the table and an index file on disk, and the listed
// receipts must match exactly and in order.
TEST_P(ReceiptJournals, CutsReceiptsAndReadsTheirFields)
{
    TempDir dir;
    ::mkdir((dir / "j").c_str(), 0755);
    // The journals go in a subfolder, so the index file beside it is not among them.
    for (const auto &[name, text] : GetParam().files)
        WriteFile(dir / "j/" + name, text);
    // An empty rules text in a case means the built-in rules.
    const ReceiptRules rules = Rules(GetParam().rules.empty() ? BuiltInReceiptRulesText() : GetParam().rules);
    ReceiptIndex index(dir / "j", rules, dir / "index.sqlite");
    std::string problem;
    ASSERT_TRUE(index.Update(problem)) << problem;
    EXPECT_EQ(Found(index), GetParam().receipts);
}

// A voided sale with total 0.00, a VOID ITEM line and a voided marker, read as both void-item and
// void-receipt. It is written after 001204 and listed there, so receipts come in journal order,
// not by number.
const std::string kVoided = Sale("001203", "01", "12/05/2025", "0.00", {"VOID ITEM BREAD            -2.49", "*** RECEIPT VOIDED ***"});

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiptJournals,
    ::testing::Values(
        JournalCase{"BuiltInLayout",
                    {{"12_05_25_1.txt",
                      "header before any receipt\r\n" + Sale("001201", "02", "12/05/2025", "4.04")
                          + Sale("001202", "03", "12/05/2025", "104.04-", {"REFUND"})
                          + Sale("001204", "03", "12/05/2025", "100.00") + kVoided
                          + Lines({"      VIVUDIV MARKET", "*** NO SALE ***", "CLERK 07  12/05/2025 18:00"})}},
                    "",
                    {"12_05_25_1.txt:2-7|001201|02|2025-12-05|10:02|4.04|",
                     "12_05_25_1.txt:8-14|001202|03|2025-12-05|10:02|-104.04|refund",
                     "12_05_25_1.txt:15-20|001204|03|2025-12-05|10:02|100.00|over-100",
                     "12_05_25_1.txt:21-28|001203|01|2025-12-05|10:02|0.00|void-item;void-receipt",
                     "12_05_25_1.txt:29-31||07|2025-12-05|18:00||no-sale"}},
        JournalCase{"LineFeedsOnly",
                    {{"12_05_25_1.txt", Sale("001201", "02", "12/05/2025", "4.04", {}, "\n")
                                            + Sale("001202", "02", "12/05/2025", "5.00", {"VOID ITEM X"}, "\n")}},
                    "",
                    {"12_05_25_1.txt:1-6|001201|02|2025-12-05|10:02|4.04|",
                     "12_05_25_1.txt:7-13|001202|02|2025-12-05|10:02|5.00|void-item"}},
        JournalCase{"OtherLayoutWithEnd",
                    {{"a.txt", Lines({"BON 17", "KASSIERER ANNA 03.12.25", "BROT 2,49", "SUMME 2,49", "ENDE 09:15",
                                      "advert between receipts", "BON 18", "STORNO BROT", "SUMME 2,49 CR", "ENDE 09:16",
                                      "BON 19", "SUMME 0,00", "ENDE 09:17"},
                                     "\n")}},
                    kOtherLayout,
                    {"a.txt:1-5|17|ANNA|2025-12-03|09:15|2.49|", "a.txt:7-10|18|||09:16|-2.49|storno;credit",
                     "a.txt:11-13|19|||09:17|0.00|zero"}},
        JournalCase{"SplitByARollOver",
                    {{"12_05_25_1.txt", Sale("001201", "02", "12/05/2025", "4.04") + "      VIVUDIV MARKET\r\nDATE 12/05/2025"},
                     {"12_05_25_2.txt", "  TIME 11:00\r\nRECEIPT 001202   CLERK 02\r\nVOID ITEM MILK\r\nTOTAL   1.19\r\n"},
                     {"12_06_25_1.txt", Sale("001203", "02", "12/06/2025", "2.00")}},
                    "",
                    {"12_05_25_1.txt:1-6|001201|02|2025-12-05|10:02|4.04|",
                     "12_05_25_1.txt:7-12_05_25_2.txt:4|001202|02|2025-12-05|11:00|1.19|void-item",
                     "12_06_25_1.txt:1-6|001203|02|2025-12-06|10:02|2.00|"}},
        JournalCase{"CutOffAtTheEnd",
                    {{"12_05_25_1.txt", Sale("001201", "02", "12/05/2025", "4.04") + "      VIVUDIV MARKET\r\nDATE 12/05/2025  TIME 12:00\r\nREC"}},
                    "",
                    {"12_05_25_1.txt:1-6|001201|02|2025-12-05|10:02|4.04|",
                     "12_05_25_1.txt:7-9|||2025-12-05|12:00||"}},
        JournalCase{"FileWithNoReceipt",
                    {{"12_05_25_1.txt", "just noise\r\nno register here\r\n"}, {"12_06_25_1.txt", ""}},
                    "",
                    {}},
        JournalCase{"NoDateInTheReceiptTakesTheFilesDay",
                    {{"12_07_25_1.txt", Lines({"      VIVUDIV MARKET", "RECEIPT 9", "TOTAL   1.00"})}},
                    "",
                    {"12_07_25_1.txt:1-3|9||||1.00|"}}),
    test::CaseName<JournalCase>);

// The day a receipt is found under: its own date, else its file's.
TEST_F(CLocaleTime, DayRangeTakesTheReceiptsDateElseTheFilesDay)
{
    // Receipt 9 prints no date and sits in a file named for 12/07/25. Receipt 10 prints 11/30/2025
    // in the same file.
    TempDir dir;
    WriteFile(dir / "12_07_25_1.txt", Lines({"      VIVUDIV MARKET", "RECEIPT 9", "TOTAL   1.00"})
                                          + Sale("000010", "01", "11/30/2025", "2.00"));
    ReceiptIndex index(dir.Folder(), Rules(), ":memory:");
    std::string problem;
    ASSERT_TRUE(index.Update(problem)) << problem;
    ReceiptQuery december;
    december.from = CalendarDay{2025, 12, 7};
    december.to = CalendarDay{2025, 12, 7};
    // Only receipt 9 falls on 7 December, through its file's day, because receipt 10's own date
    // keeps it out.
    EXPECT_EQ(Found(index, december), std::vector<std::string>{"12_07_25_1.txt:1-3|9||||1.00|"});
    ReceiptQuery november;
    november.to = CalendarDay{2025, 11, 30};
    // A range up to 30 November finds receipt 10 alone.
    EXPECT_EQ(Found(index, november).size(), 1u);
}

TEST_F(CLocaleTime, QueriesByEachField)
{
    TempDir dir;
    // The refund line carries the byte 0xE9, outside ASCII. ReceiptAt below shows the text stored
    // with the two bytes 0xC3 0xA9 in its place.
    WriteFile(dir / "12_05_25_1.txt", Sale("001201", "02", "12/05/2025", "4.04")
                                          + Sale("001202", "03", "12/05/2025", "104.04-", {"REFUND Caf\xe9"})
                                          + Sale("001203", "02", "12/06/2025", "250.00", {"VOID ITEM 100% COTTON"}));
    ReceiptIndex index(dir.Folder(), Rules(), ":memory:");
    std::string problem;
    ASSERT_TRUE(index.Update(problem)) << problem;
    const auto numbers = [&](const ReceiptQuery &q) {
        std::string out;
        for (const std::string &r : Found(index, q))
            out += r.substr(r.find('|') + 1, 6) + " ";
        return out;
    };
    ReceiptQuery q;
    // "1202" finds the number printed 001202.
    q.number = "1202";
    EXPECT_EQ(numbers(q), "001202 ");
    q = {};
    // Clerk "2" finds the receipts of clerk "02", not "03".
    q.clerk = "2";
    EXPECT_EQ(numbers(q), "001201 001203 ");
    q = {};
    // Both bounds are inclusive: 4.04 and 250.00 are in, and -104.04 is out.
    q.minTotal = 4.04;
    q.maxTotal = 250;
    EXPECT_EQ(numbers(q), "001201 001203 ");
    q = {};
    // A receipt holding any listed name is found, and names compare without regard to case
    // ("REFUND" finds refund).
    q.exceptions = {"REFUND", "void-item"};
    EXPECT_EQ(numbers(q), "001202 001203 ");
    q = {};
    // 001203 is dated 12/06 but sits in a file of 12/05, so its own date decides.
    q.from = CalendarDay{2025, 12, 6};
    EXPECT_EQ(numbers(q), "001203 ");
    // Text: A-Z without regard to case, anything else exactly.
    const std::pair<const char *, const char *> texts[] = {
        {"refund", "001202 "}, {"CAF\xc3\xa9", "001202 "}, {"caf\xc3\x89", ""}, {"100%", "001203 "},
        {"0%", "001203 "},     {"_", ""},                  {"2.4", "001201 001202 001203 "},
        {"BREAD\n", ""},       {"tT", "001203 "},
    };
    // "%" and "_" are plain characters: "100%" and "0%" match the COTTON line, and "_" matches
    // nothing. "2.4" is in every BREAD price. The stored bytes 0xC3 0xA9 match, but 0xC3 0x89 does
    // not, since only A-Z fold. "tT" finds COTTON.
    for (const auto &[text, expected] : texts) {
        q = {};
        q.text = text;
        EXPECT_EQ(numbers(q), expected) << text;
    }
    q = {};
    // Conditions combine: clerk 2 has 001201 and 001203, and only one of them holds "cotton".
    q.clerk = "2";
    q.text = "cotton";
    EXPECT_EQ(numbers(q), "001203 ");

    std::optional<IndexedReceipt> at;
    ASSERT_TRUE(index.ReceiptAt("12_05_25_1.txt", 9, at, problem)) << problem;
    ASSERT_TRUE(at);
    EXPECT_EQ(at->number, "001202");
    // The text comes with "\n" line ends in place of CR LF and without the sale's trailing blank
    // line.
    EXPECT_EQ(at->text, "      VIVUDIV MARKET\nDATE 12/05/2025  TIME 10:02\nRECEIPT 001202   CLERK 03\n"
                        "BREAD                       2.49\nREFUND Caf\xc3\xa9\nTOTAL                    104.04-\n");
    // A line past every receipt, or a file the index lacks, still returns true but leaves at
    // empty.
    ASSERT_TRUE(index.ReceiptAt("12_05_25_1.txt", 100, at, problem));
    EXPECT_FALSE(at);
    ASSERT_TRUE(index.ReceiptAt("none.txt", 1, at, problem));
    EXPECT_FALSE(at);
}

// Each change of the folder, then an update: the index finds what one made
// from nothing finds, having read only what it had to.
class IncrementalUpdate : public CLocaleTime {
protected:
    // Three days of journals hold five receipts, indexed into a file so each test can change the
    // folder and update the same index.
    void SetUp() override
    {
        CLocaleTime::SetUp();
        folder_ = dir_ / "j";
        ::mkdir(folder_.c_str(), 0755);
        WriteFile(folder_ + "/12_05_25_1.txt", Sale("000001", "01", "12/05/2025", "1.00")
                                                   + Sale("000002", "01", "12/05/2025", "2.00"));
        WriteFile(folder_ + "/12_06_25_1.txt", Sale("000003", "02", "12/06/2025", "3.00"));
        WriteFile(folder_ + "/12_07_25_1.txt", Sale("000004", "03", "12/07/2025", "4.00")
                                                   + Sale("000005", "03", "12/07/2025", "5.00"));
        // rules_ is set by its member initialiser when the fixture is built, before SetUp runs.
        index_ = std::make_unique<ReceiptIndex>(folder_, rules_, dir_ / "index.sqlite");
        ASSERT_TRUE(Update());
        // The first update on a new index file counts as a rebuild.
        EXPECT_TRUE(index_->LastUpdate().rebuilt);
        EXPECT_EQ(Found(*index_).size(), 5u);
    }

    // Returns the result so callers can ASSERT on it, while the EXPECT shows the problem text.
    bool Update()
    {
        std::string problem;
        const bool ok = index_->Update(problem);
        EXPECT_TRUE(ok) << problem;
        return ok;
    }

    void Append(const std::string &name, const std::string &text)
    {
        // Rewrites the file with its old contents followed by the new text.
        WriteFile(folder_ + "/" + name, ReadFile(folder_ + "/" + name) + text);
    }

    // Each test's main check: the updated index lists what a fresh in-memory index lists from the
    // same folder.
    void ExpectAsFresh() { EXPECT_EQ(Found(*index_), Fresh(folder_, rules_)); }

    TempDir dir_;
    std::string folder_;
    ReceiptRules rules_ = Rules();
    std::unique_ptr<ReceiptIndex> index_;
};

TEST_F(IncrementalUpdate, NothingChangedReadsNothing)
{
    ASSERT_TRUE(Update());
    // Nothing in the folder changed, so the update reads no file.
    EXPECT_FALSE(index_->LastUpdate().changed);
    EXPECT_EQ(index_->LastUpdate().filesRead, 0u);
}

TEST_F(IncrementalUpdate, GrownFileIsReadFromItsLastReceipt)
{
    Append("12_07_25_1.txt", Sale("000006", "03", "12/07/2025", "6.00", {"VOID ITEM TEA"}));
    ASSERT_TRUE(Update());
    EXPECT_FALSE(index_->LastUpdate().rebuilt);
    EXPECT_EQ(index_->LastUpdate().filesRead, 1u);
    // The last receipt of the last file is open, so 000005 is dropped and read again. With 000006
    // that makes two added from one file.
    EXPECT_EQ(index_->LastUpdate().receiptsRemoved, 1u); // the open one, read again
    EXPECT_EQ(index_->LastUpdate().receiptsAdded, 2u);
    ExpectAsFresh();

    // A line written in two pieces: the receipt it ends is read again.
    Append("12_07_25_1.txt", "      VIVUDIV MARKET\r\nRECEIPT 000007\r\nTOTAL     7.");
    // The TOTAL line stops mid-amount without a line end, and the next update must read that
    // receipt again once the rest arrives.
    ASSERT_TRUE(Update());
    Append("12_07_25_1.txt", "00\r\n");
    ASSERT_TRUE(Update());
    ExpectAsFresh();
    EXPECT_EQ(Found(*index_).back(), "12_07_25_1.txt:20-22|000007||||7.00|");
}

TEST_F(IncrementalUpdate, NewFileCarriesOnTheOpenReceipt)
{
    // The new file's first line "REFUND" belongs to the open receipt 000005 of the previous file,
    // so both files are read.
    WriteFile(folder_ + "/12_07_25_2.txt", "REFUND\r\n" + Sale("000008", "03", "12/07/2025", "8.00"));
    ASSERT_TRUE(Update());
    EXPECT_EQ(index_->LastUpdate().filesRead, 2u);
    ExpectAsFresh();
    EXPECT_EQ(Found(*index_)[4], "12_07_25_1.txt:7-12_07_25_2.txt:1|000005|03|2025-12-07|10:02|5.00|refund");
}

TEST_F(IncrementalUpdate, ReplacedChangedAndRemovedFiles)
{
    // Replaced (a new file under the old name) in the middle of the journal.
    WriteFile(folder_ + "/new.tmp", Sale("000033", "09", "12/06/2025", "33.00") + Sale("000036", "09", "12/06/2025", "36.00"));
    // The new file is written under a temporary name and renamed over the middle day, so the name
    // stays but the file is another.
    ASSERT_EQ(::rename((folder_ + "/new.tmp").c_str(), (folder_ + "/12_06_25_1.txt").c_str()), 0);
    ASSERT_TRUE(Update());
    ExpectAsFresh();
    EXPECT_EQ(Found(*index_)[2], "12_06_25_1.txt:1-6|000033|09|2025-12-06|10:02|33.00|");

    // Changed in place, same size: its time tells.
    std::string text = ReadFile(folder_ + "/12_05_25_1.txt");
    // 000002 becomes 000022 at the same size, so only the modification time, set 5 seconds ahead,
    // shows the change.
    text.replace(text.find("000002"), 6, "000022");
    WriteFile(folder_ + "/12_05_25_1.txt", text);
    const std::time_t later = std::time(nullptr) + 5;
    // utimensat sets both the access and the modification time.
    const timespec times[2] = {{later, 0}, {later, 0}};
    ::utimensat(AT_FDCWD, (folder_ + "/12_05_25_1.txt").c_str(), times, 0);
    ASSERT_TRUE(Update());
    ExpectAsFresh();
    // 25 characters take in the range and the first five digits of 000022.
    EXPECT_EQ(Found(*index_)[1].substr(0, 25), "12_05_25_1.txt:7-12|00002");

    // Written over in place, longer, its head changed: read again whole.
    WriteFile(folder_ + "/12_06_25_1.txt", Sale("000034", "09", "12/06/2025", "34.00")
                                               + Sale("000035", "09", "12/06/2025", "35.00")
                                               + Sale("000037", "09", "12/06/2025", "37.00"));
    // The file is now longer and starts differently, so it must be read from its start, not from
    // its old end.
    ASSERT_TRUE(Update());
    ExpectAsFresh();
    EXPECT_EQ(Found(*index_)[2], "12_06_25_1.txt:1-6|000034|09|2025-12-06|10:02|34.00|");

    // Removed, first and last.
    ::unlink((folder_ + "/12_05_25_1.txt").c_str());
    ::unlink((folder_ + "/12_07_25_1.txt").c_str());
    // Only 12_06_25_1.txt is left, with its three receipts.
    ASSERT_TRUE(Update());
    ExpectAsFresh();
    EXPECT_EQ(Found(*index_).size(), 3u);

    // Shrunk, to nothing.
    WriteFile(folder_ + "/12_06_25_1.txt", "");
    // Emptied, the last file takes its receipts with it.
    ASSERT_TRUE(Update());
    EXPECT_TRUE(Found(*index_).empty());
}

TEST_F(IncrementalUpdate, CorruptIndexOrOtherRulesAreRebuilt)
{
    index_.reset();
    // The index file is overwritten with 8192 'X' bytes, and its -wal and -shm companions are
    // removed so nothing of the old database remains.
    WriteFile(dir_ / "index.sqlite", std::string(8192, 'X'));
    ::unlink((dir_ / "index.sqlite-wal").c_str());
    ::unlink((dir_ / "index.sqlite-shm").c_str());
    index_ = std::make_unique<ReceiptIndex>(folder_, rules_, dir_ / "index.sqlite");
    ASSERT_TRUE(Update());
    EXPECT_TRUE(index_->LastUpdate().rebuilt);
    ExpectAsFresh();

    // The appended line falls in the built-in text's last section and adds "big" for totals over
    // 4. The rules' fingerprint then differs, so the same index file is rebuilt.
    ReceiptRules other = Rules(BuiltInReceiptRulesText() + "big=total > 4\n");
    ReceiptIndex withOther(folder_, other, dir_ / "index.sqlite");
    std::string problem;
    ASSERT_TRUE(withOther.Update(problem)) << problem;
    EXPECT_TRUE(withOther.LastUpdate().rebuilt);
    // 000005, at 5.00, now carries big.
    EXPECT_EQ(Found(withOther).back(), "12_07_25_1.txt:7-12|000005|03|2025-12-07|10:02|5.00|big");
}

TEST_F(IncrementalUpdate, TwoUpdatersAtOnceTakeTurns)
{
    // Twenty new files give each updater work that overlaps the other's.
    for (int n = 0; n < 20; ++n)
        WriteFile(folder_ + "/12_08_25_" + std::to_string(n + 1) + ".txt", Sale("000100", "04", "12/08/2025", "9.99"));
    std::atomic<int> ok{0};
    std::vector<std::thread> updaters;
    for (int t = 0; t < 2; ++t)
        updaters.emplace_back([&] {
            // Each thread opens its own ReceiptIndex on the shared file, and both must succeed.
            ReceiptIndex index(folder_, rules_, dir_ / "index.sqlite");
            std::string problem;
            ok += index.Update(problem) ? 1 : 0;
        });
    for (std::thread &t : updaters)
        t.join();
    EXPECT_EQ(ok.load(), 2);
    ASSERT_TRUE(Update());
    // Once both are done, the fixture's index finds nothing left to change and holds 5 + 20
    // receipts.
    EXPECT_FALSE(index_->LastUpdate().changed);
    ExpectAsFresh();
    EXPECT_EQ(Found(*index_).size(), 25u);
}

TEST_F(IncrementalUpdate, CancelledUpdateLeavesTheIndexAsItWas)
{
    Append("12_07_25_1.txt", Sale("000006", "03", "12/07/2025", "6.00"));
    // A flag already set stops the update.
    std::atomic<bool> cancel{true};
    std::string problem;
    EXPECT_FALSE(index_->Update(problem, &cancel));
    EXPECT_EQ(problem, dir_ / "index.sqlite" + ": the update was stopped");
    // The appended receipt is absent, and the index still holds its five.
    EXPECT_EQ(Found(*index_).size(), 5u);
    ASSERT_TRUE(Update());
    ExpectAsFresh();
}

TEST_F(IncrementalUpdate, IndexerUpdatesOnAPokeOffTheCallersThread)
{
    std::atomic<int> updates{0};
    {
        // The indexer runs updates when poked, and WaitIdle returns once it has nothing left to
        // do, so the count can be read.
        ReceiptIndexer indexer(folder_, rules_, dir_ / "index.sqlite");
        indexer.SetUpdatedCall([&](const ReceiptUpdateStats &) { ++updates; });
        Append("12_07_25_1.txt", Sale("000006", "03", "12/07/2025", "6.00"));
        indexer.Poke();
        indexer.WaitIdle();
        EXPECT_GE(updates.load(), 1);
    }
    // The indexer wrote the shared file, and the fixture's index finds 6 receipts there without
    // updating itself.
    EXPECT_EQ(Found(*index_).size(), 6u);

    // A folder that cannot be read is told once, however often it is poked.
    std::vector<std::string> told;
    {
        // This folder does not exist.
        ReceiptIndexer indexer(dir_ / "gone", rules_, dir_ / "other.sqlite");
        indexer.SetProblemCall([&](const std::string &problem) { told.push_back(problem); });
        for (int i = 0; i < 3; ++i) {
            indexer.Poke();
            indexer.WaitIdle();
        }
    }
    // Three pokes give a single message.
    EXPECT_EQ(told, std::vector<std::string>{dir_ / "gone" + ": No such file or directory"});
}

// What a station is told: each receipt completed with an exception once,
// whatever reads the journal again, and nothing that was there before an
// index was new or rebuilt.
TEST_F(IncrementalUpdate, CompletedExceptionsAreTakenOnce)
{
    // through is the station's own mark of how far it has been told, and TakeUnreported moves it
    // on.
    std::optional<JournalMark> through;
    const auto take = [&](ReceiptIndex &index) {
        std::vector<IndexedReceipt> told;
        std::string problem;
        EXPECT_TRUE(index.TakeUnreported(through, told, problem)) << problem;
        std::string text;
        for (const IndexedReceipt &r : told)
            text += Summary(r) + (r.text.find("TOTAL") == std::string::npos ? " (no text)" : "") + "\n";
        return text;
    };
    const std::string last = "12_07_25_1.txt";
    // Checked by no station before: what the index holds counts as told.
    Append(last, Sale("000006", "03", "12/07/2025", "6.00", {"VOID ITEM TEA"}) + Sale("000007", "03", "12/07/2025", "7.00"));
    ASSERT_TRUE(Update());
    // through was empty, so everything already indexed counts as told, and through now points at
    // the last file.
    EXPECT_EQ(take(*index_), "");
    ASSERT_TRUE(through);
    EXPECT_EQ(through->file, last);

    // Completed since: told once. The receipt the journal ends in is not complete yet.
    Append(last, Sale("000008", "04", "12/07/2025", "0.00", {"** NO SALE **"})
                     + Sale("000009", "04", "12/07/2025", "9.00", {"REFUND SOAP"}));
    ASSERT_TRUE(Update());
    EXPECT_EQ(take(*index_), "12_07_25_1.txt:26-32|000008|04|2025-12-07|10:02|0.00|no-sale\n");
    // Taking again tells nothing twice.
    EXPECT_EQ(take(*index_), "");

    // The file read again whole (changed in place): nothing told again.
    const std::string path = folder_ + "/" + last;
    // Moving the file's time forward makes the update read it again whole.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    ASSERT_TRUE(Update());
    ASSERT_TRUE(index_->LastUpdate().changed);
    EXPECT_EQ(take(*index_), "");

    // A roll-over completes the receipt the last file ended in.
    WriteFile(folder_ + "/12_08_25_1.txt", Sale("000010", "04", "12/08/2025", "1.00"));
    ASSERT_TRUE(Update());
    EXPECT_EQ(take(*index_), "12_07_25_1.txt:33-39|000009|04|2025-12-07|10:02|9.00|refund\n");

    // Another station on the same index (a restart): nothing is told twice.
    std::optional<JournalMark> restarted;
    {
        // A second index object on the same file starts from its own empty mark and is told
        // nothing.
        ReceiptIndex again(folder_, rules_, dir_ / "index.sqlite");
        std::string problem;
        ASSERT_TRUE(again.Update(problem)) << problem;
        std::vector<IndexedReceipt> told;
        ASSERT_TRUE(again.TakeUnreported(restarted, told, problem)) << problem;
        EXPECT_TRUE(told.empty());
    }

    // The index lost and rebuilt while the station runs: it knows how far
    // it checked, and tells only what is new.
    index_.reset();
    // The index files are removed while through is kept. After the rebuild only 000011 is told,
    // because 000012 is still open.
    for (const char *suffix : {"", "-wal", "-shm"})
        ::unlink((dir_ / "index.sqlite" + suffix).c_str());
    Append("12_08_25_1.txt", Sale("000011", "05", "12/08/2025", "2.00", {"*** CANCELLED ***"})
                                 + Sale("000012", "05", "12/08/2025", "3.00"));
    index_ = std::make_unique<ReceiptIndex>(folder_, rules_, dir_ / "index.sqlite");
    ASSERT_TRUE(Update());
    ASSERT_TRUE(index_->LastUpdate().rebuilt);
    EXPECT_EQ(take(*index_), "12_08_25_1.txt:7-13|000011|05|2025-12-08|10:02|2.00|cancel\n");

    // A station that starts on a rebuilt index tells none of what was there.
    index_.reset();
    for (const char *suffix : {"", "-wal", "-shm"})
        ::unlink((dir_ / "index.sqlite" + suffix).c_str());
    Append("12_08_25_1.txt", Sale("000013", "05", "12/08/2025", "4.00", {"** NO SALE **"}));
    index_ = std::make_unique<ReceiptIndex>(folder_, rules_, dir_ / "index.sqlite");
    ASSERT_TRUE(Update());
    // With the mark reset as well, a rebuilt index tells nothing of what it holds.
    through.reset();
    EXPECT_EQ(take(*index_), "");
}

// The simulated registers print every kind of receipt the built-in rules
// know, and the rules read each one's fields, whatever the register.
TEST_F(CLocaleTime, SimulatedDayHoldsEveryExceptionTheBuiltInRulesKnow)
{
    const ReceiptRules rules = Rules();
    SampleDay day;
    // There are 400 sales per register model, and each journal also holds one end-of-day report.
    day.receipts = 400;
    for (int model = 0; model < kRegisterModelCount; ++model) {
        TempDir dir;
        // The file name gives the day 12/05/25, the date every receipt is expected to print.
        WriteFile(dir / "12_05_25_1.txt", test::Filtered(model, SampleJournal(model, day)));
        ReceiptIndex index(dir.Folder(), rules, ":memory:");
        std::string problem;
        ASSERT_TRUE(index.Update(problem)) << problem;
        std::map<std::string, int> held;
        int receipts = 0;
        ASSERT_TRUE(index.Find({}, [&](const IndexedReceipt &r) {
            ++receipts;
            for (const std::string &e : r.exceptions)
                ++held[e];
            EXPECT_EQ(r.date, "2025-12-05") << model << " " << Summary(r);
            EXPECT_FALSE(r.time.empty()) << model << " " << Summary(r);
            // Every receipt but the report must have a six-digit number and a two-digit clerk.
            const bool report = std::count(r.exceptions.begin(), r.exceptions.end(), "end-of-day") > 0;
            const bool noSale = !r.exceptions.empty() && r.exceptions.front() == "no-sale";
            if (!report) {
                EXPECT_EQ(r.number.size(), 6u) << model << " " << Summary(r);
                EXPECT_EQ(r.clerk.size(), 2u) << model << " " << Summary(r);
            }
            // The end-of-day report's total is its net sales.
            EXPECT_EQ(r.total.empty(), noSale) << model << " " << Summary(r);
            return true;
        }, problem)) << problem;
        // 400 sales plus the report.
        EXPECT_EQ(receipts, day.receipts + 1) << model;
        for (const ExceptionRule &rule : rules.exceptions)
            EXPECT_GT(held[rule.name], 0) << model << " " << rule.name;
        // Each exception the rules know occurs at least once, and the report exactly once.
        EXPECT_EQ(held["end-of-day"], 1) << model;
        // Plausible rates: exceptions are the few, not the many.
        EXPECT_LT(held["void-item"] + held["void-receipt"] + held["refund"] + held["no-sale"] + held["cancel"],
                  day.receipts / 4)
            << model;
    }
    // The short sample that the simulator plays by default has them too.
    TempDir dir;
    // Model 5, the one the name ER-6500 selects in SimulateOut below, runs with its default sample
    // day.
    WriteFile(dir / "12_05_25_1.txt", test::Filtered(5, SampleJournal(5)));
    ReceiptIndex index(dir.Folder(), rules, ":memory:");
    std::string problem;
    ASSERT_TRUE(index.Update(problem)) << problem;
    for (const char *name : {"void-item", "refund", "no-sale", "end-of-day"}) {
        ReceiptQuery query;
        query.exceptions = {name};
        EXPECT_FALSE(Found(index, query).empty()) << name;
    }
}

// simulate --out writes the sample day instead of playing it.
TEST(SimulateOut, WritesTheSampleDayOrRefuses)
{
    TempDir dir;
    // Runs the CLI through the shell with stderr going to a file. It returns the exit status, or
    // -1 when the program did not exit normally.
    const auto run = [&](const std::string &arguments) {
        const std::string command = std::string("'") + TILLSCRIBE_CLI + "' simulate " + arguments + " 2>'" + (dir / "err") + "'";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(run("--model ER-6500 --day 2025-12-24 --receipts 40 --out '" + (dir / "raw") + "'"), 0) << ReadFile(dir / "err");
    SampleDay day;
    day.month = 12;
    day.day = 24;
    day.receipts = 40;
    // The file written must equal the journal built in-process for model 5 with the same day and
    // count.
    EXPECT_EQ(ReadFile(dir / "raw"), SampleJournal(5, day));
    // Each refusal exits with 2. 2025 is no leap year, and 0 lies below the allowed count of
    // receipts.
    const std::pair<const char *, const char *> refused[] = {
        {"--model ER-6500 --out - --as COM3", "--out writes the journal; it takes no --as"},
        {"--model ER-6500 --out - --day 2025-02-29", "--day '2025-02-29' is not a date of the form YYYY-MM-DD"},
        {"--model ER-6500 --out - --receipts 0", "--receipts '0' is not a whole number from 1 to 1000000"},
    };
    for (const auto &[arguments, message] : refused) {
        EXPECT_EQ(run(arguments), 2) << arguments;
        EXPECT_NE(ReadFile(dir / "err").find(message), std::string::npos) << ReadFile(dir / "err");
    }
}

// tillscribe-cli receipts, run as a program.
struct CliRun {
    int status;
    std::string out, err;
};

CliRun RunReceipts(const TempDir &dir, const std::string &arguments)
{
    // LC_ALL=C and cache and config folders inside the temp dir keep the user's settings and index
    // out of the run. Output goes to files that are read back.
    const std::string command = "env LC_ALL=C XDG_CACHE_HOME='" + (dir / "cache") + "' XDG_CONFIG_HOME='"
        + (dir / "config") + "' '" + TILLSCRIBE_CLI + "' receipts " + arguments + " >'" + (dir / "stdout") + "' 2>'"
        + (dir / "stderr") + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / "stdout"), ReadFile(dir / "stderr")};
}

class CliReceipts : public ::testing::Test {
protected:
    void SetUp() override
    {
        journals_ = dir_ / "journals";
        ::mkdir(journals_.c_str(), 0755);
        // The refund line holds a comma and double quotes, and the plain --show output below must
        // keep them.
        WriteFile(journals_ + "/12_05_25_1.txt", Sale("001201", "02", "12/05/2025", "4.04")
                                                     + Sale("001202", "03", "12/05/2025", "104.04-", {"REFUND, \"LATE\""}));
        WriteFile(dir_ / "bad.ini", "[Receipt]\nBegin=^VIVUDIV\nNumber=(?<number>\\d+\n");
    }
    TempDir dir_;
    std::string journals_;
};

TEST_F(CliReceipts, FindsReceiptsAsTextCsvAndJson)
{
    const std::string d = "--dir '" + journals_ + "' ";
    CliRun run = RunReceipts(dir_, d + "--format csv");
    EXPECT_EQ(run.status, 0) << run.err;
    // CSV gives full paths and the first and last lines, and the refund's total as -104.04.
    EXPECT_EQ(run.out, "file,first_line,last_line,number,clerk,date,time,total,exceptions\n" + journals_
                           + "/12_05_25_1.txt,1,6,001201,02,2025-12-05,10:02,4.04,\n" + journals_
                           + "/12_05_25_1.txt,7,13,001202,03,2025-12-05,10:02,-104.04,refund\n");
    // The index was made in the cache folder; the second run uses it.
    run = RunReceipts(dir_, d + "--number 1201");
    EXPECT_EQ(run.status, 0) << run.err;
    // This run reads the index the first run made under XDG_CACHE_HOME.
    EXPECT_EQ(run.out, journals_ + "/12_05_25_1.txt:1-6  No. 001201  clerk 02  2025-12-05  10:02  total 4.04\n");
    // Names compare without regard to case, and Void-Item matches no receipt, so only the refund
    // is listed.
    run = RunReceipts(dir_, d + "--exception refund --exception Void-Item --format json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[\n  {\"file\": \"" + journals_ + "/12_05_25_1.txt\", \"first_line\": 7, \"last_file\": \""
                           + journals_
                           + "/12_05_25_1.txt\", \"last_line\": 13, \"number\": \"001202\", \"clerk\": \"03\", "
                             "\"date\": \"2025-12-05\", \"time\": \"10:02\", \"total\": \"-104.04\", "
                             "\"exceptions\": [\"refund\"]}\n]\n");
    run = RunReceipts(dir_, "--show '" + journals_ + "/12_05_25_1.txt:9' --format csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "file,first_line,last_line,number,clerk,date,time,total,exceptions\n" + journals_
                           + "/12_05_25_1.txt,7,13,001202,03,2025-12-05,10:02,-104.04,refund\n");
    run = RunReceipts(dir_, "--show '" + journals_ + "/12_05_25_1.txt:9'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nREFUND, \"LATE\"\n"), std::string::npos) << run.out;
    run = RunReceipts(dir_, d + "--text late --max-total 0");
    EXPECT_EQ(run.status, 0) << run.err;
    // The exit status is 0 when something is found and 1 when nothing is, with empty output.
    run = RunReceipts(dir_, d + "--text late --min-total 0");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // A time range: both receipts printed at 10:02.
    run = RunReceipts(dir_, d + "--from-time 10:01 --to-time 10:02 --format csv");
    EXPECT_EQ(run.status, 0) << run.err;
    // Both receipts print 10:02, inside 10:01-10:02, giving a header and two rows.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
    run = RunReceipts(dir_, d + "--to-time 10:01:59");
    EXPECT_EQ(run.status, 1) << run.err;
    run = RunReceipts(dir_, d + "--clerk 9 --format json");
    EXPECT_EQ(run.status, 1) << run.err;
    // When nothing is found, JSON prints an empty array and CSV its header.
    EXPECT_EQ(run.out, "[]\n");
    run = RunReceipts(dir_, d + "--clerk 9 --format csv");
    EXPECT_EQ(run.out, "file,first_line,last_line,number,clerk,date,time,total,exceptions\n");
    run = RunReceipts(dir_, d + "--text '\xe4\xb8\xad'"); // no capture file can hold it
    EXPECT_EQ(run.status, 1) << run.err;

    // A rules file of the user's own, in the configuration folder.
    ::mkdir((dir_ / "config").c_str(), 0755);
    ::mkdir((dir_ / "config/tillscribe").c_str(), 0755);
    WriteFile(dir_ / "config/tillscribe/receipts.ini", "[Receipt]\nBegin=^RECEIPT (?<number>\\d+)\n");
    run = RunReceipts(dir_, d + "--format csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("/12_05_25_1.txt,3,8,001201,,,,,\n"), std::string::npos) << run.out;
}

TEST_F(CliReceipts, RefusesABadCommandLineOrRulesFile)
{
    const std::string d = "--dir '" + journals_ + "' ";
    struct Case {
        std::string arguments, message;
    };
    // Every case must exit with 2, print nothing on stdout and give its message after
    // "tillscribe-cli receipts: " on stderr.
    const Case cases[] = {
        {d + "--from 2025-02-30", "--from '2025-02-30' is not a date of the form YYYY-MM-DD"},
        {d + "--from 2025-12-10 --to 2025-12-09", "--from 2025-12-10 is after --to 2025-12-09"},
        {d + "--min-total 1,5", "--min-total '1,5' is not an amount such as 50 or 12.50"},
        {d + "--min-total 10 --max-total 5", "--min-total 10 is more than --max-total 5"},
        {d + "--from-time 25:00", "--from-time '25:00' is not a time such as 09:05 or 09:05:30"},
        {d + "--to-time 9", "--to-time '9' is not a time such as 09:05 or 09:05:30"},
        {d + "--from-time 10:00 --to-time 9:59", "--from-time 10:00 is after --to-time 9:59"},
        {d + "--format xml", "--format 'xml' is not text, csv or json"},
        {d + "--exception voids", "--exception 'voids' is none of the rules' exceptions (void-item, "},
        {d + "--number 1 --number 2", "--number is given more than once"},
        {d + "--rules '" + (dir_ / "bad.ini") + "'", (dir_ / "bad.ini") + ":3: Number: the regular expression does not compile"},
        {d + "--rules '" + (dir_ / "none.ini") + "'", (dir_ / "none.ini") + ": No such file or directory"},
        {d + "--show x.txt", "--show 'x.txt' is not FILE:LINE"},
        {d + "--show x.txt:0", "--show 'x.txt:0' is not FILE:LINE"},
        {d + "--show x.txt:3 --clerk 2", "--show takes no --clerk"},
        {"--dir '" + (dir_ / "none") + "'", (dir_ / "none") + ": No such file or directory"},
        {"--dir '" + journals_ + "/12_05_25_1.txt'", journals_ + "/12_05_25_1.txt: not a folder"},
        {d + "extra", "unexpected argument 'extra'"},
    };
    for (const Case &c : cases) {
        const CliRun run = RunReceipts(dir_, c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_NE(run.err.find("tillscribe-cli receipts: " + c.message), std::string::npos)
            << c.arguments << "\n" << run.err;
    }
    // Nothing was indexed with bad rules.
    struct stat st;
    // stat fails because none of these runs made the cache's tillscribe folder.
    EXPECT_NE(::stat((dir_ / "cache/tillscribe").c_str(), &st), 0);
}

TEST_F(CliReceipts, TwoProcessesUpdatingOneIndexAtOnce)
{
    // 40 files of 50 sales each give the two runs enough work to overlap.
    for (int n = 0; n < 40; ++n) {
        std::string text;
        for (int r = 0; r < 50; ++r)
            text += Sale("000001", "01", "12/05/2025", "1.00");
        WriteFile(journals_ + "/12_06_25_" + std::to_string(n + 1) + ".txt", text);
    }
    const std::string one = "'" + std::string(TILLSCRIBE_CLI) + "' receipts --dir '" + journals_ + "' --index '"
        + (dir_ / "shared.sqlite") + "' --format csv";
    // Two CLI runs go into the background on one --index file, each keeping its output, errors and
    // exit status, and the shell waits for both.
    const std::string command = "cd '" + dir_.Folder() + "' && export LC_ALL=C; (" + one + " >out1 2>err1; echo $? >st1) & (" + one
        + " >out2 2>err2; echo $? >st2) & wait";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dir_ / "st1"), "0\n") << ReadFile(dir_ / "err1");
    EXPECT_EQ(ReadFile(dir_ / "st2"), "0\n") << ReadFile(dir_ / "err2");
    const std::string out = ReadFile(dir_ / "out1");
    // One header, two receipts from 12_05_25_1.txt and 40*50 more make 2003 lines, the same from
    // both runs and from a third.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 2 + 40 * 50);
    EXPECT_EQ(ReadFile(dir_ / "out2"), out);
    const CliRun again = RunReceipts(dir_, "--dir '" + journals_ + "' --index '" + (dir_ / "shared.sqlite") + "' --format csv");
    EXPECT_EQ(again.out, out);
}

TEST_F(CliReceipts, CacheThatCannotBeWrittenFallsBackToMemory)
{
    // A regular file stands where the cache folder should be, so no index can be made there.
    WriteFile(dir_ / "cache", "a file where the cache folder should be");
    const CliRun run = RunReceipts(dir_, "--dir '" + journals_ + "' --number 1202");
    EXPECT_EQ(run.status, 0) << run.err;
    // The run says it reads without an index and still finds 001202.
    EXPECT_NE(run.err.find("reading the receipts without keeping an index"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("No. 001202"), std::string::npos);
}

} // namespace
} // namespace tillscribe
