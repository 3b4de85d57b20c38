// The receipts window and the day at a glance over a small folder whose sums
// are known: a search by each field, the chosen receipt shown, the jump into
// the viewer (the live view for the file being captured into), the CSV the
// command line writes, the day's figures and a day that does not add up.
#include "LiveCapture.h"
#include "LogView.h"
#include "ReceiptIndex.h"
#include "QtTestSupport.h"
#include "RecordingBoxes.h"
#include "TestSupport.h"
#include "TillscribeDayGlanceFm.h"
#include "TillscribeReceiptsFm.h"
#include "TillscribeSearchResultsRpt.h"
#include "TillscribeViewLogsFm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSysInfo>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTableView>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace tillscribe;
using test::TempDir;
using test::WaitUntil;
using test::WriteFile;

namespace {

// Builds one receipt as a till prints it: three header lines for the shop, the date and time, and
// the number and clerk, then the body, then one blank line. Every body below ends in a newline, so
// a two-line body makes a six-line receipt; that count is where the report lines and caret lines
// checked later come from.
std::string Receipt(const std::string &date, const std::string &time, const std::string &number,
                    const std::string &clerk, const std::string &body)
{
    return "      VIVUDIV MARKET\nDATE " + date + "  TIME " + time + "\nRECEIPT " + number + "   CLERK " + clerk + "\n"
        + body + "\n";
}

// 12/05/2025: sales 10.00, 25.50 (an item voided), 120.00, a refund of 4.00,
// a no-sale; the Z report's net sales 151.50, as they add up. 12/06/2025:
// 5.00 and 7.00, but the Z report says 15.00.
const std::string kDay1 =
    Receipt("12/05/2025", "09:05", "000101", "01", "BREAD                       2.49\nTHANK YOU\x07\nTOTAL                      10.00\n")
    + Receipt("12/05/2025", "09:40", "000102", "02",
              "MILK 1L                     1.19\nVOID ITEM MILK 1L          -1.19\nTOTAL                      25.50\n")
    + Receipt("12/05/2025", "10:15", "000103", "01", "REFUND\nTEA                         4.00\nTOTAL                      4.00-\n")
    + Receipt("12/05/2025", "10:20", "000104", "02", "*** NO SALE ***\n")
    + Receipt("12/05/2025", "11:00", "000105", "01", "WINE CASE                 54.00\nTOTAL                     120.00\n")
    + "      VIVUDIV MARKET\nDATE 12/05/2025  TIME 20:05\nZ REPORT 0001\nNET SALES                 151.50\n\n";
const std::string kDay2 =
    Receipt("12/06/2025", "09:10", "000201", "03", "BREAD                       2.49\nTOTAL                       5.00\n")
    + Receipt("12/06/2025", "09:20", "000202", "03", "TEA                         4.00\nTOTAL                       7.00\n")
    + "      VIVUDIV MARKET\nDATE 12/06/2025  TIME 20:05\nZ REPORT 0002\nNET SALES                  15.00\n\n";

// A LiveCapture whose file name and bytes are plain fields the fixture sets, so the viewer takes
// that file as the one being captured into.
class FakeLive : public LiveCapture {
public:
    QString FileName() const override { return name; }
    QByteArray Bytes() const override { return bytes; }
    QString name;
    QByteArray bytes;
};

// Each test gets its own home and capture folder with the two days written into it, and a viewer
// whose report preview prints to a PDF under home; TearDown puts the environment and message boxes
// back.
class ReceiptsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The index in a cache of the test's own, the built-in rules.
        for (const char *name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            // Remembers whether each variable was set at all, so TearDown can unset one that was
            // absent instead of setting it to an empty value.
            const char *value = std::getenv(name);
            saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        // Message boxes are routed to boxes, whose shown list holds the text of each box raised;
        // the tests expect it empty unless they provoke a message.
        SetMessageBoxes(&boxes);
        WriteFile(dir / "12_05_25_1.txt", kDay1);
        WriteFile(dir / "12_06_25_1.txt", kDay2);
        // The live capture names day two's file with exactly its bytes, so receipts of
        // 12_06_25_1.txt open in the live view while day one's open as a plain file.
        live.name = QString::fromStdString(dir / "12_06_25_1.txt");
        live.bytes = QByteArray::fromStdString(kDay2);
        ViewLogsServices services;
        services.captureFolder = QString::fromStdString(dir.Folder());
        services.live = &live;
        // In place of a preview, the report is printed to home's PDF on a high-resolution printer
        // and its page count is kept in pagesPrinted for the print checks.
        services.runReportPreview = [this](TqrTillscribeSearchResultsRpt &report) {
            QPrinter printer(QPrinter::HighResolution);
            TqrTillscribeSearchResultsRpt::SetUpPage(printer);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf));
            report.Print(&printer);
            pagesPrinted = report.PagesMade();
        };
        // The viewer has no parent and is deleted in TearDown; the windows the tests open with the
        // viewer as parent go with it.
        viewer = new TfrmTillscribeViewLogs(nullptr, services);
        viewer->show();
    }
    void TearDown() override
    {
        delete viewer;
        SetMessageBoxes(nullptr);
        for (const auto &[name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Opens the receipts window as a user does, with Ctrl+R on the viewer, and looks it up among
    // the viewer's children; it is nullptr if the key opened none, which each test asserts
    // against.
    TfrmTillscribeReceipts *OpenWindow()
    {
        viewer->activateWindow();
        // The key click reaches the viewer's shortcut only once the viewer is the active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(viewer));
        QTest::keyClick(viewer, Qt::Key_R, Qt::ControlModifier);
        return viewer->findChild<TfrmTillscribeReceipts *>();
    }
    // Starts a search and waits for it to end; an ASSERT here returns only from this helper, so a
    // search that never ends is reported as a failure and the calling test carries on.
    static void Search(TfrmTillscribeReceipts *window)
    {
        window->btnSearch->click();
        ASSERT_TRUE(WaitUntil([&] { return !window->Searching(); }));
    }
    // The receipt numbers in the list's current row order; Z reports have an empty number, so they
    // appear as "".
    static std::vector<std::string> Numbers(TfrmTillscribeReceipts *window)
    {
        std::vector<std::string> numbers;
        for (int row = 0; row < window->ReceiptCount(); ++row)
            numbers.push_back(window->ReceiptOfRow(row).number);
        return numbers;
    }

    TempDir home, dir;
    std::string pdf = home / "report.pdf";
    int pagesPrinted = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    test::RecordingBoxes boxes;
    FakeLive live;
    TfrmTillscribeViewLogs *viewer = nullptr;
};

TEST_F(ReceiptsWindowTest, FindsByEachField)
{
    TfrmTillscribeReceipts *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    struct Case {
        const char *what;
        std::function<void(TfrmTillscribeReceipts *)> set;
        std::vector<std::string> numbers;
    };
    const std::vector<Case> cases = {
        {"everything", [](auto *) {}, {"000101", "000102", "000103", "000104", "000105", "", "000201", "000202", ""}},
        {"day range",
         [](auto *w) {
             // Both bounds on 12/06/2025: only day two's two receipts and its Z report.
             w->chkFrom->setChecked(true);
             w->dtpFrom->setDate(QDate(2025, 12, 6));
             w->chkTo->setChecked(true);
             w->dtpTo->setDate(QDate(2025, 12, 6));
         },
         {"000201", "000202", ""}},
        {"time range",
         [](auto *w) {
             // From 9:30 to 10:15 with both ends included: 000102 at 9:40 and 000103 at exactly
             // 10:15. 000104 at 10:20 and day two's 9:10 and 9:20 fall outside.
             w->chkFromTime->setChecked(true);
             w->tmFrom->setTime(QTime(9, 30));
             w->chkToTime->setChecked(true);
             w->tmTo->setTime(QTime(10, 15));
         },
         {"000102", "000103"}},
        {"number", [](auto *w) { w->edtNumber->setText("103"); }, {"000103"}},
        {"clerk", [](auto *w) { w->edtClerk->setText("2"); }, {"000102", "000104"}},
        {"total range",
         [](auto *w) {
             // Between 20 and 130 lie 25.50 and 120.00; day one's Z report at 151.50 and all of
             // day two fall outside. The refund's "4.00-" reads as -4.00, which is why a highest
             // total of -0.01 finds only 000103.
             w->edtMinTotal->setText("20");
             w->edtMaxTotal->setText("130");
         },
         {"000102", "000105"}},
        {"negative total", [](auto *w) { w->edtMaxTotal->setText("-0.01"); }, {"000103"}},
        {"one exception", [](auto *w) { w->cbxException->setCurrentText("refund"); }, {"000103"}},
        {"all exceptions", [](auto *w) { w->cbxException->setCurrentText("(all exceptions)"); },
         {"000102", "000103", "000104", "000105", "", ""}},
        {"text", [](auto *w) { w->edtText->setText("bread"); }, {"000101", "000201"}},
        {"text no capture file holds", [](auto *w) { w->edtText->setText(QString::fromUtf8("BREAD \u4e2d")); }, {}},
    };
    // Every field is cleared before each case, so one case's filter cannot narrow the next.
    for (const Case &c : cases) {
        // Every field back to nothing, then the case's.
        for (QCheckBox *box : {window->chkFrom, window->chkTo, window->chkFromTime, window->chkToTime})
            box->setChecked(false);
        for (QLineEdit *box : {window->edtNumber, window->edtClerk, window->edtMinTotal, window->edtMaxTotal, window->edtText})
            box->clear();
        // Index 0 of the exception box is the entry with no filter, the one the CSV test selects
        // by the text "(any receipt)".
        window->cbxException->setCurrentIndex(0);
        c.set(window);
        Search(window);
        EXPECT_EQ(Numbers(window), c.numbers) << c.what;
    }
    // No case, not even a text that no file holds, may raise a message box.
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(" | ").toStdString();

    // Fields that make no query are told, and nothing is searched.
    window->edtMinTotal->setText("12,50");
    // A comma decimal is not an amount, so the search never starts: Searching is false straight
    // after the click, and the message quotes the text as typed.
    window->btnSearch->click();
    EXPECT_FALSE(window->Searching());
    EXPECT_EQ(boxes.shown.value(0), "The lowest total '12,50' is not an amount such as 50 or 12.50.");
}

TEST_F(ReceiptsWindowTest, ShowsTheReceiptSortsAndJumpsIntoTheViewer)
{
    TfrmTillscribeReceipts *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    // With nothing set, the list holds nine entries: seven receipts and two Z reports.
    Search(window);
    ASSERT_EQ(window->ReceiptCount(), 9);
    // The first receipt is chosen and shown whole, its BEL drawn as the viewer draws it.
    const QString shown = window->ShownReceipt();
    // ShownReceipt holds the chosen receipt alone, from its shop line to its total, and none of
    // the next one.
    EXPECT_TRUE(shown.startsWith("      VIVUDIV MARKET\nDATE 12/05/2025  TIME 09:05\nRECEIPT 000101")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("TOTAL                      10.00")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("000102"));
    EXPECT_TRUE(window->memReceipt->LineShown(4).contains(QChar(0x2407))) << window->memReceipt->LineShown(4).toStdString();

    // Sorted by total, highest first: the Z report's 151.50, then 120.00.
    window->lstReceipts->sortByColumn(4, Qt::DescendingOrder);
    // Sorting column 4 in descending order puts day one's Z report first, then 000105 with its
    // 120.00.
    EXPECT_EQ(window->ReceiptOfRow(0).total, "151.50");
    EXPECT_EQ(window->ReceiptOfRow(1).number, "000105");
    // An entry with no total, the no-sale, sorts after every total even in descending order.
    EXPECT_EQ(window->ReceiptOfRow(window->ReceiptCount() - 1).number, "000104"); // no total: last
    // Sorting column 2 in ascending order sends the two Z reports, which have no number, after all
    // numbers, so row 8 is one of them.
    window->lstReceipts->sortByColumn(2, Qt::AscendingOrder);
    EXPECT_EQ(window->ReceiptOfRow(0).number, "000101");
    EXPECT_EQ(window->ReceiptOfRow(8).number, ""); // no number: last

    // Enter on receipt 000103: its file in the viewer, the caret at its first line.
    window->lstReceipts->setFocus();
    // After the number sort, rows 0 to 4 are 000101 to 000105, so row 2 is 000103; choosing the
    // row is enough to change the shown receipt.
    window->lstReceipts->setCurrentIndex(window->lstReceipts->model()->index(2, 0));
    ASSERT_EQ(window->ReceiptOfRow(2).number, "000103");
    EXPECT_TRUE(window->ShownReceipt().contains("REFUND"));
    QTest::keyClick(window->lstReceipts, Qt::Key_Return);
    EXPECT_EQ(viewer->FLogFile.toStdString(), dir / "12_05_25_1.txt");
    EXPECT_FALSE(viewer->IsLive());
    // LineOf counts from zero: 000103 begins on the file's fifteenth line, index 14, and its
    // RECEIPT line is index 16.
    EXPECT_EQ(viewer->memLog->LineOf(viewer->memLog->Caret()), 14);
    EXPECT_EQ(viewer->memLog->LineShown(16).toStdString(), "RECEIPT 000103   CLERK 01");

    // A double click on a receipt of the file being captured into: the live view.
    window->lstReceipts->setCurrentIndex(window->lstReceipts->model()->index(6, 0));
    // Row 6 is 000202, the second receipt of day two's file, which is the live capture's file.
    ASSERT_EQ(window->ReceiptOfRow(6).number, "000202");
    const QRect cell = window->lstReceipts->visualRect(window->lstReceipts->currentIndex());
    // A single click comes first, then the double click, both at the centre of the current cell in
    // the viewport's coordinates.
    QTest::mouseClick(window->lstReceipts->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(window->lstReceipts->viewport(), Qt::LeftButton, {}, cell.center());
    // The live view opens, not the file, with the caret on 000202's shop line, index 6, because
    // 000201 fills indexes 0 to 5.
    EXPECT_TRUE(viewer->IsLive());
    EXPECT_EQ(viewer->memLog->LineShown(viewer->memLog->LineOf(viewer->memLog->Caret())).toStdString(),
              "      VIVUDIV MARKET");
    EXPECT_EQ(viewer->memLog->LineOf(viewer->memLog->Caret()), 6);

    // The receipt and the list printed as the find-all report.
    window->btnPrintReceipt->click();
    // Each print goes through runReportPreview, so pagesPrinted is the report's page count; it is
    // reset before the list is printed so that the next check counts only the second print.
    EXPECT_EQ(pagesPrinted, 1);
    EXPECT_GT(QFile(QString::fromStdString(pdf)).size(), 0);
    pagesPrinted = 0;
    window->btnPrintList->click();
    EXPECT_EQ(pagesPrinted, 1);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(" | ").toStdString();

    // Escape closes it.
    QPointer<TfrmTillscribeReceipts> guard(window);
    // Escape reaches the receipts window only while it is the active window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    // Closing destroys the window, which sets the QPointer to null; WaitUntil allows time for the
    // deletion.
    EXPECT_TRUE(WaitUntil([&] { return guard.isNull(); }));
}

// A head office's database as the window sees it: the folder's own index,
// its receipts held for the register "shop1", named REGISTER/FILE.
class RegisterSource : public ReceiptSource {
public:
    // The index reads the capture folder with the built-in rules and is given ":memory:" as its
    // store.
    explicit RegisterSource(const std::string &folder) : index_(folder, BuiltIn(), ":memory:") {}
    static ReceiptRules BuiltIn()
    {
        ReceiptRules rules;
        std::string problem;
        // If the built-in rules do not parse, the test fails and the rules are returned as they
        // stand.
        EXPECT_TRUE(ParseReceiptRules(BuiltInReceiptRulesText(), "built-in", rules, problem)) << problem;
        return rules;
    }
    bool Find(const ReceiptQuery &query, const std::function<bool(const IndexedReceipt &)> &found,
              std::string &problem) override
    {
        // Keeps the registers named by the latest query in the static asked, so a test can see
        // what the window asked for; searching all registers leaves it empty.
        asked = query.registers;
        std::string ignored;
        // The folder is indexed again before every search; if that fails, Find returns false
        // without setting problem.
        if (!index_.Update(ignored))
            return false;
        // The comma operator first renames each receipt's register to "shop1", then passes the
        // receipt on and returns what found returns.
        return index_.Find(query, [&](IndexedReceipt r) { return r.registerName = "shop1", found(r); }, problem);
    }
    bool ReceiptAt(const std::string &name, std::int64_t line, std::optional<IndexedReceipt> &receipt,
                   std::string &problem) override
    {
        // Only names that start with "shop1/" belong to this source; any other name yields no
        // receipt and still returns success.
        if (name.rfind("shop1/", 0) != 0)
            return receipt.reset(), true;
        // substr(6) drops the six characters of "shop1/", leaving the file name the folder's index
        // knows.
        return index_.ReceiptAt(name.substr(6), line, receipt, problem);
    }
    static inline std::vector<std::string> asked;

private:
    ReceiptIndex index_;
};

TEST_F(ReceiptsWindowTest, SearchesAHeadOfficeDatabaseByRegister)
{
    // This window is built directly with services of its own, not opened through Ctrl+R.
    ReceiptsServices services;
    services.folder = QString::fromStdString(dir.Folder());
    services.database = "host=office dbname=receipts";
    std::string connected;
    // shop1's host is not this PC. openDatabase captures shop1 by reference, so reassigning it
    // further down changes the registers that the next search offers.
    DatabaseRegister shop1{"shop1", "elsewhere", "/srv/shop1", 9, "2025-12-05", "2025-12-06"};
    services.openDatabase = [&](const std::string &conninfo, std::vector<DatabaseRegister> &registers,
                                std::string &problem) -> std::unique_ptr<ReceiptSource> {
        connected = conninfo;
        // The unreachable case returns a null source and a problem, which the window reports.
        if (conninfo == "host=gone") {
            problem = "connection to server failed";
            return nullptr;
        }
        registers = {shop1, {"shop2", "elsewhere", "/srv/shop2", 0, "", ""}};
        return std::make_unique<RegisterSource>(dir.Folder());
    };
    QString opened;
    // Keeps the path that would be opened, so the test can see that a receipt from another PC
    // opens nothing.
    services.openInViewer = [&](const QString &path, int) { opened = path; };
    const std::string exported = home / "db.csv";
    services.chooseCsvFile = [&] { return QString::fromStdString(exported); };
    auto *window = new TfrmTillscribeReceipts(viewer, services);
    window->show();

    // All registers: the database is asked, its registers offered, its files named REGISTER/FILE.
    Search(window);
    EXPECT_EQ(connected, "host=office dbname=receipts");
    // When all registers are searched, the query names none of them.
    EXPECT_TRUE(RegisterSource::asked.empty());
    // Three items: the two registers openDatabase offers, with shop1 at index 1, and index 0,
    // which the first search used.
    ASSERT_EQ(window->cbxRegister->count(), 3);
    EXPECT_EQ(window->cbxRegister->itemText(1), "shop1");
    ASSERT_EQ(window->ReceiptCount(), 9);
    EXPECT_EQ(window->ReceiptOfRow(0).file, "shop1/12_05_25_1.txt");
    EXPECT_TRUE(window->ShownReceipt().contains("RECEIPT 000101")) << window->ShownReceipt().toStdString();
    window->btnExport->click();
    // The row for shop1/12_05_25_1.txt is in the file, but not within its first 70 bytes.
    EXPECT_EQ(test::ReadFile(exported).substr(0, 70).find("\nshop1/12_05_25_1.txt,"), std::string::npos);
    EXPECT_NE(test::ReadFile(exported).find("\nshop1/12_05_25_1.txt,"), std::string::npos);

    // One register chosen: the query names it.
    window->cbxRegister->setCurrentIndex(1);
    Search(window);
    EXPECT_EQ(RegisterSource::asked, std::vector<std::string>{"shop1"});

    // A receipt captured on another PC is told, not opened; one captured here opens.
    window->lstReceipts->setCurrentIndex(window->lstReceipts->model()->index(0, 0));
    // Called directly, as if the chosen row were opened.
    window->lstReceiptsOpen();
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(boxes.shown.size(), 1);
    // shop1's host is not this machine, so the receipt is reported as not on this PC and
    // openInViewer is never called.
    EXPECT_TRUE(boxes.shown.front().contains("is not on this PC")) << boxes.shown.front().toStdString();
    boxes.shown.clear();
    // With this machine's host name and the test's folder as its path, the same receipt opens
    // after a new search as a local file.
    shop1 = {"shop1", QSysInfo::machineHostName().toStdString(), dir.Folder(), 9, "", ""};
    Search(window);
    window->lstReceipts->setCurrentIndex(window->lstReceipts->model()->index(0, 0));
    window->lstReceiptsOpen();
    EXPECT_EQ(opened.toStdString(), dir / "12_05_25_1.txt");

    // A database that cannot be reached: said, and nothing listed.
    window->edtDatabase->setText("host=gone");
    // The edited connection string is what this search passes to openDatabase.
    Search(window);
    EXPECT_EQ(window->ReceiptCount(), 0);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown.front().contains("Cannot search the receipts: connection to server failed"))
        << boxes.shown.front().toStdString();
    window->close();
}

TEST_F(ReceiptsWindowTest, ExportsTheCsvTheCommandLineWrites)
{
    TfrmTillscribeReceipts *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    const std::string exported = home / "out.csv";
    // The services the Ctrl+R window was built with are copied, so that a second window can be
    // made with only chooseCsvFile replaced.
    ReceiptsServices services = window->Services();
    window->close();
    services.chooseCsvFile = [&] { return QString::fromStdString(exported); };
    auto *again = new TfrmTillscribeReceipts(viewer, services);
    // The empty string is the search with no exception filter: "(any receipt)" in the box and no
    // --exception on the command line.
    for (const char *exception : {"", "over-100"}) {
        again->cbxException->setCurrentText(*exception ? exception : "(any receipt)");
        Search(again);
        again->btnExport->click();
        // Runs the command-line tool named by TILLSCRIBE_CLI on the same folder; its standard
        // output must match the exported file byte for byte.
        const std::string command = std::string("'") + TILLSCRIBE_CLI + "' receipts --dir '" + dir.Folder()
            + "' --format csv" + (*exception ? std::string(" --exception ") + exception : std::string());
        std::string cli;
        FILE *pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        // Reads the pipe in 4096-byte blocks until fread returns 0.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            cli.append(buffer, n);
        // pclose returns the command's exit status, so 0 means the tool succeeded.
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(test::ReadFile(exported), cli) << exception;
        // The first and last newline differ only when there are at least two lines, so the CSV has
        // rows beyond its header.
        EXPECT_NE(cli.find("\n"), cli.rfind("\n")) << cli; // rows, not the header alone
    }
    again->close();
}

TEST_F(ReceiptsWindowTest, TheDayAtAGlanceAddsUpOrSaysPlainlyThatItDoesNot)
{
    TfrmTillscribeReceipts *window = OpenWindow();
    ASSERT_NE(window, nullptr);
    // Only 000103, dated 12/05/2025, is found, so the day that opens is that one.
    window->edtNumber->setText("103");
    Search(window);
    ASSERT_EQ(window->ReceiptCount(), 1);
    // The chosen receipt's day.
    window->btnDay->click();
    // The day window opens as a child of the receipts window.
    TfrmTillscribeDayGlance *day = window->findChild<TfrmTillscribeDayGlance *>();
    ASSERT_NE(day, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !day->Working() && day->HasFigures(); }));
    EXPECT_EQ(day->dtpDay->date(), QDate(2025, 12, 5));
    const DayFigures &f = day->Figures();
    // Amounts are in cents. There are five receipts because the Z report is not counted. Sales are
    // 10.00 + 25.50 + 120.00 = 155.50, refunds are -4.00, and the no-sale is the one receipt
    // without a total.
    EXPECT_EQ(f.day.receipts, 5);
    EXPECT_EQ(f.day.sales, 15550);
    EXPECT_EQ(f.day.refunds, -400);
    EXPECT_EQ(f.day.withoutTotal, 1);
    ASSERT_EQ(f.clerks.size(), 2u);
    // Clerk 01 has 000101, 000103 and 000105, so 10.00 - 4.00 + 120.00 = 126.00; clerk 02 has
    // 25.50 and the no-sale.
    EXPECT_EQ(f.clerks[0].clerk, "01");
    EXPECT_EQ(f.clerks[0].receipts, 3);
    EXPECT_EQ(f.clerks[0].Net(), 12600);
    EXPECT_EQ(f.clerks[1].Net(), 2550);
    // Grouped by the hour of each receipt's time: hour 9 holds 10.00 and 25.50, hour 10 the refund
    // and the no-sale, and hour 11 the 120.00 sale.
    EXPECT_EQ(f.takingsPerHour[9], 3550);
    EXPECT_EQ(f.takingsPerHour[10], -400);
    EXPECT_EQ(f.takingsPerHour[11], 12000);
    ASSERT_TRUE(f.report.has_value());
    EXPECT_TRUE(f.report->addsUp);
    // 155.50 - 4.00 = 151.50 matches the Z report's net sales; the report is cited by file and by
    // its line counted from one, 33.
    EXPECT_EQ(day->lblCheck->text().toStdString(),
              "The receipts add up to the end-of-day report's total, 151.50. (report at 12_05_25_1.txt:33)");
    // The table: a row a clerk and the day, a column an exception.
    EXPECT_EQ(day->tblFigures->rowCount(), 3);
    // Row 2 is the day, after the two clerk rows.
    EXPECT_EQ(day->tblFigures->item(2, 4)->text(), "151.50");

    // The next day does not add up, and says so.
    day->dtpDay->setDate(QDate(2025, 12, 6));
    // After the date changes, Show works the figures out again; the wait ends when they hold day
    // two's two receipts.
    day->btnShow->click();
    ASSERT_TRUE(WaitUntil([&] { return !day->Working() && day->Figures().day.receipts == 2; }));
    ASSERT_TRUE(day->Figures().report.has_value());
    EXPECT_FALSE(day->Figures().report->addsUp);
    EXPECT_EQ(day->lblCheck->text().toStdString(),
              "DOES NOT ADD UP: the receipts come to 12.00, the end-of-day report says 15.00 (3.00 less). "
              "(report at 12_06_25_1.txt:13)");

    // Printed: one Letter page, the charts with it.
    day->btnPrint->click();
    // pagesPrinted can only be 1 here through this print, since nothing else in this test has
    // printed.
    EXPECT_EQ(pagesPrinted, 1);
    EXPECT_GT(QFile(QString::fromStdString(pdf)).size(), 0);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(" | ").toStdString();
}

} // namespace
