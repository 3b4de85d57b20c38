/*
 * Turns a folder of capture files into one ordered journal and cuts its lines into receipts. File
 * names are matched against the layout of ShortDate, found once by formatting a probe day, to give
 * each file a day and a number, and ListJournalParts sorts the files by these.
 * JournalPartReader::Read opens one file without following links, hashes its head and streams its
 * lines from a given offset through a reused buffer to a callback. It also tracks the last
 * complete line, so a later read can resume there. ReceiptCutter takes those lines one at a time,
 * decodes them from Windows-1252 and hands each receipt, with its fields and exceptions, to its
 * sink.
 */
#include "ReceiptReader.h"

#include "CaptureFiles.h"
#include "Cp1252.h"
#include "FileShare.h"
#include "ShortDate.h"

#include <QCryptographicHash>
#include <QDate>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

// The short date's parts as a file name holds them.
struct DateToken {
    // Year, Month and Day are 0, 1 and 2, the indexes that DateLayout's seen and
    // ParseCaptureFileName's fields use, so Literal must stay after them.
    enum Kind { Year, Month, Day, Literal } kind = Literal;
    // The separator text, for a Literal token only; field tokens leave it empty.
    std::string literal;
};

// The layout of ShortDate() for a probe day whose fields differ from one
// another (2033-11-22), "/" as "_"; empty when it is not three numbers
// between literals (a month's name, say).
std::vector<DateToken> DateLayout()
{
    // Each field of the probe has its own digits (year 2033 or 33, month 11, day 22), so a run of
    // digits in the formatted text tells which field it is; tm_mon counts from 0, so 10 is
    // November.
    std::tm probe{};
    probe.tm_year = 2033 - 1900;
    probe.tm_mon = 10;
    probe.tm_mday = 22;
    std::string text = ShortDate(probe);
    std::replace(text.begin(), text.end(), '/', '_');
    std::vector<DateToken> tokens;
    // How often each field kind appears; the layout counts only when each appears exactly once.
    int seen[3] = {0, 0, 0};
    for (size_t i = 0; i < text.size();) {
        // A run of digits becomes one field token; any other digit run makes the layout unusable.
        if (text[i] >= '0' && text[i] <= '9') {
            size_t j = i;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                ++j;
            const std::string digits = text.substr(i, j - i);
            DateToken token;
            if (digits == "2033" || digits == "33")
                token.kind = DateToken::Year;
            else if (digits == "11")
                token.kind = DateToken::Month;
            else if (digits == "22")
                token.kind = DateToken::Day;
            else
                return {};
            ++seen[token.kind];
            tokens.push_back(token);
            i = j;
        } else {
            // Consecutive non-digit characters gather into one Literal token, e.g. "11_22_33"
            // gives Month, "_", Day, "_", Year.
            if (tokens.empty() || tokens.back().kind != DateToken::Literal)
                tokens.push_back({});
            tokens.back().literal += text[i++];
        }
    }
    if (seen[0] != 1 || seen[1] != 1 || seen[2] != 1)
        return {};
    return tokens;
}

// Shared by ParseCaptureFileName and CaptureFileDateLayout, so both see the same layout, computed
// on the first call.
const std::vector<DateToken> &Layout()
{
    // LC_TIME is set once at start; the layout with it.
    static const std::vector<DateToken> layout = DateLayout();
    return layout;
}

// At most nine digits, so std::stol cannot overflow: 999999999 is below kNoNumber's 2147483647,
// which therefore sorts after every parsed number.
bool AllDigits(const std::string &text)
{
    return !text.empty() && text.size() <= 9
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The journal order for std::sort: by day, then by number, so DATE_2 precedes DATE_10. Names
// without a number (all kNoNumber) follow the numbered ones of their day and go by modification
// time. The name breaks any remaining tie, so the order does not depend on listing order.
bool Earlier(const JournalPart &a, const JournalPart &b)
{
    if (!(a.day == b.day))
        return a.day < b.day;
    if (a.number != b.number)
        return a.number < b.number;
    if (a.number == JournalPart::kNoNumber && a.modifiedNs != b.modifiedNs)
        return a.modifiedNs < b.modifiedNs;
    return a.name < b.name;
}

// Windows-1252 as UTF-16, a table entry per byte.
struct Cp1252Tables {
    // Indexed by the byte as unsigned char, one UTF-16 unit per byte, so a decoded line has as
    // many characters as the line has bytes.
    std::array<char16_t, 256> utf16{};
    Cp1252Tables()
    {
        for (int b = 0; b < 256; ++b)
            utf16[static_cast<size_t>(b)] = Cp1252ToUnicode(static_cast<unsigned char>(b)).unicode();
    }
};

// Built on first use and shared by every ReceiptCutter.
const Cp1252Tables &Tables()
{
    static const Cp1252Tables tables;
    return tables;
}

// For example, 1 s and 5 ns give 1000000005.
std::int64_t Nanoseconds(const timespec &t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// An open file with what its fstat reported; fd stays empty whenever result.error is set.
struct OpenedPart {
    UniqueFd fd;
    PartReadResult result;
};

OpenedPart OpenPart(const std::string &path)
{
    OpenedPart opened;
    // O_NOFOLLOW makes a link fail with ELOOP, which is reported as notRegularFile; O_NONBLOCK
    // keeps the open of a FIFO from waiting for a writer, and the fstat check below then refuses
    // it.
    SharedOpenResult r = OpenShared(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, kAccessRead, kShareReadWrite);
    if (!r.fd) {
        // An open that fails without an errno is reported as EACCES, so error is never 0 when
        // there is no file.
        opened.result.error = r.error ? r.error : EACCES;
        opened.result.sharingViolation = r.sharingViolation;
        opened.result.notRegularFile = r.error == ELOOP;
        return opened;
    }
    struct stat st;
    if (::fstat(r.fd.get(), &st) != 0) {
        opened.result.error = errno;
        return opened;
    }
    // Directories, devices and FIFOs are refused with EINVAL.
    if (!S_ISREG(st.st_mode)) {
        opened.result.error = EINVAL;
        opened.result.notRegularFile = true;
        return opened;
    }
    opened.result.device = st.st_dev;
    opened.result.inode = st.st_ino;
    // The size at open; Read reads no further, even if the file grows meanwhile.
    opened.result.size = st.st_size;
    opened.result.modifiedNs = Nanoseconds(st.st_mtim);
    opened.fd = std::move(r.fd);
    return opened;
}

// pread of the whole range, EINTR retried; the bytes read.
std::int64_t ReadAt(int fd, char *into, std::int64_t length, std::int64_t offset, int &error)
{
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, into + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        // End of file: the short count tells the caller the file is shorter than asked, and error
        // is left untouched.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Empty when the head cannot be read in full, either from a read error (error set) or because the
// file is shorter than length (error left 0); a length of 0 gives the hash of no bytes.
QByteArray HashHead(int fd, std::int64_t length, int &error)
{
    std::vector<char> head(static_cast<size_t>(length));
    if (ReadAt(fd, head.data(), length, 0, error) != length)
        return {};
    return QCryptographicHash::hash(QByteArrayView(head.data(), static_cast<qsizetype>(length)),
                                    QCryptographicHash::Sha256);
}

} // namespace

// Example with the layout Month, "_", Day, "_", Year: "11_22_33_4.txt" has the stem "11_22_33_4",
// the number 4 after the last "_", and the date "11_22_33", read as 2033-11-22.
bool ParseCaptureFileName(const std::string &name, CalendarDay &day, long &number)
{
    if (!HasTxtExtension(name))
        return false;
    // Drops the four characters of the ".txt" extension.
    const std::string stem = name.substr(0, name.size() - 4);
    const size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos || !AllDigits(stem.substr(underscore + 1)))
        return false;
    number = std::stol(stem.substr(underscore + 1));
    const std::string date = stem.substr(0, underscore);
    const std::vector<DateToken> &layout = Layout();
    // Without a usable layout no name parses, and every file then goes by its modification time.
    if (layout.empty())
        return false;
    int fields[3] = {0, 0, 0};
    int yearDigits = 0;
    size_t at = 0;
    for (const DateToken &token : layout) {
        if (token.kind == DateToken::Literal) {
            if (date.compare(at, token.literal.size(), token.literal) != 0)
                return false;
            at += token.literal.size();
            continue;
        }
        // Each number in one to four digits, with or without leading zeros.
        size_t end = at;
        // Digits are taken greedily; the layout always has a literal between fields, because
        // adjacent digit runs would have merged into one unrecognized run in DateLayout.
        while (end < date.size() && end - at < 4 && date[end] >= '0' && date[end] <= '9')
            ++end;
        if (end == at)
            return false;
        fields[token.kind] = std::stoi(date.substr(at, end - at));
        if (token.kind == DateToken::Year)
            yearDigits = static_cast<int>(end - at);
        at = end;
    }
    // Characters left over after the last token reject the name.
    if (at != date.size())
        return false;
    // One- or two-digit years are placed from 2000 on: "33" becomes 2033 and "7" becomes 2007.
    if (yearDigits <= 2)
        fields[DateToken::Year] += 2000;
    char text[32];
    // The % 100 only keeps the text within its width; a month above 12 or a day above 31 is still
    // refused below on the unreduced fields, and ParseCalendarDay has the final say on the day.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", fields[DateToken::Year], fields[DateToken::Month] % 100,
                  fields[DateToken::Day] % 100);
    return fields[DateToken::Month] <= 12 && fields[DateToken::Day] <= 31 && ParseCalendarDay(text, day);
}

std::string CaptureFileDateLayout()
{
    std::string layout;
    // Month, "_", Day, "_", Year gives "M_D_Y"; an empty layout gives "(none)".
    for (const DateToken &token : Layout())
        layout += token.kind == DateToken::Year ? "Y" : token.kind == DateToken::Month ? "M"
            : token.kind == DateToken::Day                                           ? "D"
                                                                                     : token.literal;
    return layout.empty() ? std::string("(none)") : layout;
}

int ListJournalParts(const std::string &folder, std::vector<JournalPart> &parts)
{
    parts.clear();
    // Every file that ForEachJournalFile reports becomes a part; names outside the station's
    // pattern take the local day of their modification time and kNoNumber.
    const int error = ForEachJournalFile(folder, [&](const std::string &name, const struct stat &st) {
        JournalPart part;
        part.name = name;
        part.path = JoinFolder(folder, name);
        part.device = st.st_dev;
        part.inode = st.st_ino;
        part.size = st.st_size;
        part.modifiedNs = Nanoseconds(st.st_mtim);
        if (!ParseCaptureFileName(name, part.day, part.number)) {
            part.day = LocalDayOf(st.st_mtim.tv_sec);
            part.number = JournalPart::kNoNumber;
        }
        parts.push_back(std::move(part));
    });
    // On a listing error, parts keeps whatever was gathered, unsorted.
    if (error != 0)
        return error;
    std::sort(parts.begin(), parts.end(), Earlier);
    return 0;
}

QByteArray HeadHashOf(const std::string &path, std::int64_t length)
{
    OpenedPart opened = OpenPart(path);
    // Empty when the file cannot be opened or is shorter than length; a read error also yields
    // empty, and its errno is dropped.
    if (!opened.fd || opened.result.size < length)
        return {};
    int error = 0;
    return HashHead(opened.fd.get(), length, error);
}

// Leaves room for a full block after a carried-over partial line of at most kMaxLineBytes, so each
// read can still take a whole block.
JournalPartReader::JournalPartReader() : buffer_(kBlockSize + kMaxLineBytes) {}

PartReadResult JournalPartReader::Read(const std::string &path, std::int64_t offset, std::int64_t firstLine,
                                       const std::function<bool(const JournalLine &)> &call)
{
    OpenedPart opened = OpenPart(path);
    PartReadResult &result = opened.result;
    if (!opened.fd)
        return result;
    const int fd = opened.fd.get();
    // The head, at most kHeadBytes, is hashed from offset 0 before any line is read.
    result.headLength = std::min(result.size, kHeadBytes);
    result.headHash = HashHead(fd, result.headLength, result.error);
    if (result.error != 0)
        return result;
    // An offset past the size (the file has shrunk) is clamped; until a complete line is
    // delivered, the resume point stays at offset and firstLine - 1.
    offset = std::min(offset, result.size);
    result.completeOffset = offset;
    result.completeLines = firstLine - 1;

    char *buffer = buffer_.data();
    std::int64_t bufferOffset = offset; // of buffer[0]
    // have is the count of bytes in the buffer; pos is where the next line starts in it.
    std::size_t have = 0, pos = 0;
    std::int64_t lineNumber = firstLine;
    bool skipping = false; // inside a line too long to keep whole
    // File offset of the long line's start, reported in place of its buffer position.
    std::int64_t longStart = 0;
    bool atEnd = false;
    // Numbers the lines consecutively and moves the resume point past complete lines only, so a
    // read resumed at completeOffset meets an incomplete last line again.
    const auto deliver = [&](std::int64_t start, std::int64_t end, const char *text, std::size_t length,
                             bool complete) {
        JournalLine line;
        line.number = lineNumber++;
        line.offset = start;
        line.endOffset = end;
        line.text = text;
        line.length = length;
        line.complete = complete;
        if (complete) {
            result.completeOffset = end;
            result.completeLines = line.number;
        }
        if (!call(line)) {
            result.stopped = true;
            return false;
        }
        return true;
    };
    while (!atEnd) {
        // Reads no more than fits in the buffer and no more than remains up to the size at open.
        const std::int64_t left = result.size - (bufferOffset + static_cast<std::int64_t>(have));
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer_.size() - have)));
        const std::int64_t got = ReadAt(fd, buffer + have, static_cast<std::int64_t>(want),
                                        bufferOffset + static_cast<std::int64_t>(have), result.error);
        if (result.error != 0)
            return result;
        have += static_cast<std::size_t>(got);
        // A short read (the file shrank) or reaching the size means there are no more blocks; size
        // is then cut to what was actually read, so no endOffset passes it.
        atEnd = got < static_cast<std::int64_t>(want) || bufferOffset + static_cast<std::int64_t>(have) >= result.size;
        if (atEnd)
            result.size = bufferOffset + static_cast<std::int64_t>(have);
        for (;;) {
            const char *from = buffer + pos;
            const std::size_t rest = have - pos;
            // The first line end is the first LF unless a CR comes before it; searching for CR
            // only before the LF finds whichever comes first.
            const char *lf = static_cast<const char *>(std::memchr(from, '\n', rest));
            const char *cr = static_cast<const char *>(
                std::memchr(from, '\r', lf ? static_cast<std::size_t>(lf - from) : rest));
            const char *stop = cr ? cr : lf;
            // No line end in what is held. At end of file, the rest is the last, incomplete line.
            // Otherwise a line reaching kMaxLineBytes keeps its first kMaxLineBytes in longLine_
            // and the rest of the buffer is dropped, and while skipping, each later block is
            // dropped until a line end appears. A shorter partial line stays for the memmove.
            if (!stop) {
                if (atEnd && rest > 0) {
                    // The last line, without its line end yet.
                    const std::int64_t start = skipping ? longStart : bufferOffset + static_cast<std::int64_t>(pos);
                    const bool ok = skipping ? deliver(start, result.size, longLine_.data(), longLine_.size(), false)
                                             : deliver(start, result.size, from, rest, false);
                    if (!ok)
                        return result;
                } else if (atEnd && skipping) {
                    if (!deliver(longStart, result.size, longLine_.data(), longLine_.size(), false))
                        return result;
                } else if (!skipping && rest >= kMaxLineBytes) {
                    longLine_.assign(from, kMaxLineBytes);
                    longStart = bufferOffset + static_cast<std::int64_t>(pos);
                    skipping = true;
                    pos = have;
                } else if (skipping) {
                    pos = have;
                }
                break;
            }
            const std::size_t at = static_cast<std::size_t>(stop - buffer);
            std::size_t endLength = 1;
            bool complete = true;
            // CR LF is one line end of two bytes; a CR not followed by LF is a line end of its
            // own.
            if (*stop == '\r') {
                // The CR is the last byte held.
                if (at + 1 == have) {
                    if (!atEnd) {
                        // Its LF may come with the next block; a long line
                        // before it is not kept whole meanwhile.
                        if (!skipping && at - pos >= kMaxLineBytes) {
                            longLine_.assign(from, kMaxLineBytes);
                            longStart = bufferOffset + static_cast<std::int64_t>(pos);
                            skipping = true;
                        }
                        // Only the CR is kept, so the next block can show whether an LF follows
                        // it.
                        if (skipping)
                            pos = at;
                        break;
                    }
                    // A CR at the very end of the file: the line is delivered but left incomplete,
                    // since its LF may still be written.
                    complete = false;
                } else if (buffer[at + 1] == '\n') {
                    endLength = 2;
                }
            }
            const std::int64_t end = bufferOffset + static_cast<std::int64_t>(at + endLength);
            bool ok;
            // A skipped long line ends here, and its kept prefix goes out with its true start and
            // end.
            if (skipping) {
                ok = deliver(longStart, end, longLine_.data(), longLine_.size(), complete);
                skipping = false;
            } else {
                // A line whose end is in the buffer but which is longer than kMaxLineBytes goes
                // out cut to kMaxLineBytes, yet still complete.
                ok = deliver(bufferOffset + static_cast<std::int64_t>(pos), end, from,
                             std::min<std::size_t>(at - pos, kMaxLineBytes), complete);
            }
            if (!ok)
                return result;
            pos = at + endLength;
        }
        // What is left moves to the front for the next block.
        std::memmove(buffer, buffer + pos, have - pos);
        bufferOffset += static_cast<std::int64_t>(pos);
        have -= pos;
        pos = 0;
    }
    return result;
}

// Each regex is copied, so this cutter's matches have their own match data while the compiled
// patterns stay shared; rules must outlive the cutter, since only a reference to it is kept.
ReceiptCutter::ReceiptCutter(const ReceiptRules &rules, Sink sink)
    : rules_(rules), sink_(std::move(sink)), begin_(rules.begin.lines), end_(rules.end.lines),
      held_(rules.exceptions.size(), false)
{
    for (const FieldPattern &pattern : rules.fields)
        fields_.push_back(pattern.lines);
    for (const ExceptionRule &rule : rules.exceptions)
        exceptions_.push_back(rule.lines);
    // A format without "yyyy" reads the year from two digits, and Apply moves such years into the
    // 2000s.
    twoDigitYear_ = !rules.dateFormat.contains(QLatin1String("yyyy"));
}

// Byte i becomes character i, so capture positions in line_ equal byte offsets in the line.
void ReceiptCutter::Decode(const char *text, std::size_t length)
{
    const Cp1252Tables &t = Tables();
    line_.resize(static_cast<qsizetype>(length));
    QChar *out = line_.data();
    for (std::size_t i = 0; i < length; ++i)
        out[i] = QChar(t.utf16[static_cast<unsigned char>(text[i])]);
}

// Also true for a pattern with no field groups; fields already filled keep their first value.
bool ReceiptCutter::AllFilled(const FieldPattern &pattern) const
{
    for (int f = 0; f < kReceiptFieldCount; ++f)
        if (pattern.group[static_cast<size_t>(f)] >= 0 && !filled_[f])
            return false;
    return true;
}

void ReceiptCutter::Apply(const FieldPattern &pattern, const LineRegex &match)
{
    for (int f = 0; f < kReceiptFieldCount; ++f) {
        const int group = pattern.group[static_cast<size_t>(f)];
        QStringView captured;
        // A group the pattern lacks, a field already filled, a group that did not take part or an
        // empty capture leaves the field as it is.
        if (group < 0 || filled_[f] || !match.Captured(line_, group, captured) || captured.isEmpty())
            continue;
        const QString value = captured.toString();
        switch (static_cast<ReceiptField>(f)) {
        case ReceiptField::Number:
            receipt_.number = value.toStdString();
            break;
        case ReceiptField::Clerk:
            receipt_.clerk = value.toStdString();
            break;
        case ReceiptField::Time:
            receipt_.time = value.toStdString();
            break;
        case ReceiptField::Date: {
            QDate date = QDate::fromString(value, rules_.dateFormat);
            if (!date.isValid())
                continue; // a later line may hold a date that reads
            // QDate reads yy as a year from 1900 to 1999, so "11/22/33" with MM/dd/yy gives 1933,
            // which is moved to 2033.
            if (twoDigitYear_ && date.year() < 2000)
                date = date.addYears(100);
            receipt_.date = CalendarDay{date.year(), date.month(), date.day()};
            break;
        }
        case ReceiptField::Total:
            if (!ParseReceiptTotal(value, receipt_.total, receipt_.totalValue))
                continue;
            receipt_.hasTotal = true;
            break;
        }
        filled_[f] = true;
    }
}

// Skips the regex entirely once the pattern can fill nothing more.
void ReceiptCutter::ApplyAll(const FieldPattern &pattern, LineRegex &regex)
{
    if (!AllFilled(pattern) && regex.Match(line_))
        Apply(pattern, regex);
}

// Returns false only when the sink returns false.
bool ReceiptCutter::Line(std::size_t part, const JournalLine &line)
{
    Decode(line.text, line.length);
    // A Begin line closes the receipt in progress, which is delivered before the new one starts,
    // so consecutive receipts need no End line.
    if (begin_.Match(line_)) {
        if (inside_ && !Deliver())
            return false;
        inside_ = true;
        receipt_ = ReadReceipt();
        receipt_.first = {part, line.number, line.offset};
        std::fill(std::begin(filled_), std::end(filled_), false);
        std::fill(held_.begin(), held_.end(), false);
        // Begin's own groups are applied first, from the match just made, so they win over the
        // field patterns on the same line.
        Apply(rules_.begin, begin_);
    } else if (!inside_) {
        // Lines before the first Begin, or after an End and before the next Begin, belong to no
        // receipt.
        return true;
    } else {
        receipt_.text += '\n';
    }
    receipt_.last = {part, line.number, line.offset};
    receipt_.endOffset = line.endOffset;
    if (!receipt_.textCut) {
        // Each Windows-1252 byte takes at most three UTF-8 bytes, so length * 3 bounds the growth;
        // once a line would not fit, textCut stays set and no later line's text is added.
        if (receipt_.text.size() + line.length * 3 <= kMaxReceiptText)
            AppendCp1252AsUtf8(receipt_.text, line.text, line.length);
        else
            receipt_.textCut = true;
    }
    // Field patterns run in rule order, so an earlier pattern fills a field before a later one on
    // the same line.
    for (std::size_t f = 0; f < fields_.size(); ++f)
        ApplyAll(rules_.fields[f], fields_[f]);
    for (std::size_t e = 0; e < exceptions_.size(); ++e) {
        // A line exception is held once any line of the receipt matches it; total exceptions wait
        // for Deliver.
        if (!held_[e] && rules_.exceptions[e].kind == ExceptionRule::Kind::Line && exceptions_[e].Match(line_))
            held_[e] = true;
    }
    if (rules_.hasEnd) {
        // A line can match both Begin and End, which makes a one-line receipt.
        if (end_.Match(line_)) {
            Apply(rules_.end, end_);
            receipt_.closedByEnd = true;
            inside_ = false;
            return Deliver();
        }
    }
    return true;
}

// Does nothing when no receipt is open; otherwise the receipt goes out marked open.
bool ReceiptCutter::Finish()
{
    if (!inside_)
        return true;
    inside_ = false;
    receipt_.open = true;
    return Deliver();
}

// Lists exceptions in rule order: line rules when held, and total rules when the receipt has a
// total that satisfies the bound.
bool ReceiptCutter::Deliver()
{
    for (std::size_t e = 0; e < rules_.exceptions.size(); ++e) {
        const ExceptionRule &rule = rules_.exceptions[e];
        if (held_[e] || (rule.kind == ExceptionRule::Kind::Total && receipt_.hasTotal && rule.Holds(receipt_.totalValue)))
            receipt_.exceptions.push_back(rule.name);
    }
    return sink_(receipt_);
}

} // namespace tillscribe
