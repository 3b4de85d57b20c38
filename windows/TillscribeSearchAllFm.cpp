/*
 * Searches the capture files of a folder for a text, optionally only the files a day range
 * selects, and lists each matching line with its file and line number without blocking the window.
 * A search click starts a worker thread that runs a SearchRun. The SearchRun lists the files and
 * runs the ordered search, which packs each hit into a byte buffer as ListedPiece records. It then
 * joins the pieces back into SearchHit rows and posts them in Batch objects to Receive, on the
 * window's thread. The window and the worker share only cancel_ and the generation number the run
 * started with. Receive drops batches of an older generation and joins the thread on the finished
 * batch.
 */
#include "TillscribeSearchAllFm.h"

#include "Application.h"
#include "ControlPictures.h"
#include "Cp1252.h"
#include "FormFont.h"
#include "JournalSearch.h"
#include "LogText.h"
#include "MessageBoxes.h"
#include "TillscribeSearchResultsRpt.h"
#include "TillscribeViewLogsFm.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <chrono>
#include <cstring>

namespace tillscribe {

namespace {

// Find All's limit for a listed line.
constexpr std::size_t kListedLineLength = static_cast<std::size_t>(kFindAllLineLength);
// The worker hands over what it has found at least this often.
constexpr auto kHandOverEvery = std::chrono::milliseconds(50);
// A batch is also handed over once it holds this many hits, so a file with very many hits still
// shows in steps.
constexpr std::size_t kHandOverHits = 500;

// One row of the list; file is an index into the names and paths the model was last Reset with.
struct SearchHit {
    int file = 0;
    qint64 line = 0; // from 1
    QByteArray text; // the line's bytes, at most kListedLineLength
};

// A hit (or a piece of a long line) as the searching thread writes it for
// the window's: the part of the line's first kListedLineLength bytes that
// the piece holds.
struct ListedPiece {
    std::int64_t line = 0;
    // Where the piece starts in its line; a piece at offset 0 begins a new hit in TakeHits.
    std::size_t offset = 0;
    std::size_t length = 0;
    // Marks the piece that ends its line's hit; the pieces before it are appended to the same
    // SearchHit.
    bool last = true;
    // AppendPiece copies this pointer into the buffer with the record, but ReadPiece repoints it
    // at the bytes that follow the record.
    const char *text = nullptr;
};

// Writes the record, then its bytes, clipped so that a hit never holds more than its line's first
// kListedLineLength bytes. Example with a limit of 200: a piece at offset 150 of length 100 keeps
// 50 bytes. A piece at offset 250 keeps none but still carries last, so the hit is still ended.
void AppendPiece(std::string &out, const LineHit &hit)
{
    ListedPiece piece;
    piece.line = hit.line;
    piece.offset = hit.offset;
    piece.length = hit.offset >= kListedLineLength ? 0 : std::min(hit.length, kListedLineLength - hit.offset);
    piece.last = hit.last;
    out.append(reinterpret_cast<const char *>(&piece), sizeof piece);
    out.append(hit.text, piece.length);
}

// The piece at at; returns where the next begins.
std::size_t ReadPiece(const std::string &out, std::size_t at, ListedPiece &piece)
{
    // memcpy rather than a cast, because a record can start at any byte of the string and need not
    // be aligned.
    std::memcpy(&piece, out.data() + at, sizeof piece);
    piece.text = out.data() + at + sizeof piece;
    // The next record begins after this one's bytes, whose count is the clipped length that
    // AppendPiece wrote.
    return at + sizeof piece + piece.length;
}

// "1 file", "2 files".
QString Files(int count)
{
    return QStringLiteral("%1 file%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

// Control codes drawn as their pictures, as the viewer draws them.
QString Displayed(const QByteArray &bytes)
{
    // The bytes are decoded as Windows-1252 first, the encoding that NeedleBytes also assumes for
    // capture files.
    return LogTextShown(DecodeCp1252(bytes));
}

QString DayText(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

CalendarDay DayOf(const QDate &date)
{
    return {date.year(), date.month(), date.day()};
}

// The bytes a capture file would hold for text: a text with a character
// that Windows-1252 has not is in no capture file, and matches nothing.
std::string NeedleBytes(const QString &text)
{
    // The text must survive an encode and decode round trip unchanged; when the encode loses a
    // character, the empty string is returned instead.
    const QByteArray encoded = EncodeCp1252(text);
    return DecodeCp1252(encoded) == text ? encoded.toStdString() : std::string();
}

} // namespace

// The hits: file, line, text.
class SearchHitsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the names and paths and clears the hits in one model reset. SearchHit::file indexes
    // these lists, so a run's names must be set before any of its hits are appended.
    void Reset(const QStringList &names, const QStringList &paths)
    {
        beginResetModel();
        names_ = names;
        paths_ = paths;
        hits_.clear();
        endResetModel();
    }
    // Moves a batch's hits in at the end as one row insertion. An empty batch returns early, since
    // beginInsertRows would otherwise get a last row before the first.
    void Append(std::vector<SearchHit> &&more)
    {
        if (more.empty())
            return;
        const int first = static_cast<int>(hits_.size());
        beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
        for (SearchHit &hit : more)
            hits_.push_back(std::move(hit));
        endInsertRows();
    }
    // row must be below rowCount; there is no bounds check here.
    const SearchHit &Hit(int row) const { return hits_[static_cast<std::size_t>(row)]; }
    // QStringList::value gives an empty string for a file index outside the lists.
    QString Name(const SearchHit &hit) const { return names_.value(hit.file); }
    QString Path(const SearchHit &hit) const { return paths_.value(hit.file); }

    // A flat table: only the invisible root has rows.
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(hits_.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        const SearchHit &hit = Hit(index.row());
        // The name column gives the file's full path as its tooltip, and the line number column is
        // right-aligned.
        if (role == Qt::ToolTipRole && index.column() == 0)
            return Path(hit);
        if (role == Qt::TextAlignmentRole && index.column() == 1)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0:
            return Name(hit);
        case 1:
            return QString::number(hit.line);
        default:
            return Displayed(hit.text);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // section is expected to be 0 to 2, the columns that columnCount reports.
        static const char *const kHeaders[] = {"File", "Line", "Text"};
        return QString::fromLatin1(kHeaders[section]);
    }

private:
    QStringList names_;
    QStringList paths_;
    std::vector<SearchHit> hits_;
};

// What the worker hands to the window, on the window's thread.
struct TfrmTillscribeSearchAll::Batch {
    // The generation of the run that made the batch. Receive drops the batch unless it equals the
    // window's current one, so batches still queued from an earlier run never reach a new list.
    int generation = 0;
    bool listed = false; // names, paths and listError are set
    int listError = 0;
    QStringList names;
    QStringList paths;
    std::vector<SearchHit> hits;
    // These counts cover only this batch's files; Receive adds them to its running totals.
    int filesDone = 0;
    int failedFiles = 0;
    // Set only on the run's final batch, after which Receive joins the worker.
    bool finished = false;
    bool cancelled = false;
    bool full = false;     // kMaxHits reached
    bool partFile = false; // in a file searched only up to there
};

// Deletes itself on close. The calls after CreateControls put the Search button, the date fields
// and the status line into their idle state for the given folder.
TfrmTillscribeSearchAll::TfrmTillscribeSearchAll(TfrmTillscribeViewLogs *viewer, const QString &folder)
    : QDialog(viewer, Qt::Window), viewer_(viewer), defaultFolder_(folder)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Search All Files"));
    setFont(FormFont());
    resize(720, 460);
    CreateControls();
    edtFolder->setText(folder);
    edtTextChange();
    chkDatesClick();
    SetSearching(false);
    lblStatus->setText(QString());
    edtText->setFocus();
}

TfrmTillscribeSearchAll::~TfrmTillscribeSearchAll()
{
    // Cancels and joins the worker before the members it reads (cancel_) go away.
    StopWorker();
}

void TfrmTillscribeSearchAll::CreateControls()
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    lblFolder = new QLabel(QStringLiteral("F&older:"), this);
    edtFolder = new QLineEdit(this);
    lblFolder->setBuddy(edtFolder);
    btnBrowse = new QPushButton(QStringLiteral("&Browse..."), this);

    chkFrom = new QCheckBox(QStringLiteral("F&rom:"), this);
    dtpFrom = new QDateEdit(QDate::currentDate(), this);
    chkTo = new QCheckBox(QStringLiteral("&To:"), this);
    dtpTo = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit *date : {dtpFrom, dtpTo}) {
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setCalendarPopup(true);
    }
    auto *days = new QHBoxLayout;
    days->addWidget(chkFrom);
    days->addWidget(dtpFrom);
    days->addSpacing(16);
    days->addWidget(chkTo);
    days->addWidget(dtpTo);
    days->addStretch();

    lblText = new QLabel(QStringLiteral("Text To &Find:"), this);
    edtText = new QLineEdit(this);
    lblText->setBuddy(edtText);
    btnSearch = new QPushButton(QStringLiteral("&Search"), this);
    btnCancel = new QPushButton(QStringLiteral("C&ancel"), this);

    hits_ = new SearchHitsModel(this);
    lstHits = new QTreeView(this);
    lstHits->setModel(hits_);
    lstHits->setRootIsDecorated(false);
    lstHits->setUniformRowHeights(true);
    lstHits->setSelectionMode(QAbstractItemView::SingleSelection);
    lstHits->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstHits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstHits->setAllColumnsShowFocus(true);
    // The text's control codes as symbols, whatever fonts there are.
    lstHits->setItemDelegateForColumn(2, new ControlPicturesDelegate(lstHits));
    QFont courier(QStringLiteral("Courier"));
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    courier.setPixelSize(11);
    lstHits->setFont(courier);
    lstHits->header()->setStretchLastSection(true);
    lstHits->setColumnWidth(0, 150);
    lstHits->setColumnWidth(1, 60);
    // Plain Enter on the list is taken in eventFilter, so it opens the hit instead of pressing the
    // default button.
    lstHits->installEventFilter(this);

    prgSearch = new QProgressBar(this);
    lblStatus = new QLabel(this);
    btnPrint = new QPushButton(QStringLiteral("Print &Preview"), this);
    btnClose = new QPushButton(QStringLiteral("&Close"), this);

    grid->addWidget(lblFolder, 0, 0);
    grid->addWidget(edtFolder, 0, 1);
    grid->addWidget(btnBrowse, 0, 2);
    grid->addLayout(days, 1, 1);
    grid->addWidget(lblText, 2, 0);
    grid->addWidget(edtText, 2, 1);
    grid->addWidget(btnSearch, 2, 2);
    grid->addWidget(btnCancel, 3, 2);
    // The list spans rows 3 to 5 of the first two columns, beside Cancel; row 5 takes any spare
    // height.
    grid->addWidget(lstHits, 3, 0, 3, 2);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(lblStatus, 1);
    bottom->addWidget(prgSearch);
    bottom->addWidget(btnPrint);
    bottom->addWidget(btnClose);
    grid->addLayout(bottom, 6, 0, 1, 3);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);

    // No button is auto-default, so the only default button is the one edtTextChange sets: Search,
    // and only while there is text.
    for (QPushButton *b : {btnBrowse, btnSearch, btnCancel, btnPrint, btnClose})
        b->setAutoDefault(false);
    const auto on = [this](QPushButton *b, void (TfrmTillscribeSearchAll::*handler)()) {
        connect(b, &QPushButton::clicked, this, Guarded(this, handler));
    };
    on(btnBrowse, &TfrmTillscribeSearchAll::btnBrowseClick);
    on(btnSearch, &TfrmTillscribeSearchAll::btnSearchClick);
    on(btnCancel, &TfrmTillscribeSearchAll::btnCancelClick);
    on(btnPrint, &TfrmTillscribeSearchAll::btnPrintClick);
    on(btnClose, &TfrmTillscribeSearchAll::btnCloseClick);
    connect(edtText, &QLineEdit::textChanged, this, Guarded(this, &TfrmTillscribeSearchAll::edtTextChange));
    connect(chkFrom, &QCheckBox::toggled, this, Guarded(this, &TfrmTillscribeSearchAll::chkDatesClick));
    connect(chkTo, &QCheckBox::toggled, this, Guarded(this, &TfrmTillscribeSearchAll::chkDatesClick));
    connect(lstHits, &QTreeView::doubleClicked, this, Guarded(this, &TfrmTillscribeSearchAll::lstHitsOpen));

    // Ctrl+P reaches btnPrintClick too, which makes the same checks the button's disabled state
    // does.
    auto *printPreview = new QAction(QStringLiteral("Print Preview"), this);
    printPreview->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(printPreview, &QAction::triggered, this, Guarded(this, &TfrmTillscribeSearchAll::btnPrintClick));
    addAction(printPreview);

    QWidget::setTabOrder(edtText, btnSearch);
    QWidget::setTabOrder(btnSearch, lstHits);
    QWidget::setTabOrder(lstHits, edtFolder);
    QWidget::setTabOrder(edtFolder, btnBrowse);
    QWidget::setTabOrder(btnBrowse, chkFrom);
    QWidget::setTabOrder(chkFrom, dtpFrom);
    QWidget::setTabOrder(dtpFrom, chkTo);
    QWidget::setTabOrder(chkTo, dtpTo);
    QWidget::setTabOrder(dtpTo, btnPrint);
    QWidget::setTabOrder(btnPrint, btnClose);
}

void TfrmTillscribeSearchAll::edtTextChange()
{
    // Search needs text and no running search. It is the default button only while the field holds
    // text.
    btnSearch->setEnabled(!Searching() && !edtText->text().isEmpty());
    btnSearch->setDefault(!edtText->text().isEmpty());
}

void TfrmTillscribeSearchAll::chkDatesClick()
{
    dtpFrom->setEnabled(chkFrom->isChecked());
    dtpTo->setEnabled(chkTo->isChecked());
}

void TfrmTillscribeSearchAll::SetSearching(bool searching)
{
    // Print needs a finished search with hits; the progress bar shows only while searching.
    btnCancel->setEnabled(searching);
    prgSearch->setVisible(searching);
    btnSearch->setEnabled(!searching && !edtText->text().isEmpty());
    btnPrint->setEnabled(!searching && HitCount() > 0);
}

int TfrmTillscribeSearchAll::HitCount() const
{
    return hits_->rowCount();
}

void TfrmTillscribeSearchAll::btnBrowseClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of the capture files"),
                                                             edtFolder->text());
    if (!folder.isEmpty())
        edtFolder->setText(folder);
}

// One search on the worker thread: lists the files, searches them on every
// core and hands what it finds to the window in batches, on the window's
// thread.
class TfrmTillscribeSearchAll::SearchRun {
public:
    // generation is the window's generation_ as copied when the thread started; every batch
    // carries it.
    SearchRun(TfrmTillscribeSearchAll *window, int generation) : window_(window), generation_(generation)
    {
        batch_.generation = generation;
    }

    void Run(const std::string &folder, const DayRange &days, const std::string &needleBytes,
             const OrderedSearchRunner &search)
    {
        std::vector<std::string> paths;
        if (!ListFiles(folder, days, paths))
            return;
        // The files are searched on every core; their hits come here in
        // the files' order, one call at a time.
        OrderedSearchCalls calls;
        calls.hit = [](std::size_t, const LineHit &hit, std::string &out) {
            AppendPiece(out, hit);
            return true;
        };
        // Deliver gets the file's buffer so far, and a result only with the file's last delivery.
        calls.deliver = [this](std::size_t file, std::string &out, const FileSearchResult *result) {
            return Deliver(file, out, result);
        };
        OrderedSearchOptions options;
        // The search watches the window's cancel_, so Cancel and closing both stop it.
        options.cancel = &window_->cancel_;
        search(paths, Needle(needleBytes), calls, options);
        // A run ended by the full list is reported as full, not as cancelled, even if Cancel was
        // pressed too.
        batch_.cancelled = !batch_.full && window_->cancel_.load();
        // The last hand-over is marked finished, which lets Receive join this thread.
        HandOver(true);
    }

private:
    // The files, handed over at once so that the progress can count them;
    // false when the folder cannot be read, which ends the search.
    bool ListFiles(const std::string &folder, const DayRange &days, std::vector<std::string> &paths)
    {
        std::vector<JournalFile> files;
        // The names go to the window in this first batch, so Receive resets the model before any
        // hits arrive. They keep the listed order, which SearchHit::file indexes.
        batch_.listed = true;
        batch_.listError = ListJournalFiles(folder, days, files);
        for (const JournalFile &f : files) {
            batch_.names << QString::fromStdString(f.name);
            batch_.paths << QString::fromStdString(f.path);
            paths.push_back(f.path);
        }
        const bool listed = batch_.listError == 0;
        // When listing fails, this batch is also the finished one and carries listError.
        HandOver(!listed);
        return listed;
    }

    // What a file gave so far (result: its end): into the batch, which is
    // handed over after each file and every so often. False once the list
    // is full, which stops the search.
    bool Deliver(std::size_t file, const std::string &out, const FileSearchResult *result)
    {
        const std::size_t taken = TakeHits(file, out);
        // The file whose hit filled the list counts as searched only when
        // that was its last.
        const bool whole = result && taken == out.size();
        // A file counts as failed or done only once its whole output was taken. A stopped file
        // never counts as done.
        if (whole && result->status == SearchStatus::Failed)
            ++batch_.failedFiles;
        if (whole && result->status != SearchStatus::Stopped)
            ++batch_.filesDone;
        if (batch_.full) {
            // True when the list filled before the end of this file's output, so Receive counts
            // this file as searched in part.
            batch_.partFile = !whole;
            return false;
        }
        // Each file's hits and the progress show before the next file.
        if (result || batch_.hits.size() >= kHandOverHits
            || std::chrono::steady_clock::now() - lastHandOver_ > kHandOverEvery)
            HandOver(false);
        return true;
    }

    // The pieces in out put together into whole hits (a long line comes in
    // several), until the list is full; returns how much of out was taken.
    std::size_t TakeHits(std::size_t file, const std::string &out)
    {
        std::size_t at = 0;
        while (at < out.size()) {
            ListedPiece piece;
            at = ReadPiece(out, at, piece);
            // line_ is a member, so the pieces of one line need not come in the same call.
            if (piece.offset == 0)
                line_ = {static_cast<int>(file), piece.line, QByteArray()};
            line_.text.append(piece.text, static_cast<qsizetype>(piece.length));
            if (!piece.last)
                continue;
            batch_.hits.push_back(std::move(line_));
            // The loop stops at kMaxHits, leaving at just past the last piece taken. Deliver then
            // compares at with the buffer's size to tell whether the file was taken whole.
            if (++total_ >= kMaxHits) {
                batch_.full = true;
                break;
            }
        }
        return at;
    }

    // The batch is moved into a queued call so that Receive runs on the window's thread, and a
    // fresh batch with the same generation starts. Because window is the call's context object, Qt
    // drops the queued call if the window is deleted first.
    void HandOver(bool finished)
    {
        batch_.finished = finished;
        TfrmTillscribeSearchAll *window = window_;
        QMetaObject::invokeMethod(
            window, [window, batch = std::move(batch_)]() mutable { RunGuarded([&] { window->Receive(batch); }); },
            Qt::QueuedConnection);
        batch_ = Batch();
        batch_.generation = generation_;
        lastHandOver_ = std::chrono::steady_clock::now();
    }

    TfrmTillscribeSearchAll *window_;
    const int generation_;
    Batch batch_;
    int total_ = 0;
    SearchHit line_; // a long line comes in pieces
    std::chrono::steady_clock::time_point lastHandOver_ = std::chrono::steady_clock::now();
};

void TfrmTillscribeSearchAll::btnSearchClick()
{
    const QString text = edtText->text();
    // A click during a search is ignored; worker_ stays joinable until Receive joins it on the
    // finished batch.
    if (text.isEmpty() || Searching())
        return;
    DayRange days;
    if (!ReadDays(days))
        return;
    // The text and days are kept for the report title and for opening a hit, so later edits of the
    // fields do not change them.
    searchedText_ = text;
    searchedDays_ = DaysText();
    // An emptied folder field falls back to the folder the window was opened with.
    if (edtFolder->text().trimmed().isEmpty())
        edtFolder->setText(defaultFolder_);
    const std::string folder = edtFolder->text().toStdString();
    const std::string needleBytes = NeedleBytes(text);
    // The viewer's services may supply the search runner; otherwise SearchInOrder is used.
    OrderedSearchRunner search = viewer_ ? viewer_->Services().searchInOrder : OrderedSearchRunner();
    if (!search)
        search = SearchInOrder;
    // ShowSearchStarted increments generation_ before the lambda copies it, so this run's batches
    // match the window's generation.
    ShowSearchStarted();
    // The lambda gets copies of everything it needs; the run reaches the window only through
    // cancel_ and queued calls.
    worker_ = std::thread([this, generation = generation_, folder, days, needleBytes, search] {
        SearchRun(this, generation).Run(folder, days, needleBytes, search);
    });
}

bool TfrmTillscribeSearchAll::ReadDays(DayRange &days) const
{
    // An unchecked box leaves that end of the range open. A From day after the To day is refused
    // with a message, and no search starts.
    if (chkFrom->isChecked())
        days.from = DayOf(dtpFrom->date());
    if (chkTo->isChecked())
        days.to = DayOf(dtpTo->date());
    if (days.from && days.to && *days.to < *days.from) {
        ShowMessage(MsgKind::Information, QStringLiteral("The From date is after the To date."));
        return false;
    }
    return true;
}

QString TfrmTillscribeSearchAll::DaysText() const
{
    const bool from = chkFrom->isChecked();
    const bool to = chkTo->isChecked();
    // Used in the report title: both ends, one end, or "all dates".
    return from && to ? DayText(dtpFrom->date()) + QStringLiteral(" to ") + DayText(dtpTo->date())
        : from        ? QStringLiteral("from ") + DayText(dtpFrom->date())
        : to          ? QStringLiteral("to ") + DayText(dtpTo->date())
                      : QStringLiteral("all dates");
}

void TfrmTillscribeSearchAll::ShowSearchStarted()
{
    hits_->Reset({}, {});
    filesTotal_ = filesDone_ = failedFiles_ = 0;
    listCut_.clear();
    // Resets the list and the counters. cancel_ is cleared only here, since an earlier Cancel or
    // StopWorker may have set it.
    prgSearch->setRange(0, 0); // busy until the files are counted
    lblStatus->setText(QStringLiteral("Searching..."));
    ++generation_;
    cancel_ = false;
    SetSearching(true);
}

void TfrmTillscribeSearchAll::Receive(Batch &batch)
{
    // Batches queued by an earlier run carry an older generation and are dropped.
    if (batch.generation != generation_)
        return;
    if (batch.listed) {
        hits_->Reset(batch.names, batch.paths);
        filesTotal_ = static_cast<int>(batch.paths.size());
        // qMax keeps a real range when the folder holds no matching files.
        prgSearch->setRange(0, qMax(1, filesTotal_));
    }
    hits_->Append(std::move(batch.hits));
    filesDone_ += batch.filesDone;
    failedFiles_ += batch.failedFiles;
    prgSearch->setValue(filesDone_);
    const QString found = QStringLiteral("%1 hit%2").arg(HitCount()).arg(HitCount() == 1 ? QString() : QStringLiteral("s"));
    // "1 of 2 files": the noun follows the number of files in all.
    const QString ofTotal = QStringLiteral("%1 of %2").arg(filesDone_).arg(Files(filesTotal_));
    if (!batch.finished) {
        lblStatus->setText(QStringLiteral("Searching: %1, %2").arg(ofTotal, found));
        return;
    }
    // Apart from returning, handing over the finished batch is the worker's last step, so this
    // join waits only briefly.
    if (worker_.joinable())
        worker_.join();
    SetSearching(false);
    QString status;
    listCut_.clear();
    if (batch.listError) {
        // listError is shown through strerror.
        status = edtFolder->text() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(batch.listError));
        // The box tells what ended the search: the status line already does.
        lblStatus->setText(status);
        ShowMessage(MsgKind::Error, QStringLiteral("Cannot search the folder ") + status);
    } else if (batch.full) {
        // Example: 3 files done, plus a file the limit cut short, gives "Stopped at N hits, 4 of
        // 10 files searched, the last in part".
        const int searched = filesDone_ + (batch.partFile ? 1 : 0);
        status = QStringLiteral("Stopped at %1 hits, %2 of %3 searched%4")
                     .arg(kMaxHits)
                     .arg(searched)
                     .arg(Files(filesTotal_))
                     .arg(batch.partFile ? QStringLiteral(", the last in part") : QString());
        // listCut_ is appended to the report title, so a printed list shows that it is incomplete.
        listCut_ = QStringLiteral(", first %1 hits only").arg(kMaxHits);
    } else if (batch.cancelled) {
        // Example: "Cancelled: 12 hits in 3 of 10 files".
        status = QStringLiteral("Cancelled: %1 in %2").arg(found, ofTotal);
        listCut_ = QStringLiteral(", cancelled: part of the hits");
    } else {
        status = QStringLiteral("%1 in %2").arg(found, Files(filesTotal_));
    }
    // The failed-file count is added to any of the statuses above.
    if (failedFiles_ > 0)
        status += QStringLiteral("; %1 in use or unreadable").arg(failedFiles_);
    lblStatus->setText(status);
    // The first hit is selected so that Enter opens a hit straight away.
    if (HitCount() > 0 && !lstHits->currentIndex().isValid())
        lstHits->setCurrentIndex(hits_->index(0, 0));
}

void TfrmTillscribeSearchAll::btnCancelClick()
{
    // Only sets the flag. The worker then ends and its finished batch restores the buttons through
    // Receive.
    cancel_ = true;
}

void TfrmTillscribeSearchAll::StopWorker()
{
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

void TfrmTillscribeSearchAll::lstHitsOpen()
{
    const QModelIndex index = lstHits->currentIndex();
    if (!index.isValid() || !viewer_)
        return;
    const SearchHit &hit = hits_->Hit(index.row());
    // hit.line counts from 1; the viewer is passed line - 1, along with the searched text.
    viewer_->OpenAtLine(hits_->Path(hit), static_cast<int>(hit.line - 1), searchedText_);
}

QStringList TfrmTillscribeSearchAll::ReportEntries() const
{
    QStringList entries;
    entries.reserve(HitCount());
    for (int row = 0; row < HitCount(); ++row) {
        const SearchHit &hit = hits_->Hit(row);
        // Each entry is name:line:text, in the list's order.
        entries << hits_->Name(hit) + QLatin1Char(':') + QString::number(hit.line) + QLatin1Char(':')
                + Displayed(hit.text);
    }
    return entries;
}

QString TfrmTillscribeSearchAll::ReportTitle() const
{
    // Example: "Search Results - 'total', all dates, first N hits only" when the list filled.
    return QStringLiteral("Search Results - '") + searchedText_ + QStringLiteral("', ") + searchedDays_ + listCut_;
}

void TfrmTillscribeSearchAll::btnPrintClick()
{
    // Refused while a preview is open, while a search runs, or when there is nothing to print.
    if (FPreviewOpen || Searching() || HitCount() == 0)
        return;
    // FPreviewOpen makes closeEvent refuse to close while the preview runs. The report is scoped
    // so that it is destroyed before the flag is cleared.
    FPreviewOpen = true;
    {
        TqrTillscribeSearchResultsRpt report(this, ReportTitle(), ReportEntries());
        report.Preview(viewer_ ? viewer_->Services().runReportPreview : nullptr);
    }
    FPreviewOpen = false;
}

void TfrmTillscribeSearchAll::btnCloseClick()
{
    close();
}

void TfrmTillscribeSearchAll::reject()
{
    close(); // Escape closes as the close box does
}

void TfrmTillscribeSearchAll::closeEvent(QCloseEvent *event)
{
    if (FPreviewOpen) {
        event->ignore();
        ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
        return;
    }
    // StopWorker joins, so a close during a search waits until the worker sees cancel_.
    StopWorker();
    event->accept();
}

bool TfrmTillscribeSearchAll::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lstHits && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only plain Enter or Return opens the hit; keys with modifiers go on to the list.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            RunGuarded([this] { lstHitsOpen(); });
            return true; // not the default button's too
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tillscribe
