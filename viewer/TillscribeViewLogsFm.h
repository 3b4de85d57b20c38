// The log viewer: reads a file, finds text in it three ways, copies, saves
// under another name and prints it. Modal toward the capture station, which
// goes on capturing meanwhile; it never writes the file it shows.
//
// Modal toward its opener's window only (window-modal): the windows it opens
// (results, their previews) and the help window stay usable beside it. It
// closes only by Close, File > Close and its close box (not by Escape), and
// not while a results window of its own has its preview open.
#pragma once

#include "PrintFile.h"

#include <QDialog>

#include <functional>
#include <optional>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tillscribe {

class LogView;

// What the viewer reaches outside itself; tests replace parts of it.
struct ViewLogsServices {
    std::function<QString()> chooseFileToOpen;   // dlgOpen; empty when cancelled
    std::function<QString()> chooseFileToSave;   // dlgSave; empty when cancelled
    std::function<std::optional<PrintChoice>()> choosePrinter; // PrintDialog1
    // Prints the file on disk, or writes it as the chosen PDF; reports its
    // own failures.
    std::function<void(const PrintChoice &, const QString &file)> printFile;
    QString captureFolder; // where Search All Files starts; default: the station's
};

class TfrmTillscribeViewLogs : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCaptionPrefixLength = 25;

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

    // File > Open of name without the dialog; false when it was refused.
    bool OpenLogFile(const QString &name);
    // Opens path as File > Open does, then puts the caret at the start of
    // line (from 0) and selects the first hit of what on it.
    bool OpenAtLine(const QString &path, int line, const QString &what);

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
    bool IsMenuShortcut(const QKeyEvent *event) const;

    ViewLogsServices services_;
    QString text_;
    QString caption_;
    QString sealNote_; // after the caption in the title
};

// The viewer while it is open; null otherwise.
extern TfrmTillscribeViewLogs *frmTillscribeViewLogs;

// Writes the text file on disk as a PDF, as the memo shows it; empty on
// success, else the message that says why not.
QString WriteLogPdf(const QString &file, const QString &pdfFile);

} // namespace tillscribe
