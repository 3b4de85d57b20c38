// The viewer's Search All Files window: hits of every capture file, opened
// in the viewer by Enter or a double click, the active capture file, a
// search held and cancelled while the window goes on working, the report.
#include "CaptureWriter.h"
#include "Cp1252.h"
#include "JournalSearch.h"
#include "LogText.h"
#include "LogView.h"
#include "QtTestSupport.h"
#include "RecordingBoxes.h"
#include "TestSupport.h"
#include "TillscribeSearchAllFm.h"
#include "TillscribeSearchResultsRpt.h"
#include "TillscribeViewLogsFm.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTreeView>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

using namespace tillscribe;
using test::TempDir;
using test::WaitUntil;
using test::WriteFile;

namespace {

void Touch(const std::string &path, int year, int month, int day)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The boxes, and what the window's status line said as each came.
class BoxesWithStatus : public test::RecordingBoxes {
public:
    MsgResult Show(MsgKind kind, const QString &text, MsgButtons buttons) override
    {
        statusAtBox << (status ? status->text() : QString());
        return RecordingBoxes::Show(kind, text, buttons);
    }
    QPointer<QLabel> status;
    QStringList statusAtBox;
};

class SearchAllFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMessageBoxes(&boxes);
        WriteFile(dir / "12_9_2025_1.txt", "RECEIPT\r\r\nNo. 001209\r\r\nBREAD 2.49\r\r\nVOID\r\r\n");
        Touch(dir / "12_9_2025_1.txt", 2025, 12, 9);
        WriteFile(dir / "12_10_2025_1.txt", "a\nb\rc\r\nTOTAL void 1\nvoid 2\n");
        Touch(dir / "12_10_2025_1.txt", 2025, 12, 10);
        ViewLogsServices services;
        services.captureFolder = QString::fromStdString(dir.Folder());
        services.runReportPreview = [this](TqrTillscribeSearchResultsRpt &report) {
            if (previewRunner)
                previewRunner(report);
            else
                report.Preview();
        };
        // The search as the window runs it, but that it calls fileHook (set
        // before a search starts) on the worker thread before each file.
        services.searchInOrder = [this](const std::vector<std::string> &paths, const Needle &needle,
                                        const OrderedSearchCalls &calls, const OrderedSearchOptions &options) {
            OrderedSearchCalls held = calls;
            held.starting = [this, &paths, &calls](std::size_t file) {
                if (calls.starting)
                    calls.starting(file);
                if (fileHook)
                    fileHook(paths[file]);
            };
            SearchInOrder(paths, needle, held, options);
        };
        viewer = new TfrmTillscribeViewLogs(nullptr, services);
        viewer->show();
    }
    void TearDown() override
    {
        delete viewer;
        SetMessageBoxes(nullptr);
    }
    TfrmTillscribeSearchAll *OpenWindow()
    {
        viewer->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(viewer));
        QTest::keyClick(viewer, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        TfrmTillscribeSearchAll *window = viewer->findChild<TfrmTillscribeSearchAll *>();
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
            boxes.status = window->lblStatus;
        }
        return window;
    }
    // Types the text and presses Enter; returns when the search has ended.
    void Search(TfrmTillscribeSearchAll *window, const QString &text)
    {
        window->edtText->setFocus();
        window->edtText->clear();
        QTest::keyClicks(window->edtText, text);
        QTest::keyClick(window->edtText, Qt::Key_Return);
        EXPECT_TRUE(WaitUntil([window] { return !window->Searching(); }));
        QCoreApplication::processEvents();
    }
    QStringList Row(TfrmTillscribeSearchAll *window, int row) const
    {
        QAbstractItemModel *model = window->lstHits->model();
        return {model->index(row, 0).data().toString(), model->index(row, 1).data().toString(),
                model->index(row, 2).data().toString()};
    }
    QString Selected() const { return viewer->memLog->SelectedText(); }
    int SelectionStart() const { return static_cast<int>(viewer->memLog->SelectionStart()); }

    TempDir dir;
    BoxesWithStatus boxes;
    TfrmTillscribeViewLogs *viewer = nullptr;
    ReportPreviewRunner previewRunner;
    std::function<void(const std::string &)> fileHook;
};

TEST_F(SearchAllFilesTest, EnterAndDoubleClickOpenTheHitInTheViewer)
{
    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(viewer->mnuFileSearchAll->text(), "Search All &Files...");
    EXPECT_EQ(window->edtFolder->text().toStdString(), dir.Folder());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    Search(window, "void");
    ASSERT_EQ(window->HitCount(), 3);
    // Oldest file first; lines counted as the viewer shows them.
    EXPECT_EQ(Row(window, 0), (QStringList{"12_9_2025_1.txt", "7", "VOID"}));
    EXPECT_EQ(Row(window, 1), (QStringList{"12_10_2025_1.txt", "4", "TOTAL void 1"}));
    EXPECT_EQ(Row(window, 2), (QStringList{"12_10_2025_1.txt", "5", "void 2"}));
    EXPECT_EQ(window->lblStatus->text(), "3 hits in 2 files");
    EXPECT_FALSE(window->prgSearch->isVisible());

    window->lstHits->setFocus();
    window->lstHits->setCurrentIndex(window->lstHits->model()->index(1, 0));
    QTest::keyClick(window->lstHits, Qt::Key_Return);
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - 12_10_2025_1.txt");
    EXPECT_EQ(Selected(), "void");
    EXPECT_EQ(SelectionStart(), 6 + 6); // "a b c " then "TOTAL "
    EXPECT_FALSE(window->Searching()); // Enter did not also press the default button

    const QModelIndex first = window->lstHits->model()->index(0, 2);
    const QRect rect = window->lstHits->visualRect(first);
    QTest::mouseClick(window->lstHits->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(window->lstHits->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - 12_9_2025_1.txt");
    EXPECT_EQ(Selected(), "VOID");
    EXPECT_EQ(viewer->memLog->LineOf(SelectionStart()), 6);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join("|").toStdString();

    // Asked for again, the same window comes back.
    QTest::keyClick(viewer, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(viewer->findChildren<TfrmTillscribeSearchAll *>().size(), 1);
}

// The station holds its capture file open: the search reads it, and opening
// the hit is refused by the viewer's rule for a file in use.
TEST_F(SearchAllFilesTest, TheActiveCaptureFile)
{
    const std::string active = dir / "12_11_2025_1.txt";
    CaptureWriter capture;
    capture.SetCaptureFile(active);
    capture.SetCapture(cmOn);
    for (char c : std::string("No. 001210\r\nVOID\r\n"))
        capture.Append(static_cast<unsigned char>(c));
    capture.SetCapture(cmOff);
    capture.SetCapture(cmAppend);

    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    Search(window, "001210");
    ASSERT_EQ(window->HitCount(), 1);
    EXPECT_EQ(Row(window, 0), (QStringList{"12_11_2025_1.txt", "1", "No. 001210"}));

    window->lstHits->setFocus();
    QTest::keyClick(window->lstHits, Qt::Key_Return);
    EXPECT_EQ(boxes.all, (std::vector<test::Box>{{MsgKind::Error, "Cannot Open, File Already in Use"}}));
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - No File Selected");

    capture.SetCapture(cmOff); // disconnected: now it opens
    QTest::keyClick(window->lstHits, Qt::Key_Return);
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - 12_11_2025_1.txt");
    EXPECT_EQ(Selected(), "001210");
}

// A jump to a file the viewer refuses (the station's live file, one grown
// past the viewer's limit) leaves what the viewer shows as it was.
TEST_F(SearchAllFilesTest, ARefusedJumpKeepsWhatTheViewerShows)
{
    const std::string live = dir / "12_11_2025_1.txt";
    CaptureWriter capture;
    capture.SetCaptureFile(live);
    capture.SetCapture(cmOn);
    for (char c : std::string("No. 001210\r\nWANTED\r\n"))
        capture.Append(static_cast<unsigned char>(c));
    capture.SetCapture(cmOff);
    capture.SetCapture(cmAppend);
    std::string large = "WANTED\r\n";
    large.resize(kLogFileSizeLimit + 10, 'x');
    WriteFile(dir / "12_12_2025_1.txt", large);

    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    Search(window, "WANTED");
    ASSERT_EQ(window->HitCount(), 2);
    ASSERT_EQ(Row(window, 0).at(0), "12_11_2025_1.txt");
    ASSERT_EQ(Row(window, 1).at(0), "12_12_2025_1.txt");
    ASSERT_TRUE(viewer->OpenLogFile(QString::fromStdString(dir / "12_9_2025_1.txt")));
    viewer->memLog->SetSelection(9, 7);
    const QString shown = viewer->Text();

    const struct {
        int row;
        QString box;
    } cases[] = {{0, "Cannot Open, File Already in Use"}, {1, "File too large to open"}};
    for (const auto &c : cases) {
        boxes.all.clear();
        window->lstHits->setFocus();
        window->lstHits->setCurrentIndex(window->lstHits->model()->index(c.row, 0));
        QTest::keyClick(window->lstHits, Qt::Key_Return);
        EXPECT_EQ(boxes.all, (std::vector<test::Box>{{MsgKind::Error, c.box}}));
        EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - 12_9_2025_1.txt") << c.row;
        EXPECT_TRUE(viewer->FLogFile.endsWith("12_9_2025_1.txt")) << c.row;
        EXPECT_EQ(viewer->Text(), shown) << c.row;
        EXPECT_EQ(Selected(), "No. 001") << c.row;
        EXPECT_EQ(viewer->edtSearch->text(), "") << c.row;
    }
    capture.SetCapture(cmOff);
}

// After a jump the search box holds the searched text: F3 in the viewer goes
// on to the file's next hit, and Find First starts over with it.
TEST_F(SearchAllFilesTest, AfterAJumpF3GoesOnToTheNextHit)
{
    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    Search(window, "void");
    ASSERT_EQ(window->HitCount(), 3);
    window->lstHits->setFocus();
    window->lstHits->setCurrentIndex(window->lstHits->model()->index(1, 0));
    QTest::keyClick(window->lstHits, Qt::Key_Return);
    ASSERT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - 12_10_2025_1.txt");
    EXPECT_EQ(viewer->edtSearch->text(), "void");
    EXPECT_TRUE(viewer->btnAgain->isEnabled());
    EXPECT_EQ(viewer->memLog->LineOf(SelectionStart()), 3);

    // The jump brought the viewer to the front.
    ASSERT_TRUE(WaitUntil([this] { return QApplication::activeWindow() == viewer; }));
    QTest::keyClick(viewer, Qt::Key_F3);
    EXPECT_EQ(Selected(), "void");
    EXPECT_EQ(viewer->memLog->LineOf(SelectionStart()), 4) << "F3 went on to the next hit";
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join("|").toStdString();
}

// Control codes in a hit's text show as symbols in the list, whatever fonts
// there are: two hits that differ only in their control code look different.
TEST_F(SearchAllFilesTest, ControlCodesInTheHitsShowAsSymbols)
{
    WriteFile(dir / "12_11_2025_1.txt", "A\x1b" "B CODE\n");
    WriteFile(dir / "12_12_2025_1.txt", "A\x01" "B CODE\n");
    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    Search(window, "CODE");
    ASSERT_EQ(window->HitCount(), 2);
    window->lstHits->clearSelection();
    QCoreApplication::processEvents();
    const QImage shown = window->lstHits->viewport()->grab().toImage();
    QImage texts[2];
    for (int row = 0; row < 2; ++row)
        texts[row] = shown.copy(window->lstHits->visualRect(window->lstHits->model()->index(row, 2)));
    EXPECT_NE(texts[0], texts[1]) << "ESC and SOH drawn alike";
}

// A gate on the worker thread: the search stops before the second file
// until the test lets it go.
class Gate {
public:
    void Wait(const std::string &path)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++reached_;
        changed_.notify_all();
        if (reached_ >= 2)
            changed_.wait(lock, [this] { return open_; });
        (void)path;
    }
    int Reached()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reached_;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reached_ = 0;
    bool open_ = false;
};

TEST_F(SearchAllFilesTest, HitsArriveWhileSearchingAndCancelStops)
{
    Gate gate;
    fileHook = [&gate](const std::string &path) { gate.Wait(path); };
    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::keyClicks(window->edtText, "void");
    QTest::mouseClick(window->btnSearch, Qt::LeftButton);

    // The first file's hit is listed while the second is held: the window
    // takes events, shows its progress, and only Cancel is offered.
    ASSERT_TRUE(WaitUntil([&] { return window->HitCount() == 1 && gate.Reached() == 2; }));
    EXPECT_TRUE(window->Searching());
    EXPECT_TRUE(window->prgSearch->isVisible());
    EXPECT_EQ(window->prgSearch->value(), 1);
    EXPECT_EQ(window->prgSearch->maximum(), 2);
    EXPECT_FALSE(window->btnSearch->isEnabled());
    EXPECT_TRUE(window->btnCancel->isEnabled());
    EXPECT_EQ(window->lblStatus->text(), "Searching: 1 of 2 files, 1 hit");
    QTest::keyClicks(window->edtText, "ed");
    EXPECT_EQ(window->edtText->text(), "voided");

    QTest::mouseClick(window->btnCancel, Qt::LeftButton);
    gate.Open();
    ASSERT_TRUE(WaitUntil([window] { return !window->Searching(); }));
    EXPECT_EQ(window->HitCount(), 1);
    EXPECT_EQ(window->lblStatus->text(), "Cancelled: 1 hit in 1 of 2 files");
    EXPECT_EQ(window->ReportTitle(), "Search Results - 'void', all dates, cancelled: part of the hits");
    EXPECT_FALSE(window->prgSearch->isVisible());
    EXPECT_TRUE(window->btnSearch->isEnabled());
    EXPECT_FALSE(window->btnCancel->isEnabled());
}

TEST_F(SearchAllFilesTest, DaysAndTheReport)
{
    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->chkFrom->setChecked(true);
    window->dtpFrom->setDate(QDate(2025, 12, 10));
    window->chkTo->setChecked(true);
    window->dtpTo->setDate(QDate(2025, 12, 10));
    Search(window, "VOID");
    ASSERT_EQ(window->HitCount(), 2);
    EXPECT_EQ(window->lblStatus->text(), "2 hits in 1 file");

    QString title;
    QStringList printed;
    previewRunner = [&](TqrTillscribeSearchResultsRpt &report) {
        ASSERT_TRUE(report.qrTillscribeSearchResultsRptBeforePrint());
        bool more = true;
        for (report.QuickReport1NeedData(more); more; report.QuickReport1NeedData(more))
            printed << report.lblText;
        title = window->ReportTitle();
    };
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(title, "Search Results - 'VOID', 2025-12-10 to 2025-12-10");
    EXPECT_EQ(printed, (QStringList{"12_10_2025_1.txt:4:TOTAL void 1", "12_10_2025_1.txt:5:void 2"}));

    window->chkTo->setChecked(false);
    window->dtpFrom->setDate(QDate(2025, 12, 11));
    Search(window, "VOID");
    EXPECT_EQ(window->HitCount(), 0);
    EXPECT_EQ(window->lblStatus->text(), "0 hits in 0 files");
    EXPECT_EQ(window->ReportTitle(), "Search Results - 'VOID', from 2025-12-11");

    window->edtFolder->setText(QString::fromStdString(dir / "missing"));
    Search(window, "VOID");
    ASSERT_EQ(boxes.all.size(), 1u);
    EXPECT_EQ(boxes.all[0].kind, MsgKind::Error);
    EXPECT_TRUE(boxes.all[0].text.endsWith("missing: No such file or directory")) << boxes.all[0].text.toStdString();
    // Behind the box the search is over, not "Searching...".
    EXPECT_EQ(boxes.statusAtBox, QStringList{QString::fromStdString(dir / "missing") + ": No such file or directory"});
}

// Every *.txt of the folder is searched (a file captured into after File >
// Open too); at the limit the list ends in the file that filled it, the
// status says how far the search got and the report's title that the list
// is cut.
TEST_F(SearchAllFilesTest, TheLimitOfTheList)
{
    const std::string folder = dir / "limit";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string many;
    for (int i = 0; i < TfrmTillscribeSearchAll::kMaxHits + 5; ++i)
        many += "void " + std::to_string(i) + "\r\n";
    WriteFile(folder + "/backroom.txt", many);
    Touch(folder + "/backroom.txt", 2025, 12, 1);
    WriteFile(folder + "/12_2_2025_1.txt", "void\r\n");
    Touch(folder + "/12_2_2025_1.txt", 2025, 12, 2);

    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->edtFolder->setText(QString::fromStdString(folder));
    Search(window, "VOID");
    ASSERT_EQ(window->HitCount(), TfrmTillscribeSearchAll::kMaxHits);
    EXPECT_EQ(Row(window, 0), (QStringList{"backroom.txt", "1", "void 0"}));
    EXPECT_EQ(Row(window, TfrmTillscribeSearchAll::kMaxHits - 1),
              (QStringList{"backroom.txt", "100000", "void 99999"}));
    EXPECT_EQ(window->lblStatus->text(), "Stopped at 100000 hits, 1 of 2 files searched, the last in part");
    EXPECT_EQ(window->ReportTitle(), "Search Results - 'VOID', all dates, first 100000 hits only");

    WriteFile(folder + "/backroom.txt", "void\r\n");
    Touch(folder + "/backroom.txt", 2025, 12, 1);
    Search(window, "VOID");
    EXPECT_EQ(window->HitCount(), 2);
    EXPECT_EQ(window->lblStatus->text(), "2 hits in 2 files");
    EXPECT_EQ(window->ReportTitle(), "Search Results - 'VOID', all dates");
    EXPECT_TRUE(boxes.all.empty());
}

// A line of several read blocks, its hit far along, arrives in pieces: the
// list shows its first 4096 characters (as much of a line as Find All
// reads), and the lines after it keep their numbers.
TEST_F(SearchAllFilesTest, ALineLongerThanTheReadBlock)
{
    const std::string folder = dir / "long";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string line(3 * JournalReader::kDefaultBlockSize, 'x');
    for (std::size_t i = 0; i < line.size(); i += 1000)
        line[i] = static_cast<char>('a' + i / 1000 % 26);
    line.replace(2 * JournalReader::kDefaultBlockSize, 4, "VOID");
    WriteFile(folder + "/backroom.txt", "void 1\r\n" + line + "\r\nvoid 3\r\n");

    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->edtFolder->setText(QString::fromStdString(folder));
    Search(window, "void");
    ASSERT_EQ(window->HitCount(), 3);
    EXPECT_EQ(Row(window, 1),
              (QStringList{"backroom.txt", "2", QString::fromStdString(line.substr(0, kFindAllLineLength))}));
    EXPECT_EQ(Row(window, 2), (QStringList{"backroom.txt", "3", "void 3"}));
    EXPECT_EQ(window->lblStatus->text(), "3 hits in 1 file");
}

// Closing either window would destroy the report under its running preview.
TEST_F(SearchAllFilesTest, NeitherWindowClosesUnderThePreview)
{
    TfrmTillscribeSearchAll *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    Search(window, "void");
    bool viewerStayed = false, windowStayed = false;
    previewRunner = [&](TqrTillscribeSearchResultsRpt &) {
        viewer->close();
        viewerStayed = viewer->isVisible();
        QTest::keyClick(window, Qt::Key_Escape);
        windowStayed = window->isVisible();
    };
    QTest::mouseClick(window->btnPrint, Qt::LeftButton);
    EXPECT_TRUE(viewerStayed);
    EXPECT_TRUE(windowStayed);
    EXPECT_EQ(boxes.shown, (QStringList{"Must close Print Preview First", "Must close Print Preview First"}));

    const QPointer<TfrmTillscribeSearchAll> closed(window);
    QTest::keyClick(window, Qt::Key_Escape); // the preview is gone: Escape closes it
    EXPECT_TRUE(WaitUntil([&closed] { return closed.isNull(); }));
    EXPECT_TRUE(viewer->isVisible());
}

// The search's lines are the viewer's: for every text, the lines it lists
// are those that the viewer's Find All lists for the same file.
TEST(SearchAllFilesRule, SameLinesAsTheViewersFindAll)
{
    TempDir dir;
    const std::string bytes = "Total\r\r\nTOTAL\rsub\xc9total\n\n\xe9TOTAL\r\n\r\ntotal 2\x80\rTOT\nAL";
    WriteFile(dir / "1_1_2025_1.txt", bytes);
    const QString text = LogTextFromBytes(QByteArray::fromStdString(bytes));
    for (const char *what : {"total", "TOTAL", "\xc9t", "\xe9", "\x80", "l\r", "tot", "al"}) {
        std::vector<std::int64_t> lines;
        JournalReader reader;
        reader.Search(dir / "1_1_2025_1.txt", Needle(what), [&lines](const LineHit &hit) {
            lines.push_back(hit.line - 1);
            return true;
        });
        std::vector<std::int64_t> viewerLines;
        for (const QString &entry : FindAllEntries(text, DecodeCp1252(QByteArray(what))))
            viewerLines.push_back(entry.section(QLatin1Char(' '), 0, 0).toLongLong());
        EXPECT_EQ(lines, viewerLines) << what;
    }
}

} // namespace
