// What checking each completed receipt for exceptions costs the station's
// indexer: a day of receipts captured tick by tick (TICK receipts appended
// to the live file, then the index brought up to date, as after a
// write-out), in three ways, in turn, ROUNDS rounds:
//   plain   rules without [Exceptions], the update only
//   rules   the built-in rules (with [Exceptions]), the update only
//   check   the built-in rules, the update and the station's check (the
//           receipts completed with an exception taken and marked told)
// Every 20th receipt carries an exception (a no-sale, void or refund), more
// than shops see. Prints the medians of the CPU time per receipt; check -
// plain is what the exceptions cost each receipt, check - rules what
// telling them adds, and the check alone is timed on its own too.
//
//   exceptions-check WORKDIR [ROUNDS [RECEIPTS [TICK]]]
#include "ReceiptIndex.h"
#include "ReceiptRules.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tillscribe;

std::string Receipt(int n)
{
    static const char *const kExtra[] = {"** NO SALE **\r\n", "VOID ITEM TEA\r\n", "REFUND SOAP\r\n"};
    char text[512];
    std::snprintf(text, sizeof text,
                  "      VIVUDIV MARKET\r\nDATE 12/31/2025  TIME %02d:%02d\r\n\r\nRECEIPT %06d   CLERK %02d\r\n"
                  "BREAD                       2.49\r\nMILK                        1.19\r\n%s"
                  "TOTAL                       3.68\r\nCASH                        5.00\r\n"
                  "CHANGE                      1.32\r\n\r\n",
                  8 + n / 600 % 12, n / 10 % 60, n, n % 7 + 1, n % 20 == 19 ? kExtra[n / 20 % 3] : "");
    return text;
}

// This thread's CPU time in seconds: steadier than the wall clock on a
// machine that others load (the index's file work is counted too, as
// system time).
double CpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds for a day of receipts, tick by tick; taking: those of the
// check alone; told: how many exceptions were taken.
double Day(const std::string &work, const ReceiptRules &rules, bool check, int receipts, int tick, size_t &told,
           double &taking)
{
    taking = 0;
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work + "/j");
    const std::string live = work + "/j/12_31_25_1.txt";
    ReceiptIndex index(work + "/j", rules, work + "/index.sqlite");
    std::string problem;
    std::optional<JournalMark> through = JournalMark{};
    std::vector<IndexedReceipt> found;
    told = 0;
    double seconds = 0;
    for (int n = 0; n < receipts;) {
        std::string batch;
        for (int i = 0; i < tick && n < receipts; ++i)
            batch += Receipt(n++);
        const int fd = ::open(live.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0 || ::write(fd, batch.data(), batch.size()) != static_cast<ssize_t>(batch.size()) || ::close(fd) != 0) {
            std::perror(live.c_str());
            std::exit(1);
        }
        const double start = CpuSeconds();
        if (!index.Update(problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::exit(1);
        }
        const double updated = CpuSeconds();
        if (check && !index.TakeUnreported(through, found, problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::exit(1);
        }
        const double end = CpuSeconds();
        seconds += end - start;
        taking += end - updated;
        told += check ? found.size() : 0;
    }
    return seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: exceptions-check WORKDIR [ROUNDS [RECEIPTS [TICK]]]\n");
        return 2;
    }
    std::setlocale(LC_TIME, "");
    const std::string work = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int receipts = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int tick = argc > 4 ? std::atoi(argv[4]) : 20;
    ReceiptRules builtIn, plain;
    std::string problem;
    std::string text = BuiltInReceiptRulesText();
    if (!ParseReceiptRules(text, "built-in", builtIn, problem)
        || !ParseReceiptRules(text.substr(0, text.find("[Exceptions]")), "plain", plain, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    std::vector<double> plainUs, rulesUs, checkUs, takeUs;
    size_t told = 0;
    for (int round = 0; round < rounds; ++round) {
        size_t none = 0;
        double taking = 0;
        plainUs.push_back(Day(work, plain, false, receipts, tick, none, taking) * 1e6 / receipts);
        rulesUs.push_back(Day(work, builtIn, false, receipts, tick, none, taking) * 1e6 / receipts);
        checkUs.push_back(Day(work, builtIn, true, receipts, tick, told, taking) * 1e6 / receipts);
        takeUs.push_back(taking * 1e6 / receipts);
    }
    std::filesystem::remove_all(work);
    std::printf("%d receipts a day, %d a tick (%d updates), %zu exceptions told; CPU time, medians of %d rounds in "
                "turn:\n",
                receipts, tick, (receipts + tick - 1) / tick, told, rounds);
    std::printf("  plain (no [Exceptions])  %7.1f us a receipt\n", Median(plainUs));
    std::printf("  rules (update only)      %7.1f us a receipt\n", Median(rulesUs));
    std::printf("  check (update and tell)  %7.1f us a receipt\n", Median(checkUs));
    std::printf("  the check alone          %7.1f us a receipt (%.0f us a tick)\n", Median(takeUs),
                Median(takeUs) * tick);
    std::printf("  exceptions cost %.1f us a receipt (check - plain), telling them %.1f us (check - rules)\n",
                Median(checkUs) - Median(plainUs), Median(checkUs) - Median(rulesUs));
    return 0;
}
