// Report figure: the find-all report of N entries made into a PDF; pages per
// second. With --preview it opens the preview window instead (to look at it).
//
//   report-pdf [N] [--preview]
#include "TillscribeSearchResultsRpt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPrinter>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    // The flag is read only from the second argument, so N must come first: "report-pdf 500
    // --preview". The offscreen platform is set only when no platform is already chosen (the 0
    // keeps an existing value), and it must be set before QApplication is built.
    const bool preview = argc > 2 && std::strcmp(argv[2], "--preview") == 0;
    if (!preview)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QStringList entries;
    // Each entry is a fake hit line; for i = 3 it is "30     TOTAL 3          12.50".
    for (int i = 0; i < count; ++i)
        entries << QString::number(i * 10) + QStringLiteral("     TOTAL %1          12.50").arg(i);
    tillscribe::TqrTillscribeSearchResultsRpt report(nullptr, QStringLiteral("Search Results - 12_9_2025_1.txt"),
                                                     entries);
    if (preview) {
        report.Preview();
        return 0;
    }
    // The PDF goes into a folder that is removed when main returns, so only the timing is kept.
    const QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "report-pdf: no temporary folder\n");
        return 1;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder.filePath(QStringLiteral("report.pdf")));
    // The page is set up before the clock starts, so the figure covers only Print.
    tillscribe::TqrTillscribeSearchResultsRpt::SetUpPage(printer);
    QElapsedTimer clock;
    clock.start();
    report.Print(&printer);
    // For example, 200 pages made in 0.50 s prints 400 pages/s.
    const double seconds = clock.elapsed() / 1000.0;
    std::printf("report     %d entries, %d pages in %.2f s = %.0f pages/s\n", count, report.PagesMade(),
                seconds, report.PagesMade() / seconds);
    return 0;
}
