// The receipts window: receipts found by day, time, number, clerk, total,
// exception and text, in a list beside the chosen receipt shown whole.
// Opened from the log viewer (File > Receipts) and from the station's main
// window (View > Receipts), modeless, over the station's capture folder or
// any folder chosen.
//
// The search runs on a worker thread: the folder's receipt index is brought
// up to date there first, then the receipts are asked for and added to the
// list as they come, so the window never waits. The list is sorted by a
// click on a column's header. Enter or a double click opens the receipt's
// file in the viewer at its first line (the live view for the file being
// captured into). Copy, the list as CSV (the columns of tillscribe-cli
// receipts --format csv), and the receipt or the list printed as the
// find-all report (preview first, Letter). Escape closes it, F1 is its help.
//
// Where receipts come from is a ReceiptSource: a folder's ReceiptIndex by
// default, any other source (a head office's database) through the opener.
#pragma once

#include "JournalSearch.h" // CalendarDay, before ReceiptSource.h
#include "ReceiptDatabase.h"
#include "ReceiptSource.h"
#include "TillscribeSearchResultsRpt.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimeEdit;
class QTableView;

namespace tillscribe {

class LogView;
class ReceiptsModel;

// The help topics of the receipts window and of the day at a glance.
constexpr int kReceiptsHelpContext = 6;
constexpr int kDayGlanceHelpContext = 7;

// Opens the receipts of folder, brought up to date, on the worker thread;
// cancel stops the update. Files that could not be read go into troubles.
// Null with problem when there are none to be had.
using ReceiptSourceOpener = std::function<std::unique_ptr<ReceiptSource>(
    const std::string &folder, const std::atomic<bool> *cancel, std::vector<std::string> &troubles,
    std::string &problem)>;

// Connects to a head office's receipt database (a libpq URI or keyword
// string) and lists its registers, on the worker thread. Null with problem
// when it cannot be searched.
using ReceiptDatabaseOpener = std::function<std::unique_ptr<ReceiptSource>(
    const std::string &conninfo, std::vector<DatabaseRegister> &registers, std::string &problem)>;
std::unique_ptr<ReceiptSource> OpenDatabaseReceipts(const std::string &conninfo,
                                                    std::vector<DatabaseRegister> &registers, std::string &problem);

// The folder's receipt index in the cache (the receipt rules of the
// settings folder, else the built-in ones), updated; read into memory for
// the while when the cache cannot be used.
std::unique_ptr<ReceiptSource> OpenFolderReceipts(const std::string &folder, const std::atomic<bool> *cancel,
                                                  std::vector<std::string> &troubles, std::string &problem);
// The exceptions the receipt rules name, in their order; none when the
// rules do not load.
QStringList ReceiptRulesExceptionNames();

// What the receipts windows reach outside themselves; tests replace parts.
struct ReceiptsServices {
    QString folder;                          // default: the station's capture folder
    ReceiptSourceOpener openSource;          // default: OpenFolderReceipts
    QString database;                        // default: the settings' head office database
    ReceiptDatabaseOpener openDatabase;      // default: OpenDatabaseReceipts
    std::function<QStringList()> exceptionNames; // default: the rules'
    // Opens path in the viewer at line (from 1); none: no viewer to open.
    std::function<void(const QString &path, int line)> openInViewer;
    ReportPreviewRunner runReportPreview;    // default: the preview window
    std::function<QString()> chooseCsvFile;  // empty when cancelled
};

class TfrmTillscribeReceipts : public QDialog {
    Q_OBJECT
public:
    TfrmTillscribeReceipts(QWidget *owner, ReceiptsServices services);
    ~TfrmTillscribeReceipts() override;

    void btnSearchClick();
    void btnCancelClick();
    void btnBrowseClick();
    void btnCopyClick();
    void btnExportClick();
    void btnPrintReceiptClick();
    void btnPrintListClick();
    void btnDayClick();
    void btnHelpClick();
    void btnCloseClick();
    void chkClick();
    // Opens the chosen receipt in the viewer.
    void lstReceiptsOpen();

    bool Searching() const { return worker_.joinable(); }
    int ReceiptCount() const;
    // The receipt of the list's row (as it is sorted).
    const IndexedReceipt &ReceiptOfRow(int row) const;
    // The query the fields make; false (and the user told) when they make none.
    bool ReadQuery(ReceiptQuery &query, bool &findsNothing) const;
    // The list as CSV, header first, in the list's order.
    std::string ListCsv() const;
    QStringList ListReportEntries() const;
    QString ReportTitle() const;
    // The chosen receipt's text as shown (empty when none is chosen).
    QString ShownReceipt() const;
    const ReceiptsServices &Services() const { return services_; }

    bool FPreviewOpen = false;

    QLineEdit *edtFolder = nullptr;
    QPushButton *btnBrowse = nullptr;
    QLineEdit *edtDatabase = nullptr;
    QComboBox *cbxRegister = nullptr;
    QCheckBox *chkFrom = nullptr;
    QDateEdit *dtpFrom = nullptr;
    QCheckBox *chkTo = nullptr;
    QDateEdit *dtpTo = nullptr;
    QCheckBox *chkFromTime = nullptr;
    QTimeEdit *tmFrom = nullptr;
    QCheckBox *chkToTime = nullptr;
    QTimeEdit *tmTo = nullptr;
    QLineEdit *edtNumber = nullptr;
    QLineEdit *edtClerk = nullptr;
    QLineEdit *edtMinTotal = nullptr;
    QLineEdit *edtMaxTotal = nullptr;
    QComboBox *cbxException = nullptr;
    QLineEdit *edtText = nullptr;
    QPushButton *btnSearch = nullptr;
    QPushButton *btnCancel = nullptr;
    QTableView *lstReceipts = nullptr;
    LogView *memReceipt = nullptr;
    QProgressBar *prgSearch = nullptr;
    QLabel *lblStatus = nullptr;
    QPushButton *btnCopy = nullptr;
    QPushButton *btnExport = nullptr;
    QPushButton *btnPrintReceipt = nullptr;
    QPushButton *btnPrintList = nullptr;
    QPushButton *btnDay = nullptr;
    QPushButton *btnHelp = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    struct Batch;
    void CreateControls();
    void SetSearching(bool searching);
    void StopWorker();
    void Receive(Batch &batch);
    void ShowChosen();
    void PreviewReport(TqrTillscribeSearchResultsRpt &report);

    ReceiptsServices services_;
    ReceiptsModel *model_ = nullptr;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    int generation_ = 0;
    // The source of the receipts listed, once its search has ended.
    std::shared_ptr<ReceiptSource> source_;
    std::string searchedFolder_;
    // The registers of the database searched last (empty: a folder was).
    std::vector<DatabaseRegister> registers_;
    QString searchedWhat_;
    QString listCut_;
};

} // namespace tillscribe
