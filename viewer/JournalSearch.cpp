/*
 * Lists the capture files of a folder whose modification falls within a range of local days, and
 * searches each file line by line for a text, matching ASCII letters without regard to case.
 * ListJournalFiles filters names with IsCaptureFileName and days with DayRange, then sorts the
 * files oldest first. JournalReader::Search reads a file into one reusable buffer and cuts it
 * after its last line end. It hands each block of whole lines to SearchLines, which finds hits
 * with Needle::Find and keeps line numbers with CountLineEnds. The part after the cut moves to the
 * buffer's front for the next read. Both scanners take 16 bytes at a time under SSE2 and finish
 * byte by byte.
 */
#include "JournalSearch.h"

#include "FileShare.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tillscribe {
namespace {

// The viewer's case rule: a-z to A-Z, every other byte unchanged.
struct UpperTable {
    // Indexed by the byte as unsigned char, so bytes 0x80-0xFF map to themselves and only
    // 0x61-0x7A change.
    unsigned char map[256];
    constexpr UpperTable() : map()
    {
        for (int c = 0; c < 256; ++c)
            map[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
};
// Built at compile time, so Upper is one table lookup with no locale involved.
constexpr UpperTable kUpper;

inline unsigned char Upper(char c)
{
    // The cast keeps bytes above 0x7F from giving a negative index where char is signed.
    return kUpper.map[static_cast<unsigned char>(c)];
}

inline bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Line ends in [begin, end): CR LF counts once, a lone CR and a lone LF once
// each; a CR on the last byte is a lone one (blocks never split CR LF).
std::int64_t CountLineEnds(const char *begin, const char *end)
{
    std::int64_t count = 0;
    const char *p = begin;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // Each step looks at 16 bytes and the one after them.
    for (; end - p > 16; p += 16) {
        // More than 16 bytes must remain so that the load at p + 1 still ends inside the range;
        // the last 16 or fewer bytes go to the plain loop below.
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        // A byte ends a line when it is LF, or a CR whose next byte is not LF, so CR LF counts at
        // its LF. Example: "a\r\nb\rc" counts the LF at 3 and the lone CR at 5, two in all.
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(here, lf),
                                          _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr)));
        count += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(ends)));
    }
#endif
    for (; p < end; ++p) {
        if (*p == '\n')
            ++count;
        else if (*p == '\r' && (p + 1 == end || p[1] != '\n'))
            ++count;
    }
    return count;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // month must be 1-12, which ParseCalendarDay checks before calling. Example: 1900 is divisible
    // by 100 but not 400, so its February gives 28; 2000 gives 29.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool Older(const JournalFile &a, const JournalFile &b)
{
    // Orders by modification time to the nanosecond, then by name, so files written in the same
    // second keep a fixed order.
    if (a.modified.tv_sec != b.modified.tv_sec)
        return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec)
        return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.name < b.name;
}

} // namespace

bool ParseCalendarDay(const std::string &text, CalendarDay &day)
{
    // Shape first: exactly ten characters with dashes at 4 and 7; each field must then be all
    // digits.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    int fields[3] = {0, 0, 0};
    const int starts[3] = {0, 5, 8};
    const int lengths[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < lengths[f]; ++k) {
            const char c = text[static_cast<size_t>(starts[f] + k)];
            if (c < '0' || c > '9')
                return false;
            fields[f] = fields[f] * 10 + (c - '0');
        }
    // Short-circuiting checks the month range before DaysInMonth indexes its table with it.
    // Example: "2023-02-29" fails here, "2024-02-29" passes, and year 0000 is refused.
    if (fields[0] < 1 || fields[1] < 1 || fields[1] > 12 || fields[2] < 1
        || fields[2] > DaysInMonth(fields[0], fields[1]))
        return false;
    // day is written only on success; on false it keeps what the caller gave.
    day = {fields[0], fields[1], fields[2]};
    return true;
}

std::string FormatCalendarDay(const CalendarDay &day)
{
    char text[32];
    // Zero-padded to four, two and two digits, so for years 1-9999 ParseCalendarDay reads the text
    // back.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

CalendarDay LocalDayOf(std::time_t moment)
{
    std::tm local{};
    // localtime_r uses the machine's time zone; tm_year counts from 1900 and tm_mon from 0.
    localtime_r(&moment, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool DayRange::Contains(const CalendarDay &day) const
{
    // Both ends are inclusive; an empty optional leaves its side open, so a default range contains
    // every day.
    return !(from && day < *from) && !(to && *to < day);
}

bool IsCaptureFileName(const std::string &name)
{
    // Seven is the shortest possible name, such as "1_1.txt": a digit, the underscore, a digit and
    // the extension.
    if (name.size() < 7)
        return false;
    const size_t stemLength = name.size() - 4;
    if (name[stemLength] != '.' || Upper(name[stemLength + 1]) != 'T' || Upper(name[stemLength + 2]) != 'X'
        || Upper(name[stemLength + 3]) != 'T')
        return false;
    // The last underscore before the extension separates the date from the number. Example:
    // "25-12-01_3.TXT" has stem length 10 and its underscore at 8; "log_03.txt" fails the
    // leading-zero test, and "ab_1.txt" fails for lack of a digit before the underscore.
    const size_t underscore = name.rfind('_', stemLength - 1);
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 == stemLength)
        return false;
    if (name[underscore + 1] == '0')
        return false;
    for (size_t i = underscore + 1; i < stemLength; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return std::any_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(underscore),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::string JoinFolder(const std::string &folder, const std::string &name)
{
    // An empty folder gives the bare name, which agrees with the "." that ListJournalFiles opens
    // for it.
    if (folder.empty())
        return name;
    // Example: "logs" and "logs/" both give "logs/a.txt".
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int ListJournalFiles(const std::string &folder, const DayRange &days, std::vector<JournalFile> &files)
{
    // Cleared first, so on an error the list is empty.
    files.clear();
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return errno;
    // fstatat works relative to the open folder, so names need not be joined to be stat'ed; flag 0
    // follows symbolic links.
    const int dirFd = ::dirfd(dir);
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The cheap name test runs before any stat call.
        if (!IsCaptureFileName(name))
            continue;
        struct stat st;
        // Entries that cannot be stat'ed, and anything but regular files, are skipped without
        // error.
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The day comes from the whole seconds of the modification time, in local time.
        if (!days.Contains(LocalDayOf(st.st_mtim.tv_sec)))
            continue;
        files.push_back({name, JoinFolder(folder, name), st.st_mtim});
    }
    ::closedir(dir);
    // Sorting after the scan gives oldest first whatever order readdir returned.
    std::sort(files.begin(), files.end(), Older);
    return 0;
}

Needle::Needle(std::string bytes) : bytes_(std::move(bytes))
{
    upper_.reserve(bytes_.size());
    for (char c : bytes_) {
        upper_ += static_cast<char>(Upper(c));
        // A needle holding CR or LF could never lie inside one line, so it is marked to match
        // nothing.
        if (IsLineEnd(c))
            matchesNothing_ = true;
    }
    if (bytes_.empty()) {
        matchesNothing_ = true;
        return;
    }
    // A letter's two cases differ only in bit 0x20, which no other byte
    // shares with them: OR-ing it in finds both.
    const auto probe = [](unsigned char c, unsigned char &mask, unsigned char &byte) {
        mask = IsAsciiLetter(c) ? 0x20 : 0;
        byte = static_cast<unsigned char>(c | mask);
    };
    // Only the first and last bytes get probes; a one-byte needle uses the same byte for both.
    probe(static_cast<unsigned char>(upper_.front()), firstMask_, firstByte_);
    probe(static_cast<unsigned char>(upper_.back()), lastMask_, lastByte_);
}

const char *Needle::Find(const char *begin, const char *end) const
{
    const size_t m = upper_.size();
    // Also refuses ranges shorter than the needle, which keeps last from pointing before begin.
    if (matchesNothing_ || end - begin < static_cast<std::ptrdiff_t>(m))
        return nullptr;
    const unsigned char *want = reinterpret_cast<const unsigned char *>(upper_.data());
    // Compares all m bytes, including the first and last again, against the upper-cased text
    // bytes.
    const auto matchesAt = [want, m](const char *at) {
        for (size_t k = 0; k < m; ++k)
            if (Upper(at[k]) != want[k])
                return false;
        return true;
    };
    const char *last = end - m; // the last place a hit can begin
    const char *p = begin;
#ifdef __SSE2__
    // Candidates where the first and the last byte both fit, 16 places at a
    // time; each candidate is then compared whole.
    const __m128i first = _mm_set1_epi8(static_cast<char>(firstByte_));
    const __m128i firstMask = _mm_set1_epi8(static_cast<char>(firstMask_));
    const __m128i lastByte = _mm_set1_epi8(static_cast<char>(lastByte_));
    const __m128i lastMask = _mm_set1_epi8(static_cast<char>(lastMask_));
    // p + 15 <= last keeps all 16 starting places valid, and the second load, starting at p + m -
    // 1, then ends at end - 1 at the latest.
    for (; last - p >= 15; p += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), firstMask);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + m - 1)), lastMask);
        unsigned bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, lastByte))));
        while (bits) {
            // The lowest bit is the earliest place, so the first hit in the range is returned; a
            // failed candidate clears its bit.
            const char *at = p + __builtin_ctz(bits);
            if (matchesAt(at))
                return at;
            bits &= bits - 1;
        }
    }
#endif
    // Takes over where the vector loop stopped, or does all the work without SSE2.
    for (; p <= last; ++p)
        if (matchesAt(p))
            return p;
    return nullptr;
}

std::int64_t SearchLines(const char *begin, const char *end, const Needle &needle, std::int64_t firstLine,
                         bool countAll, const HitSink &sink)
{
    std::int64_t ends = 0;
    const char *counted = begin; // a line start; line ends before it are in ends
    const size_t m = needle.Bytes().size();
    while (counted < end) {
        // Each search starts at a line start and a found line is skipped whole, so every hit is
        // the first on its line.
        const char *hit = needle.Find(counted, end);
        if (!hit)
            break;
        const char *lineStart = hit;
        // Walks back to the line start but never past counted, which is itself a line start.
        while (lineStart > counted && !IsLineEnd(lineStart[-1]))
            --lineStart;
        // Line ends are counted only between the last counted line and this hit's line.
        ends += CountLineEnds(counted, lineStart);
        const char *lineEnd = hit + m;
        while (lineEnd < end && !IsLineEnd(*lineEnd))
            ++lineEnd;
        LineHit found;
        // Example: with firstLine 10 and the hit on the block's third line, ends is 2, so the line
        // is 12.
        found.line = firstLine + ends;
        found.text = lineStart;
        found.length = static_cast<size_t>(lineEnd - lineStart);
        found.column = static_cast<size_t>(hit - lineStart);
        if (!sink(found))
            return -1;
        // A hit on a last line without a line end leaves nothing after it to count.
        if (lineEnd == end)
            return ends;
        // The hit line's own end is counted here, then a CR LF is stepped over as one.
        ++ends;
        counted = lineEnd + 1;
        if (*lineEnd == '\r' && counted < end && *counted == '\n')
            ++counted;
    }
    // Without countAll, lines after the last hit stay uncounted; Search ignores the count of its
    // final block.
    if (countAll)
        ends += CountLineEnds(counted, end);
    return ends;
}

// A block size of 0 becomes 1 so that doubling can grow the buffer.
JournalReader::JournalReader(std::size_t blockSize) : buffer_(std::max<std::size_t>(blockSize, 1)) {}

void JournalReader::SetCancelFlag(const std::atomic<bool> *cancel)
{
    cancel_ = cancel;
}

FileSearchResult JournalReader::Search(const std::string &path, const Needle &needle, const HitSink &sink)
{
    FileSearchResult result;
    // The station captures with "read and write, sharing both": this open
    // sits beside it, and beside anyone else who shares reading.
    SharedOpenResult opened = OpenShared(path, O_RDONLY, kAccessRead, kShareReadWrite);
    // Open failures come first, so even an empty needle reports an unreadable file.
    if (!opened.fd) {
        result.status = SearchStatus::Failed;
        result.error = opened.error;
        result.sharingViolation = opened.sharingViolation;
        return result;
    }
    // A needle that matches nothing ends at once with status Done, reading nothing.
    if (needle.MatchesNothing())
        return result;
    std::int64_t line = 1;
    size_t have = 0;
    for (;;) {
        // Checked before every read, so a stop takes effect between blocks, not inside
        // SearchLines.
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
            result.status = SearchStatus::Stopped;
            return result;
        }
        // The whole buffer holds no line end yet, so it doubles and keeps the bytes read so far.
        // Example: 256 KiB of one line grows it to 512 KiB.
        if (have == buffer_.size()) // one line longer than the buffer
            buffer_.resize(buffer_.size() * 2);
        char *data = buffer_.data();
        // Reads in after the bytes carried over from the last block.
        const ssize_t n = ::read(opened.fd.get(), data + have, buffer_.size() - have);
        if (n < 0) {
            // An interrupted read is retried, with the cancel flag checked again first.
            if (errno == EINTR)
                continue;
            result.status = SearchStatus::Failed;
            result.error = errno;
            return result;
        }
        if (n == 0) {
            // At end of file the carried-over rest is the last block, which may end without a line
            // end and need not be counted.
            if (SearchLines(data, data + have, needle, line, false, sink) < 0)
                result.status = SearchStatus::Stopped;
            return result;
        }
        have += static_cast<size_t>(n);
        // Cut after the last line end; a CR on the last byte may still be
        // followed by its LF.
        size_t cut = data[have - 1] == '\r' ? have - 1 : have;
        while (cut > 0 && !IsLineEnd(data[cut - 1]))
            --cut;
        // No whole line yet: read more, growing the buffer once it is full.
        if (cut == 0)
            continue;
        const std::int64_t ends = SearchLines(data, data + cut, needle, line, true, sink);
        if (ends < 0) {
            result.status = SearchStatus::Stopped;
            return result;
        }
        // Line numbers carry across blocks through the count of line ends.
        line += ends;
        // The unsearched tail moves to the buffer's front for the next read.
        std::memmove(data, data + cut, have - cut);
        have -= cut;
    }
}

} // namespace tillscribe
