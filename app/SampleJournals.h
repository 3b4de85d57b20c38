// Sample journals for the register simulator, one per rule set, each as the
// raw bytes a register of that kind sends: text, line ends and the control
// sequences that the filter takes out.
//
// A journal is a shop's day: sales, and at the rates a shop sees them
// voided items, voided receipts, refunds, no-sales and cancelled sales,
// then the end-of-day report (Z report). The built-in receipt rules know
// every one of them.
#pragma once

#include <string>

namespace tillscribe {

struct SampleDay {
    int year = 2025, month = 12, day = 5;
    int receipts = 60;        // before the end-of-day report
    bool endOfDayReport = true;
};

// The raw journal for a register model (0-7): the sample day.
std::string SampleJournal(int model);
std::string SampleJournal(int model, const SampleDay &day);

} // namespace tillscribe
