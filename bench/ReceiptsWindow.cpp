// Receipts window figure: a year of one register (365 days of the simulated
// shop, about 90,000 receipts) in a folder whose index is up to date; the
// real receipts window, offscreen, searches it with no field set, and the
// time runs from the click on Search until the last receipt is in the list
// (the index's up-to-date check, the query, the hand-over to the window).
// Then the list's report of 100 pages is made as a PDF: pages per second.
//
//   receipts-window [RUNS]      (default 5) min and median of each figure
#include "MessageBoxes.h"
#include "SampleJournals.h"
#include "TillscribeReceiptsFm.h"
#include "TillscribeSearchResultsRpt.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

namespace {

void PrintFigure(const char *label, std::vector<double> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("%s: min %.0f %s, median %.0f %s over %zu runs\n", label, values.front(), unit, median, unit, n);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    const std::string folder = (home.path() + "/journals").toStdString();
    QDir().mkpath(QString::fromStdString(folder));
    std::tm day{};
    day.tm_year = 2025 - 1900;
    day.tm_mon = 0;
    day.tm_mday = 1;
    day.tm_hour = 12;
    for (int d = 0; d < 365; ++d, ++day.tm_mday) {
        std::mktime(&day);
        char name[64];
        std::strftime(name, sizeof name, "%x", &day); // the short date, as the station names its files
        std::string file = name;
        std::replace(file.begin(), file.end(), '/', '_');
        tillscribe::SampleDay sample;
        sample.year = day.tm_year + 1900;
        sample.month = day.tm_mon + 1;
        sample.day = day.tm_mday;
        sample.receipts = 247;
        std::ofstream(folder + "/" + file + "_1.txt", std::ios::binary) << tillscribe::SampleJournal(5, sample);
    }

    // The worker's two steps timed on its side: the index brought up to
    // date, and the query with the receipts handed to the window.
    struct TimedSource : tillscribe::ReceiptSource {
        std::unique_ptr<tillscribe::ReceiptSource> source;
        double *findMs = nullptr;
        bool Find(const tillscribe::ReceiptQuery &query, const std::function<bool(const tillscribe::IndexedReceipt &)> &found,
                  std::string &problem) override
        {
            QElapsedTimer clock;
            clock.start();
            const bool ok = source->Find(query, found, problem);
            *findMs = clock.nsecsElapsed() / 1e6;
            return ok;
        }
        bool ReceiptAt(const std::string &name, std::int64_t line, std::optional<tillscribe::IndexedReceipt> &receipt,
                       std::string &problem) override
        {
            return source->ReceiptAt(name, line, receipt, problem);
        }
    };
    double updateMs = 0, findMs = 0;
    tillscribe::ReceiptsServices services;
    services.folder = QString::fromStdString(folder);
    services.openSource = [&](const std::string &at, const std::atomic<bool> *cancel, std::vector<std::string> &troubles,
                              std::string &problem) -> std::unique_ptr<tillscribe::ReceiptSource> {
        QElapsedTimer clock;
        clock.start();
        auto timed = std::make_unique<TimedSource>();
        timed->source = tillscribe::OpenFolderReceipts(at, cancel, troubles, problem);
        timed->findMs = &findMs;
        updateMs = clock.nsecsElapsed() / 1e6;
        if (!timed->source)
            return nullptr;
        return timed;
    };
    std::vector<double> updates, finds;
    std::vector<double> searchMs, pagesPerSecond;
    int listed = 0;
    for (int run = 0; run <= runs; ++run) {
        auto *window = new tillscribe::TfrmTillscribeReceipts(nullptr, services);
        window->show();
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        window->btnSearch->click();
        while (window->Searching() || window->ReceiptCount() == 0)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents(); // the list painted
        const double ms = clock.nsecsElapsed() / 1e6;
        listed = window->ReceiptCount();
        if (run == 0) {
            // The first run builds the index.
            std::printf("index built and %d receipts listed in %.1f s\n", listed, ms / 1000);
        } else {
            searchMs.push_back(ms);
            updates.push_back(updateMs);
            finds.push_back(findMs);
            QStringList entries = window->ListReportEntries().mid(0, 4500);
            tillscribe::TqrTillscribeSearchResultsRpt report(nullptr, window->ReportTitle(), entries);
            report.SetColumns({0.0, 0.85, 1.4, 2.05, 2.5, 3.2, 4.6});
            QPrinter printer(QPrinter::HighResolution);
            tillscribe::TqrTillscribeSearchResultsRpt::SetUpPage(printer);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(home.path() + "/list.pdf");
            clock.restart();
            report.Print(&printer);
            pagesPerSecond.push_back(report.PagesMade() / (clock.nsecsElapsed() / 1e9));
        }
        delete window;
    }
    std::printf("%d receipts (a year of one register)\n", listed);
    PrintFigure("search to the whole list shown", searchMs, "ms");
    PrintFigure("  of which the index's up-to-date check", updates, "ms");
    PrintFigure("  of which the query and the hand-over (worker thread)", finds, "ms");
    PrintFigure("list report as PDF (100 pages)", pagesPerSecond, "pages/s");
    return 0;
}
