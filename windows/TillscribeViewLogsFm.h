// The log viewer: reads a file, finds text in it three ways, copies, saves
// under another name and prints it. Modal toward the capture station, which
// goes on capturing meanwhile; it never writes the file it shows.
//
// Modal toward its opener's window only (window-modal): the windows it opens
// (results, their previews) and the help window stay usable beside it. It
// closes only by Close, File > Close and its close box (not by Escape), and
// not while a results window of its own has its preview open.
#pragma once

#include "JournalSearch.h"
#include "PrintFile.h"
#include "TillscribeReceiptsFm.h"
#include "TillscribeSearchResultsRpt.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tillscribe {

class LiveCapture;
class LogView;

// Where Find All hands its hits: the owner (the viewer), the hit entries,
// the search text and the file's name from the caption.
using SearchResultsWindowFactory = std::function<void(
    QWidget *owner, const QStringList &entries, const QString &searchText, const QString &fileName)>;

// Searches the files in order (SearchInOrder's calls).
using OrderedSearchRunner = std::function<void(const std::vector<std::string> &paths, const Needle &needle,
                                               const OrderedSearchCalls &calls, const OrderedSearchOptions &options)>;

// What the viewer reaches outside itself; tests replace parts of it.
struct ViewLogsServices {
    std::function<QString()> chooseFileToOpen;   // dlgOpen; empty when cancelled
    std::function<QString()> chooseFileToSave;   // dlgSave; empty when cancelled
    std::function<std::optional<PrintChoice>()> choosePrinter; // PrintDialog1
    // Prints the file on disk, or writes it as the chosen PDF; reports its
    // own failures.
    std::function<void(const PrintChoice &, const QString &file)> printFile;
    QString captureFolder; // where Search All Files starts; default: the station's
    LiveCapture *live = nullptr; // the station's capture, for File > Open Live Capture
    // Where Find All's hits go; default: a new results window.
    SearchResultsWindowFactory showSearchResults;
    // Runs the preview of a find-all report (of the results windows and of
    // Search All Files); default: the preview window.
    ReportPreviewRunner runReportPreview;
    // The search that Search All Files runs over the files it lists, on its
    // worker thread; tests wrap it to hold a search part-way.
    OrderedSearchRunner searchInOrder = SearchInOrder;
    // Where the receipts window and the day at a glance find receipts;
    // default: the capture folder's receipt index.
    ReceiptSourceOpener openReceipts;
};

class TfrmTillscribeViewLogs : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCaptionPrefixLength = 25;
    // What the search box holds when typed into.
    static constexpr int kSearchLength = 20;

    explicit TfrmTillscribeViewLogs(QWidget *parent = nullptr, ViewLogsServices services = {});
    ~TfrmTillscribeViewLogs() override;

    void FormCreate();
    void FormResize();
    void edtSearchChange();
    void btnSearchClick();
    void btnAgainClick();
    void btnFindAllClick();
    void btnPrintClick();
    void btnCloseClick();
    void New1Click();
    void mnuFileOpenClick();
    void SaveAs1Click();
    void Copy1Click();
    void SelectAll1Click();
    void Contents1Click();
    void About1Click();
    void mnuFileSearchAllClick();
    void mnuFileOpenLiveClick();
    void mnuFileReceiptsClick();
    void mnuFileDayClick();

    // The station's capture as it stands, following it while the view is at
    // its end; false without a station. OpenLiveAtLine also goes to a hit.
    bool OpenLive();
    bool OpenLiveAtLine(int line, const QString &what);
    // F5: the live view brought up to date, where the user is.
    void RefreshLive();
    bool IsLive() const { return live_; }

    // File > Open of name without the dialog; false when it was refused.
    bool OpenLogFile(const QString &name);
    // Search All Files' jump to a hit: opens path by File > Open's rules,
    // but reads it first, so that a refusal (in use, too large) leaves the
    // viewer as it was; then selects the first hit of what on line (from 0),
    // or puts the caret at the line's start, and puts what into the search
    // box, so that Find Next goes on to the next hit. False when refused.
    bool OpenAtLine(const QString &path, int line, const QString &what);
    // The results window's Go To Line: the caret to the start of line (from
    // 0) when the text has it, then Find Next for what from there, the
    // search box keeping its own text; the window to the front.
    void FindNextFromLine(int line, const QString &what);

    // What the viewer and the windows it opens reach outside themselves.
    const ViewLogsServices &Services() const { return services_; }

    // The text as the viewer holds it (line breaks as "\n").
    const QString &Text() const { return text_; }
    // The caption as the program sets it; the window system shows it as it is.
    const QString &Caption() const { return caption_; }
    QString FLogFile;

    QFrame *pnlTop = nullptr;
    QFrame *pnlSeperator = nullptr;
    QWidget *pnlRight = nullptr;
    QLabel *lblLeft = nullptr;
    QLabel *lblBottom = nullptr;
    QLabel *lblFind = nullptr;
    QLineEdit *edtSearch = nullptr;
    QPushButton *btnSearch = nullptr;
    QPushButton *btnAgain = nullptr;
    QPushButton *btnFindAll = nullptr;
    QPushButton *btnPrint = nullptr;
    QPushButton *btnClose = nullptr;
    LogView *memLog = nullptr;
    QAction *New1 = nullptr;
    QAction *mnuFileOpen = nullptr;
    QAction *SaveAs1 = nullptr;
    QAction *mnuFilePrint = nullptr;
    QAction *mnuFileClose = nullptr;
    QAction *mnuFileSearchAll = nullptr;
    QAction *mnuFileOpenLive = nullptr;
    QAction *mnuFileRefresh = nullptr;
    QAction *mnuFileReceipts = nullptr;
    QAction *mnuFileDay = nullptr;
    QAction *Copy1 = nullptr;
    QAction *mnuFindFindFirst = nullptr;
    QAction *mnuFindFindAgain = nullptr;
    QAction *FindAll1 = nullptr;
    QAction *SelectAll1 = nullptr;
    QAction *Contents1 = nullptr;
    QAction *About1 = nullptr;

    // Every way of closing comes here; refused while a preview is open.
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void CreateControls();
    void CreateMenus();
    void SetText(const QString &text);
    void SetCurrentFile(const QString &path);
    void Select(qsizetype start, qsizetype length);
    void SetCursors(bool busy);
    void MakeDefault(QPushButton *button);
    void SetCaption(const QString &caption);
    void FindFirst(const QString &what);
    void FindNext(const QString &what);
    bool IsMenuShortcut(const QKeyEvent *event) const;

    void ShowHit(int line, const QString &what);
    void LoadLive(bool toEnd);
    bool Following() const;
    void LiveGrew();
    void LiveMoved(const QString &name);

    ViewLogsServices services_;
    bool live_ = false;      // showing the station's capture, not a file
    QTimer liveRepaint_;     // batches the station's growth into a few updates a second
    QString movedTo_;        // the station went on in this file; F5 shows it
    QString text_;
    QString caption_;
    QString sealNote_; // after the caption in the title
};

// Writes the text file on disk as a PDF, as the memo shows it; empty on
// success, else the message that says why not.
QString WriteLogPdf(const QString &file, const QString &pdfFile);

} // namespace tillscribe
