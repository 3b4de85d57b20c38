#include "JournalSearch.h"

#include "CaptureFiles.h"
#include "FileShare.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace tillscribe {
namespace {

// The viewer's case rule: a-z to A-Z, every other byte unchanged.
struct UpperTable {
    unsigned char map[256];
    constexpr UpperTable() : map()
    {
        for (int c = 0; c < 256; ++c)
            map[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
};
constexpr UpperTable kUpper;

inline unsigned char Upper(char c)
{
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

inline bool MatchesAt(const Needle::Probe &n, const char *at)
{
    for (std::size_t k = 0; k < n.size; ++k)
        if (Upper(at[k]) != n.upper[k])
            return false;
    return true;
}

// A line end at p: LF, or a CR whose next byte is not its LF (a CR on the
// last byte is a lone one).
inline bool EndsLineAt(const char *p, const char *end)
{
    return *p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n'));
}

inline int Bits(unsigned mask)
{
    int count = 0;
    for (; mask; mask &= mask - 1)
        ++count;
    return count;
}

// The rest of a scan, a byte at a time.
const char *FindCountingBytewise(const Needle::Probe &n, const char *p, const char *end, std::int64_t &ends)
{
    for (; p < end; ++p) {
        if (static_cast<std::size_t>(end - p) >= n.size && MatchesAt(n, p))
            return p;
        if (EndsLineAt(p, end))
            ++ends;
    }
    return nullptr;
}

// One pass over the bytes, a vector at a time: each step loads the bytes
// where a hit may begin, the bytes after them (is a CR's next byte its LF?)
// and the bytes where such a hit would end. Line ends are counted into one
// byte per lane, summed (psadbw) before a lane can overflow: no popcount,
// which baseline x86-64 lacks.
#ifdef __SSE2__
inline std::int64_t SumLanes(__m128i lanes)
{
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
}

const char *FindCountingSse2(const Needle::Probe &n, const char *p, const char *end, std::int64_t &ends)
{
    const std::ptrdiff_t reach = 16 + static_cast<std::ptrdiff_t>(std::max<std::size_t>(n.size, 2) - 1);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i first = _mm_set1_epi8(static_cast<char>(n.firstByte));
    const __m128i firstMask = _mm_set1_epi8(static_cast<char>(n.firstMask));
    const __m128i last = _mm_set1_epi8(static_cast<char>(n.lastByte));
    const __m128i lastMask = _mm_set1_epi8(static_cast<char>(n.lastMask));
    const std::size_t tail = n.size - 1;
    while (end - p >= reach) {
        std::ptrdiff_t steps = std::min<std::ptrdiff_t>((end - p - reach) / 16 + 1, 255);
        __m128i lanes = _mm_setzero_si128();
        for (; steps > 0; --steps, p += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
            const __m128i away = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + tail));
            const __m128i lineEnds = _mm_or_si128(_mm_cmpeq_epi8(here, lf),
                                                  _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr)));
            unsigned candidates = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpeq_epi8(_mm_or_si128(here, firstMask), first), _mm_cmpeq_epi8(_mm_or_si128(away, lastMask), last))));
            for (; candidates; candidates &= candidates - 1) {
                const int k = __builtin_ctz(candidates);
                if (MatchesAt(n, p + k)) {
                    const unsigned before = static_cast<unsigned>(_mm_movemask_epi8(lineEnds)) & ((1u << k) - 1);
                    ends += SumLanes(lanes) + Bits(before);
                    return p + k;
                }
            }
            lanes = _mm_sub_epi8(lanes, lineEnds); // a line end is -1
        }
        ends += SumLanes(lanes);
    }
    return FindCountingBytewise(n, p, end, ends);
}
#endif

// The same 32 bytes at a time, for processors that have AVX2 (chosen at run
// time: the program itself needs only baseline x86-64).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TILLSCRIBE_AVX2_DISPATCH 1
__attribute__((target("avx2"))) inline std::int64_t SumLanesAvx2(__m256i lanes)
{
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    return _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) + _mm256_extract_epi64(sums, 2)
        + _mm256_extract_epi64(sums, 3);
}

__attribute__((target("avx2"))) const char *FindCountingAvx2(const Needle::Probe &n, const char *p,
                                                              const char *end, std::int64_t &ends)
{
    const std::ptrdiff_t reach = 32 + static_cast<std::ptrdiff_t>(std::max<std::size_t>(n.size, 2) - 1);
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i first = _mm256_set1_epi8(static_cast<char>(n.firstByte));
    const __m256i firstMask = _mm256_set1_epi8(static_cast<char>(n.firstMask));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(n.lastByte));
    const __m256i lastMask = _mm256_set1_epi8(static_cast<char>(n.lastMask));
    const std::size_t tail = n.size - 1;
    while (end - p >= reach) {
        std::ptrdiff_t steps = std::min<std::ptrdiff_t>((end - p - reach) / 32 + 1, 255);
        __m256i lanes = _mm256_setzero_si256();
        for (; steps > 0; --steps, p += 32) {
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
            const __m256i away = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + tail));
            const __m256i lineEnds = _mm256_or_si256(
                _mm256_cmpeq_epi8(here, lf), _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(here, cr)));
            unsigned candidates = static_cast<unsigned>(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(here, firstMask), first),
                                 _mm256_cmpeq_epi8(_mm256_or_si256(away, lastMask), last))));
            for (; candidates; candidates &= candidates - 1) {
                const int k = __builtin_ctz(candidates);
                if (MatchesAt(n, p + k)) {
                    const unsigned before =
                        static_cast<unsigned>(_mm256_movemask_epi8(lineEnds)) & static_cast<unsigned>((1ull << k) - 1);
                    ends += SumLanesAvx2(lanes) + Bits(before);
                    return p + k;
                }
            }
            lanes = _mm256_sub_epi8(lanes, lineEnds);
        }
        ends += SumLanesAvx2(lanes);
    }
    return FindCountingBytewise(n, p, end, ends);
}
#endif

using FindCountingFunction = const char *(*)(const Needle::Probe &, const char *, const char *, std::int64_t &);

FindCountingFunction ScanFunction(WideScan scan)
{
    switch (scan) {
#ifdef TILLSCRIBE_AVX2_DISPATCH
    case WideScan::Avx2:
        return FindCountingAvx2;
#endif
#ifdef __SSE2__
    case WideScan::Sse2:
        return FindCountingSse2;
#endif
    default:
        return FindCountingBytewise;
    }
}

// The first CR or LF in [begin, end), or nullptr.
const char *FirstLineEnd(const char *begin, const char *end)
{
    const auto n = static_cast<std::size_t>(end - begin);
    const void *lf = std::memchr(begin, '\n', n);
    const void *cr = std::memchr(begin, '\r', lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - begin) : n);
    return static_cast<const char *>(cr ? cr : lf);
}

// Just after the last CR or LF in [begin, end), or begin.
const char *AfterLastLineEnd(const char *begin, const char *end)
{
    const auto n = static_cast<std::size_t>(end - begin);
    const char *lf = static_cast<const char *>(::memrchr(begin, '\n', n));
    const char *from = lf ? lf + 1 : begin;
    const char *cr = static_cast<const char *>(::memrchr(from, '\r', static_cast<std::size_t>(end - from)));
    const char *last = cr ? cr : lf;
    return last ? last + 1 : begin;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool Older(const JournalFile &a, const JournalFile &b)
{
    if (a.modified.tv_sec != b.modified.tv_sec)
        return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec)
        return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.name < b.name;
}

} // namespace

std::vector<WideScan> AvailableScans()
{
    std::vector<WideScan> scans;
#ifdef TILLSCRIBE_AVX2_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        scans.push_back(WideScan::Avx2);
#endif
#ifdef __SSE2__
    scans.push_back(WideScan::Sse2);
#endif
    scans.push_back(WideScan::Bytewise);
    return scans;
}

WideScan WidestScan()
{
    static const WideScan widest = AvailableScans().front();
    return widest;
}

bool ParseCalendarDay(const std::string &text, CalendarDay &day)
{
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
    if (fields[0] < 1 || fields[1] < 1 || fields[1] > 12 || fields[2] < 1
        || fields[2] > DaysInMonth(fields[0], fields[1]))
        return false;
    day = {fields[0], fields[1], fields[2]};
    return true;
}

std::string FormatCalendarDay(const CalendarDay &day)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

CalendarDay LocalDayOf(std::time_t moment)
{
    std::tm local{};
    localtime_r(&moment, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool DayRange::Contains(const CalendarDay &day) const
{
    return !(from && day < *from) && !(to && *to < day);
}

std::string JoinFolder(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int ForEachJournalFile(const std::string &folder,
                       const std::function<void(const std::string &name, const struct stat &st)> &found)
{
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return errno;
    const int dirFd = ::dirfd(dir);
    int error = 0;
    for (;;) {
        // Only readdir's own failure counts: a file gone before its stat does not.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (!HasTxtExtension(name))
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        found(name, st);
    }
    ::closedir(dir);
    return error;
}

int ListJournalFiles(const std::string &folder, const DayRange &days, std::vector<JournalFile> &files)
{
    files.clear();
    const int error = ForEachJournalFile(folder, [&](const std::string &name, const struct stat &st) {
        if (days.Contains(LocalDayOf(st.st_mtim.tv_sec)))
            files.push_back({name, JoinFolder(folder, name), st.st_mtim});
    });
    std::sort(files.begin(), files.end(), Older);
    return error;
}

Needle::Needle(std::string bytes, WideScan scan) : bytes_(std::move(bytes)), scanner_(ScanFunction(scan))
{
    upper_.reserve(bytes_.size());
    for (char c : bytes_) {
        upper_ += static_cast<char>(Upper(c));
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
    probe_.size = upper_.size();
    probe(static_cast<unsigned char>(upper_.front()), probe_.firstMask, probe_.firstByte);
    probe(static_cast<unsigned char>(upper_.back()), probe_.lastMask, probe_.lastByte);
}

const char *Needle::Find(const char *begin, const char *end) const
{
    std::int64_t ignored = 0;
    return FindCounting(begin, end, ignored);
}

const char *Needle::FindCounting(const char *begin, const char *end, std::int64_t &lineEnds) const
{
    if (matchesNothing_) {
        for (const char *p = begin; p < end; ++p)
            lineEnds += EndsLineAt(p, end);
        return nullptr;
    }
    Probe probe = probe_;
    probe.upper = reinterpret_cast<const unsigned char *>(upper_.data()); // this copy's
    return scanner_(probe, begin, end, lineEnds);
}

std::int64_t SearchLines(const char *begin, const char *end, const Needle &needle, std::int64_t firstLine,
                         const HitSink &sink)
{
    std::int64_t ends = 0;
    const char *counted = begin; // line ends before it are in ends
    const size_t m = needle.Bytes().size();
    while (counted < end) {
        const char *hit = needle.FindCounting(counted, end, ends);
        if (!hit)
            break;
        const char *lineStart = hit;
        while (lineStart > counted && !IsLineEnd(lineStart[-1]))
            --lineStart;
        const char *lineEnd = hit + m;
        while (lineEnd < end && !IsLineEnd(*lineEnd))
            ++lineEnd;
        LineHit found;
        found.line = firstLine + ends;
        found.text = lineStart;
        found.length = static_cast<size_t>(lineEnd - lineStart);
        found.column = static_cast<size_t>(hit - lineStart);
        if (!sink(found))
            return -1;
        if (lineEnd == end)
            return ends;
        ++ends;
        counted = lineEnd + 1;
        if (*lineEnd == '\r' && counted < end && *counted == '\n')
            ++counted;
    }
    return ends;
}

JournalReader::JournalReader(std::size_t blockSize) : blockSize_(std::max<std::size_t>(blockSize, 2)) {}

void JournalReader::SetCancelFlags(const std::atomic<bool> *cancel, const std::atomic<bool> *another)
{
    cancel_ = cancel;
    cancel2_ = another;
}

bool JournalReader::Cancelled() const
{
    return (cancel_ && cancel_->load(std::memory_order_relaxed)) || (cancel2_ && cancel2_->load(std::memory_order_relaxed));
}

namespace {

// pread, again after a signal; -1 with errno.
ssize_t ReadAt(int fd, char *data, std::size_t size, off_t at)
{
    for (;;) {
        const ssize_t n = ::pread(fd, data, size, at);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

SearchStatus JournalReader::StreamLine(int fd, off_t start, std::int64_t line, std::size_t column,
                                       const HitSink &sink, off_t &resume, int &error)
{
    char *data = buffer_.data();
    LineHit piece;
    piece.line = line;
    piece.column = column;
    off_t at = start;
    for (;;) {
        if (Cancelled())
            return SearchStatus::Stopped;
        const ssize_t n = ReadAt(fd, data, buffer_.size(), at);
        if (n < 0) {
            error = errno;
            return SearchStatus::Failed;
        }
        const char *end = data + n;
        const char *lineEnd = n > 0 ? FirstLineEnd(data, end) : nullptr;
        piece.offset = static_cast<std::size_t>(at - start);
        piece.text = data;
        piece.length = static_cast<std::size_t>((lineEnd ? lineEnd : end) - data);
        piece.last = lineEnd || n == 0;
        if (!sink(piece))
            return SearchStatus::Stopped;
        if (n == 0) {
            resume = -1;
            return SearchStatus::Done;
        }
        if (!lineEnd) {
            at += n;
            continue;
        }
        resume = at + (lineEnd - data) + 1;
        if (*lineEnd == '\r') {
            char next = 0;
            if (lineEnd + 1 < end)
                next = lineEnd[1];
            else if (ReadAt(fd, &next, 1, resume) < 0) {
                error = errno;
                return SearchStatus::Failed;
            }
            if (next == '\n')
                ++resume;
        }
        return SearchStatus::Done;
    }
}

namespace {

// The station captures with "read and write, sharing both": this open sits
// beside it, and beside anyone else who shares reading. A name in the
// folder may have become a FIFO or a link since it was listed: then, or
// when it cannot be opened, no file and why in result.
UniqueFd OpenListedFile(const std::string &path, FileSearchResult &result)
{
    SharedOpenResult opened = OpenShared(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, kAccessRead, kShareReadWrite);
    if (!opened.fd) {
        result.status = SearchStatus::Failed;
        result.error = opened.error;
        result.sharingViolation = opened.sharingViolation;
        return UniqueFd();
    }
    struct stat st;
    if (::fstat(opened.fd.get(), &st) != 0) {
        result.status = SearchStatus::Failed;
        result.error = errno;
        return UniqueFd();
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = SearchStatus::Failed;
        result.error = EINVAL;
        result.notRegularFile = true;
        return UniqueFd();
    }
    return std::move(opened.fd);
}

} // namespace

// Where the search of one file stands.
struct JournalReader::Scan {
    int fd;
    const Needle &needle;
    const HitSink &sink;
    FileSearchResult &result;
    // A line that has not ended within half a block is searched as it goes
    // by; keep bytes of its tail stay for a hit across two reads (and a CR
    // that may yet meet its LF).
    std::size_t keep = 0;
    std::int64_t line = 1; // of the line that begins at the buffer's start (or began before it)
    off_t pos = 0;         // of the next read
    std::size_t have = 0;  // bytes at the buffer's start
    bool longLine = false; // the buffer holds the tail of line, which began at longStart
    off_t longStart = 0;
    // What the last read left: the bytes not yet searched are [p, end),
    // the buffer's first byte is at file offset dataAt.
    const char *p = nullptr;
    const char *end = nullptr;
    off_t dataAt = 0;
    bool atEnd = false; // the read found the file's end
};

FileSearchResult JournalReader::Search(const std::string &path, const Needle &needle, const HitSink &sink)
{
    FileSearchResult result;
    const UniqueFd fd = OpenListedFile(path, result);
    if (!fd || needle.MatchesNothing())
        return result;
    Scan scan{fd.get(), needle, sink, result};
    scan.keep = std::max<std::size_t>(needle.Bytes().size(), 2) - 1;
    buffer_.resize(blockSize_ + scan.keep);
    for (Next next = Next::Read; next == Next::Read;) {
        if (!Read(scan))
            break;
        next = scan.longLine ? PassLongLine(scan) : Next::WholeLines;
        if (next == Next::WholeLines)
            next = SearchWholeLines(scan);
    }
    return result;
}

bool JournalReader::Read(Scan &s)
{
    if (Cancelled()) {
        s.result.status = SearchStatus::Stopped;
        return false;
    }
    char *const data = buffer_.data();
    const ssize_t n = ReadAt(s.fd, data + s.have, buffer_.size() - s.have, s.pos);
    if (n < 0) {
        s.result.status = SearchStatus::Failed;
        s.result.error = errno;
        return false;
    }
    s.atEnd = n == 0;
    s.have += static_cast<std::size_t>(n);
    s.pos += n;
    s.dataAt = s.pos - static_cast<off_t>(s.have);
    s.p = data;
    s.end = data + s.have;
    return true;
}

JournalReader::Next JournalReader::PassLongLine(Scan &s)
{
    const char *lineEnd = FirstLineEnd(s.p, s.end);
    if (lineEnd && *lineEnd == '\r' && lineEnd + 1 == s.end && !s.atEnd)
        lineEnd = nullptr; // its LF may come with the next read
    if (const char *hit = s.needle.Find(s.p, lineEnd ? lineEnd : s.end))
        return StreamFrom(s, s.longStart, s.dataAt + (hit - buffer_.data())) ? Next::Read : Next::End;
    if (!lineEnd) {
        if (s.atEnd)
            return Next::End;
        KeepTail(s, s.end - std::min(s.keep, s.have));
        return Next::Read;
    }
    s.p = lineEnd + 1;
    if (*lineEnd == '\r' && s.p < s.end && *s.p == '\n')
        ++s.p;
    ++s.line;
    s.longLine = false;
    return Next::WholeLines;
}

JournalReader::Next JournalReader::SearchWholeLines(Scan &s)
{
    if (s.atEnd) {
        if (SearchLines(s.p, s.end, s.needle, s.line, s.sink) < 0)
            s.result.status = SearchStatus::Stopped;
        return Next::End;
    }
    // Whole lines: up to the last line end, but a CR on the last byte may
    // be followed by its LF.
    const char *cut = s.p == s.end ? s.p : AfterLastLineEnd(s.p, s.end[-1] == '\r' ? s.end - 1 : s.end);
    if (cut > s.p) {
        const std::int64_t ends = SearchLines(s.p, cut, s.needle, s.line, s.sink);
        if (ends < 0) {
            s.result.status = SearchStatus::Stopped;
            return Next::End;
        }
        s.line += ends;
    }
    const auto rest = static_cast<std::size_t>(s.end - cut);
    if (rest <= blockSize_ / 2) {
        KeepTail(s, cut);
        return Next::Read;
    }
    const off_t restAt = s.dataAt + (cut - buffer_.data());
    if (const char *hit = s.needle.Find(cut, s.end))
        return StreamFrom(s, restAt, s.dataAt + (hit - buffer_.data())) ? Next::Read : Next::End;
    s.longLine = true;
    s.longStart = restAt;
    KeepTail(s, s.end - std::min(s.keep, rest));
    return Next::Read;
}

bool JournalReader::StreamFrom(Scan &s, off_t start, off_t hitAt)
{
    off_t resume = -1;
    const SearchStatus status =
        StreamLine(s.fd, start, s.line, static_cast<std::size_t>(hitAt - start), s.sink, resume, s.result.error);
    s.result.status = status;
    if (status != SearchStatus::Done || resume < 0)
        return false; // stopped, failed, or the file's last line
    s.pos = resume;
    s.have = 0;
    s.longLine = false;
    ++s.line;
    return true;
}

void JournalReader::KeepTail(Scan &s, const char *from)
{
    const auto size = static_cast<std::size_t>(s.end - from);
    std::memmove(buffer_.data(), from, size);
    s.have = size;
}

namespace {

// The shared state of SearchInOrder.
class OrderedRun {
public:
    OrderedRun(const std::vector<std::string> &paths, const Needle &needle, const OrderedSearchCalls &calls,
               const OrderedSearchOptions &options)
        : paths_(paths), needle_(needle), calls_(calls), options_(options), parked_(paths.size())
    {
    }

    void Work()
    {
        JournalReader reader(options_.blockSize);
        reader.SetCancelFlags(&stop_, options_.cancel);
        std::string out;
        for (;;) {
            const std::size_t file = Claim();
            if (file >= paths_.size())
                return;
            out.clear();
            const FileSearchResult result = reader.Search(paths_[file], needle_, [&](const LineHit &hit) {
                if (Stopping())
                    return false;
                if (!calls_.hit(file, hit, out)) {
                    Stop();
                    return false;
                }
                return out.size() < options_.deliverBytes || Offer(file, out);
            });
            Finish(file, out, result);
        }
    }

private:
    bool Stopping() const
    {
        return stop_.load(std::memory_order_relaxed)
            || (options_.cancel && options_.cancel->load(std::memory_order_relaxed));
    }

    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        turn_.notify_all();
    }

    // Until file's turn comes or the search stops (a cancel from outside
    // comes without a notification: look now and then).
    void WaitForTurn(std::unique_lock<std::mutex> &lock, std::size_t file)
    {
        while (head_ != file && !Stopping())
            turn_.wait_for(lock, std::chrono::milliseconds(20));
    }

    // The next file, after its starting call; the calls come in file order.
    std::size_t Claim()
    {
        std::lock_guard<std::mutex> lock(claimMutex_);
        if (Stopping() || next_ >= paths_.size())
            return paths_.size();
        const std::size_t file = next_++;
        if (calls_.starting)
            calls_.starting(file);
        return Stopping() ? paths_.size() : file;
    }

    // Hands on what file has found so far when its turn has come; holds
    // the thread once it has found too much ahead of its turn.
    bool Offer(std::size_t file, std::string &out)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (head_ != file) {
            if (out.size() < options_.holdBytes)
                return true;
            WaitForTurn(lock, file);
            if (head_ != file)
                return false;
        }
        if (!Deliver(file, out, nullptr))
            return false;
        return !Stopping();
    }

    void Finish(std::size_t file, std::string &out, const FileSearchResult &result)
    {
        // Once stopped (or cancelled from outside) nothing more goes out.
        std::unique_lock<std::mutex> lock(mutex_);
        if (Stopping())
            return;
        if (head_ != file && parkedBytes_ + out.size() > options_.holdBytes)
            WaitForTurn(lock, file);
        if (Stopping())
            return;
        if (head_ != file) {
            Parked &p = parked_[file];
            p.out.swap(out);
            p.result = result;
            p.done = true;
            parkedBytes_ += p.out.size();
            // The thread goes on with a buffer that was used before, not a
            // new one that faults its pages in again as it grows.
            if (!spares_.empty()) {
                out.swap(spares_.back());
                spares_.pop_back();
            }
            return;
        }
        if (!Deliver(file, out, &result))
            return;
        ++head_;
        while (head_ < paths_.size() && parked_[head_].done && !Stopping()) {
            Parked &p = parked_[head_];
            parkedBytes_ -= p.out.size();
            if (!Deliver(head_, p.out, &p.result))
                return;
            // Kept for a thread that parks its output next, a few at most.
            if (spares_.size() < kSpares)
                spares_.push_back(std::move(p.out));
            std::string().swap(p.out);
            ++head_;
        }
        turn_.notify_all();
    }

    // Under mutex_.
    bool Deliver(std::size_t file, std::string &out, const FileSearchResult *result)
    {
        const bool more = calls_.deliver(file, out, result);
        out.clear();
        if (!more) {
            stop_ = true;
            turn_.notify_all();
        }
        return more;
    }

    struct Parked {
        std::string out;
        FileSearchResult result;
        bool done = false;
    };

    const std::vector<std::string> &paths_;
    const Needle &needle_;
    const OrderedSearchCalls &calls_;
    const OrderedSearchOptions &options_;
    std::atomic<bool> stop_{false};
    std::mutex claimMutex_;
    std::size_t next_ = 0;
    std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t head_ = 0; // the file whose output goes out now
    std::vector<Parked> parked_;
    std::size_t parkedBytes_ = 0;
    // Emptied buffers of parked output, for the threads to take over.
    static constexpr std::size_t kSpares = 2;
    std::vector<std::string> spares_;
};

} // namespace

void SearchInOrder(const std::vector<std::string> &paths, const Needle &needle, const OrderedSearchCalls &calls,
                   const OrderedSearchOptions &options)
{
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(paths.size(), 1)));
    OrderedRun run(paths, needle, calls, options);
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back([&run] { run.Work(); });
    run.Work();
    for (std::thread &t : helpers)
        t.join();
}

} // namespace tillscribe
