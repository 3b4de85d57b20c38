/*
 * Runs the log viewer: one log file's decoded text is held in text_ and shown in a read-only memo,
 * with Find First, Find Next and Find All over that text, printing or PDF output of the file as it
 * is on disk, Save As, and a live mode that follows the file the capture is writing. File
 * choosers, printing, the results window, the capture folder and the live capture come through
 * services_, whose empty slots the constructor fills with defaults. Search results, Search All,
 * receipts and Day at a Glance windows are its children and jump back in through OpenAtLine and
 * FindNextFromLine. The viewer will not close while any of them has a print preview open.
 */
#include "TillscribeViewLogsFm.h"

#include "JournalSeal.h"

#include "Application.h"
#include "FormFont.h"
#include "FileDialogs.h"
#include "FileMechanics.h"
#include "FileShare.h"
#include "Help.h"
#include "TillscribeAboutFM.h"
#include "TillscribeDayGlanceFm.h"
#include "TillscribeReceiptsFm.h"
#include "TillscribeSearchAllFm.h"
#include "WinePaths.h"
#include "LiveCapture.h"
#include "LogText.h"
#include "LogView.h"
#include "MessageBoxes.h"
#include "TillscribeSearchResultsFm.h"
#include "WriteAll.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPdfWriter>
#include <QTextDocument>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {

namespace {

// Find All takes the caption's text after this prefix, cut off by kCaptionPrefixLength, as the
// file name for its results window.
const QString kCaptionPrefix = QStringLiteral("TILLSCRIBE - View Logs - ");
const QString kNoFile = QStringLiteral("No File Selected");

// Opens a regular file only: a named pipe, a device or a folder would block
// in open() or read() with the whole program waiting behind it. The mode
// is checked before the open and again on the descriptor.
SharedOpenResult OpenRegular(const QString &path, int flags, ShareAccess access, ShareMode share)
{
    const std::string name = path.toStdString();
    struct stat st;
    // When stat fails, as it does for a missing file, the open below goes ahead and reports its
    // own error.
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return SharedOpenResult{UniqueFd(), EINVAL, false};
    SharedOpenResult opened = OpenShared(name, flags | O_NONBLOCK | O_NOCTTY, access, share);
    // The descriptor is checked again, so a path that was swapped for something else between the
    // stat and the open is refused too.
    if (opened.fd && (::fstat(opened.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        return SharedOpenResult{UniqueFd(), EINVAL, false};
    return opened;
}

// Reads a whole regular file, opened with the given sharing; false when it
// cannot.
bool ReadRegular(const QString &path, ShareMode share, QByteArray &bytes)
{
    SharedOpenResult opened = OpenRegular(path, O_RDONLY, kAccessRead, share);
    if (!opened.fd)
        return false;
    std::string text;
    // Reading stops at the size limit; a nonzero return is a failure, and bytes is then left
    // untouched.
    if (ReadOpenFile(opened.fd.get(), static_cast<std::size_t>(kLogFileSizeLimit), text) != 0)
        return false;
    bytes = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    return true;
}

bool WriteUnshared(const QString &path, const QByteArray &bytes)
{
    const std::string name = path.toStdString();
    bool made = false;
    // Opened with no sharing, so no other program can use the file while it is being written.
    SharedOpenResult created = OpenOutputFile(name, kAccessWrite, kShareNone, made);
    if (!created.fd)
        return false;
    if (WriteAll(created.fd.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != 0)
        return false;
    // Saved means on disk.
    if (::fsync(created.fd.get()) != 0)
        return false;
    // Only a newly made file has its folder synced as well.
    if (made)
        SyncFolderOf(name);
    return true;
}

void PrintOrWritePdf(const PrintChoice &choice, const QString &file)
{
    // Both printing and PDF failures reach the user as an error box; this is the default printFile
    // service.
    const auto failed = [](const QString &why) { ShowMessage(MsgKind::Error, why); };
    // An empty PDF name means the file goes to the chosen printer.
    if (choice.pdfFile.isEmpty()) {
        SpoolFile(choice, file, failed);
        return;
    }
    const QString why = WriteLogPdf(file, choice.pdfFile);
    if (!why.isEmpty())
        failed(why);
}

} // namespace

// Returns an empty string on success, or the message to show. The file is read with full sharing;
// the PDF is written through the descriptor that OpenOutputFile returns.
QString WriteLogPdf(const QString &file, const QString &pdfFile)
{
    const QString cannot = QStringLiteral("Cannot print: ");
    QByteArray bytes;
    // Read as another program reading the file would: others may go on
    // reading and writing it.
    if (!ReadRegular(file, kShareReadWrite, bytes))
        return cannot + QStringLiteral("cannot read ") + QFileInfo(file).fileName();
    bool made = false;
    SharedOpenResult created =
        OpenOutputFile(pdfFile.toStdString(), kAccessWrite, kShareReadWrite, made);
    QFile out;
    // QFile opened on a descriptor does not take it over by default, so the descriptor stays owned
    // by created and is closed there.
    if (!created.fd || !out.open(created.fd.get(), QIODevice::WriteOnly))
        return cannot + QStringLiteral("cannot write ") + pdfFile;

    QTextDocument document;
    QFont courier(QStringLiteral("Courier"));
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    courier.setPointSize(10);
    document.setDefaultFont(courier);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); // nothing cut off at the edge
    document.setDefaultTextOption(option);
    document.setPlainText(LogTextShown(LogTextFromBytes(bytes)));
    {
        // Scoped so that the writer is finished with the file before the checks below run.
        QPdfWriter writer(&out);
        writer.setTitle(QFileInfo(file).fileName());
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
        document.print(&writer);
    }
    // An empty PDF counts as a failure, as does any write error or a failed fsync.
    const bool written = out.flush() && out.error() == QFileDevice::NoError && out.size() > 0
        && ::fsync(created.fd.get()) == 0;
    out.close();
    if (!written)
        return cannot + QStringLiteral("cannot write ") + pdfFile;
    if (made)
        SyncFolderOf(pdfFile.toStdString());
    return {};
}

TfrmTillscribeViewLogs::TfrmTillscribeViewLogs(QWidget *parent, ViewLogsServices services)
    : QDialog(parent), services_(std::move(services))
{
    // Each service that is left empty gets its default here; a service the caller gives is kept as
    // it is.
    if (!services_.chooseFileToOpen)
        services_.chooseFileToOpen = [this] {
            return ChooseFile(this, QFileDialog::AcceptOpen,
                              {QStringLiteral("Text File (*.txt)"), QStringLiteral("All Files (*)")},
                              QStringLiteral("txt"));
        };
    if (!services_.chooseFileToSave)
        services_.chooseFileToSave = [this] {
            return ChooseFile(this, QFileDialog::AcceptSave,
                              {QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*)")},
                              QStringLiteral("txt"));
        };
    if (!services_.choosePrinter)
        services_.choosePrinter = [this] { return ChoosePrinter(this); };
    if (services_.captureFolder.isEmpty())
        services_.captureFolder = QString::fromStdString(DataFolder());
    if (!services_.printFile)
        services_.printFile = PrintOrWritePdf;
    if (!services_.showSearchResults)
        services_.showSearchResults = [](QWidget *owner, const QStringList &entries, const QString &what,
                                         const QString &fileName) {
            // Shows itself; owned by the viewer, gone with it or on close.
            new TfrmTillscribeSearchResults(owner, entries, what, fileName);
        };
    // Window-modal: it blocks the window that owns it, and nothing else.
    setWindowModality(Qt::WindowModal);
    CreateControls();
    CreateMenus();
    FormCreate();
}

TfrmTillscribeViewLogs::~TfrmTillscribeViewLogs() = default;

void TfrmTillscribeViewLogs::CreateControls()
{
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setFont(FormFont());
    resize(630, 411);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    pnlTop = new QFrame(this);
    pnlTop->setFixedHeight(12);
    pnlSeperator = new QFrame(pnlTop);
    pnlSeperator->setFrameShape(QFrame::HLine);
    pnlSeperator->setFrameShadow(QFrame::Sunken);
    // Made far wider than any window, so the line spans the whole width; pnlTop clips it.
    pnlSeperator->setGeometry(0, 0, 4000, 2);
    lblLeft = new QLabel(this);
    lblLeft->setFixedWidth(12);
    lblBottom = new QLabel(this);
    lblBottom->setFixedHeight(12);
    pnlRight = new QWidget(this);
    pnlRight->setFixedWidth(158);
    // The panel's Resize events reach eventFilter, which lays out the bottom buttons again.
    pnlRight->installEventFilter(this);

    // Read-only, lines not wrapped.
    memLog = new LogView(this);
    memLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont courier(QStringLiteral("Courier"));
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    courier.setPixelSize(11);
    memLog->setFont(courier);
    // The selection stays visible while the search box has the focus.
    QPalette palette = memLog->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    memLog->setPalette(palette);

    grid->addWidget(pnlTop, 0, 0, 1, 3);
    grid->addWidget(lblLeft, 1, 0);
    grid->addWidget(memLog, 1, 1);
    grid->addWidget(pnlRight, 1, 2, 2, 1);
    grid->addWidget(lblBottom, 2, 0, 1, 2);

    lblFind = new QLabel(QStringLiteral("Text To Find:"), pnlRight);
    lblFind->setGeometry(10, 0, 138, 13);
    edtSearch = new QLineEdit(pnlRight);
    edtSearch->setGeometry(10, 16, 138, 21);
    // The limit may later be raised by ShowHit for a longer hit text.
    edtSearch->setMaxLength(kSearchLength);
    connect(edtSearch, &QLineEdit::textChanged, this,
            Guarded(this, &TfrmTillscribeViewLogs::edtSearchChange));

    const auto button = [this](const QString &caption, int top, void (TfrmTillscribeViewLogs::*handler)()) {
        auto *b = new QPushButton(caption, pnlRight);
        b->setGeometry(10, top, 138, 25);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, Guarded(this, handler));
        return b;
    };
    btnSearch = button(QStringLiteral("&Find First"), 48, &TfrmTillscribeViewLogs::btnSearchClick);
    btnAgain = button(QStringLiteral("Find &Next"), 80, &TfrmTillscribeViewLogs::btnAgainClick);
    btnFindAll = button(QStringLiteral("Find &All"), 112, &TfrmTillscribeViewLogs::btnFindAllClick);
    btnPrint = button(QStringLiteral("&Print"), 300, &TfrmTillscribeViewLogs::btnPrintClick);
    btnClose = button(QStringLiteral("&Close"), 332, &TfrmTillscribeViewLogs::btnCloseClick);

    QWidget::setTabOrder(edtSearch, btnSearch);
    QWidget::setTabOrder(btnSearch, btnAgain);
    QWidget::setTabOrder(btnAgain, btnFindAll);
    QWidget::setTabOrder(btnFindAll, btnPrint);
    QWidget::setTabOrder(btnPrint, btnClose);
    QWidget::setTabOrder(btnClose, memLog);
    // The menu's keys reach the menu even where the box or the memo has a
    // meaning of its own for them (Ctrl+C, Ctrl+A).
    edtSearch->installEventFilter(this);
    memLog->installEventFilter(this);
    edtSearch->setFocus();
}

void TfrmTillscribeViewLogs::CreateMenus()
{
    auto *mnuView = new QMenuBar(this);
    layout()->setMenuBar(mnuView);
    const auto item = [this](QMenu *menu, const QString &caption, const QKeySequence &shortcut,
                             void (TfrmTillscribeViewLogs::*handler)()) {
        QAction *action = menu->addAction(caption);
        action->setShortcut(shortcut);
        // Registered on the window too, so the keys work whatever has the focus.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, Guarded(this, handler));
        return action;
    };
    QMenu *file = mnuView->addMenu(QStringLiteral("&File"));
    New1 = item(file, QStringLiteral("&New"), QKeySequence(Qt::CTRL | Qt::Key_N), &TfrmTillscribeViewLogs::New1Click);
    mnuFileOpen = item(file, QStringLiteral("&Open..."), QKeySequence(Qt::CTRL | Qt::Key_O),
                       &TfrmTillscribeViewLogs::mnuFileOpenClick);
    SaveAs1 = item(file, QStringLiteral("&Save As..."), QKeySequence(Qt::CTRL | Qt::Key_S),
                   &TfrmTillscribeViewLogs::SaveAs1Click);
    mnuFilePrint = item(file, QStringLiteral("&Print..."), QKeySequence(Qt::CTRL | Qt::Key_P),
                        &TfrmTillscribeViewLogs::btnPrintClick);
    mnuFileSearchAll = item(file, QStringLiteral("Search All &Files..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F),
                            &TfrmTillscribeViewLogs::mnuFileSearchAllClick);
    mnuFileOpenLive = item(file, QStringLiteral("Open &Live Capture"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L),
                           &TfrmTillscribeViewLogs::mnuFileOpenLiveClick);
    // Live capture can only be opened when a LiveCapture was given.
    mnuFileOpenLive->setEnabled(services_.live != nullptr);
    mnuFileRefresh = item(file, QStringLiteral("&Refresh Live Capture"), QKeySequence(Qt::Key_F5),
                          &TfrmTillscribeViewLogs::RefreshLive);
    mnuFileReceipts = item(file, QStringLiteral("&Receipts..."), QKeySequence(Qt::CTRL | Qt::Key_R),
                           &TfrmTillscribeViewLogs::mnuFileReceiptsClick);
    mnuFileDay = item(file, QStringLiteral("&Day at a Glance..."), QKeySequence(Qt::CTRL | Qt::Key_G),
                      &TfrmTillscribeViewLogs::mnuFileDayClick);
    mnuFileClose = item(file, QStringLiteral("&Close"), QKeySequence(), &TfrmTillscribeViewLogs::btnCloseClick);
    QMenu *edit = mnuView->addMenu(QStringLiteral("&Edit"));
    Copy1 = item(edit, QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), &TfrmTillscribeViewLogs::Copy1Click);
    mnuFindFindFirst = item(edit, QStringLiteral("&Find First"), QKeySequence(Qt::CTRL | Qt::Key_F),
                            &TfrmTillscribeViewLogs::btnSearchClick);
    mnuFindFindAgain = item(edit, QStringLiteral("Find &Next"), QKeySequence(Qt::Key_F3),
                            &TfrmTillscribeViewLogs::btnAgainClick);
    FindAll1 = item(edit, QStringLiteral("Find &All..."), QKeySequence(), &TfrmTillscribeViewLogs::btnFindAllClick);
    SelectAll1 = item(edit, QStringLiteral("&Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
                      &TfrmTillscribeViewLogs::SelectAll1Click);
    QMenu *help = mnuView->addMenu(QStringLiteral("&Help"));
    Contents1 = item(help, QStringLiteral("&Help Contents..."), QKeySequence(), &TfrmTillscribeViewLogs::Contents1Click);
    About1 = item(help, QStringLiteral("&About..."), QKeySequence(), &TfrmTillscribeViewLogs::About1Click);
}

void TfrmTillscribeViewLogs::FormCreate()
{
    FLogFile.clear();
    SetCaption(kCaptionPrefix + kNoFile);
    edtSearchChange();
}

void TfrmTillscribeViewLogs::FormResize()
{
    // Close sits on the panel's bottom edge, and Print 57 px above it; with 25 px buttons that
    // leaves a 7 px gap. With a 380 px panel, Close goes to 355 and Print to 323, 32 px apart,
    // like the buttons at the top.
    btnClose->move(10, pnlRight->height() - btnClose->height());
    btnPrint->move(10, pnlRight->height() - 57);
}

bool TfrmTillscribeViewLogs::IsMenuShortcut(const QKeyEvent *event) const
{
    // Compared with the window's actions, which CreateMenus registers for each menu item; an
    // action with no key never matches.
    const QKeySequence pressed(event->keyCombination());
    for (const QAction *action : actions())
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed)
            return true;
    return false;
}

bool TfrmTillscribeViewLogs::eventFilter(QObject *watched, QEvent *event)
{
    // The bottom buttons are placed by hand rather than by the layout, so each resize of the panel
    // moves them again.
    if (watched == pnlRight && event->type() == QEvent::Resize)
        RunGuarded([this] { FormResize(); });
    // Left unaccepted, the key goes on to the window's shortcuts.
    if ((watched == edtSearch || watched == memLog) && event->type() == QEvent::ShortcutOverride
        && IsMenuShortcut(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TfrmTillscribeViewLogs::keyPressEvent(QKeyEvent *event)
{
    // Escape does not close the viewer (a dialog's default would).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepted, so the key stops here and does not reach QDialog's handler.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmTillscribeViewLogs::done(int result)
{
    // Closing destroys the results windows; not one under a running preview.
    for (const TfrmTillscribeSearchResults *results : findChildren<TfrmTillscribeSearchResults *>())
        if (results->FPreviewOpen) {
            ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
            return;
        }
    for (const TfrmTillscribeSearchAll *search : findChildren<TfrmTillscribeSearchAll *>())
        if (search->FPreviewOpen) {
            ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
            return;
        }
    for (const TfrmTillscribeReceipts *receipts : findChildren<TfrmTillscribeReceipts *>())
        if (receipts->FPreviewOpen) {
            ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
            return;
        }
    for (const TfrmTillscribeDayGlance *day : findChildren<TfrmTillscribeDayGlance *>())
        if (day->FPreviewOpen) {
            ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
            return;
        }
    QDialog::done(result);
}

void TfrmTillscribeViewLogs::MakeDefault(QPushButton *button)
{
    // At most one button is the default; a button that is not in this list makes none of them the
    // default.
    for (QPushButton *b : {btnSearch, btnAgain, btnFindAll, btnPrint, btnClose})
        b->setDefault(b == button);
}

void TfrmTillscribeViewLogs::edtSearchChange()
{
    // With an empty box, all three search buttons are disabled and Enter closes the window;
    // FormCreate calls this to set the initial state.
    const bool any = !edtSearch->text().isEmpty();
    for (QPushButton *b : {btnSearch, btnAgain, btnFindAll})
        b->setEnabled(any);
    MakeDefault(any ? btnSearch : btnClose);
}

void TfrmTillscribeViewLogs::SetCursors(bool busy)
{
    // Searching runs on this thread, so every part of the window shows the wait cursor until it
    // ends.
    for (QWidget *w : std::initializer_list<QWidget *>{pnlTop, memLog, memLog->viewport(), pnlRight, lblFind,
                                                       edtSearch, btnSearch, btnAgain, btnPrint, btnClose,
                                                       btnFindAll, lblBottom, lblLeft, pnlSeperator}) {
        if (busy)
            w->setCursor(Qt::WaitCursor);
        else
            w->unsetCursor();
    }
    // The text's own pointer is the I-beam, as before the search.
    if (!busy)
        memLog->viewport()->setCursor(Qt::IBeamCursor);
}

void TfrmTillscribeViewLogs::SetText(const QString &text)
{
    // text_ is what the searches and Save As use; the memo only shows it.
    text_ = text;
    memLog->SetText(text_);
}

void TfrmTillscribeViewLogs::SetCaption(const QString &caption)
{
    caption_ = caption;
    // "[*]" is the window system's mark of a modified document; doubled, it
    // is shown as it is (a file may have it in its name).
    QString shown = caption;
    // The seal note is added after the replacing, so only the caption itself is escaped.
    setWindowTitle(shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")) + sealNote_);
}

void TfrmTillscribeViewLogs::SetCurrentFile(const QString &path)
{
    FLogFile = path;
    // A file with seals beside it: what they tell without the key, in the
    // title (the caption itself, used elsewhere, stays the file's name).
    const SealCheck seals = path.isEmpty() ? SealCheck() : CheckWithoutKey(path.toStdString());
    // There are three cases: no seals adds nothing, broken seals add the loud note, and matching
    // seals add the quiet one; both notes quote the check's own text.
    sealNote_ = seals.state == SealCheck::NoSeals ? QString()
        : seals.state == SealCheck::Broken
            ? QStringLiteral(" - DOES NOT MATCH ITS SEALS: ") + QString::fromStdString(seals.text)
            : QStringLiteral(" - matches its seals: ") + QString::fromStdString(seals.text);
    SetCaption(path.isEmpty() ? kCaptionPrefix + kNoFile : kCaptionPrefix + QFileInfo(path).fileName());
}

void TfrmTillscribeViewLogs::Select(qsizetype start, qsizetype length)
{
    memLog->SetSelection(start, length);
}

void TfrmTillscribeViewLogs::btnSearchClick()
{
    FindFirst(edtSearch->text());
}

void TfrmTillscribeViewLogs::FindFirst(const QString &what)
{
    SetCursors(true);
    // The search starts at the very beginning, whatever is selected.
    const qsizetype at = FindText(text_, what, 0);
    if (at >= 0) {
        Select(at, what.size());
        edtSearch->setFocus();
        // After a hit, Enter goes on to the next one.
        MakeDefault(btnAgain);
    } else {
        ShowMessage(MsgKind::Information, QStringLiteral("Search String '") + what + QStringLiteral("' not found."));
    }
    SetCursors(false);
}

void TfrmTillscribeViewLogs::btnAgainClick()
{
    FindNext(edtSearch->text());
}

void TfrmTillscribeViewLogs::FindNext(const QString &what)
{
    SetCursors(true);
    // Starting at the selection's end moves past the current hit: in "ab ab" with 0..2 selected,
    // the search starts at 2 and finds the second "ab" at 3.
    const qsizetype from = memLog->SelectionEnd();
    const qsizetype at = FindText(text_, what, from);
    if (at >= 0) {
        Select(at, what.size());
        edtSearch->setFocus();
    } else if (ShowMessage(MsgKind::Confirmation,
                           QStringLiteral("Reached end of document, do you want to continue from the begininning?"),
                           MsgButtons::YesNo)
               == MsgResult::Yes) {
        // Wrapping is a fresh Find First, which reports "not found" itself when there is no hit at
        // all.
        FindFirst(what);
    }
    SetCursors(false);
}

void TfrmTillscribeViewLogs::btnFindAllClick()
{
    SetCursors(true);
    const QString what = edtSearch->text();
    // The results window reads each entry's line number from the text before its first space.
    const QStringList entries = FindAllEntries(text_, what);
    SetCursors(false);
    // No results window is made for a search with no hits.
    if (entries.isEmpty()) {
        ShowMessage(MsgKind::Information, QStringLiteral("Search String '") + what + QStringLiteral("' not found."));
        return;
    }
    services_.showSearchResults(this, entries, what, caption_.mid(kCaptionPrefixLength));
}

void TfrmTillscribeViewLogs::btnPrintClick()
{
    const std::optional<PrintChoice> choice = services_.choosePrinter();
    // Nothing is printed when there is no file; the text in the memo is never printed.
    if (!choice || FLogFile.isEmpty())
        return;
    // The file as it is on disk; a failure is reported when it is known.
    services_.printFile(*choice, FLogFile);
}

void TfrmTillscribeViewLogs::btnCloseClick()
{
    close();
}

void TfrmTillscribeViewLogs::New1Click()
{
    // Leaving live mode stops the timer's reloads and the reactions to Grew and MovedTo, which all
    // check live_.
    live_ = false;
    SetText(QString());
    SetCurrentFile(QString());
}

void TfrmTillscribeViewLogs::mnuFileOpenClick()
{
    const QString name = services_.chooseFileToOpen();
    if (name.isEmpty())
        return;
    OpenLogFile(name);
}

namespace {

bool TooLargeToOpen(const QString &name)
{
    struct stat st;
    // Only an existing regular file can be too large; a missing or unreadable one is left for the
    // read to refuse.
    return ::stat(name.toLocal8Bit().constData(), &st) == 0 && S_ISREG(st.st_mode)
        && st.st_size > kLogFileSizeLimit;
}

const QString kTooLarge = QStringLiteral("File too large to open");
const QString kCannotOpen = QStringLiteral("Cannot Open, File Already in Use");

} // namespace

bool TfrmTillscribeViewLogs::OpenLogFile(const QString &name)
{
    if (TooLargeToOpen(name)) {
        ShowMessage(MsgKind::Error, kTooLarge);
        return false;
    }
    // The old text is cleared before reading, so a failed open leaves an empty viewer with no file
    // named.
    live_ = false;
    SetText(QString());
    QByteArray bytes;
    // With no sharing, a file that another program holds open is refused and reported as in use.
    const bool read = ReadRegular(name, kShareNone, bytes);
    if (read) {
        SetText(LogTextFromBytes(bytes));
        SetCurrentFile(QFileInfo(name).absoluteFilePath());
    } else {
        ShowMessage(MsgKind::Error, kCannotOpen);
        SetCurrentFile(QString());
    }
    // The caret goes to the start of the text.
    Select(0, 0);
    return read;
}

// line counts from 0. Returns false, with the viewer unchanged, when the file is too large or
// cannot be read.
bool TfrmTillscribeViewLogs::OpenAtLine(const QString &path, int line, const QString &what)
{
    // Read before anything shown changes: a file grown too large, or one
    // another program holds, is refused with the viewer as it was.
    QByteArray bytes;
    if (TooLargeToOpen(path)) {
        ShowMessage(MsgKind::Error, kTooLarge);
        return false;
    }
    // The file the station is capturing into is shown live, as it stands.
    if (services_.live
        && QFileInfo(path).absoluteFilePath() == QFileInfo(services_.live->FileName()).absoluteFilePath())
        return OpenLiveAtLine(line, what);
    if (!ReadRegular(path, kShareNone, bytes)) {
        ShowMessage(MsgKind::Error, kCannotOpen);
        return false;
    }
    live_ = false;
    SetText(LogTextFromBytes(bytes));
    // The raw bytes are dropped now that text_ holds the decoded text.
    bytes.clear();
    SetCurrentFile(QFileInfo(path).absoluteFilePath());
    ShowHit(line, what);
    return true;
}

void TfrmTillscribeViewLogs::ShowHit(int line, const QString &what)
{
    // The old selection is cleared first, so a line that does not exist ends with the caret at the
    // start.
    Select(0, 0);
    // Find Next goes on from the hit with the same text; the box takes the
    // whole of a longer one.
    edtSearch->setMaxLength(std::max<int>(kSearchLength, static_cast<int>(what.size())));
    edtSearch->setText(what);
    qsizetype start = 0;
    for (int i = 0; i < line && start >= 0; ++i) {
        start = text_.indexOf(QLatin1Char('\n'), start);
        if (start >= 0)
            ++start;
    }
    // A text ending in a newline makes start equal to its size for the line after it; the caret
    // then goes to the end.
    if (start >= 0 && start <= text_.size()) {
        qsizetype end = text_.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text_.size();
        const qsizetype at = FindText(text_, what, start);
        // A hit found on a later line does not count; the caret then goes to the start of the
        // wanted line.
        if (at >= 0 && at + what.size() <= end)
            Select(at, what.size());
        else
            Select(start, 0);
    }
    raise();
    activateWindow();
}

void TfrmTillscribeViewLogs::FindNextFromLine(int line, const QString &what)
{
    // When LineStart gives a negative value, the selection stays where it was and the search goes
    // on from there.
    const qsizetype start = memLog->LineStart(line);
    if (start >= 0)
        Select(start, 0);
    // Find Next for what, as if the box held it; the box's own text then
    // decides the buttons again, as it did before.
    FindNext(what);
    // FindFirst may have made Find Next the default; when the box holds a different text, its own
    // state is restored.
    if (edtSearch->text() != what)
        edtSearchChange();
    raise();
    activateWindow();
}

void TfrmTillscribeViewLogs::mnuFileSearchAllClick()
{
    // One such window per viewer, brought back when asked for again.
    TfrmTillscribeSearchAll *window = findChild<TfrmTillscribeSearchAll *>();
    if (!window)
        window = new TfrmTillscribeSearchAll(this, services_.captureFolder);
    window->show();
    window->raise();
    window->activateWindow();
}

namespace {

// The receipts windows of a viewer: its folder, its report previews, and
// the jump back into it.
ReceiptsServices ViewerReceiptsServices(TfrmTillscribeViewLogs *viewer)
{
    ReceiptsServices services;
    services.folder = viewer->Services().captureFolder;
    services.openSource = viewer->Services().openReceipts;
    services.runReportPreview = viewer->Services().runReportPreview;
    // Receipts windows may outlive the viewer; the guard turns a jump back into nothing once the
    // viewer is gone.
    QPointer<TfrmTillscribeViewLogs> guard(viewer);
    services.openInViewer = [guard](const QString &path, int line) {
        if (guard)
            guard->OpenAtLine(path, line - 1, QString());
    };
    return services;
}

} // namespace

void TfrmTillscribeViewLogs::mnuFileReceiptsClick()
{
    // One such window per viewer, brought back when asked for again.
    TfrmTillscribeReceipts *window = findChild<TfrmTillscribeReceipts *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = new TfrmTillscribeReceipts(this, ViewerReceiptsServices(this));
    window->show();
    window->raise();
    window->activateWindow();
}

void TfrmTillscribeViewLogs::mnuFileDayClick()
{
    TfrmTillscribeDayGlance *window = findChild<TfrmTillscribeDayGlance *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = new TfrmTillscribeDayGlance(this, ViewerReceiptsServices(this), QDate::currentDate());
    window->show();
    window->raise();
    window->activateWindow();
}

void TfrmTillscribeViewLogs::SaveAs1Click()
{
    const QString name = services_.chooseFileToSave();
    if (name.isEmpty())
        return;
    // Only an existing file asks for confirmation; No leaves everything as it was.
    if (QFileInfo::exists(name)
        && ShowMessage(MsgKind::Warning, QStringLiteral("File already exists. Do you want to replace it?"),
                       MsgButtons::YesNo)
            != MsgResult::Yes)
        return;
    // The text in the viewer is what gets written, not the file it came from.
    if (!WriteUnshared(name, LogTextToBytes(text_))) {
        ShowMessage(MsgKind::Error, QStringLiteral("Cannot save, file already in use"));
        return;
    }
    // From now on the viewer names the saved file and checks its seals.
    SetCurrentFile(QFileInfo(name).absoluteFilePath());
}

void TfrmTillscribeViewLogs::Copy1Click()
{
    // The file's characters, not the pictures the memo draws for control codes.
    memLog->Copy();
}

void TfrmTillscribeViewLogs::Contents1Click()
{
    ShowHelp(5);
}

void TfrmTillscribeViewLogs::About1Click()
{
    ShowAboutWindow(this);
}

void TfrmTillscribeViewLogs::SelectAll1Click()
{
    memLog->SelectAll();
    memLog->setFocus();
}

void TfrmTillscribeViewLogs::mnuFileOpenLiveClick()
{
    OpenLive();
}

bool TfrmTillscribeViewLogs::OpenLive()
{
    if (!services_.live)
        return false;
    // The timer and the capture's signals are wired when live mode is entered from off.
    if (!live_) {
        live_ = true;
        liveRepaint_.setSingleShot(true);
        liveRepaint_.setInterval(300);
        // The single-shot 300 ms timer turns a burst of Grew signals into one reload. The reload
        // happens only while live, with no move pending, and while the view follows the end.
        connect(&liveRepaint_, &QTimer::timeout, this, [this] {
            if (live_ && movedTo_.isEmpty() && Following())
                LoadLive(true);
        });
        connect(services_.live, &LiveCapture::Grew, this, &TfrmTillscribeViewLogs::LiveGrew);
        connect(services_.live, &LiveCapture::MovedTo, this, &TfrmTillscribeViewLogs::LiveMoved);
    }
    // Opening live shows the file being captured now, so any pending offer of a moved file is
    // dropped.
    movedTo_.clear();
    LoadLive(true);
    return true;
}

bool TfrmTillscribeViewLogs::OpenLiveAtLine(int line, const QString &what)
{
    if (!OpenLive())
        return false;
    ShowHit(line, what);
    return true;
}

bool TfrmTillscribeViewLogs::Following() const
{
    const QScrollBar *bar = memLog->verticalScrollBar();
    // Following means an empty selection and the scroll bar at its maximum, the state
    // LoadLive(true) leaves behind.
    return memLog->SelectionStart() == memLog->SelectionEnd() && bar->value() >= bar->maximum();
}

void TfrmTillscribeViewLogs::LoadLive(bool toEnd)
{
    // The whole capture is reloaded each time, not only what was added.
    SetText(LogTextFromBytes(services_.live->Bytes()));
    FLogFile = services_.live->FileName();
    // The caption records when the text was loaded, as HH:mm:ss.
    SetCaption(kCaptionPrefix + QFileInfo(FLogFile).fileName() + QStringLiteral(" (live, ")
               + QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(")"));
    if (toEnd)
        Select(text_.size(), 0);
}

void TfrmTillscribeViewLogs::RefreshLive()
{
    if (!live_)
        return;
    // F5 after a move switches to the new file and jumps to its end.
    if (!movedTo_.isEmpty()) {
        movedTo_.clear();
        LoadLive(true);
        return;
    }
    // Up to date where the user is: the selection and the scroll stay.
    const qsizetype start = memLog->SelectionStart(), length = memLog->SelectionEnd() - start;
    const int scrolled = memLog->verticalScrollBar()->value();
    const bool atEnd = Following();
    LoadLive(atEnd);
    if (!atEnd) {
        Select(start, length);
        // Restored after Select, which may scroll to the selection itself.
        memLog->verticalScrollBar()->setValue(scrolled);
    }
}

void TfrmTillscribeViewLogs::LiveGrew()
{
    // A few updates a second at most, and none while the user reads elsewhere.
    if (live_ && !liveRepaint_.isActive())
        liveRepaint_.start();
}

void TfrmTillscribeViewLogs::LiveMoved(const QString &name)
{
    if (!live_)
        return;
    // Offered, not forced: the user may be reading the file just finished.
    // No box either: nothing here waits for a click while capture goes on.
    movedTo_ = name;
    SetCaption(caption_ + QStringLiteral(" - the station went on in %1; F5 shows it").arg(QFileInfo(name).fileName()));
}

} // namespace tillscribe
