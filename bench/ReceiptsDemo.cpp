// The receipts window or the day at a glance over a simulated week of one
// register, for looking at them (and taking the manual's pictures): the
// last day's journal lacks a receipt, so that its day does not add up.
//
//   receipts-demo receipts|day [PDF]   shows the window until it is closed;
//                                      with PDF, the list's or the day's
//                                      report is written there as well
#include "SampleJournals.h"
#include "TillscribeDayGlanceFm.h"
#include "TillscribeReceiptsFm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

// Writes a simulated week of one register's capture journals into a temporary home, then opens
// either the receipts window or the day-at-a-glance window over them. The last day's journal has
// one receipt cut out, so that day no longer matches its Z report. Each window is started by its
// button and the event loop is pumped until its worker finishes. Only then is the optional PDF
// report made from the window's results. The window then stays open until the user closes it.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("receipts");
    // The cache and configuration go under this temporary folder, so the demo neither reads nor
    // changes the user's own.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    const std::string folder = (home.path() + "/com7").toStdString();
    QDir().mkpath(QString::fromStdString(folder));
    // The dates start at noon on 1 December 2025 (tm_mon counts from 0). A daylight-saving shift
    // that mktime applies therefore cannot move the date to another day.
    std::tm day{};
    day.tm_year = 2025 - 1900;
    day.tm_mon = 11;
    day.tm_mday = 1;
    day.tm_hour = 12;
    for (int d = 0; d < 7; ++d, ++day.tm_mday) {
        // mktime normalises the fields after the day is stepped, so a date past a month's end
        // would roll into the next month.
        std::mktime(&day);
        char name[64];
        // In the C locale, %x gives 12/01/25, which becomes the file name 12_01_25_1.txt once the
        // slashes are replaced.
        std::strftime(name, sizeof name, "%x", &day);
        std::string file = name;
        std::replace(file.begin(), file.end(), '/', '_');
        tillscribe::SampleDay sample{day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, 180, true};
        std::string journal = tillscribe::SampleJournal(5, sample);
        // The seventh day is 7 December, the day that the day-glance window opens on.
        if (d == 6) {
            // A receipt gone: the day no longer adds up to its Z report.
            const size_t at = journal.find("      VIVUDIV MARKET", journal.size() / 2);
            const size_t next = journal.find("      VIVUDIV MARKET", at + 1);
            journal.erase(at, next - at);
        }
        std::ofstream(folder + "/" + file + "_1.txt", std::ios::binary) << journal;
    }
    tillscribe::ReceiptsServices services;
    services.folder = QString::fromStdString(folder);
    if (which == QLatin1String("day")) {
        auto *window = new tillscribe::TfrmTillscribeDayGlance(nullptr, services, QDate(2025, 12, 7));
        window->move(0, 0);
        window->show();
        // Events are pumped in 10 ms slices until the worker is done. The extra processEvents call
        // then delivers anything it queued, before the figures are read.
        window->btnShowClick();
        while (window->Working())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
        if (argc > 2) {
            QPrinter printer(QPrinter::HighResolution);
            tillscribe::TqrTillscribeSearchResultsRpt::SetUpPage(printer);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromLocal8Bit(argv[2]));
            QPainter painter(&printer);
            std::printf("%d page(s)\n", tillscribe::PrintDayReport(painter, printer, window->ReportTitle(), QString::fromStdString(folder),
                                                                   window->Figures()));
        }
    } else {
        auto *window = new tillscribe::TfrmTillscribeReceipts(nullptr, services);
        window->move(0, 0);
        window->show();
        // All exceptions are shown, so the list is not narrowed by the exception filter.
        window->cbxException->setCurrentText(QStringLiteral("(all exceptions)"));
        window->btnSearch->click();
        while (window->Searching())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The fourth row is selected and given the focus, so the window shows a selected receipt.
        window->lstReceipts->setCurrentIndex(window->lstReceipts->model()->index(3, 0));
        window->lstReceipts->setFocus();
        if (argc > 2) {
            tillscribe::TqrTillscribeSearchResultsRpt report(nullptr, window->ReportTitle(), window->ListReportEntries());
            report.SetColumns({0.0, 0.85, 1.4, 2.05, 2.5, 3.2, 4.6});
            QPrinter printer(QPrinter::HighResolution);
            tillscribe::TqrTillscribeSearchResultsRpt::SetUpPage(printer);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromLocal8Bit(argv[2]));
            report.Print(&printer);
            std::printf("%d page(s)\n", report.PagesMade());
        }
    }
    std::fflush(stdout);
    return app.exec();
}
