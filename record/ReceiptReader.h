// The receipt reader: the capture files of a folder read in order as one
// journal, cut into receipts by the shop's rules (ReceiptRules), and each
// receipt's fields and exceptions read.
//
//   std::vector<JournalPart> parts;
//   if (int error = ListJournalParts(folder, parts)) ...   // day, then number
//   ReceiptCutter cutter(rules, [](const ReadReceipt &r) { ...; return true; });
//   JournalPartReader reader;
//   for (size_t i = 0; i < parts.size(); ++i)
//       reader.Read(parts[i].path, 0, 1, [&](const JournalLine &l) { return cutter.Line(i, l); });
//   cutter.Finish();   // the receipt the journal ends in, if any
//
// A file is read in blocks, a line at a time; a line longer than
// kMaxLineBytes is read for its first kMaxLineBytes only, and a receipt
// keeps at most kMaxReceiptText of text for full-text search, so memory
// stays the same whatever the files hold. Lines end at CR LF, a lone CR or
// a lone LF, as the log viewer and search count them. Files are opened
// without following a link and with the sharing the station allows, so the
// file being captured into is read too, as far as it is written.
#pragma once

#include "JournalSearch.h"
#include "ReceiptRules.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tillscribe {

// One capture file of the folder.
struct JournalPart {
    std::string name; // without the folder
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // last modification, ns since the epoch
    CalendarDay day;             // the day in its name, else of its last modification
    long number = 0;             // N of DATE_N.txt; kNoNumber for other names
    static constexpr long kNoNumber = 0x7fffffff;
};

// The regular files *.txt of folder (no link followed) in journal order:
// by day, then by number, then by name. The day and number are read from
// the station's names (the short date with "/" as "_", then "_N.txt");
// other names go by their last modification. Returns 0 or the folder's errno.
int ListJournalParts(const std::string &folder, std::vector<JournalPart> &parts);

// The day and N of a station's capture file name, in the layout of the
// short date in force (LC_TIME); false for any other name.
bool ParseCaptureFileName(const std::string &name, CalendarDay &day, long &number);
// The short date's layout as file names hold it ("MM_DD_YY"): an index
// keeps it, since the journal's order depends on it.
std::string CaptureFileDateLayout();

// One line of a file, without its line end.
struct JournalLine {
    std::int64_t number = 0;    // from 1
    std::int64_t offset = 0;    // of its first byte
    std::int64_t endOffset = 0; // after its line end
    const char *text = nullptr; // valid during the call only
    std::size_t length = 0;
    bool complete = true;       // its line end is in the file (a CR last may yet get its LF)
};

struct PartReadResult {
    int error = 0;                   // errno; 0 when read
    bool sharingViolation = false;
    bool notRegularFile = false;
    bool stopped = false;            // the line call said stop
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;           // read up to here: the size at the open
    std::int64_t modifiedNs = 0;
    std::int64_t completeOffset = 0; // after the last complete line
    std::int64_t completeLines = 0;  // the number of that line
    QByteArray headHash;             // of the first headLength bytes
    std::int64_t headLength = 0;
};

class JournalPartReader {
public:
    static constexpr std::size_t kBlockSize = 256 * 1024;
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    static constexpr std::int64_t kHeadBytes = 4096;

    JournalPartReader();
    JournalPartReader(const JournalPartReader &) = delete;
    JournalPartReader &operator=(const JournalPartReader &) = delete;

    // Reads path from offset, where line number firstLine begins, to the
    // size the file has when opened. The head is hashed whatever offset is.
    PartReadResult Read(const std::string &path, std::int64_t offset, std::int64_t firstLine,
                        const std::function<bool(const JournalLine &)> &line);

private:
    std::vector<char> buffer_;
    std::string longLine_;
};

// The hash of a file's first length bytes, as Read gives it; empty when the
// file cannot be read that far (no link followed).
QByteArray HeadHashOf(const std::string &path, std::int64_t length);

struct ReceiptPlace {
    std::size_t part = 0;     // index in the journal's parts
    std::int64_t line = 0;    // from 1
    std::int64_t offset = 0;  // of the line's first byte
};

struct ReadReceipt {
    ReceiptPlace first, last;
    std::int64_t endOffset = 0; // after the last line, in the last part
    bool closedByEnd = false;   // its End line ended it
    bool open = false;          // the journal ended inside it: more may follow
    std::string number, clerk, time;
    std::optional<CalendarDay> date;
    bool hasTotal = false;
    std::string total;          // "-12.50"
    double totalValue = 0;
    std::vector<std::string> exceptions; // in the rules' order
    std::string text;           // UTF-8, its lines joined by LF
    bool textCut = false;       // longer than kMaxReceiptText
};

inline constexpr std::size_t kMaxReceiptText = 1024 * 1024;

// Lines in, receipts out.
class ReceiptCutter {
public:
    // Returns false to stop the reading.
    using Sink = std::function<bool(const ReadReceipt &)>;

    ReceiptCutter(const ReceiptRules &rules, Sink sink);
    ReceiptCutter(const ReceiptCutter &) = delete;
    ReceiptCutter &operator=(const ReceiptCutter &) = delete;

    // The next line of the journal, in part. False when the sink said stop.
    bool Line(std::size_t part, const JournalLine &line);
    // The end of the journal: a receipt still open goes out, open.
    bool Finish();
    // Where the receipt being read begins, while the journal is inside one.
    std::optional<ReceiptPlace> OpenReceipt() const
    {
        return inside_ ? std::optional<ReceiptPlace>(receipt_.first) : std::nullopt;
    }

private:
    void Decode(const char *text, std::size_t length);
    void Apply(const FieldPattern &pattern, const LineRegex &match);
    void ApplyAll(const FieldPattern &pattern, LineRegex &regex);
    bool AllFilled(const FieldPattern &pattern) const;
    bool Deliver();

    const ReceiptRules &rules_;
    Sink sink_;
    // The rules' regexes with matches of this cutter's own.
    LineRegex begin_, end_;
    std::vector<LineRegex> fields_, exceptions_;
    bool inside_ = false;
    ReadReceipt receipt_;
    bool filled_[kReceiptFieldCount] = {};
    std::vector<bool> held_;
    QString line_;
    bool twoDigitYear_ = false;
};

} // namespace tillscribe
