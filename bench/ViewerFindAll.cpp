// Viewer figure: the real log viewer, offscreen, opens a capture file and
// runs Find All, which opens the real results window; the time runs until
// that window has been shown and painted (pending events processed).
//
//   viewer-find-all FILE WORD [RUNS]   in one process, RUNS times (default 7):
//                                      min and median of each step
//   viewer-find-all --once FILE WORD   once, for timing the whole process
#include "MessageBoxes.h"
#include "TillscribeSearchResultsFm.h"
#include "TillscribeViewLogsFm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Run {
    double openMs = 0;
    double findAllMs = 0;
    int hits = 0;
};

Run OpenAndFindAll(const QString &file, const QString &word)
{
    tillscribe::ViewLogsServices services;
    services.chooseFileToOpen = [&file] { return file; };
    tillscribe::TfrmTillscribeViewLogs viewer(nullptr, services);
    viewer.show();
    QApplication::processEvents();
    Run run;
    QElapsedTimer clock;
    clock.start();
    viewer.mnuFileOpenClick();
    QApplication::processEvents();
    run.openMs = clock.nsecsElapsed() / 1e6;
    viewer.edtSearch->setText(word);
    clock.restart();
    viewer.btnFindAllClick();
    QApplication::processEvents();
    run.findAllMs = clock.nsecsElapsed() / 1e6;
    const auto windows = viewer.findChildren<tillscribe::TfrmTillscribeSearchResults *>();
    if (windows.size() == 1)
        run.hits = windows.first()->lstResults->count();
    else
        run.hits = -1;
    return run;
}

void PrintFigure(const char *label, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    std::printf("%-24s min %6.1f ms, median %6.1f ms over %zu runs\n", label, ms.front(), median, n);
}

} // namespace

int main(int argc, char **argv)
{
    const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
    const int first = once ? 2 : 1;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: viewer-find-all [--once] FILE WORD [RUNS]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[first]);
    const QString word = QString::fromLocal8Bit(argv[first + 1]);
    const int runs = once ? 1 : (argc > first + 2 ? std::max(1, std::atoi(argv[first + 2])) : 7);

    std::vector<double> open, findAll;
    int hits = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = OpenAndFindAll(file, word);
        if (run.hits < 0) {
            std::fprintf(stderr, "viewer-find-all: Find All opened no results window\n");
            return 1;
        }
        open.push_back(run.openMs);
        findAll.push_back(run.findAllMs);
        hits = run.hits;
    }
    if (once)
        return 0;
    std::printf("viewer in-process, %d hits in the results window\n", hits);
    PrintFigure("  File > Open", open);
    PrintFigure("  Find All + window", findAll);
    return 0;
}
