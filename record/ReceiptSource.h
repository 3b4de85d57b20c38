// Where receipts are found: a capture folder's own index (ReceiptIndex) or
// a head office's database of many registers. The command line and the
// receipts window ask either through this one interface.
#pragma once

#include "JournalSearch.h"
#include "ReceiptRules.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tillscribe {

struct ReceiptQuery {
    std::optional<CalendarDay> from, to;          // the receipt's date, else its file's day
    std::optional<std::string> fromTime, toTime;  // "HH:MM" or "HH:MM:SS", the receipt's time
    std::optional<std::string> number;            // "1234" finds "001234"
    std::optional<std::string> clerk;             // "2" finds "02"
    std::optional<double> minTotal, maxTotal;
    std::vector<std::string> exceptions;          // any of them (letter case aside)
    bool exceptionsOnly = false;                  // only receipts that carry at least one exception
    std::vector<std::string> registers;           // a database's registers; empty: all of them
    std::optional<std::string> text;              // UTF-8; A-Z without regard to case
    bool withText = false;                        // IndexedReceipt::text wanted
};

struct IndexedReceipt {
    std::string registerName;   // the register a database holds it for; empty for a folder's index
    std::string file, lastFile; // names in the folder; lastFile differs when a roll-over cut it
    std::int64_t firstLine = 0, lastLine = 0;
    std::string number, clerk, date, time, total; // date YYYY-MM-DD; total "-12.50"
    std::vector<std::string> exceptions;
    std::string text; // UTF-8, lines joined by LF
    bool textCut = false;
};

// A database's receipt named as its listings and ReceiptAt name it: its
// files as REGISTER/FILE. A folder's receipt (no register) stays as it is.
inline IndexedReceipt NamedInRegister(IndexedReceipt r)
{
    if (!r.registerName.empty()) {
        r.file = r.registerName + "/" + r.file;
        r.lastFile = r.registerName + "/" + r.lastFile;
    }
    return r;
}

class ReceiptSource {
public:
    virtual ~ReceiptSource() = default;

    // The matching receipts, oldest first; found returns false to stop.
    // False with problem (a sentence naming the index or the database).
    virtual bool Find(const ReceiptQuery &query, const std::function<bool(const IndexedReceipt &)> &found,
                      std::string &problem) = 0;
    // The receipt that holds line of the file name (a name in the folder).
    virtual bool ReceiptAt(const std::string &name, std::int64_t line, std::optional<IndexedReceipt> &receipt,
                           std::string &problem) = 0;
};

} // namespace tillscribe
