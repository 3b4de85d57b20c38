// The "Search All Files" window: a text found in every *.txt file of a
// folder at once, optionally only in files last modified between two days.
// Opened from the log viewer's File menu, modeless and owned by the viewer.
//
// The search runs on a worker thread (which searches the files on every
// core, handing the hits on in file order); hits are added to the list while
// it runs, a progress bar counts the files, Cancel stops it. Enter or a double
// click on a hit opens its file in the viewer (by the viewer's Open rules)
// at its line with the hit selected. Print Preview shows the hits as the
// find-all report, titled with the text and the days (and, when the list
// holds only part of the hits, saying so).
#pragma once

#include "JournalSearch.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace tillscribe {

class SearchHitsModel;
class TfrmTillscribeViewLogs;

class TfrmTillscribeSearchAll : public QDialog {
    Q_OBJECT
public:
    // The list keeps at most this many hits; the status line says so.
    static constexpr int kMaxHits = 100000;

    // folder: where the search starts (the station's capture folder).
    TfrmTillscribeSearchAll(TfrmTillscribeViewLogs *viewer, const QString &folder);
    ~TfrmTillscribeSearchAll() override;

    void btnSearchClick();
    void btnCancelClick();
    void btnBrowseClick();
    void btnPrintClick();
    void btnCloseClick();
    void edtTextChange();
    void chkDatesClick();
    // Opens the hit of the list's current row in the viewer.
    void lstHitsOpen();

    bool Searching() const { return worker_.joinable(); }
    int HitCount() const;
    // "FILE:LINE:TEXT" per hit, in the list's order, for the report.
    QStringList ReportEntries() const;
    QString ReportTitle() const;

    bool FPreviewOpen = false;

    QLabel *lblFolder = nullptr;
    QLineEdit *edtFolder = nullptr;
    QPushButton *btnBrowse = nullptr;
    QCheckBox *chkFrom = nullptr;
    QDateEdit *dtpFrom = nullptr;
    QCheckBox *chkTo = nullptr;
    QDateEdit *dtpTo = nullptr;
    QLabel *lblText = nullptr;
    QLineEdit *edtText = nullptr;
    QPushButton *btnSearch = nullptr;
    QPushButton *btnCancel = nullptr;
    QTreeView *lstHits = nullptr;
    QProgressBar *prgSearch = nullptr;
    QLabel *lblStatus = nullptr;
    QPushButton *btnPrint = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    struct Batch;
    class SearchRun;
    void CreateControls();
    // The days chosen; false (and the user told) when they make no range.
    bool ReadDays(DayRange &days) const;
    // The days as the report's title gives them.
    QString DaysText() const;
    // The list, progress and status of a search that starts now.
    void ShowSearchStarted();
    void StopWorker();
    void Receive(Batch &batch);
    void SetSearching(bool searching);

    QPointer<TfrmTillscribeViewLogs> viewer_;
    // An empty folder box means this one.
    QString defaultFolder_;
    SearchHitsModel *hits_ = nullptr;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    int generation_ = 0;
    int filesTotal_ = 0;
    int filesDone_ = 0;
    int failedFiles_ = 0;
    // What the hits in the list were searched for.
    QString searchedText_;
    QString searchedDays_;
    // Said in the report's title when the list holds only part of the hits.
    QString listCut_;
};

} // namespace tillscribe
