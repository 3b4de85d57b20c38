// A day of receipts in figures, times of day read as printed, and the
// receipt index's time range.
#include "ReceiptDay.h"
#include "ReceiptIndex.h"
#include "ReceiptRules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tillscribe;
using test::TempDir;
using test::WriteFile;

namespace {

// Builds a receipt from the parts these figures vary: clerk, printed time, printed total and
// exception names. Every receipt made here shares the same file and first line.
IndexedReceipt Made(const std::string &clerk, const std::string &time, const std::string &total,
                    std::vector<std::string> exceptions = {})
{
    IndexedReceipt r;
    r.file = "12_05_25_1.txt";
    r.firstLine = 1;
    r.clerk = clerk;
    r.time = time;
    r.total = total;
    r.exceptions = std::move(exceptions);
    return r;
}

TEST(ReceiptTime, ReadsTheWaysRegistersPrintIt)
{
    // Each printed time is paired with the seconds since midnight it should give, or nullopt where
    // it must be refused. Worked: "1:15PM" is 13*3600+900 = 47700 and "12:00 AM" is 0. "9:5" and
    // "9:05:7" fail for a one-digit minute or second, and "24:00" and "13:00 PM" for an hour out
    // of range. "9.05" passes while "9:05.30" does not.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"9:05", 9 * 3600 + 300},          {"09:05", 9 * 3600 + 300},      {"09:05:30", 9 * 3600 + 330},
        {"9.05", 9 * 3600 + 300},          {"12:00 AM", 0},                {"12:30 pm", 12 * 3600 + 1800},
        {"1:15PM", 13 * 3600 + 900},       {"23:59:59", 86399},            {"24:00", std::nullopt},
        {"9:5", std::nullopt},             {"9:05:7", std::nullopt},       {"13:00 PM", std::nullopt},
        {"", std::nullopt},                {"09:05x", std::nullopt},       {"9:05.30", std::nullopt},
    };
    // Streaming the text into a failed expectation shows which case broke.
    for (const auto &[text, seconds] : cases)
        EXPECT_EQ(ReceiptTimeSeconds(text), seconds) << text;
}

TEST(DayFigures, AddsUpPerClerkAndHourAndChecksTheEndOfDayReport)
{
    // The list names "end-of-day" too, yet the exceptionNames expected below leave it out: the
    // report's name gets no column of counts.
    const std::vector<std::string> names = {"void-item", "refund", "end-of-day", "no-sale"};
    // The uppercase "END-OF-DAY" receipt is still taken as the report, so names match without
    // regard to case. One receipt has neither clerk nor time, and the no-sale has no total.
    std::vector<IndexedReceipt> day = {
        Made("2", "9:05", "10.00"),
        Made("10", "09:55:00", "25.50", {"void-item"}),
        Made("2", "10:15", "-4.00", {"refund"}),
        Made("10", "10:20", "", {"no-sale"}),
        Made("", "", "1.25"),
        Made("2", "11:00", "0.10", {"void-item"}),
        Made("", "20:05", "32.85", {"END-OF-DAY"}),
    };
    DayFigures f = ComputeDayFigures(day, names);
    EXPECT_EQ(f.exceptionNames, (std::vector<std::string>{"void-item", "refund", "no-sale"}));
    // Six receipts, because the report is not counted. Sales in cents are 1000+2550+125+10 = 3685.
    // The -4.00 goes to refunds only, and the no-sale without a total counts in withoutTotal.
    EXPECT_EQ(f.day.receipts, 6);
    EXPECT_EQ(f.day.sales, 1000 + 2550 + 125 + 10);
    EXPECT_EQ(f.day.refunds, -400);
    EXPECT_EQ(f.day.withoutTotal, 1);
    // One count per name, in exceptionNames order: void-item twice, refund once, no-sale once.
    EXPECT_EQ(f.day.exceptions, (std::vector<int>{2, 1, 1}));
    // Clerks as numbers ("2" before "10"), the receipts without one last.
    ASSERT_EQ(f.clerks.size(), 3u);
    EXPECT_EQ(f.clerks[0].clerk, "2");
    EXPECT_EQ(f.clerks[0].receipts, 3);
    // Clerk "2" holds 10.00, -4.00 and 0.10, so Net gives 1000-400+10 = 610 cents.
    EXPECT_EQ(f.clerks[0].Net(), 1000 - 400 + 10);
    EXPECT_EQ(f.clerks[0].exceptions, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(f.clerks[1].clerk, "10");
    EXPECT_EQ(f.clerks[1].exceptions, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(f.clerks[2].clerk, "");
    // Hour 9 takes 9:05 and 09:55:00: 1000+2550 = 3550. Hour 10 holds the refund and the no-sale,
    // so it has two receipts but only -400 in takings.
    EXPECT_EQ(f.takingsPerHour[9], 3550);
    EXPECT_EQ(f.takingsPerHour[10], -400);
    EXPECT_EQ(f.receiptsPerHour[10], 2);
    EXPECT_EQ(f.takingsPerHour[20], 0); // the report is no takings
    EXPECT_EQ(f.withoutTime, 1);
    EXPECT_EQ(f.reports, 1);
    ASSERT_TRUE(f.report.has_value());
    // The receipts' net is 3685-400 = 3285 cents, equal to the report's 32.85, so addsUp holds.
    EXPECT_EQ(f.report->receiptsNet, 3285);
    EXPECT_TRUE(f.report->addsUp);

    // A cent out: told, with the difference.
    day.back().total = "32.86";
    f = ComputeDayFigures(day, names);
    ASSERT_TRUE(f.report.has_value());
    EXPECT_FALSE(f.report->addsUp);
    // Difference is the receipts' net minus the report's total: 3285-3286 = -1.
    EXPECT_EQ(f.report->Difference(), -1);
    // A report without a total: nothing to check against.
    day.back().total.clear();
    f = ComputeDayFigures(day, names);
    // reports still counts the report, but without its total there is nothing to compare.
    EXPECT_FALSE(f.report.has_value());
    EXPECT_EQ(f.reports, 1);
    EXPECT_EQ(FormatCents(-5), "-0.05");
    EXPECT_EQ(FormatCents(123456), "1234.56");
}

TEST(ReceiptIndexTime, FindsATimeRangeWhateverTheLayout)
{
    TempDir dir;
    // Times printed three ways; one receipt without a time.
    WriteFile(dir / "12_05_25_1.txt", "BON 1\nAT 9:05\nBON 2\nAT 09:30:15\nBON 3\nAT 10:00 PM\nBON 4\nBON 5\nAT 10:00\n");
    ReceiptRules rules;
    std::string problem;
    ASSERT_TRUE(ParseReceiptRules("[Receipt]\nBegin=^BON (?<number>\\d+)\nTime=^AT (?<time>.+)$\n", "rules.ini", rules,
                                  problem))
        << problem;
    ReceiptIndex index(dir.Folder(), rules, ":memory:");
    ASSERT_TRUE(index.Update(problem)) << problem;
    // Gives the receipt numbers in the order Find returns them, or the refusal. The callback
    // returns true to go on.
    const auto numbers = [&](std::optional<std::string> from, std::optional<std::string> to) {
        ReceiptQuery query;
        query.fromTime = from;
        query.toTime = to;
        std::string found;
        std::string why;
        if (!index.Find(query, [&](const IndexedReceipt &r) { return found += r.number, true; }, why))
            return "refused: " + why;
        return found;
    };
    // BON 3 prints 10:00 PM, that is 22:00, so a 10:00 upper bound takes BON 5 but not BON 3. BON
    // 4 has no time and drops out of any bounded range, yet appears when no bound is set.
    EXPECT_EQ(numbers("09:05", "10:00"), "125");
    EXPECT_EQ(numbers("9:06", std::nullopt), "235");
    EXPECT_EQ(numbers(std::nullopt, "09:30"), "12"); // 09:30 takes in its whole minute
    EXPECT_EQ(numbers(std::nullopt, "09:30:14"), "1");
    EXPECT_EQ(numbers("22:00", "22:00"), "3");
    EXPECT_EQ(numbers(std::nullopt, std::nullopt), "12345");
    EXPECT_EQ(numbers("25:00", std::nullopt), "refused: '25:00' is not a time of day such as 09:05 or 09:05:30");
}

} // namespace
