// Searching every *.txt file of a folder (the capture files) at once, without
// widgets.
//
//   DayRange days;                       // --from / --to, both ends included
//   ParseCalendarDay("2025-12-01", *(days.from = CalendarDay{}));
//   std::vector<JournalFile> files;
//   int error = ListJournalFiles(folder, days, files);   // oldest first
//   Needle needle("void");               // A-Z without regard to case
//   JournalReader reader;                // one read buffer for every file
//   for (const JournalFile &f : files)
//       reader.Search(f.path, needle, [](const LineHit &hit) { ...; return true; });
//   SearchInOrder(paths, needle, calls); // or all files at once, on every core
//
// Matching is the log viewer's Find rule on the file's bytes: the 26 ASCII
// letters match without regard to case, every other byte only itself, and an
// empty search text matches nothing. Lines end at CR LF, a lone CR or a lone
// LF, so line numbers are those of the viewer's text. Files are read with
// the sharing the capture station allows, so the file it is capturing into
// can be searched too (up to what the station has written out so far).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tillscribe {

// A day of the calendar, in local time.
struct CalendarDay {
    int year = 0;
    int month = 0; // 1-12
    int day = 0;   // 1-31

    bool operator<(const CalendarDay &o) const
    {
        return year != o.year ? year < o.year : month != o.month ? month < o.month : day < o.day;
    }
    bool operator==(const CalendarDay &o) const
    {
        return year == o.year && month == o.month && day == o.day;
    }
};

// "YYYY-MM-DD" of a real date; false for anything else.
bool ParseCalendarDay(const std::string &text, CalendarDay &day);
std::string FormatCalendarDay(const CalendarDay &day);
// The local day on which the moment falls.
CalendarDay LocalDayOf(std::time_t moment);

// Either end may be open.
struct DayRange {
    std::optional<CalendarDay> from;
    std::optional<CalendarDay> to;
    bool Contains(const CalendarDay &day) const;
};

// folder joined with name: one "/" between them.
std::string JoinFolder(const std::string &folder, const std::string &name);

struct JournalFile {
    std::string name; // without the folder
    std::string path; // JoinFolder(folder, name)
    std::timespec modified{};
};

// The regular files of folder named *.txt in any letter case (the station's
// DATE_N.txt as well as a file the user named, see HasTxtExtension) whose
// last modification falls within days, from the oldest to the newest (equal
// times by name); a symbolic link is not followed. Returns 0, or the errno of a folder that
// cannot be read.
int ListJournalFiles(const std::string &folder, const DayRange &days, std::vector<JournalFile> &files);

// Calls found with the name and status of each regular file of folder named
// *.txt in any letter case, in the folder's own order; no link is followed.
// Returns 0, or the errno of a folder that cannot be read.
int ForEachJournalFile(const std::string &folder,
                       const std::function<void(const std::string &name, const struct stat &st)> &found);

// How a Needle scans: 32 bytes a step where the processor has AVX2, else 16
// (SSE2, every x86-64), else a byte at a time. Each gives the same hits and
// line numbers; tests and benches run each of them.
enum class WideScan { Avx2, Sse2, Bytewise };
std::vector<WideScan> AvailableScans(); // the widest first
WideScan WidestScan();                   // the processor's widest, chosen once

// A search text of Windows-1252 bytes, found by the viewer's matching rule,
// scanned for with scan (one the processor has, see AvailableScans).
class Needle {
public:
    explicit Needle(std::string bytes, WideScan scan = WidestScan());

    // The first hit in [begin, end), or nullptr.
    const char *Find(const char *begin, const char *end) const;
    // The same, adding to lineEnds the line ends before the hit (before end
    // when there is none; a CR on the last byte counts as a lone one): one
    // pass over the bytes for both.
    const char *FindCounting(const char *begin, const char *end, std::int64_t &lineEnds) const;
    const std::string &Bytes() const { return bytes_; }
    // Empty, or holding a line end: no line can hold it.
    bool MatchesNothing() const { return matchesNothing_; }

    // What the wide scans look for: a place where the first and the last
    // byte fit (a letter's bit 0x20 set in both), then compared whole.
    struct Probe {
        const unsigned char *upper = nullptr; // the text with a-z as A-Z (set for each scan)
        std::size_t size = 0;
        unsigned char firstMask = 0, firstByte = 0, lastMask = 0, lastByte = 0;
    };

private:
    using Scanner = const char *(*)(const Probe &, const char *, const char *, std::int64_t &);

    std::string bytes_;
    std::string upper_;
    bool matchesNothing_ = false;
    Probe probe_;
    Scanner scanner_;
};

// One line that holds the search text, or a piece of it: a line that fits
// the read block comes whole, in one call (offset 0, last); a longer one
// comes in pieces of at most a block, in order, so that no line needs more
// memory than the block. text points into the reader's buffer and is valid
// only during the call.
struct LineHit {
    std::int64_t line = 0;  // from 1
    std::size_t column = 0; // where the line's first hit begins
    std::size_t offset = 0; // where this piece begins in the line
    const char *text = nullptr;
    std::size_t length = 0; // without the line end
    bool last = true;       // the line ends with this piece
};

// Returns false to stop the search.
using HitSink = std::function<bool(const LineHit &hit)>;

// The hits of one block of whole lines, numbered from firstLine. A block
// never ends between a CR and its LF. Returns the number of line ends in
// the block (a last line without one is not counted), or -1 when the sink
// stopped.
std::int64_t SearchLines(const char *begin, const char *end, const Needle &needle, std::int64_t firstLine,
                         const HitSink &sink);

enum class SearchStatus { Done, Stopped, Failed };

struct FileSearchResult {
    SearchStatus status = SearchStatus::Done;
    int error = 0;                 // errno when Failed
    bool sharingViolation = false; // another open holds the file without sharing
    bool notRegularFile = false;   // no longer the regular file that was listed
};

// Reads each file once, in blocks of whole lines; a line longer than half a
// block is searched as it streams past and, when it holds a hit, read again
// from its start in pieces. Memory: one block and the search text.
class JournalReader {
public:
    explicit JournalReader(std::size_t blockSize = kDefaultBlockSize);
    JournalReader(const JournalReader &) = delete;
    JournalReader &operator=(const JournalReader &) = delete;

    // Set by other threads to stop the search between two blocks; either stops it.
    void SetCancelFlags(const std::atomic<bool> *cancel, const std::atomic<bool> *another = nullptr);
    FileSearchResult Search(const std::string &path, const Needle &needle, const HitSink &sink);
    std::size_t BufferSize() const { return buffer_.size(); }

    static constexpr std::size_t kDefaultBlockSize = 256 * 1024;

private:
    struct Scan;
    // What a search step leaves to do: read on, search the whole lines the
    // buffer holds, or nothing (the file's search has ended, result set).
    enum class Next { Read, WholeLines, End };

    bool Cancelled() const;
    // The next read, after what the buffer holds; false when the search
    // ends here (cancelled, or the read failed).
    bool Read(Scan &scan);
    // The rest of a line that began before the buffer: a hit in it streams
    // the line from its start; else it is passed over, up to its end.
    Next PassLongLine(Scan &scan);
    // The whole lines in the buffer; what follows the last line end is kept
    // for the next read or, longer than half a block, searched as it goes by.
    Next SearchWholeLines(Scan &scan);
    // A hit at hitAt in the line that begins at start: the line is handed on
    // from there, and the search goes on after it. False when it ends there
    // (stopped, failed, or that was the file's last line).
    bool StreamFrom(Scan &scan, off_t start, off_t hitAt);
    // Moves the buffer's bytes from from on to its start, for the next read.
    void KeepTail(Scan &scan, const char *from);
    // Hands the line that begins at file offset start to sink, piece by
    // piece; resume is where the next line begins, or -1 after the file's
    // last line.
    SearchStatus StreamLine(int fd, off_t start, std::int64_t line, std::size_t column, const HitSink &sink,
                            off_t &resume, int &error);

    std::size_t blockSize_;
    std::vector<char> buffer_;
    const std::atomic<bool> *cancel_ = nullptr;
    const std::atomic<bool> *cancel2_ = nullptr;
};

// Several files searched at once, one thread per core, with what each file
// gives handed on in the files' order, as if they were searched one after
// the other. The calls:
//   starting  before a file is opened, in file order, one at a time (a test
//             holds the search there);
//   hit       on the thread searching the file: adds the hit (or piece) to
//             out, the file's output not yet handed on; false stops all;
//   deliver   one call at a time, in file order: hands on out (whole pieces
//             in the order found), then, on the file's last call, its
//             result; false stops all.
// A file's output is handed on as it grows (deliverBytes at a time) once its
// turn has come; the files ahead of their turn hold at most holdBytes each,
// and holdBytes together when done, before their threads wait.
struct OrderedSearchCalls {
    std::function<void(std::size_t file)> starting;
    std::function<bool(std::size_t file, const LineHit &hit, std::string &out)> hit;
    std::function<bool(std::size_t file, std::string &out, const FileSearchResult *result)> deliver;
};

struct OrderedSearchOptions {
    unsigned threads = 0; // 0: one per core
    std::size_t blockSize = JournalReader::kDefaultBlockSize;
    const std::atomic<bool> *cancel = nullptr;
    std::size_t deliverBytes = 64 * 1024;
    std::size_t holdBytes = 4 * 1024 * 1024;
};

// Returns when every file was handed on, or the search was stopped.
void SearchInOrder(const std::vector<std::string> &paths, const Needle &needle, const OrderedSearchCalls &calls,
                   const OrderedSearchOptions &options = {});

} // namespace tillscribe
