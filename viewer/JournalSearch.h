// Searching every capture file of a folder at once, without widgets.
//
//   DayRange days;                       // --from / --to, both ends included
//   ParseCalendarDay("2025-12-01", *(days.from = CalendarDay{}));
//   std::vector<JournalFile> files;
//   int error = ListJournalFiles(folder, days, files);   // oldest first
//   Needle needle("void");               // A-Z without regard to case
//   JournalReader reader;                // one read buffer for every file
//   for (const JournalFile &f : files)
//       reader.Search(f.path, needle, [](const LineHit &hit) { ...; return true; });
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
#include <string>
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

// The names the station gives its capture files: a short date of any form
// (it holds a digit), "_", a number from 1 without leading zeros, ".txt" in
// any letter case.
bool IsCaptureFileName(const std::string &name);

// folder joined with name: one "/" between them.
std::string JoinFolder(const std::string &folder, const std::string &name);

struct JournalFile {
    std::string name; // without the folder
    std::string path; // JoinFolder(folder, name)
    std::timespec modified{};
};

// The capture files of folder whose last modification falls within days,
// from the oldest to the newest (equal times by name). Returns 0, or the
// errno of a folder that cannot be read.
int ListJournalFiles(const std::string &folder, const DayRange &days, std::vector<JournalFile> &files);

// A search text of Windows-1252 bytes, found by the viewer's matching rule.
class Needle {
public:
    explicit Needle(std::string bytes);

    // The first hit in [begin, end), or nullptr.
    const char *Find(const char *begin, const char *end) const;
    const std::string &Bytes() const { return bytes_; }
    // Empty, or holding a line end: no line can hold it.
    bool MatchesNothing() const { return matchesNothing_; }

private:
    std::string bytes_;
    std::string upper_;
    bool matchesNothing_ = false;
    unsigned char firstMask_ = 0, firstByte_ = 0, lastMask_ = 0, lastByte_ = 0;
};

// One line that holds the search text. text points into the reader's
// buffer and is valid only during the call.
struct LineHit {
    std::int64_t line = 0; // from 1
    const char *text = nullptr;
    std::size_t length = 0; // without the line end
    std::size_t column = 0; // where the first hit of the line begins
};

// Returns false to stop the search.
using HitSink = std::function<bool(const LineHit &hit)>;

// The hits of one block of whole lines, numbered from firstLine. A block
// never ends between a CR and its LF. Returns the number of line ends in
// the block (a last line without one is not counted), or -1 when the sink
// stopped. The last block of a file need not be counted past its last hit:
// pass countAll false for it.
std::int64_t SearchLines(const char *begin, const char *end, const Needle &needle, std::int64_t firstLine,
                         bool countAll, const HitSink &sink);

enum class SearchStatus { Done, Stopped, Failed };

struct FileSearchResult {
    SearchStatus status = SearchStatus::Done;
    int error = 0;                 // errno when Failed
    bool sharingViolation = false; // another open holds the file without sharing
};

// Reads each file once, in blocks of whole lines.
class JournalReader {
public:
    explicit JournalReader(std::size_t blockSize = kDefaultBlockSize);
    JournalReader(const JournalReader &) = delete;
    JournalReader &operator=(const JournalReader &) = delete;

    // Set by another thread to stop the search between two blocks.
    void SetCancelFlag(const std::atomic<bool> *cancel);
    FileSearchResult Search(const std::string &path, const Needle &needle, const HitSink &sink);

    static constexpr std::size_t kDefaultBlockSize = 256 * 1024;

private:
    std::vector<char> buffer_;
    const std::atomic<bool> *cancel_ = nullptr;
};

} // namespace tillscribe
