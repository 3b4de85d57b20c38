// A day of receipts in figures: receipts, sales, refunds and exceptions per
// clerk, takings per hour, and whether the day's receipts add up to the
// total of the end-of-day report the register printed. No widgets: the day
// at a glance draws these, and a test checks them against known sums.
//
//   std::vector<IndexedReceipt> day = ...;     // the day's receipts, in order
//   DayFigures f = ComputeDayFigures(day, {"void-item", "refund", ...});
//   if (f.report && !f.report->addsUp) ...
//
// A receipt that carries the exception named kEndOfDayException (letter case
// aside) is the register's end-of-day report: it is not counted as a
// receipt, and when the rules read its total, the net of the day's other
// receipts is held against it.
#pragma once

#include "JournalSearch.h" // CalendarDay, before ReceiptSource.h
#include "ReceiptSource.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tillscribe {

inline constexpr const char *kEndOfDayException = "end-of-day";

// A receipt's time as seconds since midnight: "9:05", "09:05", "09:05:00",
// "9.05", with or without " AM"/"PM". Nothing for any other text.
std::optional<int> ReceiptTimeSeconds(const std::string &time);

// A total as the index holds it ("-12.50") in cents; nothing when empty or
// no number.
std::optional<std::int64_t> ReceiptCents(const std::string &total);
// Cents as "-12.50".
std::string FormatCents(std::int64_t cents);

struct ClerkFigures {
    std::string clerk;           // as printed; empty for receipts without one
    int receipts = 0;
    int withoutTotal = 0;
    std::int64_t sales = 0;      // the positive totals, cents
    std::int64_t refunds = 0;    // the negative totals, cents (negative)
    std::int64_t Net() const { return sales + refunds; }
    std::vector<int> exceptions; // per DayFigures::exceptionNames
};

struct EndOfDayCheck {
    std::string file;            // where the report is
    std::int64_t line = 0;
    std::string time;
    std::int64_t reportTotal = 0; // cents
    std::int64_t receiptsNet = 0; // the day's other receipts, cents
    bool addsUp = false;
    std::int64_t Difference() const { return receiptsNet - reportTotal; }
};

struct DayFigures {
    std::vector<std::string> exceptionNames; // the columns, end-of-day left out
    std::vector<ClerkFigures> clerks;        // by clerk, as numbers where they are
    ClerkFigures day;                        // every clerk together
    std::array<std::int64_t, 24> takingsPerHour{}; // net, cents, by the receipt's hour
    std::array<int, 24> receiptsPerHour{};
    int withoutTime = 0;                     // receipts whose time does not read
    int reports = 0;                         // end-of-day reports seen
    // The last report whose total the rules read; nothing when none did.
    std::optional<EndOfDayCheck> report;
};

// receipts: one day's, oldest first. exceptionNames: the rules' exceptions,
// in their order.
DayFigures ComputeDayFigures(const std::vector<IndexedReceipt> &receipts,
                             const std::vector<std::string> &exceptionNames);

} // namespace tillscribe
