#include "SampleJournals.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tillscribe {
namespace {

struct Item {
    const char *name;
    int cents;
};

const Item kItems[] = {
    {"BREAD", 249},  {"MILK 1L", 119}, {"EGGS 12", 329},   {"APPLES", 412},
    {"COFFEE", 899}, {"BUTTER", 359},  {"CHEESE", 547},    {"TEA", 275},
    {"RICE 2KG", 468}, {"SOAP", 189},  {"TOMATOES", 301},  {"ORANGE JUICE", 399},
};
// Now and then a dear one, so that some totals pass 100.
const Item kDearItems[] = {{"WINE CASE", 5400}, {"COFFEE MACHINE", 8999}, {"KNIFE SET", 4250}};

std::string Money(int cents)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", cents / 100, cents % 100);
    return text;
}

std::string Padded(const std::string &left, const std::string &right, size_t width = 32)
{
    const size_t used = left.size() + right.size();
    return left + std::string(used < width ? width - used : 1, ' ') + right;
}

// The same numbers every time for a day: a small generator of its own.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    unsigned Roll(unsigned sides)
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<unsigned>(state_ % sides);
    }
    // True per1000 times in a thousand, on average.
    bool Chance(unsigned per1000) { return Roll(1000) < per1000; }

private:
    std::uint64_t state_;
};

// What kind of receipt, at the rates below (per thousand receipts).
enum class Kind { Sale, NoSale, Refund, VoidedReceipt, Cancelled, Report };

// One receipt as lines of text, the same for every kind of register.
struct Receipt {
    Kind kind = Kind::Sale;
    std::string number, clerk, date, time;
    std::vector<std::string> marks; // after the header: "REFUND", "*** NO SALE ***"
    std::vector<std::string> lines; // items, and the voids among them
    std::vector<std::string> after; // after the items: "*** RECEIPT VOIDED ***"
    std::string subtotal, tax, total, cash, change;
};

struct DayTally {
    int sales = 0, refunds = 0, voidedItems = 0, voidedReceipts = 0, noSales = 0, cancelled = 0;
    long gross = 0, refunded = 0;
};

long DaysSince2000(const SampleDay &day)
{
    // Days from the civil calendar (Howard Hinnant's days_from_civil).
    const int y = day.year - (day.month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (day.month + (day.month > 2 ? -3 : 9)) + 2) / 5 + day.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long>(era) * 146097 + doe - 719468 - 10957;
}

Kind RollKind(Dice &dice)
{
    const unsigned roll = dice.Roll(1000);
    return roll < 20 ? Kind::NoSale : roll < 40 ? Kind::Refund : roll < 55 ? Kind::VoidedReceipt
        : roll < 65 ? Kind::Cancelled : Kind::Sale;
}

Receipt MakeReceipt(const SampleDay &day, int n, Kind kind, bool voidAnItem, Dice &dice, DayTally &tally)
{
    Receipt r;
    char text[64];
    // The register counts on from day to day, as if each day were as long.
    const long counter = (DaysSince2000(day) * day.receipts + n + 1200) % 1000000;
    std::snprintf(text, sizeof text, "%06ld", counter);
    r.number = text;
    std::snprintf(text, sizeof text, "%02u", 1 + dice.Roll(6));
    r.clerk = text;
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", day.month, day.day, day.year);
    r.date = text;
    const int minute = 8 * 60 + n * 12 * 60 / (day.receipts + 1);
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60 % 24, minute % 60);
    r.time = text;

    r.kind = kind;
    if (r.kind == Kind::NoSale) {
        r.marks.push_back("*** NO SALE ***");
        ++tally.noSales;
        return r;
    }
    if (r.kind == Kind::Refund)
        r.marks.push_back("REFUND");
    int sum = 0;
    const int count = r.kind == Kind::Refund ? 1 + static_cast<int>(dice.Roll(2)) : 3 + static_cast<int>(dice.Roll(6));
    for (int i = 0; i < count; ++i) {
        const Item &item = dice.Chance(30) ? kDearItems[dice.Roll(3)] : kItems[dice.Roll(12)];
        r.lines.push_back(Padded(item.name, Money(item.cents)));
        // A voided item: rung up, then taken off again.
        if (r.kind == Kind::Sale && (dice.Chance(15) || (voidAnItem && i == 0))) {
            r.lines.push_back(Padded(std::string("VOID ITEM ") + item.name, "-" + Money(item.cents)));
            ++tally.voidedItems;
            continue;
        }
        sum += item.cents;
    }
    const int tax = sum * 7 / 100;
    const int total = sum + tax;
    switch (r.kind) {
    case Kind::Refund:
        r.total = Padded("TOTAL", Money(total) + "-");
        r.cash = Padded("CASH REFUND", Money(total));
        ++tally.refunds;
        tally.refunded += total;
        return r;
    case Kind::VoidedReceipt:
        r.after.push_back("*** RECEIPT VOIDED ***");
        r.total = Padded("TOTAL", Money(0));
        ++tally.voidedReceipts;
        return r;
    case Kind::Cancelled:
        r.after.push_back("*** CANCELLED ***");
        r.total = Padded("TOTAL", Money(0));
        ++tally.cancelled;
        return r;
    default:
        break;
    }
    const int cash = (total / 500 + 1) * 500;
    r.subtotal = Padded("SUBTOTAL", Money(sum));
    r.tax = Padded("TAX 7%", Money(tax));
    r.total = Padded("TOTAL", Money(total));
    r.cash = Padded("CASH", Money(cash));
    r.change = Padded("CHANGE", Money(cash - total));
    ++tally.sales;
    tally.gross += total;
    return r;
}

// The end-of-day report: what the day's receipts added up to.
Receipt MakeReport(const SampleDay &day, const DayTally &tally)
{
    Receipt r;
    r.kind = Kind::Report;
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", day.month, day.day, day.year);
    r.date = text;
    r.time = "20:05";
    r.marks.push_back("Z REPORT 0001");
    r.lines = {Padded("SALES", std::to_string(tally.sales)),
               Padded("GROSS SALES", Money(static_cast<int>(tally.gross))),
               Padded("REFUNDS " + std::to_string(tally.refunds), "-" + Money(static_cast<int>(tally.refunded))),
               Padded("VOIDED ITEMS", std::to_string(tally.voidedItems)),
               Padded("VOIDED RECEIPTS", std::to_string(tally.voidedReceipts)),
               Padded("CANCELLED SALES", std::to_string(tally.cancelled)),
               Padded("NO SALES", std::to_string(tally.noSales)),
               Padded("NET SALES", Money(static_cast<int>(tally.gross - tally.refunded)))};
    return r;
}

// The receipt's body after its header lines: marks, items, totals, and
// the lines after them, each ended with lineEnd; bold around the total
// when the register prints it so.
std::string Body(const Receipt &r, const std::string &lineEnd, const std::string &boldOn = {},
                 const std::string &boldOff = {})
{
    std::string out;
    for (const std::string &mark : r.marks)
        out += mark + lineEnd;
    for (const std::string &line : r.lines)
        out += line + lineEnd;
    for (const std::string &line : r.after)
        out += line + lineEnd;
    if (!r.subtotal.empty())
        out += r.subtotal + lineEnd + r.tax + lineEnd;
    if (!r.total.empty())
        out += boldOn + r.total + boldOff + lineEnd;
    if (!r.cash.empty())
        out += r.cash + lineEnd;
    if (!r.change.empty())
        out += r.change + lineEnd;
    return out;
}

// The header line that names the receipt: "No. 001201   CLERK 02" and the like.
std::string NumberLine(const Receipt &r, const char *word, const char *gap)
{
    if (r.kind == Kind::Report)
        return {};
    return std::string(word) + " " + r.number + gap + "CLERK " + r.clerk;
}

std::vector<Receipt> MakeDay(const SampleDay &day)
{
    Dice dice(static_cast<std::uint64_t>(day.year * 400 + day.month * 32 + day.day));
    DayTally tally;
    std::vector<Receipt> receipts;
    receipts.reserve(static_cast<size_t>(day.receipts) + 1);
    std::vector<Kind> kinds;
    for (int n = 0; n < day.receipts; ++n)
        kinds.push_back(RollKind(dice));
    // A day long enough has each kind at least once, so that the demo has
    // every exception to find.
    int voidAt = -1;
    if (day.receipts >= 30) {
        const Kind each[] = {Kind::NoSale, Kind::Refund, Kind::VoidedReceipt, Kind::Cancelled};
        for (int k = 0; k < 4; ++k)
            if (std::find(kinds.begin(), kinds.end(), each[k]) == kinds.end())
                kinds[static_cast<size_t>(day.receipts * (k + 1) / 6)] = each[k];
        voidAt = day.receipts * 5 / 6;
        kinds[static_cast<size_t>(voidAt)] = Kind::Sale;
    }
    for (int n = 0; n < day.receipts; ++n)
        receipts.push_back(MakeReceipt(day, n, kinds[static_cast<size_t>(n)], n == voidAt, dice, tally));
    if (day.endOfDayReport)
        receipts.push_back(MakeReport(day, tally));
    return receipts;
}

// ER-600 family: a line ends in a line feed; an escape opens a printer
// command that ends with "i"; "No." marks the header line, which gets a blank
// line after it.
std::string EscapeSkipJournal(const SampleDay &day)
{
    const std::string bold = "\x1b" "E1i", normal = "\x1b" "E0i", cut = "\x1b" "Pi";
    std::string out;
    for (const Receipt &r : MakeDay(day)) {
        out += bold + "      VIVUDIV MARKET" + normal + "\n";
        if (r.kind != Kind::Report)
            out += NumberLine(r, "No.", "   ") + "\n";
        out += Body(r, "\n", bold, normal);
        out += r.date + "  " + r.time + "\n\n" + cut;
    }
    return out;
}

// ER-6500: plain lines ending in a line feed; the "DATE" line of each
// receipt gets a blank line after it.
std::string LineEndJournal(const SampleDay &day)
{
    std::string out;
    for (const Receipt &r : MakeDay(day)) {
        out += "      VIVUDIV MARKET\n";
        out += "DATE " + r.date + "  TIME " + r.time + "\n";
        if (r.kind != Kind::Report)
            out += NumberLine(r, "RECEIPT", "   ") + "\n";
        out += Body(r, "\n") + "\n";
    }
    return out;
}

// SPS-1000 family: a line ends with line feed, escape, "!", 1; escape "!"
// "!" starts counting the printed characters, whose number widens the next
// run of three spaces; "TIME" is followed by a printer command "d ... i".
std::string ByteMapJournal(const SampleDay &day)
{
    const std::string lineEnd = "\n\x1b!\x01";
    std::string out = "\x1b!!";
    for (const Receipt &r : MakeDay(day)) {
        out += "VIVUDIV MARKET" + lineEnd;
        out += "TIME " + r.time + "di   " + r.date + lineEnd;
        if (r.kind != Kind::Report)
            out += NumberLine(r, "RECEIPT", " ") + lineEnd;
        out += Body(r, lineEnd) + lineEnd;
    }
    return out;
}

} // namespace

std::string SampleJournal(int model)
{
    return SampleJournal(model, SampleDay());
}

std::string SampleJournal(int model, const SampleDay &day)
{
    switch (model) {
    case 5:
        return LineEndJournal(day);
    case 2:
    case 6:
    case 7:
        return ByteMapJournal(day);
    default:
        return EscapeSkipJournal(day);
    }
}

} // namespace tillscribe
