/*
 * A search window for till receipts. It reads the form into a ReceiptQuery, then searches either a
 * capture folder, through a receipt index, or a head-office database, on a worker thread. The
 * worker sends results back in Batch objects, which are queued to Receive on the window's thread.
 * Receive appends them to the ReceiptsModel table, and on the last batch joins the thread and
 * keeps the source, which ShowChosen uses to read a chosen receipt's full text. The two threads
 * share only cancel_ and the generation number; StopWorker must join the worker before the window
 * goes away. Copy, CSV export, printing and Day at a Glance all read the rows in the order the
 * table shows them.
 */
#include "TillscribeReceiptsFm.h"

#include "Application.h"
#include "Cp1252.h"
#include "FormFont.h"
#include "Help.h"
#include "JournalSearch.h"
#include "LogView.h"
#include "MessageBoxes.h"
#include "ReceiptCsv.h"
#include "ReceiptDay.h"
#include "ReceiptIndex.h"
#include "ReceiptRules.h"
#include "TillscribeGlobals.h"
#include "TillscribeDayGlanceFm.h"
#include "WinePaths.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSplitter>
#include <QSysInfo>
#include <QTimeEdit>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <numeric>

namespace tillscribe {

namespace {

// The worker hands over what it has found at least this often.
constexpr auto kHandOverEvery = std::chrono::milliseconds(100);
// A batch is also handed over once it holds this many receipts, whichever comes first with
// kHandOverEvery; this bounds both a batch's size and how long one Append holds up the window's
// thread.
constexpr std::size_t kHandOverReceipts = 20000;

// ReadQuery and btnSearchClick tell these combo entries from real exception or register names by
// comparing their text.
const QString kAnyReceipt = QStringLiteral("(any receipt)");
const QString kAllRegisters = QStringLiteral("(all registers)");
const QString kAllExceptions = QStringLiteral("(all exceptions)");

// The order must match kHeaders in headerData and the width list in CreateControls; kColumns is
// the count, and data shows kFile through its default branch.
enum Column { kDate, kTime, kNumber, kClerk, kTotal, kExceptions, kFile, kColumns };

// Each name is converted from UTF-8 and joined; an empty vector gives an empty string.
QString Joined(const std::vector<std::string> &names, const char *separator)
{
    QStringList joined;
    for (const std::string &name : names)
        joined << QString::fromStdString(name);
    return joined.join(QLatin1String(separator));
}

// For example, file "a.log" with firstLine 12 gives "a.log:12"; used by the File column, the list
// report and the printed receipt's title.
QString Where(const IndexedReceipt &r)
{
    return QString::fromStdString(r.file) + QLatin1Char(':') + QString::number(r.firstLine);
}

// Recognises, by substring, the problem texts of an index held by another program or an update
// that was cancelled; for these OpenFolderReceipts gives up instead of falling back to memory.
bool IsBusyOrStopped(const std::string &problem)
{
    return problem.find(": busy:") != std::string::npos || problem.find("the update was stopped") != std::string::npos;
}

} // namespace

// Runs on the worker thread: opens the folder's index and brings it up to date, polling cancel.
// Returns nullptr with problem filled when the rules, the update or the fallback fail; troubles
// gathers notes that do not stop the search.
std::unique_ptr<ReceiptSource> OpenFolderReceipts(const std::string &folder, const std::atomic<bool> *cancel,
                                                  std::vector<std::string> &troubles, std::string &problem)
{
    ReceiptRules rules;
    // A failure to load the rules ends here, with problem filled by LoadReceiptRules.
    if (!LoadReceiptRules("", rules, problem))
        return nullptr;
    auto index = std::make_unique<ReceiptIndex>(folder, rules);
    // Another program updating the index (the station) is waited for a while.
    index->SetBusyTimeout(std::chrono::seconds(30));
    if (!index->Update(problem, cancel)) {
        if (IsBusyOrStopped(problem))
            return nullptr;
        // The cache cannot be used: the receipts are read into memory.
        troubles.push_back(problem + "; the receipts are read without keeping an index");
        // The second index is built from scratch with the same rules and cancel flag; if it fails
        // too, nothing is returned and problem holds the second failure.
        index = std::make_unique<ReceiptIndex>(folder, rules, ":memory:");
        if (!index->Update(problem, cancel))
            return nullptr;
    }
    // Notes from whichever update succeeded come after the fallback note, if there was one.
    for (const std::string &trouble : index->LastUpdate().troubles)
        troubles.push_back(trouble);
    return index;
}

// Checks the connection first, then connects and fills registers with the database's register
// list; any failing step returns nullptr with problem set, and registers may then be partly
// filled.
std::unique_ptr<ReceiptSource> OpenDatabaseReceipts(const std::string &conninfo,
                                                    std::vector<DatabaseRegister> &registers, std::string &problem)
{
    if (!CheckDatabaseConnection(conninfo, problem))
        return nullptr;
    auto db = std::make_unique<ReceiptDatabase>(conninfo);
    if (!db->Connect(false, problem) || !db->Registers(registers, problem))
        return nullptr;
    return db;
}

// The exception rules' names in rule order; when the rules cannot be loaded the list is empty, the
// problem is dropped, and the combo holds only its two fixed entries.
QStringList ReceiptRulesExceptionNames()
{
    ReceiptRules rules;
    std::string problem;
    QStringList names;
    if (LoadReceiptRules("", rules, problem))
        for (const ExceptionRule &rule : rules.exceptions)
            names << QString::fromStdString(rule.name);
    return names;
}

// The receipts found: the rows as they came, shown in order_ (sorted by a
// column when asked).
class ReceiptsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // A reset, so views drop every row and persistent index at once.
    void Clear()
    {
        beginResetModel();
        rows_.clear();
        order_.clear();
        endResetModel();
    }
    // New rows go at the end of both rows_ and order_, whatever the current sort; Receive re-sorts
    // after the last batch. With 3 rows and 2 more, rows 3 to 4 are announced; an empty batch
    // returns early because 3 to 2 is no row range.
    void Append(std::vector<IndexedReceipt> &&more)
    {
        if (more.empty())
            return;
        const int first = static_cast<int>(rows_.size());
        beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
        rows_.reserve(rows_.size() + more.size());
        for (IndexedReceipt &r : more) {
            order_.push_back(static_cast<int>(rows_.size()));
            rows_.push_back(std::move(r));
        }
        endInsertRows();
    }
    // Maps a view row through order_ to its place in rows_; no bounds check, so row must be below
    // rowCount. order_ always holds each index of rows_ once.
    const IndexedReceipt &Row(int row) const { return rows_[static_cast<std::size_t>(order_[static_cast<std::size_t>(row)])]; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat table: only the invisible root has rows.
        return parent.isValid() ? 0 : static_cast<int>(order_.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        const IndexedReceipt &r = Row(index.row());
        // Number and Total are right-aligned; every role other than alignment and display gives no
        // value.
        if (role == Qt::TextAlignmentRole && (index.column() == kTotal || index.column() == kNumber))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case kDate:
            return QString::fromStdString(r.date);
        case kTime:
            return QString::fromStdString(r.time);
        case kNumber:
            return QString::fromStdString(r.number);
        case kClerk:
            return QString::fromStdString(r.clerk);
        case kTotal:
            return QString::fromStdString(r.total);
        case kExceptions:
            return Joined(r.exceptions, " ");
        default:
            return Where(r);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // Indexed by section, in the order of Column.
        static const char *const kHeaders[] = {"Date", "Time", "Number", "Clerk", "Total", "Exceptions", "File"};
        return QString::fromLatin1(kHeaders[section]);
    }

    // Sorted by column; rows that tie keep the order they came in (the
    // journal's), so a second click on another column refines nothing.
    void sort(int column, Qt::SortOrder order) override
    {
        emit layoutAboutToBeChanged();
        // Persistent indexes, such as the current row, are recorded as places in rows_ before
        // order_ is rebuilt, so they can be moved to their rows' new view positions afterwards.
        const QModelIndexList before = persistentIndexList();
        std::vector<int> rowsBefore;
        for (const QModelIndex &index : before)
            rowsBefore.push_back(order_[static_cast<std::size_t>(index.row())]);
        // Each sort starts again from arrival order 0, 1, 2 and so on, never from the previous
        // sort.
        std::iota(order_.begin(), order_.end(), 0);
        // Computes each row's key once, indexed by its place in rows_, then stable-sorts order_ by
        // those keys; descending swaps the operands of a strict comparison, so ties still keep
        // arrival order.
        const auto sorted = [&](auto key) {
            using Key = decltype(key(rows_.front()));
            std::vector<Key> keys;
            keys.reserve(rows_.size());
            for (const IndexedReceipt &r : rows_)
                keys.push_back(key(r));
            std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
                const Key &ka = keys[static_cast<std::size_t>(a)], &kb = keys[static_cast<std::size_t>(b)];
                return order == Qt::AscendingOrder ? ka < kb : kb < ka;
            });
        };
        // Numbers as numbers, with what is no number after them.
        const auto numeric = [](const std::string &text) {
            // Only digit strings shorter than 19 characters count, so stoll always fits a long
            // long. "7", "12", "A3" give (0,7), (0,12), (1,0) and sort as 7, 12, A3; the text then
            // breaks ties, so "007" comes before "7".
            const bool digits = !text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos;
            return std::make_pair(digits ? 0 : 1, digits ? std::stoll(text) : 0LL);
        };
        switch (column) {
        case kDate:
            sorted([](const IndexedReceipt &r) { return r.date; });
            break;
        case kTime:
            // Times sort by seconds; an unreadable time counts as -1 and comes first in ascending
            // order.
            sorted([](const IndexedReceipt &r) { return ReceiptTimeSeconds(r.time).value_or(-1); });
            break;
        case kNumber:
            sorted([&](const IndexedReceipt &r) { return std::make_pair(numeric(r.number), r.number); });
            break;
        case kClerk:
            sorted([&](const IndexedReceipt &r) { return std::make_pair(numeric(r.clerk), r.clerk); });
            break;
        case kTotal:
            sorted([](const IndexedReceipt &r) {
                // An unreadable total becomes (0,0) and comes before every readable one in
                // ascending order, unlike the numeric key, where non-numbers come after.
                const std::optional<std::int64_t> cents = ReceiptCents(r.total);
                return std::make_pair(cents ? 1 : 0, cents.value_or(0));
            });
            break;
        case kExceptions:
            sorted([](const IndexedReceipt &r) { return Joined(r.exceptions, " ").toStdString(); });
            break;
        default:
            break; // the file and line: the journal's order, as they came
        }
        // File and line have no key: ascending is arrival order, and descending is that order
        // reversed.
        if (column == kFile && order == Qt::DescendingOrder)
            std::reverse(order_.begin(), order_.end());
        // The inverse of order_: for order_ {2,0,1}, rowOf is {1,2,0}, the view row of each place
        // in rows_.
        std::vector<int> rowOf(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i)
            rowOf[static_cast<std::size_t>(order_[i])] = static_cast<int>(i);
        QModelIndexList after;
        // Each persistent index keeps its column and moves to its receipt's new view row.
        for (qsizetype i = 0; i < before.size(); ++i)
            after << index(rowOf[static_cast<std::size_t>(rowsBefore[static_cast<std::size_t>(i)])], before[i].column());
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }

private:
    std::vector<IndexedReceipt> rows_;
    std::vector<int> order_;
};

// What the worker hands to the window, on the window's thread.
struct TfrmTillscribeReceipts::Batch {
    // The window's generation_ when the search began; Receive drops a batch whose number differs.
    int generation = 0;
    bool indexed = false; // the index is up to date: the receipts come now
    std::vector<IndexedReceipt> receipts;
    // Marks the last batch of a search; only it makes Receive join the worker and finish.
    bool finished = false;
    // Read from cancel_ when the last batch is made; with it, Receive shows "Cancelled:" instead
    // of reporting problem.
    bool cancelled = false;
    // Non-empty when opening or searching the source failed.
    std::string problem;
    // Notes appended to the status line; they do not stop the search.
    std::vector<std::string> troubles;
    // Set only on the last batch of a search whose source opened; the window keeps it to read
    // whole receipts.
    std::shared_ptr<ReceiptSource> source;
    std::optional<std::vector<DatabaseRegister>> registers; // a database's, when one was searched
};

// Each service left empty is given its default here, so the rest of the window calls them without
// checking; openInViewer and runReportPreview get no default, and lstReceiptsOpen checks
// openInViewer.
TfrmTillscribeReceipts::TfrmTillscribeReceipts(QWidget *owner, ReceiptsServices services)
    : QDialog(owner, Qt::Window), services_(std::move(services))
{
    if (services_.folder.isEmpty())
        services_.folder = QString::fromStdString(DataFolder());
    if (!services_.openSource)
        services_.openSource = OpenFolderReceipts;
    if (!services_.openDatabase)
        services_.openDatabase = OpenDatabaseReceipts;
    // A null string means no database was given; an empty string given on purpose is kept and
    // means the folder is searched.
    if (services_.database.isNull())
        services_.database = QString::fromStdString(ReadHeadOfficeSettings().Database);
    if (!services_.exceptionNames)
        services_.exceptionNames = ReceiptRulesExceptionNames;
    if (!services_.chooseCsvFile)
        services_.chooseCsvFile = [this] {
            return QFileDialog::getSaveFileName(this, QStringLiteral("Export Receipts"), QStringLiteral("receipts.csv"),
                                                QStringLiteral("CSV Files (*.csv);;All Files (*)"));
        };
    // Closing destroys the window, and the destructor then stops the worker.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Receipts"));
    setFont(FormFont());
    resize(980, 580);
    CreateControls();
    edtFolder->setText(services_.folder);
    edtDatabase->setText(services_.database);
    // Sets the date and time edits to match their boxes and the buttons for an empty list.
    chkClick();
    SetSearching(false);
    lblStatus->setText(QString());
    btnSearch->setDefault(true);
    edtNumber->setFocus();
}

TfrmTillscribeReceipts::~TfrmTillscribeReceipts()
{
    // The worker captures this, so it is cancelled and joined before the members go; a queued call
    // to Receive whose context object is destroyed is not made by Qt.
    StopWorker();
}

// Builds the controls, lays them out in a seven-row grid with the table and receipt side by side,
// and connects each click, toggle and shortcut through Guarded.
void TfrmTillscribeReceipts::CreateControls()
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    auto *lblFolder = new QLabel(QStringLiteral("F&older:"), this);
    edtFolder = new QLineEdit(this);
    lblFolder->setBuddy(edtFolder);
    btnBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    // A head office's database of many registers, searched instead of the folder.
    auto *lblDatabase = new QLabel(QStringLiteral("Data&base:"), this);
    edtDatabase = new QLineEdit(this);
    edtDatabase->setPlaceholderText(QStringLiteral("empty: the folder; else postgresql://HOST/DATABASE"));
    lblDatabase->setBuddy(edtDatabase);
    auto *lblRegister = new QLabel(QStringLiteral("Re&gister:"), this);
    cbxRegister = new QComboBox(this);
    cbxRegister->addItem(kAllRegisters);
    cbxRegister->setMinimumContentsLength(16);
    cbxRegister->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lblRegister->setBuddy(cbxRegister);
    auto *database = new QHBoxLayout;
    database->addWidget(edtDatabase, 1);
    database->addWidget(lblRegister);
    database->addWidget(cbxRegister);

    chkFrom = new QCheckBox(QStringLiteral("F&rom:"), this);
    dtpFrom = new QDateEdit(QDate::currentDate(), this);
    chkTo = new QCheckBox(QStringLiteral("&To:"), this);
    dtpTo = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit *date : {dtpFrom, dtpTo}) {
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setCalendarPopup(true);
    }
    chkFromTime = new QCheckBox(QStringLiteral("From t&ime:"), this);
    tmFrom = new QTimeEdit(QTime(0, 0), this);
    chkToTime = new QCheckBox(QStringLiteral("To ti&me:"), this);
    tmTo = new QTimeEdit(QTime(23, 59), this);
    for (QTimeEdit *time : {tmFrom, tmTo})
        time->setDisplayFormat(QStringLiteral("HH:mm"));
    auto *days = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{chkFrom, dtpFrom, chkTo, dtpTo, chkFromTime, tmFrom, chkToTime, tmTo})
        days->addWidget(w);
    days->addStretch();

    // Creates the label and, through the reference, the member edit; the caller adds the edit to
    // the layout on the next line, after it exists.
    const auto labelled = [this](const QString &caption, QLineEdit *&edit, int width) {
        auto *label = new QLabel(caption, this);
        edit = new QLineEdit(this);
        edit->setFixedWidth(width);
        label->setBuddy(edit);
        return label;
    };
    auto *fields = new QHBoxLayout;
    fields->addWidget(labelled(QStringLiteral("N&umber:"), edtNumber, 80));
    fields->addWidget(edtNumber);
    fields->addWidget(labelled(QStringLiteral("C&lerk:"), edtClerk, 50));
    fields->addWidget(edtClerk);
    fields->addWidget(labelled(QStringLiteral("Total from:"), edtMinTotal, 70));
    fields->addWidget(edtMinTotal);
    fields->addWidget(labelled(QStringLiteral("to:"), edtMaxTotal, 70));
    fields->addWidget(edtMaxTotal);
    auto *lblException = new QLabel(QStringLiteral("E&xception:"), this);
    cbxException = new QComboBox(this);
    lblException->setBuddy(cbxException);
    cbxException->addItem(kAnyReceipt);
    cbxException->addItem(kAllExceptions);
    // The exception names are read once, when the window is built.
    cbxException->addItems(services_.exceptionNames());
    fields->addWidget(lblException);
    fields->addWidget(cbxException);
    fields->addStretch();

    auto *lblText = new QLabel(QStringLiteral("Text:"), this);
    edtText = new QLineEdit(this);
    lblText->setBuddy(edtText);
    btnSearch = new QPushButton(QStringLiteral("&Search"), this);
    btnCancel = new QPushButton(QStringLiteral("C&ancel"), this);

    model_ = new ReceiptsModel(this);
    // A table, not a tree: rows of one height whose count alone lays them out.
    lstReceipts = new QTableView(this);
    lstReceipts->setModel(model_);
    lstReceipts->setShowGrid(false);
    lstReceipts->setWordWrap(false);
    lstReceipts->verticalHeader()->hide();
    lstReceipts->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have one fixed height, the font's line height plus 4 pixels.
    lstReceipts->verticalHeader()->setDefaultSectionSize(lstReceipts->fontMetrics().height() + 4);
    lstReceipts->horizontalHeader()->setHighlightSections(false);
    lstReceipts->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lstReceipts->setSelectionMode(QAbstractItemView::SingleSelection);
    lstReceipts->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstReceipts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstReceipts->setSortingEnabled(true);
    // File ascending is the arrival order, the order Receive treats as needing no sort.
    lstReceipts->horizontalHeader()->setSortIndicator(kFile, Qt::AscendingOrder);
    lstReceipts->horizontalHeader()->setStretchLastSection(true);
    for (const auto &[column, width] : {std::pair{kDate, 78}, {kTime, 44}, {kNumber, 62}, {kClerk, 40}, {kTotal, 64},
                                        {kExceptions, 130}})
        lstReceipts->setColumnWidth(column, width);
    // Lets eventFilter see Enter and Return pressed in the table.
    lstReceipts->installEventFilter(this);

    // The receipt as the viewer draws it.
    memReceipt = new LogView(this);
    QFont courier(QStringLiteral("Courier"));
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    courier.setPixelSize(11);
    memReceipt->setFont(courier);
    memReceipt->setMinimumWidth(260);
    auto *split = new QSplitter(this);
    split->addWidget(lstReceipts);
    split->addWidget(memReceipt);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setSizes({620, 320});

    prgSearch = new QProgressBar(this);
    // A range of 0 to 0 shows a busy bar without a percentage.
    prgSearch->setRange(0, 0);
    prgSearch->setMaximumWidth(120);
    lblStatus = new QLabel(this);
    // Problem texts from files and connections are shown literally, never as rich text.
    lblStatus->setTextFormat(Qt::PlainText);
    btnCopy = new QPushButton(QStringLiteral("Cop&y"), this);
    btnExport = new QPushButton(QStringLiteral("&Export CSV..."), this);
    btnPrintReceipt = new QPushButton(QStringLiteral("&Print Receipt..."), this);
    btnPrintList = new QPushButton(QStringLiteral("Pri&nt List..."), this);
    btnDay = new QPushButton(QStringLiteral("&Day at a Glance..."), this);
    btnHelp = new QPushButton(QStringLiteral("&Help"), this);
    btnClose = new QPushButton(QStringLiteral("&Close"), this);

    grid->addWidget(lblFolder, 0, 0);
    grid->addWidget(edtFolder, 0, 1);
    grid->addWidget(btnBrowse, 0, 2);
    grid->addWidget(lblDatabase, 1, 0);
    grid->addLayout(database, 1, 1);
    grid->addLayout(days, 2, 1);
    grid->addLayout(fields, 3, 1);
    grid->addWidget(lblText, 4, 0);
    grid->addWidget(edtText, 4, 1);
    grid->addWidget(btnSearch, 4, 2);
    grid->addWidget(btnCancel, 5, 2, Qt::AlignTop);
    grid->addWidget(split, 5, 0, 1, 2);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(lblStatus, 1);
    bottom->addWidget(prgSearch);
    for (QPushButton *b : {btnCopy, btnExport, btnPrintReceipt, btnPrintList, btnDay, btnHelp, btnClose})
        bottom->addWidget(b);
    grid->addLayout(bottom, 6, 0, 1, 3);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);

    // Only btnSearch is made the default in the constructor; other buttons do not take Enter when
    // focused.
    for (QPushButton *b : {btnBrowse, btnSearch, btnCancel, btnCopy, btnExport, btnPrintReceipt, btnPrintList, btnDay,
                           btnHelp, btnClose})
        b->setAutoDefault(false);
    const auto on = [this](QPushButton *b, void (TfrmTillscribeReceipts::*handler)()) {
        connect(b, &QPushButton::clicked, this, Guarded(this, handler));
    };
    on(btnBrowse, &TfrmTillscribeReceipts::btnBrowseClick);
    on(btnSearch, &TfrmTillscribeReceipts::btnSearchClick);
    on(btnCancel, &TfrmTillscribeReceipts::btnCancelClick);
    on(btnCopy, &TfrmTillscribeReceipts::btnCopyClick);
    on(btnExport, &TfrmTillscribeReceipts::btnExportClick);
    on(btnPrintReceipt, &TfrmTillscribeReceipts::btnPrintReceiptClick);
    on(btnPrintList, &TfrmTillscribeReceipts::btnPrintListClick);
    on(btnDay, &TfrmTillscribeReceipts::btnDayClick);
    on(btnHelp, &TfrmTillscribeReceipts::btnHelpClick);
    on(btnClose, &TfrmTillscribeReceipts::btnCloseClick);
    for (QCheckBox *box : {chkFrom, chkTo, chkFromTime, chkToTime})
        connect(box, &QCheckBox::toggled, this, Guarded(this, &TfrmTillscribeReceipts::chkClick));
    connect(lstReceipts, &QTableView::doubleClicked, this, Guarded(this, &TfrmTillscribeReceipts::lstReceiptsOpen));
    // Also fires when Receive selects the first row, so the receipt pane follows the current row.
    connect(lstReceipts->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { RunGuarded([this] { ShowChosen(); }); });

    // Shortcuts are actions on the window, so they work whichever control has focus.
    const auto key = [this](const QKeySequence &keys, void (TfrmTillscribeReceipts::*handler)()) {
        auto *action = new QAction(this);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, Guarded(this, handler));
        addAction(action);
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_P), &TfrmTillscribeReceipts::btnPrintListClick);
    key(QKeySequence(Qt::Key_F1), &TfrmTillscribeReceipts::btnHelpClick);
}

// Each date or time edit is usable only while its box is checked; ReadQuery ignores unchecked
// ones.
void TfrmTillscribeReceipts::chkClick()
{
    dtpFrom->setEnabled(chkFrom->isChecked());
    dtpTo->setEnabled(chkTo->isChecked());
    tmFrom->setEnabled(chkFromTime->isChecked());
    tmTo->setEnabled(chkToTime->isChecked());
}

// While searching only Cancel works; Copy, Export and both Print buttons also need at least one
// row.
void TfrmTillscribeReceipts::SetSearching(bool searching)
{
    btnCancel->setEnabled(searching);
    prgSearch->setVisible(searching);
    btnSearch->setEnabled(!searching);
    const bool any = !searching && ReceiptCount() > 0;
    for (QPushButton *b : {btnCopy, btnExport, btnPrintReceipt, btnPrintList})
        b->setEnabled(any);
}

int TfrmTillscribeReceipts::ReceiptCount() const
{
    return model_->rowCount();
}

// The receipt at a view row, after any sort.
const IndexedReceipt &TfrmTillscribeReceipts::ReceiptOfRow(int row) const
{
    return model_->Row(row);
}

void TfrmTillscribeReceipts::btnBrowseClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of the capture files"),
                                                             edtFolder->text());
    // A cancelled dialog returns an empty name and the folder is kept.
    if (!folder.isEmpty())
        edtFolder->setText(folder);
}

namespace {

CalendarDay DayOf(const QDate &date)
{
    return {date.year(), date.month(), date.day()};
}

// An amount such as 50, 12.50 or -5; false when the box holds another text.
bool ReadAmount(const QLineEdit *box, const QString &name, std::optional<double> &amount)
{
    const QString text = box->text().trimmed();
    if (text.isEmpty())
        return true;
    // An optional minus, 1 to 15 digits and an optional point with 1 to 6 decimals: "12.50" and
    // "-5" pass, "1,5" and ".5" do not. An empty box leaves amount unset.
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,15}(\\.[0-9]{1,6})?$"));
    if (!decimal.match(text).hasMatch()) {
        ShowMessage(MsgKind::Information,
                    QStringLiteral("The %1 '%2' is not an amount such as 50 or 12.50.").arg(name, text));
        return false;
    }
    amount = text.toDouble();
    return true;
}

} // namespace

// Fills only the fields given. Each check that fails shows a message and returns false, leaving
// query partly filled for the caller to drop; findsNothing is set when the text cannot match any
// receipt.
bool TfrmTillscribeReceipts::ReadQuery(ReceiptQuery &query, bool &findsNothing) const
{
    findsNothing = false;
    if (chkFrom->isChecked())
        query.from = DayOf(dtpFrom->date());
    if (chkTo->isChecked())
        query.to = DayOf(dtpTo->date());
    // Compares whole days with CalendarDay's own less-than.
    if (query.from && query.to && *query.to < *query.from) {
        ShowMessage(MsgKind::Information, QStringLiteral("The From date is after the To date."));
        return false;
    }
    if (chkFromTime->isChecked())
        query.fromTime = tmFrom->time().toString(QStringLiteral("HH:mm")).toStdString();
    if (chkToTime->isChecked())
        query.toTime = tmTo->time().toString(QStringLiteral("HH:mm")).toStdString();
    if (query.fromTime && query.toTime && tmTo->time() < tmFrom->time()) {
        ShowMessage(MsgKind::Information, QStringLiteral("The From time is after the To time."));
        return false;
    }
    // Number and clerk are trimmed, so a box of spaces sets no filter.
    if (!edtNumber->text().trimmed().isEmpty())
        query.number = edtNumber->text().trimmed().toStdString();
    if (!edtClerk->text().trimmed().isEmpty())
        query.clerk = edtClerk->text().trimmed().toStdString();
    if (!ReadAmount(edtMinTotal, QStringLiteral("lowest total"), query.minTotal)
        || !ReadAmount(edtMaxTotal, QStringLiteral("highest total"), query.maxTotal))
        return false;
    if (query.minTotal && query.maxTotal && *query.maxTotal < *query.minTotal) {
        ShowMessage(MsgKind::Information, QStringLiteral("The lowest total is more than the highest total."));
        return false;
    }
    const QString exception = cbxException->currentText();
    // "(all exceptions)" asks for receipts with any exception, a rule's name for that one only,
    // and "(any receipt)" for no filter.
    if (exception == kAllExceptions)
        query.exceptionsOnly = true;
    else if (exception != kAnyReceipt)
        query.exceptions = {exception.toStdString()};
    const QString text = edtText->text();
    if (!text.isEmpty()) {
        // A character that no capture file can hold is in no receipt.
        findsNothing = DecodeCp1252(EncodeCp1252(text)) != text;
        // The text is not trimmed and is passed as UTF-8.
        query.text = text.toUtf8().toStdString();
    }
    return true;
}

// worker_ must not be joinable here, since move-assigning over a joinable std::thread terminates
// the program; Receive joins it on the last batch.
void TfrmTillscribeReceipts::btnSearchClick()
{
    if (Searching())
        return;
    ReceiptQuery query;
    bool findsNothing = false;
    if (!ReadQuery(query, findsNothing))
        return;
    // An emptied folder box is refilled with the default folder.
    if (edtFolder->text().trimmed().isEmpty())
        edtFolder->setText(services_.folder);
    const std::string folder = edtFolder->text().toStdString();
    // A database, when one is given, is searched instead of the folder.
    const std::string database = edtDatabase->text().trimmed().toStdString();
    // Index 0 is "(all registers)", so a register filter is set only for a database search with
    // one register chosen.
    if (!database.empty() && cbxRegister->currentIndex() > 0)
        query.registers = {cbxRegister->currentText().toStdString()};

    model_->Clear();
    memReceipt->SetText(QString());
    source_.reset();
    // Empty for a database search; ListCsv and lstReceiptsOpen join folder receipts' files onto
    // it.
    searchedFolder_ = database.empty() ? folder : std::string();
    // For a database search the previous register list stays until the new search's batch replaces
    // it.
    if (database.empty())
        registers_.clear();
    listCut_.clear();
    QStringList what;
    // The report title's parts: with only To checked the days read "... to" and that day; with
    // only To time 12:00 the times read "00:00-12:00".
    if (query.from || query.to)
        what << (query.from ? FormatCalendarDay(*query.from).c_str() : QStringLiteral("...")) + QStringLiteral(" to ")
                + (query.to ? FormatCalendarDay(*query.to).c_str() : QStringLiteral("..."));
    if (query.fromTime || query.toTime)
        what << QString::fromStdString(query.fromTime.value_or("00:00")) + QLatin1Char('-')
                + QString::fromStdString(query.toTime.value_or("23:59"));
    if (query.number)
        what << QStringLiteral("No. ") + QString::fromStdString(*query.number);
    if (query.clerk)
        what << QStringLiteral("clerk ") + QString::fromStdString(*query.clerk);
    if (query.minTotal || query.maxTotal)
        what << QStringLiteral("total ") + edtMinTotal->text().trimmed() + QStringLiteral(" to ")
                + edtMaxTotal->text().trimmed();
    if (cbxException->currentText() != kAnyReceipt)
        what << cbxException->currentText();
    if (query.text)
        what << QLatin1Char('\'') + edtText->text() + QLatin1Char('\'');
    searchedWhat_ = what.isEmpty() ? QStringLiteral("all receipts") : what.join(QStringLiteral(", "));

    // Batches still queued from an earlier search now carry an old number and are dropped by
    // Receive.
    ++generation_;
    cancel_ = false;
    lblStatus->setText(database.empty() ? QStringLiteral("Bringing the receipt index up to date...")
                                        : QStringLiteral("Connecting to the receipt database..."));
    SetSearching(true);
    // Captures copies of the query, the paths and the open functions, so the worker reads no
    // widget or services_; it uses this only for cancel_ and to queue Receive.
    worker_ = std::thread([this, generation = generation_, folder, database, query, findsNothing,
                           open = services_.openSource, openDatabase = services_.openDatabase] {
        Batch batch;
        batch.generation = generation;
        auto lastHandOver = std::chrono::steady_clock::now();
        // Moves the batch into a call queued to Receive on the window's thread, then starts an
        // empty batch of the same generation and restarts the clock.
        const auto handOver = [&](bool finished) {
            batch.finished = finished;
            TfrmTillscribeReceipts *window = this;
            QMetaObject::invokeMethod(
                window, [window, b = std::move(batch)]() mutable { RunGuarded([&] { window->Receive(b); }); },
                Qt::QueuedConnection);
            batch = Batch();
            batch.generation = generation;
            lastHandOver = std::chrono::steady_clock::now();
        };
        std::vector<std::string> troubles;
        std::string problem;
        std::shared_ptr<ReceiptSource> source;
        if (database.empty()) {
            // Only the folder source takes cancel_; opening a database cannot be cancelled here.
            source = open(folder, &cancel_, troubles, problem);
        } else {
            std::vector<DatabaseRegister> registers;
            source = openDatabase(database, registers, problem);
            batch.registers = std::move(registers);
        }
        batch.troubles = std::move(troubles);
        // Nothing opened: the last batch carries the problem and whether it was cancelled, and
        // Receive shows no error for a cancelled one.
        if (!source) {
            batch.problem = problem;
            batch.cancelled = cancel_.load();
            handOver(true);
            return;
        }
        // This first, possibly empty, batch lets Receive show "Searching:" once the index is
        // ready.
        batch.indexed = true;
        handOver(false);
        bool found = true;
        // With findsNothing, Find is skipped, found stays true and the last batch comes empty.
        if (!findsNothing)
            found = source->Find(query, [&](const IndexedReceipt &r) {
                // Once cancel_ is set the callback adds nothing more and returns false.
                if (cancel_.load(std::memory_order_relaxed))
                    return false;
                batch.receipts.push_back(NamedInRegister(r));
                // Handed over after 20000 receipts or when more than 100 ms have passed since the
                // last hand-over.
                if (batch.receipts.size() >= kHandOverReceipts
                    || std::chrono::steady_clock::now() - lastHandOver > kHandOverEvery)
                    handOver(false);
                return true;
            }, problem);
        if (!found)
            batch.problem = problem;
        batch.cancelled = cancel_.load();
        // Only now does the window get the source; until then ShowChosen shows a placeholder.
        batch.source = std::move(source);
        handOver(true);
    });
}

void TfrmTillscribeReceipts::Receive(Batch &batch)
{
    // A batch from an earlier search, still queued, is dropped.
    if (batch.generation != generation_)
        return;
    if (batch.registers) {
        registers_ = std::move(*batch.registers);
        const QString chosen = cbxRegister->currentText();
        cbxRegister->clear();
        cbxRegister->addItem(kAllRegisters);
        for (const DatabaseRegister &r : registers_)
            cbxRegister->addItem(QString::fromStdString(r.name));
        // The previous choice is kept by its text; a name no longer listed gives -1, which max
        // turns into "(all registers)".
        cbxRegister->setCurrentIndex(std::max(0, cbxRegister->findText(chosen)));
    }
    const bool wasEmpty = ReceiptCount() == 0;
    model_->Append(std::move(batch.receipts));
    // The first rows to arrive select row 0, which shows the placeholder until the last batch.
    if (wasEmpty && ReceiptCount() > 0)
        lstReceipts->setCurrentIndex(model_->index(0, 0));
    const QString found =
        QStringLiteral("%1 receipt%2").arg(ReceiptCount()).arg(ReceiptCount() == 1 ? QString() : QStringLiteral("s"));
    // An earlier batch only updates the count; the very first, indexed one may hold no receipts.
    if (!batch.finished) {
        if (batch.indexed || ReceiptCount() > 0)
            lblStatus->setText(QStringLiteral("Searching: ") + found);
        return;
    }
    // The worker has queued its last batch and is returning, so the join waits at most briefly.
    if (worker_.joinable())
        worker_.join();
    source_ = std::move(batch.source);
    // Rows that came after a click on a header join the order it asked for.
    const QHeaderView *header = lstReceipts->horizontalHeader();
    // Rows that came in arrival order are sorted once here; File ascending is arrival order and
    // needs nothing.
    if (header->sortIndicatorSection() != kFile || header->sortIndicatorOrder() != Qt::AscendingOrder)
        model_->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    QString status = found;
    if (batch.cancelled) {
        status = QStringLiteral("Cancelled: ") + found;
        // The report title then says the list is partial.
        listCut_ = QStringLiteral(", cancelled: part of the receipts");
    }
    for (const std::string &trouble : batch.troubles)
        status += QStringLiteral("; ") + QString::fromStdString(trouble);
    SetSearching(false);
    // A failure replaces the status, count and notes with the problem and a message box; a problem
    // after cancelling is not reported.
    if (!batch.problem.empty() && !batch.cancelled) {
        status = QStringLiteral("Cannot search the receipts: ") + QString::fromStdString(batch.problem);
        lblStatus->setText(status);
        ShowMessage(MsgKind::Error, status);
        return;
    }
    lblStatus->setText(status);
    // Now that source_ is set, the placeholder gives way to the chosen receipt's text.
    ShowChosen();
}

void TfrmTillscribeReceipts::btnCancelClick()
{
    // Only sets the flag; the worker ends at its next check, and its last batch resets the
    // buttons.
    cancel_ = true;
}

// Blocks until the worker returns; used by the destructor and closeEvent.
void TfrmTillscribeReceipts::StopWorker()
{
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

// Reads the current row's whole receipt from source_ by file and first line; an empty result means
// the index no longer holds it.
void TfrmTillscribeReceipts::ShowChosen()
{
    const QModelIndex index = lstReceipts->currentIndex();
    if (!index.isValid()) {
        memReceipt->SetText(QString());
        return;
    }
    // The source is the worker's while it searches.
    if (!source_) {
        memReceipt->SetText(QStringLiteral("(shown when the search has ended)"));
        return;
    }
    const IndexedReceipt &r = model_->Row(index.row());
    std::optional<IndexedReceipt> whole;
    std::string problem;
    if (!source_->ReceiptAt(r.file, r.firstLine, whole, problem)) {
        memReceipt->SetText(QStringLiteral("Cannot show the receipt: ") + QString::fromStdString(problem));
        return;
    }
    if (!whole) {
        memReceipt->SetText(QStringLiteral("The receipt is no longer in the index; search again."));
        return;
    }
    QString text = QString::fromStdString(whole->text);
    // A receipt longer than the index keeps is shown up to its cut, with a note.
    if (whole->textCut)
        text += QStringLiteral("\n[... cut: the receipt is longer than the index keeps]");
    memReceipt->SetText(text);
}

QString TfrmTillscribeReceipts::ShownReceipt() const
{
    return memReceipt->Text();
}

// A folder receipt opens from the searched folder. A database receipt opens only when its register
// is known, the register's host equals this machine's host name and the file exists in the
// register's folder.
void TfrmTillscribeReceipts::lstReceiptsOpen()
{
    const QModelIndex index = lstReceipts->currentIndex();
    if (!index.isValid() || !services_.openInViewer)
        return;
    const IndexedReceipt &r = model_->Row(index.row());
    if (r.registerName.empty()) {
        services_.openInViewer(QString::fromStdString(JoinFolder(searchedFolder_, r.file)),
                               static_cast<int>(r.firstLine));
        return;
    }
    // A database's receipt: its file is in the register's folder on the PC
    // that captures it; the viewer opens it only there.
    const auto kept = std::find_if(registers_.begin(), registers_.end(),
                                   [&](const DatabaseRegister &d) { return d.name == r.registerName; });
    // Drops the register's name and the one character after it: register "R1" with file "R1/a.log"
    // gives "a.log".
    const std::string name = r.file.substr(r.registerName.size() + 1);
    const QString here = QSysInfo::machineHostName();
    if (kept == registers_.end() || QString::fromStdString(kept->host) != here
        || !QFileInfo(QString::fromStdString(JoinFolder(kept->folder, name))).isFile()) {
        // An unknown register gets no "It is in" sentence.
        const QString where = kept == registers_.end()
            ? QString()
            : QStringLiteral(" It is in %1 on %2.").arg(QString::fromStdString(kept->folder),
                                                        QString::fromStdString(kept->host));
        ShowMessage(MsgKind::Information,
                    QStringLiteral("The file %1 of the register %2 is not on this PC, so the viewer cannot open it.%3")
                        .arg(QString::fromStdString(name), QString::fromStdString(r.registerName), where));
        return;
    }
    services_.openInViewer(QString::fromStdString(JoinFolder(kept->folder, name)), static_cast<int>(r.firstLine));
}

void TfrmTillscribeReceipts::btnCopyClick()
{
    // The part of the receipt selected, else the whole receipt.
    if (memReceipt->SelectionEnd() > memReceipt->SelectionStart()) {
        memReceipt->Copy();
        return;
    }
    if (!memReceipt->Text().isEmpty())
        QApplication::clipboard()->setText(memReceipt->Text());
}

// The header, then one row per receipt in view order, so a sorted list is exported sorted.
std::string TfrmTillscribeReceipts::ListCsv() const
{
    std::string csv = ReceiptCsvHeader();
    for (int row = 0; row < ReceiptCount(); ++row)
        csv += ReceiptCsvRow(searchedFolder_, model_->Row(row));
    return csv;
}

void TfrmTillscribeReceipts::btnExportClick()
{
    if (Searching() || ReceiptCount() == 0)
        return;
    const QString name = services_.chooseCsvFile();
    if (name.isEmpty())
        return;
    const std::string csv = ListCsv();
    // QSaveFile replaces the chosen file only on commit, after every byte was written; otherwise
    // the old file stays.
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly) || out.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size())
        || !out.commit()) {
        ShowMessage(MsgKind::Error, QStringLiteral("Cannot export: cannot write ") + name);
        return;
    }
    lblStatus->setText(QStringLiteral("%1 receipts exported to %2").arg(ReceiptCount()).arg(name));
}

// One tab-separated line per receipt in view order, in the seven columns set by btnPrintListClick.
QStringList TfrmTillscribeReceipts::ListReportEntries() const
{
    QStringList entries;
    entries.reserve(ReceiptCount());
    const QChar tab = QLatin1Char('\t');
    for (int row = 0; row < ReceiptCount(); ++row) {
        const IndexedReceipt &r = model_->Row(row);
        entries << QString::fromStdString(r.date) + tab + QString::fromStdString(r.time) + tab
                + QString::fromStdString(r.number) + tab + QString::fromStdString(r.clerk) + tab
                + QString::fromStdString(r.total) + tab + Joined(r.exceptions, " ") + tab + Where(r);
    }
    return entries;
}

QString TfrmTillscribeReceipts::ReportTitle() const
{
    // listCut_ is non-empty only after a cancelled search.
    return QStringLiteral("Receipts - ") + searchedWhat_ + listCut_;
}

// FPreviewOpen is set while Preview runs, so print clicks and closing are refused meanwhile.
void TfrmTillscribeReceipts::PreviewReport(TqrTillscribeSearchResultsRpt &report)
{
    FPreviewOpen = true;
    report.Preview(services_.runReportPreview);
    FPreviewOpen = false;
}

void TfrmTillscribeReceipts::btnPrintListClick()
{
    if (FPreviewOpen || Searching() || ReceiptCount() == 0)
        return;
    TqrTillscribeSearchResultsRpt report(this, ReportTitle(), ListReportEntries());
    // Seven column positions, one for each tab-separated field of ListReportEntries.
    report.SetColumns({0.0, 0.85, 1.4, 2.05, 2.5, 3.2, 4.6});
    PreviewReport(report);
}

void TfrmTillscribeReceipts::btnPrintReceiptClick()
{
    const QModelIndex index = lstReceipts->currentIndex();
    // Needs a current row whose text is shown; the receipt prints line by line in a fixed-pitch
    // font.
    if (FPreviewOpen || Searching() || !index.isValid() || memReceipt->Text().isEmpty())
        return;
    const IndexedReceipt &r = model_->Row(index.row());
    QString title = QStringLiteral("Receipt");
    if (!r.number.empty())
        title += QStringLiteral(" No. ") + QString::fromStdString(r.number);
    title += QStringLiteral(" - ") + Where(r);
    TqrTillscribeSearchResultsRpt report(this, title, memReceipt->Text().split(QLatin1Char('\n')));
    report.SetFixedPitch(true);
    PreviewReport(report);
}

void TfrmTillscribeReceipts::btnDayClick()
{
    // The chosen receipt's day, else today.
    QDate day = QDate::currentDate();
    const QModelIndex index = lstReceipts->currentIndex();
    if (index.isValid()) {
        // The row's date read as ISO; an unreadable one leaves today.
        const QDate chosen = QDate::fromString(QString::fromStdString(model_->Row(index.row()).date), Qt::ISODate);
        if (chosen.isValid())
            day = chosen;
    }
    // A copy of the services, with the folder as typed in the box unless it is empty.
    ReceiptsServices services = services_;
    services.folder = edtFolder->text().trimmed().isEmpty() ? services_.folder : edtFolder->text();
    // A child of this window, so closeEvent finds it through findChildren.
    auto *window = new TfrmTillscribeDayGlance(this, services, day);
    window->show();
    window->btnShowClick();
}

void TfrmTillscribeReceipts::btnHelpClick()
{
    ShowHelp(kReceiptsHelpContext);
}

void TfrmTillscribeReceipts::btnCloseClick()
{
    close();
}

void TfrmTillscribeReceipts::reject()
{
    // Escape reaches reject, and close then runs closeEvent's checks.
    close(); // Escape closes as the close box does
}

// Refuses to close while a preview is open here or in any Day at a Glance child; otherwise stops
// the worker before accepting, after which the window is deleted.
void TfrmTillscribeReceipts::closeEvent(QCloseEvent *event)
{
    const QList<TfrmTillscribeDayGlance *> days = findChildren<TfrmTillscribeDayGlance *>();
    const bool dayPreview =
        std::any_of(days.begin(), days.end(), [](const TfrmTillscribeDayGlance *w) { return w->FPreviewOpen; });
    if (FPreviewOpen || dayPreview) {
        event->ignore();
        ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
        return;
    }
    StopWorker();
    event->accept();
}

// Return or Enter without modifiers in the table opens the receipt and is consumed; other events
// go on to QDialog.
bool TfrmTillscribeReceipts::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lstReceipts && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            RunGuarded([this] { lstReceiptsOpen(); });
            return true; // not the default button's too
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tillscribe
