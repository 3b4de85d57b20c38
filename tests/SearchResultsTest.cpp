// Find All's results window and its report.
#include "LogView.h"
#include "MessageBoxes.h"
#include "RecordingBoxes.h"
#include "TestSupport.h"
#include "TillscribeSearchResultsFm.h"
#include "TillscribeSearchResultsRpt.h"
#include "TillscribeViewLogsFm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QListWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tillscribe;
using test::TempDir;
using test::WriteFile;

namespace {

// Fixture: a shown viewer whose File > Open returns the path that Open last wrote, and whose
// report preview runs previewRunner when a test has set one, otherwise the report's own Preview.
class SearchResultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Boxes are routed to the recorder before the viewer is built, and TearDown unsets them
        // only after the viewer is deleted, so every box the viewer shows in between is recorded.
        SetMessageBoxes(&boxes);
        ViewLogsServices services;
        // The lambda reads toOpen when it is called, so mnuFileOpenClick opens whichever file Open
        // has just written.
        services.chooseFileToOpen = [this] { return QString::fromStdString(toOpen); };
        // previewRunner is read at preview time, not in SetUp, so a test may set it after the
        // fixture is built and before it prints.
        services.runReportPreview = [this](TqrTillscribeSearchResultsRpt &report) {
            if (previewRunner)
                previewRunner(report);
            else
                report.Preview();
        };
        viewer = new TfrmTillscribeViewLogs(nullptr, services);
        viewer->show();
    }
    void TearDown() override
    {
        delete viewer;
        SetMessageBoxes(nullptr);
    }
    void Open(const std::string &text)
    {
        // Each call writes a new name (f1.txt, f2.txt, ...), so a results window stays tied to an
        // earlier file while the viewer shows a later one; the first test's title relies on
        // f1.txt.
        toOpen = dir / ("f" + std::to_string(++files) + ".txt");
        WriteFile(toOpen, text);
        viewer->mnuFileOpenClick();
    }
    // Returns the last of the viewer's results-window children, or nullptr when Find All opened
    // none.
    TfrmTillscribeSearchResults *FindAll(const QString &what)
    {
        viewer->edtSearch->setText(what);
        viewer->btnFindAllClick();
        const auto windows = viewer->findChildren<TfrmTillscribeSearchResults *>();
        return windows.isEmpty() ? nullptr : windows.last();
    }
    std::pair<int, int> Selection() const
    {
        // End is exclusive: a selected five-letter "TOTAL" at the start of the text is (0, 5).
        return {static_cast<int>(viewer->memLog->SelectionStart()), static_cast<int>(viewer->memLog->SelectionEnd())};
    }

    TempDir dir;
    test::RecordingBoxes boxes;
    std::string toOpen;
    int files = 0;
    TfrmTillscribeViewLogs *viewer = nullptr;
    ReportPreviewRunner previewRunner;
};

const char *kJournal = "TOTAL 1.00 total\nCASH\nCHANGE\nsubtotal 2.00\nEND\n";

TEST_F(SearchResultsTest, EnterGoesToTheFirstHitOfTheLine)
{
    Open(kJournal);
    TfrmTillscribeSearchResults *results = FindAll("total");
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->lstResults->count(), 2);
    EXPECT_EQ(results->lstResults->item(0)->text(), "0     TOTAL 1.00 total");
    EXPECT_EQ(results->lstResults->item(1)->text(), "3     subtotal 2.00");
    EXPECT_EQ(results->lstResults->currentRow(), 0);
    EXPECT_EQ(results->lblTitle->text(), "Search Results - f1.txt");
    EXPECT_EQ(results->windowTitle(), "Search Results");

    QTest::keyClick(results->lstResults, Qt::Key_Return);
    // "TOTAL" at 0..5 is chosen, not the later "total" at 11..16.
    EXPECT_EQ(Selection(), std::make_pair(0, 5)); // the first of the line's two hits
}

TEST_F(SearchResultsTest, TheListScrollsAsFarAsItsLongestEntryReaches)
{
    // The longest hit is neither the first nor the last entry.
    Open("total 1\n" + std::string(300, 'x') + " total\ntotal 3\n");
    TfrmTillscribeSearchResults *results = FindAll("total");
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(results));
    QListWidget *list = results->lstResults;
    // horizontalAdvance is the entry's drawn width; the item rect and the scroll range plus the
    // viewport width must both reach it, so the whole entry can be scrolled into view.
    const int longest = list->fontMetrics().horizontalAdvance(list->item(1)->text());
    EXPECT_GE(list->visualItemRect(list->item(1)).width(), longest);
    EXPECT_GE(list->horizontalScrollBar()->maximum() + list->viewport()->width(), longest);
}

TEST_F(SearchResultsTest, DoubleClickAndSearchBoxRestored)
{
    Open(kJournal);
    TfrmTillscribeSearchResults *results = FindAll("total");
    // The search box changes after Find All: the double click must leave "CASH" in it and the
    // viewer's Search button as the default.
    viewer->edtSearch->setText("CASH"); // the user types something else
    ASSERT_TRUE(QTest::qWaitForWindowExposed(results));
    QListWidgetItem *second = results->lstResults->item(1);
    results->lstResults->setCurrentItem(second);
    const QRect rect = results->lstResults->visualItemRect(second);
    QTest::mouseClick(results->lstResults->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(results->lstResults->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(Selection(), std::make_pair(32, 37)); // "total" in "subtotal"
    EXPECT_EQ(viewer->edtSearch->text(), "CASH");
    EXPECT_TRUE(viewer->btnSearch->isDefault());
}

TEST_F(SearchResultsTest, GoToLineAfterAnotherFileWasOpened)
{
    Open(kJournal);
    TfrmTillscribeSearchResults *results = FindAll("total");
    results->lstResults->setCurrentRow(1); // line 3
    Open("a\nb\nc\nd total\n");
    results->btnGoToClick();
    EXPECT_EQ(Selection(), std::make_pair(8, 13));
    Open("only one line\n"); // no line 3: the caret stays, the search asks
    results->btnGoToClick();
    // The text is compared exactly as the viewer shows it.
    EXPECT_EQ(boxes.shown.last(), "Reached end of document, do you want to continue from the begininning?");
}

// A journal at the size limit: Go To Line on the last entry brings the
// viewer's memo down to that line and selects the hit there.
TEST_F(SearchResultsTest, GoToLineScrollsAFullJournalToTheHit)
{
    std::string journal;
    int lines = 0;
    while (journal.size() < 749000) {
        journal += (lines % 100 == 7 ? "TOTAL " : "ITEM  ") + std::to_string(lines) + "     2.49\r\n";
        ++lines;
    }
    Open(journal);
    // The trailing CRLF leaves an empty last line, hence one more line than were written.
    EXPECT_EQ(viewer->memLog->LineCount(), lines + 1);
    TfrmTillscribeSearchResults *results = FindAll("total");
    ASSERT_NE(results, nullptr);
    // Hit lines are 7, 107, ... below lines, which is (lines - 8) / 100 + 1, or (lines + 92) /
    // 100; with 108 lines, 2.
    EXPECT_EQ(results->lstResults->count(), (lines + 92) / 100);
    QTest::keyClick(results->lstResults, Qt::Key_End);
    QTest::keyClick(results->lstResults, Qt::Key_Return);
    const QString entry = results->lstResults->currentItem()->text();
    // The line number is read back from the entry's leading digits.
    const int line = entry.left(entry.indexOf(' ')).toInt();
    EXPECT_GT(line, lines - 100);
    EXPECT_EQ(Selection(), std::make_pair(int(viewer->memLog->LineStart(line)), int(viewer->memLog->LineStart(line)) + 5));
    // The caret's cell must lie inside the memo's viewport, so the memo has scrolled down to the
    // hit.
    EXPECT_TRUE(viewer->memLog->viewport()->rect().contains(viewer->memLog->CellRect(viewer->memLog->Caret())));
}

TEST_F(SearchResultsTest, ClosingRefusedWhilePreviewIsOpen)
{
    Open(kJournal);
    TfrmTillscribeSearchResults *results = FindAll("total");
    // The QPointer clears when the window is destroyed, telling whether a close actually deleted
    // it.
    QPointer<TfrmTillscribeSearchResults> alive(results);
    int previews = 0;
    // Both a second print and a close are attempted while the preview runs; neither may take
    // effect, and one box is expected in all.
    previewRunner = [&](TqrTillscribeSearchResultsRpt &) {
        ++previews;
        results->btnPrintClick(); // a second preview does not start
        results->close();
    };
    results->btnPrintClick();
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(boxes.shown, QStringList{"Must close Print Preview First"});
    ASSERT_TRUE(alive);
    // With the preview over the flag is down, so the next close is accepted.
    EXPECT_FALSE(results->FPreviewOpen);
    results->close();
    // The close ends in a deferred delete; flushing posted deferred deletes runs it now so alive
    // turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

TEST_F(SearchResultsTest, ButtonsFollowTheWidth)
{
    Open(kJournal);
    TfrmTillscribeSearchResults *results = FindAll("total");
    results->resize(700, 400);
    QCoreApplication::processEvents();
    const int w = results->frameGeometry().width();
    // Go To is centred on the width, Print starts 150 left of the centre and Close 75 right of it;
    // for w = 700 these are 312, 200 and 425.
    EXPECT_EQ(results->btnGoTo->x(), (w - 75) / 2);
    EXPECT_EQ(results->btnPrint->x(), w / 2 - 150);
    EXPECT_EQ(results->btnClose->x(), w / 2 + 75);
}

// The report, made into a PDF and read back as text.
struct Pdf {
    QString text;
    QString info;
};

// Prints the report into dir/report.pdf with the report's page setup, sets *pages to the page
// count it made, and returns pdftotext's layout text with pdfinfo's output; both tools must be on
// PATH, or both strings come back empty.
Pdf RenderReport(const TempDir &dir, const QString &title, const QStringList &entries, int *pages)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString path = QString::fromStdString(dir / "report.pdf");
    printer.setOutputFileName(path);
    // The page setup goes onto the printer before the report is built and printed on it.
    TqrTillscribeSearchResultsRpt::SetUpPage(printer);
    TqrTillscribeSearchResultsRpt report(nullptr, title, entries);
    report.Print(&printer);
    *pages = report.PagesMade();
    QProcess text, info;
    // "-" sends the text to standard output, where it is read back.
    text.start("pdftotext", {"-layout", path, "-"});
    text.waitForFinished();
    info.start("pdfinfo", {path});
    info.waitForFinished();
    return {QString::fromUtf8(text.readAllStandardOutput()), QString::fromUtf8(info.readAllStandardOutput())};
}

TEST(SearchResultsReport, OneEntryOnePageLetter)
{
    TempDir dir;
    int pages = 0;
    const Pdf pdf = RenderReport(dir, "Search Results - journal.txt", {"12     TOTAL 3.97"}, &pages);
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(pdf.info.contains(QRegularExpression("Pages:\\s+1\\n"))) << pdf.info.toStdString();
    EXPECT_TRUE(pdf.info.contains("(letter)")) << pdf.info.toStdString();
    // pdftotext narrows runs of spaces: the checks allow for that.
    for (const char *expected : {"Date:\\s*\\S+", "Page:\\s*1\\b", "Search Results - journal\\.txt", "12\\s+TOTAL 3\\.97"})
        EXPECT_TRUE(pdf.text.contains(QRegularExpression(expected))) << expected << "\n" << pdf.text.toStdString();
}

TEST(SearchResultsReport, LongReportRepeatsTheHeaderOnEveryPage)
{
    TempDir dir;
    QStringList entries;
    // 150 entries, numbered 0, 10, ..., 1490, are enough for three or more pages.
    for (int i = 0; i < 150; ++i)
        entries << QString::number(i * 10) + "     TOTAL line " + QString::number(i);
    int pages = 0;
    const Pdf pdf = RenderReport(dir, "Search Results - long.txt", entries, &pages);
    ASSERT_GE(pages, 3);
    // pdftotext ends each page with a form feed, so splitting on it gives one text per page.
    const QStringList pageTexts = pdf.text.split('\f', Qt::SkipEmptyParts);
    ASSERT_GE(pageTexts.size(), pages);
    for (int p = 0; p < pages; ++p) {
        const QString &page = pageTexts[p];
        EXPECT_TRUE(page.contains("Date:") && page.contains("Page:") && page.contains("long.txt")) << p;
        // The \b keeps page 1 from passing on "Page: 10".
        EXPECT_TRUE(page.contains(QRegularExpression("Page:\\s*" + QString::number(p + 1) + "\\b"))) << p;
    }
    // Every entry once, in order.
    qsizetype at = 0;
    for (const QString &entry : entries) {
        const QString line = entry.section("     ", 1);
        at = pdf.text.indexOf(QRegularExpression("\\b" + QRegularExpression::escape(line) + "\\b"), at);
        ASSERT_GE(at, 0) << entry.toStdString();
    }
}

TEST(SearchResultsReport, NoEntriesNoReport)
{
    QPrinter printer;
    TqrTillscribeSearchResultsRpt report(nullptr, "t", {});
    // With no entries BeforePrint returns false, so nothing is printed.
    EXPECT_FALSE(report.qrTillscribeSearchResultsRptBeforePrint());
    bool more = true;
    TqrTillscribeSearchResultsRpt one(nullptr, "t", {"0     a"});
    // BeforePrint prepares the report for NeedData; each NeedData call then puts the next entry in
    // lblText with more true, and sets more false once the entries run out: for one entry, true
    // then false.
    one.qrTillscribeSearchResultsRptBeforePrint();
    one.QuickReport1NeedData(more);
    EXPECT_TRUE(more);
    EXPECT_EQ(one.lblText, "0     a");
    one.QuickReport1NeedData(more);
    EXPECT_FALSE(more);
}

// Control codes in a hit's line show as symbols in the results list too,
// whatever fonts there are: two lines that differ only in their control code
// look different.
TEST_F(SearchResultsTest, ControlCodesInTheListShowAsSymbols)
{
    // Each pass opens a file whose only difference is one control byte, grabs the first row's
    // pixels, and closes its window.
    std::vector<QImage> rows;
    for (const char code : {'\x1b', '\x01'}) {
        Open(std::string("A") + code + "B total\n");
        TfrmTillscribeSearchResults *results = FindAll("total");
        ASSERT_NE(results, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(results));
        // The entry text keeps the raw control character; only its drawing differs.
        ASSERT_EQ(results->lstResults->item(0)->text(), QString("0     A") + QChar(code) + "B total");
        QWidget *page = results->lstResults->viewport();
        const QRect row = results->lstResults->visualItemRect(results->lstResults->item(0));
        rows.push_back(page->grab().toImage().copy(row));
        results->close();
    }
    EXPECT_NE(rows[0], rows[1]) << "ESC and SOH drawn alike";
}

// The printed report draws a hit's control codes as symbols too: the detail
// bands of two reports that differ only in their control code look different
// on the page (rendered by pdftoppm at 72 dpi).
TEST(SearchResultsReport, ControlCodesPrintAsSymbols)
{
    TempDir dir;
    std::vector<QImage> bands;
    for (const char code : {'\x1b', '\x01'}) {
        int pages = 0;
        RenderReport(dir, "Search Results - codes.txt", {QString("0     A") + QChar(code) + "B total"}, &pages);
        ASSERT_EQ(pages, 1);
        // The first detail band: below the 0.5 in margin and the 0.417 in header.
        QProcess render;
        // At 72 dpi a pixel is a point: the 0.5 in margin is 36 px and the 0.417 in header about
        // 30, so the strip starts at y = 66; 612 px is the 8.5 in letter width and 16 px one band,
        // and -singlefile names the file band.png.
        render.start("pdftoppm", {"-r", "72", "-png", "-singlefile", "-f", "1", "-l", "1", "-x", "0", "-y", "66",
                                  "-W", "612", "-H", "16", QString::fromStdString(dir / "report.pdf"),
                                  QString::fromStdString(dir / "band")});
        // Up to 60 s for pdftoppm; if it has not finished, the test stops before reading the
        // image.
        ASSERT_TRUE(render.waitForFinished(60000));
        QImage band(QString::fromStdString(dir / "band.png"));
        ASSERT_FALSE(band.isNull());
        bands.push_back(band);
    }
    EXPECT_NE(bands[0], bands[1]) << "ESC and SOH printed alike";
}

} // namespace
