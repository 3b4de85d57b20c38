// The receipt index brought up to date after the last capture file grew by
// one receipt, as the station does after a write-out: ROUNDS times, each
// timed alone (the update only, the index already open as the station's
// indexer keeps it).
//
//   receipts-update FOLDER INDEX [ROUNDS]
#include "ReceiptIndex.h"
#include "ReceiptReader.h"
#include "ReceiptRules.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Measures how long the receipt index takes to catch up after a single receipt is appended to the
// newest capture file. The index is opened once and kept. It is updated twice to time a first
// check and a check with nothing changed. Then, each round, one receipt is appended and a timed
// update follows. After each such update, the program confirms that only one file was read and
// that two receipts were added. The run ends with the minimum, median and maximum times and the
// peak resident memory.
int main(int argc, char **argv)
{
    using namespace tillscribe;
    if (argc < 3) {
        std::fprintf(stderr, "usage: receipts-update FOLDER INDEX [ROUNDS]\n");
        return 2;
    }
    std::setlocale(LC_TIME, "");
    const std::string folder = argv[1];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
    ReceiptRules rules;
    std::string problem;
    if (!LoadReceiptRules("", rules, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    ReceiptIndex index(folder, rules, argv[2]);
    // Any failed update stops the whole run with exit status 1 and the index's problem text.
    const auto timed = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (!index.Update(problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // The first update may have files to read. The second has none, so it times the bare
    // up-to-date check.
    const double first = timed();
    const double unchanged = timed();
    std::vector<JournalPart> parts;
    if (ListJournalParts(folder, parts) != 0 || parts.empty()) {
        std::fprintf(stderr, "%s: no capture files\n", folder.c_str());
        return 2;
    }
    // The receipt goes to the last part that ListJournalParts lists.
    const std::string last = parts.back().path;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        char receipt[512];
        // round % 60 keeps the minutes between 00 and 59. Round 3, for example, writes TIME 20:03
        // and RECEIPT 900003, so each appended receipt differs from the others.
        const int n = std::snprintf(receipt, sizeof receipt,
                                    "      VIVUDIV MARKET\r\nDATE 12/31/2025  TIME 20:%02d\r\n\r\n"
                                    "RECEIPT %06d   CLERK 04\r\nBREAD                       2.49\r\n"
                                    "TOTAL                       2.66\r\nCASH                        5.00\r\n"
                                    "CHANGE                      2.34\r\n\r\n",
                                    round % 60, 900000 + round);
        // O_APPEND adds the receipt at the end of the file, as a growing capture file would
        // receive it.
        const int fd = ::open(last.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::write(fd, receipt, static_cast<size_t>(n)) != n || ::close(fd) != 0) {
            std::perror(last.c_str());
            return 1;
        }
        times.push_back(timed());
        // This checks the update's own figures, so the time measured is that of a one-file
        // incremental update, not a rescan.
        if (index.LastUpdate().filesRead != 1 || index.LastUpdate().receiptsAdded != 2) {
            std::fprintf(stderr, "unexpected update: %zu files read, %zu receipts added\n",
                         index.LastUpdate().filesRead, index.LastUpdate().receiptsAdded);
            return 1;
        }
    }
    // After sorting, the median is the upper middle value: with 20 rounds it is index 10.
    std::sort(times.begin(), times.end());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("first check %.1f ms, check with nothing changed %.1f ms\n", first, unchanged);
    std::printf("one receipt more: min %.1f ms, median %.1f ms, max %.1f ms over %d updates; peak RSS %ld KB\n",
                times.front(), times[times.size() / 2], times.back(), rounds, usage.ru_maxrss);
    return 0;
}
