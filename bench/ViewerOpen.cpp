// Viewer figure: the real log viewer, offscreen, opens a capture file
// through File > Open's handler and runs Find All, which opens the real
// results window; each step runs until its windows are painted (pending
// events processed).
//
//   viewer-open FILE WORD [RUNS]   RUNS times in one process (default 9): min
//                                  and median of each step, process CPU and
//                                  wall clock, a fresh viewer each time
//   viewer-open --stay FILE WORD   once, then waits in the event loop until
//                                  killed: the whole process is measured from
//                                  outside, as another viewer program is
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
#include <ctime>
#include <memory>
#include <vector>

namespace {

double ProcessCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Wall clock and process CPU from its creation.
class Stopwatch {
public:
    Stopwatch() { wall_.start(); }
    double WallMs() const { return static_cast<double>(wall_.nsecsElapsed()) / 1e6; }
    double CpuMs() const { return ProcessCpuMs() - cpu_; }

private:
    QElapsedTimer wall_;
    double cpu_ = ProcessCpuMs();
};

struct Step {
    double cpuMs = 0;
    double wallMs = 0;
};

struct Run {
    Step open, findAll;
    int hits = -1;
};

Run OpenAndFindAll(std::unique_ptr<tillscribe::TfrmTillscribeViewLogs> &viewer, const QString &file,
                   const QString &word)
{
    tillscribe::ViewLogsServices services;
    services.chooseFileToOpen = [file] { return file; };
    viewer = std::make_unique<tillscribe::TfrmTillscribeViewLogs>(nullptr, services);
    viewer->show();
    viewer->edtSearch->setText(word);
    QApplication::processEvents();

    Run run;
    Stopwatch open;
    viewer->mnuFileOpenClick();
    QApplication::processEvents();
    run.open = {open.CpuMs(), open.WallMs()};
    // An empty file is the baseline of the process measured from outside:
    // the window up, the file opened, nothing to find.
    if (viewer->Text().isEmpty())
        return run;
    Stopwatch findAll;
    viewer->btnFindAllClick();
    QApplication::processEvents();
    run.findAll = {findAll.CpuMs(), findAll.WallMs()};
    const auto windows = viewer->findChildren<tillscribe::TfrmTillscribeSearchResults *>();
    if (windows.size() == 1 && windows.first()->isVisible())
        run.hits = windows.first()->lstResults->count();
    return run;
}

struct Figure {
    double min = 0;
    double median = 0;
};

Figure Summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    return {ms.front(), n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2};
}

void Print(const char *label, const std::vector<Step> &steps)
{
    std::vector<double> cpu, wall;
    for (const Step &s : steps) {
        cpu.push_back(s.cpuMs);
        wall.push_back(s.wallMs);
    }
    const Figure c = Summarise(cpu), w = Summarise(wall);
    std::printf("  %-26s CPU min %6.1f median %6.1f ms   wall min %6.1f median %6.1f ms\n", label, c.min,
                c.median, w.min, w.median);
}

} // namespace

int main(int argc, char **argv)
{
    const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    const int first = stay ? 2 : 1;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: viewer-open [--stay] FILE WORD [RUNS]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[first]);
    const QString word = QString::fromLocal8Bit(argv[first + 1]);
    // A message box would mean the figure is not the one wanted.
    struct FailOnBox : tillscribe::MessageBoxes {
        tillscribe::MsgResult Show(tillscribe::MsgKind, const QString &text, tillscribe::MsgButtons) override
        {
            std::fprintf(stderr, "viewer-open: %s\n", qPrintable(text));
            std::exit(1);
        }
    } boxes;
    tillscribe::SetMessageBoxes(&boxes);

    std::unique_ptr<tillscribe::TfrmTillscribeViewLogs> viewer;
    if (stay) {
        OpenAndFindAll(viewer, file, word);
        return app.exec();
    }
    const int runs = argc > first + 2 ? std::max(1, std::atoi(argv[first + 2])) : 9;
    std::vector<Step> open, findAll, both;
    int hits = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = OpenAndFindAll(viewer, file, word);
        if (run.hits < 0) {
            std::fprintf(stderr, "viewer-open: Find All opened no results window\n");
            return 1;
        }
        hits = run.hits;
        open.push_back(run.open);
        findAll.push_back(run.findAll);
        both.push_back({run.open.cpuMs + run.findAll.cpuMs, run.open.wallMs + run.findAll.wallMs});
        viewer.reset();
        QApplication::processEvents();
    }
    std::printf("viewer in one process, %d runs, %d hits in the results window\n", runs, hits);
    Print("File > Open, painted", open);
    Print("Find All, window painted", findAll);
    Print("the two together", both);
    return 0;
}
