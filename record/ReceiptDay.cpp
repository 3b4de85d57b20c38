/*
 * Turns one day's indexed receipts into figures. ReceiptTimeSeconds and ReceiptCents read a
 * receipt's time and total as printed, and FormatCents writes cents back as text.
 * ComputeDayFigures walks the receipts once and counts each into its clerk's figures, the day's
 * figures and its hour. End-of-day reports are kept apart, and the last one with a readable total
 * is held against the day's net.
 */
#include "ReceiptDay.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <strings.h>

namespace tillscribe {
namespace {

bool SameName(const std::string &a, const std::string &b)
{
    // Same length first, so strncasecmp compares every character and "Refund" matches "refund" but
    // not "refunds".
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool IsEndOfDay(const IndexedReceipt &r)
{
    return std::any_of(r.exceptions.begin(), r.exceptions.end(),
                       [](const std::string &name) { return SameName(name, kEndOfDayException); });
}

// Clerks in order: "2" before "10", names after numbers, none last.
bool ClerkBefore(const std::string &a, const std::string &b)
{
    // A receipt without a clerk sorts after any with one: ("", "7") gives false, ("7", "") gives
    // true.
    if (a.empty() != b.empty())
        return b.empty();
    const bool da = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
    const bool db = !b.empty() && b.find_first_not_of("0123456789") == std::string::npos;
    // Clerks printed as digits only come before names, so "12" sorts before "Ann".
    if (da != db)
        return da;
    if (da) {
        // Leading zeros are dropped but one digit is always kept: "007" becomes "7" and "000"
        // becomes "0".
        const std::string ka = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
        const std::string kb = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
        // Among numbers without leading zeros, fewer digits means a smaller number, so "2" (one
        // digit) comes before "10" (two).
        if (ka.size() != kb.size())
            return ka.size() < kb.size();
        if (ka != kb)
            return ka < kb;
    }
    // Equal numbers and two names fall back to byte order, so "02" comes before "2".
    return a < b;
}

} // namespace

std::optional<int> ReceiptTimeSeconds(const std::string &time)
{
    size_t at = 0;
    // Reads between least and most digits from at and moves at past them; fewer than least digits
    // gives -1, which every caller turns into no time.
    const auto number = [&](size_t least, size_t most) -> int {
        size_t n = 0;
        int value = 0;
        while (at < time.size() && n < most && std::isdigit(static_cast<unsigned char>(time[at]))) {
            value = value * 10 + (time[at++] - '0');
            ++n;
        }
        return n >= least ? value : -1;
    };
    while (at < time.size() && time[at] == ' ')
        ++at;
    int hour = number(1, 2);
    if (hour < 0 || at >= time.size() || (time[at] != ':' && time[at] != '.'))
        return std::nullopt;
    // Seconds must use the same separator as the minutes. "9.05.30" reads, but "9.05:30" leaves
    // ":30" over and is refused.
    const char separator = time[at++];
    const int minute = number(2, 2);
    if (minute < 0)
        return std::nullopt;
    int second = 0;
    if (at < time.size() && time[at] == separator) {
        ++at;
        if ((second = number(2, 2)) < 0)
            return std::nullopt;
    }
    while (at < time.size() && time[at] == ' ')
        ++at;
    // The suffix needs an hour of 1 to 12. "12:30 AM" gives 0*3600 + 30*60 = 1800, and "1:05 pm"
    // gives 13:05, which is 47100.
    if (at + 2 <= time.size() && (time[at + 1] == 'M' || time[at + 1] == 'm')) {
        const char half = static_cast<char>(std::toupper(static_cast<unsigned char>(time[at])));
        if ((half != 'A' && half != 'P') || hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (half == 'P' ? 12 : 0);
        at += 2;
    }
    while (at < time.size() && time[at] == ' ')
        ++at;
    // Any text left over is refused, as is an hour above 23 without a suffix, such as "25:00".
    if (at != time.size() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> ReceiptCents(const std::string &total)
{
    if (total.empty())
        return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(total.c_str(), &end);
    // strtod must take the whole text, so "12 EUR" or "abc" gives nothing. Infinity and NaN are
    // refused before the cast to an integer.
    if (end == total.c_str() || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    // The value is rounded to the nearest cent: "-12.50" gives -1250.
    return static_cast<std::int64_t>(std::llround(value * 100));
}

std::string FormatCents(std::int64_t cents)
{
    const std::int64_t magnitude = cents < 0 ? -cents : cents;
    // The sign is handled on the magnitude: 5 gives "0.05" and -1250 gives "-12.50".
    std::string fraction = std::to_string(magnitude % 100);
    if (fraction.size() < 2)
        fraction = "0" + fraction;
    return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

DayFigures ComputeDayFigures(const std::vector<IndexedReceipt> &receipts,
                             const std::vector<std::string> &exceptionNames)
{
    DayFigures f;
    // The end-of-day name, in any letter case, is never a column, because report receipts are kept
    // out of the counting.
    for (const std::string &name : exceptionNames)
        if (!SameName(name, kEndOfDayException))
            f.exceptionNames.push_back(name);
    f.day.exceptions.assign(f.exceptionNames.size(), 0);
    std::map<std::string, ClerkFigures> clerks;
    std::optional<EndOfDayCheck> lastReport;
    for (const IndexedReceipt &r : receipts) {
        const std::optional<std::int64_t> cents = ReceiptCents(r.total);
        // A report is counted in reports and in nothing else. A later report with a readable total
        // replaces an earlier one, and a report without one leaves the earlier one standing.
        if (IsEndOfDay(r)) {
            ++f.reports;
            if (cents) {
                lastReport = EndOfDayCheck{};
                lastReport->file = r.file;
                lastReport->line = r.firstLine;
                lastReport->time = r.time;
                lastReport->reportTotal = *cents;
            }
            continue;
        }
        ClerkFigures &clerk = clerks[r.clerk];
        clerk.clerk = r.clerk;
        // Sizes a new clerk's columns on first use. For a clerk seen before, the vector already
        // has this size, so nothing changes.
        clerk.exceptions.resize(f.exceptionNames.size(), 0);
        // The same counting is applied to the clerk and to the whole day, so the day's figures are
        // the sum of the clerks'.
        for (ClerkFigures *figures : {&clerk, &f.day}) {
            ++figures->receipts;
            if (!cents)
                ++figures->withoutTotal;
            else if (*cents >= 0)
                figures->sales += *cents;
            else
                figures->refunds += *cents;
            for (size_t i = 0; i < f.exceptionNames.size(); ++i)
                for (const std::string &name : r.exceptions)
                    if (SameName(name, f.exceptionNames[i]))
                        ++figures->exceptions[i];
        }
        // A receipt whose time does not read still counts in the clerk and day figures. It is only
        // left out of the hourly arrays.
        const std::optional<int> seconds = ReceiptTimeSeconds(r.time);
        if (!seconds) {
            ++f.withoutTime;
            continue;
        }
        // Seconds are at most 86399, so the hour is 0 to 23 and always fits the 24-slot arrays.
        const int hour = *seconds / 3600;
        ++f.receiptsPerHour[static_cast<size_t>(hour)];
        if (cents)
            f.takingsPerHour[static_cast<size_t>(hour)] += *cents;
    }
    for (auto &entry : clerks)
        f.clerks.push_back(std::move(entry.second));
    // The map kept clerks in byte order; they are sorted again so that numbers read as numbers.
    // The map has already made clerk names unique.
    std::sort(f.clerks.begin(), f.clerks.end(),
              [](const ClerkFigures &a, const ClerkFigures &b) { return ClerkBefore(a.clerk, b.clerk); });
    if (lastReport) {
        // The net covers every other receipt of the day, including those after the report. Sales
        // 15000 and refunds -1250 give 13750, which adds up against a report total of 13750.
        lastReport->receiptsNet = f.day.Net();
        lastReport->addsUp = lastReport->receiptsNet == lastReport->reportTotal;
        f.report = lastReport;
    }
    return f;
}

} // namespace tillscribe
