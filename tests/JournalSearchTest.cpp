// The search over every capture file of a folder: matching and line
// numbers, file selection, the file being captured into, and
// tillscribe-cli search run as a program.
#include "CaptureFiles.h"
#include "CaptureWriter.h"
#include "FileShare.h"
#include "JournalSearch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace tillscribe;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct Hit {
    std::int64_t line;
    std::string text;
    std::size_t column;
    bool operator==(const Hit &o) const { return line == o.line && text == o.text && column == o.column; }
};

void PrintTo(const Hit &hit, std::ostream *os)
{
    *os << hit.line << ":" << hit.column << ":\"" << hit.text << "\"";
}

// The hits, a line that comes in pieces put together again; every piece
// fits the reader's block.
std::vector<Hit> SearchFile(const std::string &path, const std::string &what,
                            std::size_t blockSize = JournalReader::kDefaultBlockSize, WideScan scan = WidestScan())
{
    std::vector<Hit> hits;
    JournalReader reader(blockSize);
    bool inLine = false;
    const FileSearchResult result = reader.Search(path, Needle(what, scan), [&](const LineHit &hit) {
        EXPECT_LE(hit.length, reader.BufferSize());
        if (hit.offset == 0) {
            EXPECT_FALSE(inLine) << "a line began before the last one ended";
            hits.push_back({hit.line, std::string(), hit.column});
        } else {
            EXPECT_TRUE(inLine);
            EXPECT_EQ(hit.offset, hits.back().text.size()) << "pieces in order, none left out";
            EXPECT_EQ(hit.line, hits.back().line);
        }
        hits.back().text.append(hit.text, hit.length);
        inLine = !hit.last;
        return true;
    });
    EXPECT_FALSE(inLine) << "the last line never ended";
    EXPECT_EQ(result.status, SearchStatus::Done) << path;
    EXPECT_LE(reader.BufferSize(), std::max(blockSize, std::size_t{2}) + std::max(what.size(), std::size_t{2}))
        << "the reader's memory is its block and the text";
    return hits;
}

// Runs body once with each wide scan the processor has (AVX2, SSE2, a byte
// at a time).
template <typename Body>
void ForEachScan(Body body)
{
    for (WideScan scan : AvailableScans())
        body(scan, ::testing::Message() << "scan " << static_cast<int>(scan) << ", ");
}

// The rule written out plainly: split at CR LF, CR or LF, fold a-z, look.
std::vector<Hit> ReferenceSearch(const std::string &bytes, const std::string &what)
{
    const auto upper = [](std::string s) {
        for (char &c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        return s;
    };
    std::vector<Hit> hits;
    if (what.empty() || what.find_first_of("\r\n") != std::string::npos)
        return hits;
    std::size_t start = 0;
    for (std::int64_t line = 1; start < bytes.size(); ++line) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string text = bytes.substr(start, end - start);
        const std::size_t at = upper(text).find(upper(what));
        if (at != std::string::npos)
            hits.push_back({line, text, at});
        start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return hits;
}

struct MatchCase {
    std::string name;
    std::string bytes;
    std::string what;
    std::vector<Hit> hits;
};

class Matching : public ::testing::TestWithParam<MatchCase> {};

// Every block size gives the same hits: lines and CR LF pairs that straddle
// the reader's blocks are put together again.
TEST_P(Matching, HitsAndLineNumbers)
{
    const MatchCase &c = GetParam();
    TempDir dir;
    WriteFile(dir / "1_1_2025_1.txt", c.bytes);
    EXPECT_EQ(ReferenceSearch(c.bytes, c.what), c.hits) << "the plain rule disagrees with the table";
    ForEachScan([&](WideScan scan, const ::testing::Message &named) {
        for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{16},
                                  std::size_t{17}, JournalReader::kDefaultBlockSize})
            EXPECT_EQ(SearchFile(dir / "1_1_2025_1.txt", c.what, block, scan), c.hits) << named << "block size " << block;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, Matching,
    ::testing::Values(
        MatchCase{"LettersInAnyCase", "TOTAL 1.00\r\nTotal 2.00\r\ntotal\r\nTOTA L\r\n", "tOtAl",
                  {{1, "TOTAL 1.00", 0}, {2, "Total 2.00", 0}, {3, "total", 0}}},
        MatchCase{"OtherBytesExactly", "No. 001209\r\nNO. 001208\r\nno.001209\r\n", "no. 001209",
                  {{1, "No. 001209", 0}}},
        // 0x20 apart like a letter's two cases, yet not letters.
        MatchCase{"NeighboursOfLettersStayApart", "@ ` [ { ^ ~ \xc9 \xe9\r\n[x]\r\n{x}\r\n", "[X]",
                  {{2, "[x]", 0}}},
        MatchCase{"AccentedCapitalOnlyItself", "\xc9" "CLAIR\r\n\xe9" "clair\r\n", "\xc9" "clair",
                  {{1, "\xc9" "CLAIR", 0}}},
        MatchCase{"AccentedSmallOnlyItself", "\xc9" "CLAIR\r\n\xe9" "clair\r\n", "\xe9" "CLAIR",
                  {{2, "\xe9" "clair", 0}}},
        MatchCase{"BytesOfTheUpperHalf", "\x80 5.00\r\n\xff\x9f\r\n", "\x9f", {{2, "\xff\x9f", 1}}},
        MatchCase{"CrLfCrAndLfEachEndALine", "a\r\nb\rc\nd VOID\r\r\ne void\n\rf void", "void",
                  {{4, "d VOID", 2}, {6, "e void", 2}, {8, "f void", 2}}},
        MatchCase{"FirstHitOfALineAndItsColumn", "x\r\n  sub TOTAL total\r\n", "total",
                  {{2, "  sub TOTAL total", 6}}},
        MatchCase{"LastLineWithoutLineEnd", "one\r\ntwo", "TWO", {{2, "two", 0}}},
        MatchCase{"TextLongerThanTheFile", "VOI", "void", {}},
        MatchCase{"EmptyTextMatchesNothing", "void\r\n", "", {}},
        MatchCase{"TextWithALineEndMatchesNothing", "a\r\nb\r\n", "a\r\nb", {}},
        MatchCase{"NulAndControlBytesAreText", std::string("x\0VOID\x1b\r\n", 9), std::string("\0vo", 3),
                  {{1, std::string("x\0VOID\x1b", 7), 1}}},
        MatchCase{"LongLinesPastTheWideSteps",
                  std::string(40, 'a') + "Z" + std::string(30, 'b') + "\r\n" + std::string(100, 'z') + "aZb\n",
                  "AZB", {{1, std::string(40, 'a') + "Z" + std::string(30, 'b'), 39}, {2, std::string(100, 'z') + "aZb", 100}}}),
    test::CaseName<MatchCase>);

// Many small files of a few bytes that make lines, letters and near misses,
// against the plain rule, with blocks of several sizes.
TEST(Matching, AgreesWithThePlainRuleOnRandomJournals)
{
    TempDir dir;
    std::mt19937 random(18);
    const std::string alphabet = std::string("aAbBvV\r\n \xc9\xe9\x80", 12);
    const std::vector<std::string> texts = {"a", "ab", "AbA", "b\xc9", "vvv", "Ab\xe9" "a", "aaaaaaaaaaaaaaaaaa"};
    for (int round = 0; round < 300; ++round) {
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, 600)(random), ' ');
        for (char &c : bytes)
            c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        WriteFile(dir / "1_1_2025_1.txt", bytes);
        const std::string &what = texts[static_cast<std::size_t>(round) % texts.size()];
        const std::vector<Hit> expected = ReferenceSearch(bytes, what);
        ForEachScan([&](WideScan scan, const ::testing::Message &named) {
            for (std::size_t block : {std::size_t{5}, std::size_t{64}, JournalReader::kDefaultBlockSize})
                EXPECT_EQ(SearchFile(dir / "1_1_2025_1.txt", what, block, scan), expected)
                    << named << "round " << round << ", block size " << block;
        });
        if (HasFailure())
            return;
    }
}

// Lines longer than the block: found as they stream past, a hit across two
// reads included, and handed on in pieces of at most a block.
TEST(Matching, LinesLongerThanTheBlock)
{
    TempDir dir;
    const std::size_t block = 4096;
    std::string longWithHit(3 * block + 100, 'x');
    longWithHit.replace(block - 2, 4, "VoId"); // across the first two reads
    std::string longWithout(5 * block, 'y');
    longWithout[block] = '\r'; // a lone CR inside ends a line too
    const std::string bytes = "void 1\r\n" + longWithHit + "\r\n" + longWithout + "\r\nvoid 2\r\n"
                              + std::string(2 * block, 'z') + "\r" + "\nlast void" + std::string(block, 'w');
    WriteFile(dir / "1_1_2025_1.txt", bytes);
    const std::vector<Hit> expected = ReferenceSearch(bytes, "void");
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected[1].text.size(), longWithHit.size());
    ForEachScan([&](WideScan scan, const ::testing::Message &named) {
        for (std::size_t b : {block, block + 1, block / 2 + 3})
            EXPECT_EQ(SearchFile(dir / "1_1_2025_1.txt", "void", b, scan), expected) << named << "block size " << b;
    });
    // The hit at the very end of a long line, and a text as long as the block.
    const std::string needle(block, 'q');
    const std::string tail = std::string(3 * block, 'p') + needle + "\n" + needle.substr(1) + "\n";
    WriteFile(dir / "1_1_2025_2.txt", tail);
    EXPECT_EQ(SearchFile(dir / "1_1_2025_2.txt", needle, block), ReferenceSearch(tail, needle));
}

// The wide scans count line ends in one byte per lane and add the lanes up
// before one can overflow: a long run of empty lines (a line end in every
// byte of every step) before a hit keeps the hit's line number.
TEST(Matching, LongRunsOfEmptyLinesBeforeAHit)
{
    TempDir dir;
    for (const char *end : {"\n", "\r"}) {
        std::string bytes;
        for (int i = 0; i < 20000; ++i)
            bytes += end;
        bytes += "x void\n";
        WriteFile(dir / "1_1_2025_1.txt", bytes);
        ForEachScan([&](WideScan scan, const ::testing::Message &named) {
            EXPECT_EQ(SearchFile(dir / "1_1_2025_1.txt", "void", JournalReader::kDefaultBlockSize, scan),
                      (std::vector<Hit>{{20001, "x void", 2}}))
                << named << (end[0] == '\n' ? "LF" : "CR");
        });
    }
}

// A name that is no longer the regular file that was listed: neither a
// FIFO (which would block the open) nor a link is read.
TEST(Matching, OnlyTheRegularFileItself)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
    WriteFile(dir / "real.txt", "void\n");
    ASSERT_EQ(::symlink((dir / "real.txt").c_str(), (dir / "link.txt").c_str()), 0);
    JournalReader reader;
    const auto search = [&reader](const std::string &path) {
        return reader.Search(path, Needle("void"), [](const LineHit &) { return true; });
    };
    const FileSearchResult fifo = search(dir / "fifo.txt");
    EXPECT_EQ(fifo.status, SearchStatus::Failed);
    EXPECT_TRUE(fifo.notRegularFile);
    const FileSearchResult link = search(dir / "link.txt");
    EXPECT_EQ(link.status, SearchStatus::Failed);
    EXPECT_EQ(link.error, ELOOP);
}

// Several files on several threads: what is handed on is what searching the
// files one after the other would give, in the same order, however small
// the hand-over and the hold (a thread waits for its file's turn).
TEST(SearchInOrder, SameAsOneFileAfterTheOther)
{
    TempDir dir;
    std::mt19937 random(27);
    std::vector<std::string> paths;
    std::string expected;
    for (int f = 0; f < 40; ++f) {
        std::string bytes;
        const int lines = std::uniform_int_distribution<int>(0, f % 5 == 0 ? 3000 : 60)(random);
        for (int l = 0; l < lines; ++l)
            bytes += (random() % 3 == 0 ? "VOID " : "ok ") + std::to_string(l) + (l % 7 ? "\r\n" : "\n");
        paths.push_back(dir / ("f" + std::to_string(f) + ".txt"));
        WriteFile(paths.back(), bytes);
        for (const Hit &hit : ReferenceSearch(bytes, "void"))
            expected += std::to_string(f) + ":" + std::to_string(hit.line) + ":" + hit.text + "\n";
        expected += "end " + std::to_string(f) + "\n";
    }
    paths.push_back(dir / "missing.txt");
    expected += "failed " + std::to_string(paths.size() - 1) + "\n";

    for (unsigned threads : {1u, 2u, 4u})
        for (std::size_t hold : {std::size_t{1}, std::size_t{300}, std::size_t{1} << 22}) {
            std::string got;
            std::vector<std::size_t> started;
            OrderedSearchCalls calls;
            calls.starting = [&](std::size_t file) { started.push_back(file); };
            calls.hit = [](std::size_t file, const LineHit &hit, std::string &out) {
                if (hit.offset == 0)
                    out += std::to_string(file) + ":" + std::to_string(hit.line) + ":";
                out.append(hit.text, hit.length);
                if (hit.last)
                    out += "\n";
                return true;
            };
            calls.deliver = [&](std::size_t file, std::string &out, const FileSearchResult *result) {
                got += out;
                if (result)
                    got += (result->status == SearchStatus::Done ? "end " : "failed ") + std::to_string(file) + "\n";
                return true;
            };
            OrderedSearchOptions options;
            options.threads = threads;
            options.blockSize = 64;
            options.deliverBytes = 16;
            options.holdBytes = hold;
            SearchInOrder(paths, Needle("void"), calls, options);
            EXPECT_EQ(got, expected) << threads << " threads, hold " << hold;
            std::vector<std::size_t> inOrder(paths.size());
            std::iota(inOrder.begin(), inOrder.end(), std::size_t{0});
            EXPECT_EQ(started, inOrder);
        }
}

// A hand-over that says stop ends the search: nothing more is handed on;
// a cancel from outside does the same.
TEST(SearchInOrder, Stops)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int f = 0; f < 30; ++f) {
        paths.push_back(dir / ("f" + std::to_string(f) + ".txt"));
        WriteFile(paths.back(), "void\r\nvoid\r\n");
    }
    OrderedSearchCalls calls;
    calls.hit = [](std::size_t, const LineHit &, std::string &out) {
        out += "x";
        return true;
    };
    std::vector<std::size_t> delivered;
    std::atomic<bool> cancel{false};
    calls.deliver = [&](std::size_t file, std::string &, const FileSearchResult *result) {
        if (result)
            delivered.push_back(file);
        if (file == 12)
            cancel = true;
        return file != 5;
    };
    OrderedSearchOptions options;
    options.threads = 3;
    SearchInOrder(paths, Needle("void"), calls, options);
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));

    delivered.clear();
    calls.deliver = [&](std::size_t file, std::string &, const FileSearchResult *result) {
        if (result)
            delivered.push_back(file);
        if (file == 12)
            cancel = true;
        return true;
    };
    options.cancel = &cancel;
    SearchInOrder(paths, Needle("void"), calls, options);
    std::vector<std::size_t> upTo12(13);
    std::iota(upTo12.begin(), upTo12.end(), std::size_t{0});
    EXPECT_EQ(delivered, upTo12);
}

// Every file named *.txt is searched: the station's DATE_N.txt and a file
// the user chose to capture into after File > Open.
TEST(JournalFiles, SearchedNames)
{
    for (const char *name : {"12_9_2025_1.txt", "09.12.2025_2.txt", "12_09_25_3.TXT", "backroom.txt",
                             "Notes.Txt", "12_9_2025_01.txt", "a b.tXt", ".txt"})
        EXPECT_TRUE(HasTxtExtension(name)) << name;
    for (const char *name : {"12_9_2025_1.txt.bak", "12_9_2025_1.cap", "12_9_2025_1", "txt", "notes.tx",
                             "notes_txt", "notes.text"})
        EXPECT_FALSE(HasTxtExtension(name)) << name;
}

TEST(JournalFiles, CalendarDays)
{
    CalendarDay day;
    ASSERT_TRUE(ParseCalendarDay("2024-02-29", day));
    EXPECT_EQ(day, (CalendarDay{2024, 2, 29}));
    EXPECT_EQ(FormatCalendarDay(day), "2024-02-29");
    for (const char *bad : {"2025-02-29", "2025-13-01", "2025-00-10", "2025-04-31", "2025-1-01", "25-01-01",
                            "2025/01/01", "2025-01-01x", "", "2025-01-0a"})
        EXPECT_FALSE(ParseCalendarDay(bad, day)) << bad;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

void Touch(const std::string &path, std::time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> Names(const std::string &folder, const DayRange &days)
{
    std::vector<JournalFile> files;
    EXPECT_EQ(ListJournalFiles(folder, days, files), 0);
    std::vector<std::string> names;
    for (const JournalFile &f : files) {
        EXPECT_EQ(f.path, JoinFolder(folder, f.name));
        names.push_back(f.name);
    }
    return names;
}

// Days by last modification in local time, both ends included; the oldest
// file first whatever its name says.
TEST(JournalFiles, SelectedByDayOfLastModification)
{
    TempDir dir;
    const struct {
        const char *name;
        std::time_t modified;
    } files[] = {
        {"12_1_2025_1.txt", LocalTime(2025, 12, 8, 23, 59, 59)},
        {"12_9_2025_1.txt", LocalTime(2025, 12, 9, 0, 0, 0)},
        {"12_9_2025_2.txt", LocalTime(2025, 12, 10, 23, 59, 59)},
        {"1_1_2020_1.txt", LocalTime(2025, 12, 11, 0, 0, 0)},
        {"backroom.txt", LocalTime(2025, 12, 9, 12, 0, 0)},
        {"notes.md", LocalTime(2025, 12, 9, 12, 0, 0)},
    };
    for (const auto &f : files) {
        WriteFile(dir / f.name, "x");
        Touch(dir / f.name, f.modified);
    }
    // Only regular files: no folder, FIFO or link of such a name.
    ::mkdir((dir / "12_9_2025_3.txt").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir / "backroom.txt").c_str(), (dir / "link.txt").c_str()), 0);

    CalendarDay dec9{2025, 12, 9}, dec10{2025, 12, 10};
    using Names_ = std::vector<std::string>;
    EXPECT_EQ(Names(dir.Folder(), {}), (Names_{"12_1_2025_1.txt", "12_9_2025_1.txt", "backroom.txt",
                                               "12_9_2025_2.txt", "1_1_2020_1.txt"}));
    EXPECT_EQ(Names(dir.Folder(), {dec9, dec10}), (Names_{"12_9_2025_1.txt", "backroom.txt", "12_9_2025_2.txt"}));
    EXPECT_EQ(Names(dir / "", {dec9, dec9}), (Names_{"12_9_2025_1.txt", "backroom.txt"}));
    EXPECT_EQ(Names(dir / "", {std::nullopt, dec9}), (Names_{"12_1_2025_1.txt", "12_9_2025_1.txt", "backroom.txt"}));
    EXPECT_EQ(Names(dir / "", {dec10, std::nullopt}), (Names_{"12_9_2025_2.txt", "1_1_2020_1.txt"}));
    EXPECT_EQ(Names(dir / "", {dec10, dec9}), Names_{});

    std::vector<JournalFile> none;
    EXPECT_EQ(ListJournalFiles(dir / "missing", {}, none), ENOENT);
    EXPECT_EQ(ListJournalFiles(dir / "backroom.txt", {}, none), ENOTDIR);
}

// The station holds its capture file open for writing: the viewer's File >
// Open refuses it, the search reads what has reached the disk.
TEST(ActiveCaptureFile, SearchedWhileTheStationWritesIt)
{
    TempDir dir;
    const std::string path = dir / "12_9_2025_1.txt";
    CaptureWriter capture;
    capture.SetCaptureFile(path);
    capture.SetCapture(cmOn);
    const std::string written = "TOTAL 1.00\r\nNo. 001209\r\n";
    for (char c : written)
        capture.Append(static_cast<unsigned char>(c));
    for (std::size_t i = written.size(); i < CaptureWriter::kBufferSize; ++i)
        capture.Append(static_cast<unsigned char>(i % 64 == 63 ? '\n' : '.'));
    for (char c : std::string("VOID\r\n")) // still in the station's buffer
        capture.Append(static_cast<unsigned char>(c));
    ASSERT_TRUE(IsInUse(path));

    EXPECT_EQ(SearchFile(path, "001209"), (std::vector<Hit>{{2, "No. 001209", 4}}));
    EXPECT_EQ(SearchFile(path, "void"), std::vector<Hit>{});
    capture.SetCapture(cmOff);
    EXPECT_EQ(SearchFile(path, "void").size(), 1u);
}

TEST(ActiveCaptureFile, AnOpenWithoutSharingIsReported)
{
    TempDir dir;
    WriteFile(dir / "12_9_2025_1.txt", "VOID\r\n");
    SharedOpenResult held = OpenShared(dir / "12_9_2025_1.txt", O_RDWR, kAccessReadWrite, kShareNone);
    ASSERT_TRUE(held.fd);
    JournalReader reader;
    const FileSearchResult result =
        reader.Search(dir / "12_9_2025_1.txt", Needle("void"), [](const LineHit &) { return true; });
    EXPECT_EQ(result.status, SearchStatus::Failed);
    EXPECT_TRUE(result.sharingViolation);
}

// tillscribe-cli search, run as a program.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

CliRun RunSearch(const TempDir &scratch, const std::vector<std::string> &arguments)
{
    const std::string out = scratch / "stdout", err = scratch / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        std::vector<char *> argv{const_cast<char *>(TILLSCRIBE_CLI), const_cast<char *>("search")};
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TILLSCRIBE_CLI, argv.data());
        ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

std::size_t Lines(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class CliSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        journals = dir / "journals";
        ::mkdir(journals.c_str(), 0755);
        // Named against their age: the output follows the age.
        WriteFile(journals + "/12_9_2025_1.txt", "RECEIPT\r\r\nNo. 001209\r\r\n\x80 5.00 Caf\xe9\r\r\nVOID\r\r\n");
        Touch(journals + "/12_9_2025_1.txt", LocalTime(2025, 12, 10, 9, 0, 0));
        WriteFile(journals + "/12_10_2025_1.txt", "void 1\nvoid 2\n");
        Touch(journals + "/12_10_2025_1.txt", LocalTime(2025, 12, 9, 9, 0, 0));
        WriteFile(journals + "/backroom.txt", "void\n"); // captured into after File > Open
    }
    TempDir dir;
    TempDir scratch;
    std::string journals;
};

TEST_F(CliSearch, PrintsFileLineAndTextOldestFileFirst)
{
    const CliRun run = RunSearch(scratch, {"--dir", journals, "Void"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, journals + "/12_10_2025_1.txt:1:void 1\n" + journals + "/12_10_2025_1.txt:2:void 2\n"
                           + journals + "/12_9_2025_1.txt:7:VOID\n" + journals + "/backroom.txt:1:void\n");
    EXPECT_EQ(run.err, "");

    // DIR as given, one "/" before the name; Windows-1252 shown in UTF-8.
    const CliRun cafe = RunSearch(scratch, {"--dir", journals + "/", "--from", "2025-12-10", "CAFé"});
    EXPECT_EQ(cafe.status, 0) << cafe.err;
    EXPECT_EQ(cafe.out, journals + "/12_9_2025_1.txt:5:\u20ac 5.00 Caf\u00e9\n");
}

TEST_F(CliSearch, ExitStatuses)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"--dir", journals, "001209"}, 0},
        {{"--dir", journals, "--to", "2025-12-09", "001209"}, 1},
        {{"--dir", journals, "no such text"}, 1},
        {{"--dir", journals, "\u4e2d"}, 1}, // no capture file can hold it
        {{"--dir", journals, "--", "-5.00"}, 1},
        {{"--dir", journals}, 2},
        {{"--dir", journals, "a", "b"}, 2},
        {{"--dir", journals, "--colour", "a"}, 2},
        {{"--dir", journals, "--from", "2025-02-30", "a"}, 2},
        {{"--dir", journals, "--from", "12/9/2025", "a"}, 2},
        {{"--dir", journals, "--from", "2025-12-10", "--to", "2025-12-09", "a"}, 2},
        {{"--dir", dir / "missing", "a"}, 2},
        {{"--dir", journals + "/backroom.txt", "a"}, 2},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.arguments)
            line += " " + a;
        const CliRun run = RunSearch(scratch, c.arguments);
        EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
        if (c.status == 2) {
            EXPECT_EQ(Lines(run.err), 1u) << line << "\n" << run.err;
            EXPECT_EQ(run.out, "") << line;
        } else {
            EXPECT_EQ(run.err, "") << line;
        }
    }
    const CliRun help = RunSearch(scratch, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tillscribe-cli search"), std::string::npos);
}

// A line of several blocks holding the text is printed whole, once, though
// the reader holds no more than a block of it at a time.
TEST_F(CliSearch, ALineLongerThanTheBlock)
{
    std::string line(3 * JournalReader::kDefaultBlockSize, 'x');
    line.replace(JournalReader::kDefaultBlockSize * 3 / 2, 4, "VOID");
    line[10] = '\x80';
    WriteFile(journals + "/backroom.txt", "before\r\n" + line + "\r\nvoid after\r\n");
    const CliRun run = RunSearch(scratch, {"--dir", journals, "--from", "2025-12-11", "void"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string shown = line;
    shown.replace(10, 1, "\u20ac");
    EXPECT_EQ(run.out, journals + "/backroom.txt:2:" + shown + "\n" + journals + "/backroom.txt:3:void after\n");
}

// Many journals (CR LF lines, as the registers send them) against grep
// -inF in the C locale, where -i folds only A-Z: the same lines, text and
// numbers, in the same order (grep's lines keep their CR), searched on
// every core.
TEST(CliSearchAgainstGrep, SameLinesAsGrepInF)
{
    TempDir journals, scratch;
    std::string names;
    std::mt19937 random(600);
    const char *items[] = {"BREAD", "Void item", "MILK", "VOID", "vOiD 2", "TOTAL", "No. 001209", "no. 001209x"};
    for (int f = 0; f < 24; ++f) {
        std::string bytes;
        const int lines = std::uniform_int_distribution<int>(0, f == 3 ? 40000 : 400)(random);
        for (int l = 0; l < lines; ++l)
            bytes += std::string(items[random() % 8]) + " " + std::to_string(random() % 1000) + "\r\n";
        const std::string name = (f % 2 ? "12_" + std::to_string(f) + "_2025_1.txt" : "till" + std::to_string(f) + ".TXT");
        WriteFile(journals / name, bytes);
        Touch(journals / name, LocalTime(2025, 12, 1, 8, f, 0));
        names += " '" + (journals / name) + "'";
    }
    for (const char *what : {"void", "No. 001209", "l 9", "BREAD 1"}) {
        const CliRun ours = RunSearch(scratch, {"--dir", journals / "", what});
        std::string grep;
        FILE *pipe = ::popen(("LC_ALL=C grep -inF -- '" + std::string(what) + "'" + names).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            grep.append(chunk, n);
        ::pclose(pipe);
        std::string withoutCr;
        for (std::size_t i = 0; i < grep.size(); ++i)
            if (!(grep[i] == '\r' && i + 1 < grep.size() && grep[i + 1] == '\n'))
                withoutCr += grep[i];
        EXPECT_GT(Lines(withoutCr), 0u) << what;
        EXPECT_EQ(ours.out, withoutCr) << what;
        EXPECT_EQ(ours.status, 0) << what;
    }
}

// A folder that holds the station's open capture file, and a file that
// another program holds without sharing: the first is searched, the second
// named on standard error, the rest still searched.
TEST_F(CliSearch, FolderWithTheActiveCaptureFile)
{
    const std::string active = journals + "/12_11_2025_1.txt";
    CaptureWriter capture;
    capture.SetCaptureFile(active);
    capture.SetCapture(cmOn);
    for (char c : std::string("VOID 3\r\n"))
        capture.Append(static_cast<unsigned char>(c));
    capture.SetCapture(cmOff);
    capture.SetCapture(cmAppend); // open for writing again, as between two ticks
    ASSERT_TRUE(IsInUse(active));
    const CliRun run = RunSearch(scratch, {"--dir", journals, "void 3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, active + ":1:VOID 3\n");

    SharedOpenResult held = OpenShared(journals + "/12_9_2025_1.txt", O_RDONLY, kAccessRead, kShareNone);
    ASSERT_TRUE(held.fd);
    const CliRun refused = RunSearch(scratch, {"--dir", journals, "void"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "tillscribe-cli search: " + journals
                               + "/12_9_2025_1.txt: in use without sharing by another program\n");
    EXPECT_EQ(Lines(refused.out), 4u) << refused.out;
}

} // namespace
