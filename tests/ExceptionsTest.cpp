// Exceptions as the station tells of them: the program run for each (its
// environment, its standard input, its time limit, its queue, its failures),
// the check of the program's file, and the station window's counter and list.
#include "ExceptionRunner.h"
#include "ExceptionsDock.h"
#include "LogView.h"
#include "PtyPort.h"
#include "QtTestSupport.h"
#include "RecordingBoxes.h"
#include "TestSupport.h"
#include "TillscribeGlobals.h"
#include "TillscribeMainFm.h"
#include "TillscribeViewLogsFm.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace tillscribe;
using test::ReadFile;
using test::TempDir;
using test::WaitUntil;
using test::WriteFile;

int Count(const QStringList &lines, const QString &part)
{
    int n = 0;
    for (const QString &line : lines)
        n += line.contains(part) ? 1 : 0;
    return n;
}

StationException Exception(const QString &name, const QString &number)
{
    StationException e;
    e.name = name;
    e.number = number;
    e.clerk = QStringLiteral("02");
    e.total = QStringLiteral("-4.04");
    e.date = QStringLiteral("2025-12-09");
    e.time = QStringLiteral("10:02");
    e.file = QStringLiteral("/captures/12_9_2025_1.txt");
    e.line = 14;
    e.text = QStringLiteral("      VIVUDIV MARKET\nRECEIPT %1\nREFUND Caf\u00e9\nTOTAL 4.04-\n").arg(number);
    return e;
}

class ExceptionRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::permissions(bin.Folder(), std::filesystem::perms(0755)); }

    // A shell script in a folder only its owner can write.
    QString Script(const std::string &name, const std::string &body)
    {
        const std::string path = bin / name;
        WriteFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return QString::fromStdString(path);
    }
    void Watch(ExceptionRunner &runner)
    {
        QObject::connect(&runner, &ExceptionRunner::Told, [this](const QString &t) { told << t; });
        QObject::connect(&runner, &ExceptionRunner::Output, [this](const QString &t) { output << t; });
        QObject::connect(&runner, &ExceptionRunner::Finished, [this] { ++finished; });
    }

    TempDir dir;
    TempDir bin;
    QStringList told, output;
    int finished = 0;
};

// The program gets the receipt in its environment and its text on standard
// input, no argument; what it writes comes back as output lines.
TEST_F(ExceptionRunnerTest, ProgramGetsTheReceiptAndItsOutputIsLogged)
{
    const std::string got = dir / "got";
    const QString program = Script("tell", "{ echo \"$#|$TILLSCRIBE_EXCEPTION|$TILLSCRIBE_NUMBER|$TILLSCRIBE_CLERK|"
                                           "$TILLSCRIBE_TOTAL|$TILLSCRIBE_DATE|$TILLSCRIBE_TIME|$TILLSCRIBE_FILE|"
                                           "$TILLSCRIBE_LINE\"; cat; } > " + got + "\n"
                                           "echo to standard output\necho to standard error >&2\n");
    ExceptionRunner runner(program);
    Watch(runner);
    runner.Run(Exception(QStringLiteral("refund"), QStringLiteral("1003")));
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
    EXPECT_EQ(ReadFile(got), "0|refund|1003|02|-4.04|2025-12-09|10:02|/captures/12_9_2025_1.txt|14\n"
                             "      VIVUDIV MARKET\nRECEIPT 1003\nREFUND Caf\xc3\xa9\nTOTAL 4.04-\n\n");
    EXPECT_EQ(output, QStringList({program + ": to standard output", program + ": to standard error"}));
    EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
}

// A program that reads none of a long receipt is no failure, and the
// station is not hurt by the pipe it left.
TEST_F(ExceptionRunnerTest, ProgramThatReadsNothingOfALongReceipt)
{
    ExceptionRunner runner(Script("deaf", "exit 0\n"));
    Watch(runner);
    StationException e = Exception(QStringLiteral("over-100"), QStringLiteral("7"));
    e.text = QString(1 << 20, QLatin1Char('x'));
    runner.Run(e);
    runner.Run(e);
    ASSERT_TRUE(WaitUntil([&] { return finished == 2; }));
    EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
}

// Failures are told once until the program works again; one that runs too
// long is killed (with what it started) and told each time.
TEST_F(ExceptionRunnerTest, FailuresToldOncePerBurstAndSlowRunsStopped)
{
    const std::string flag = dir / "works";
    const QString program = Script("flaky", "cat > /dev/null\n"
                                            "[ -e " + flag + " ] && exit 0\n"
                                            "[ -e " + flag + ".slow ] && exec sleep 600\n"
                                            "exit 3\n");
    ExceptionRunner runner(program, 300);
    Watch(runner);
    for (int i = 1; i <= 3; ++i)
        runner.Run(Exception(QStringLiteral("void-item"), QString::number(1000 + i)));
    ASSERT_TRUE(WaitUntil([&] { return finished == 3; }));
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_EQ(told[0], QStringLiteral("The exception program %1 failed for exception void-item of receipt 1001 "
                                      "(/captures/12_9_2025_1.txt:14): it exited with status 3; it is told again "
                                      "only once it has worked")
                           .arg(program));
    WriteFile(flag, "");
    runner.Run(Exception(QStringLiteral("void-item"), QStringLiteral("1004")));
    ASSERT_TRUE(WaitUntil([&] { return finished == 4; }));
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told[1], QStringLiteral("The exception program %1 works again (3 runs had failed)").arg(program));

    // Too slow: stopped at the limit, each time; then failing again is new.
    std::filesystem::remove(flag);
    WriteFile(flag + ".slow", "");
    runner.Run(Exception(QStringLiteral("no-sale"), QStringLiteral("1005")));
    ASSERT_TRUE(WaitUntil([&] { return finished == 5; }));
    ASSERT_EQ(told.size(), 3);
    EXPECT_EQ(told[2], QStringLiteral("The exception program %1 was still running after 0.3 s for exception no-sale "
                                      "of receipt 1005 (/captures/12_9_2025_1.txt:14), and was stopped")
                           .arg(program));
    std::filesystem::remove(flag + ".slow");
    runner.Run(Exception(QStringLiteral("no-sale"), QStringLiteral("1006")));
    ASSERT_TRUE(WaitUntil([&] { return finished == 6; }));
    EXPECT_EQ(told.size(), 4);
    EXPECT_EQ(Count(told, QStringLiteral("failed for exception no-sale of receipt 1006")), 1);
}

// A program that cannot be started (its interpreter is gone) fails like
// one that exits other than 0: told once.
TEST_F(ExceptionRunnerTest, ProgramThatCannotStartIsToldOnce)
{
    const QString program = QString::fromStdString(bin / "gone-interpreter");
    WriteFile(program.toStdString(), "#!/nonexistent/sh\n");
    ::chmod(program.toLocal8Bit().constData(), 0755);
    ExceptionRunner runner(program);
    Watch(runner);
    runner.Run(Exception(QStringLiteral("refund"), QStringLiteral("1")));
    runner.Run(Exception(QStringLiteral("refund"), QStringLiteral("2")));
    ASSERT_TRUE(WaitUntil([&] { return finished == 2; }));
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("The exception program %1 failed for exception refund of receipt 1 "
                                                  "(/captures/12_9_2025_1.txt:14): it could not be started: ")
                                       .arg(program)))
        << told[0].toStdString();
}

// One at a time; a full queue turns the next ones away, told once as a
// run, and their number told when the program has caught up.
TEST_F(ExceptionRunnerTest, QueueIsBoundedAndTurnedAwayOnesAreCounted)
{
    const std::string go = dir / "go";
    const std::string ran = dir / "ran";
    const QString program = Script("queue", "while [ ! -e " + go + " ]; do sleep 0.05; done\n"
                                            "echo \"$TILLSCRIBE_NUMBER\" >> " + ran + "\n");
    ExceptionRunner runner(program, 60000, 2);
    Watch(runner);
    for (int i = 1; i <= 6; ++i)
        runner.Run(Exception(QStringLiteral("refund"), QString::number(i)));
    EXPECT_TRUE(runner.Busy());
    EXPECT_EQ(runner.Waiting(), 2u);
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_EQ(told[0], QStringLiteral("The exception program %1 is behind: 2 exceptions wait for it, so exception "
                                      "refund of receipt 4 (/captures/12_9_2025_1.txt:14) is not given to it (nor "
                                      "any other until fewer wait)")
                           .arg(program));
    WriteFile(go, "");
    ASSERT_TRUE(WaitUntil([&] { return finished == 3 && told.size() == 2; }));
    EXPECT_EQ(ReadFile(ran), "1\n2\n3\n");
    EXPECT_EQ(told[1],
              QStringLiteral("The exception program %1 has caught up; 3 exceptions were not given to it").arg(program));
}

// The program's file is checked before it is ever run: only a file that
// nobody but its owner (or root) can change, in folders nobody else can
// write, is taken.
TEST_F(ExceptionRunnerTest, ProgramsThatAreNotSafeToRunAreRefused)
{
    const QString good = Script("good", "exit 0\n");
    const std::string open = dir / "open";
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 0777);
    WriteFile(open + "/planted", "#!/bin/sh\n");
    ::chmod((open + "/planted").c_str(), 0755);
    const std::string writable = bin / "writable";
    WriteFile(writable, "#!/bin/sh\n");
    ::chmod(writable.c_str(), 0757);
    const std::string plain = bin / "plain";
    WriteFile(plain, "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    std::filesystem::create_symlink(open + "/planted", bin / "link");
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {"", "no program named"},
        {bin / "missing", bin / "missing: No such file or directory"},
        {bin.Folder(), bin.Folder() + " is not a regular file"},
        {plain, plain + " cannot be executed: Permission denied"},
        {writable, writable + " can be written by others"},
        {open + "/planted", open + "/planted is not safe to run: " + open + " is a folder that others can write"},
        // A link is followed to where the file is.
        {bin / "link", bin / "link is not safe to run: " + open + " is a folder that others can write"},
        {"/", "/ is not a regular file"},
    };
    for (const auto &c : cases) {
        std::string real, why;
        EXPECT_FALSE(CheckExceptionProgram(c.path, real, why)) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
    std::string real, why;
    EXPECT_TRUE(CheckExceptionProgram(good.toStdString(), real, why)) << why;
    EXPECT_EQ(real, std::filesystem::canonical(good.toStdString()).string());
    // Root's programs, and /tmp-like folders of root's with the sticky bit.
    EXPECT_TRUE(CheckExceptionProgram("/bin/true", real, why)) << why;
}

// The station window: a station on a pty captures receipts with exceptions;
// each is listed once, the counter says how many today, bright while new,
// and a double-click shows the receipt in the live view.
TEST(ExceptionsWindow, ListedOnceCountedTodayAndOpenedAtTheReceipt)
{
    TempDir dir;
    ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    std::filesystem::create_directories(dir / "captures");
    test::RecordingBoxes boxes;
    SetMessageBoxes(&boxes);
    test::PtyPort com7(7);
    ASSERT_TRUE(com7.Ok());
    QDateTime now(QDate(2025, 12, 9), QTime(10, 5));
    MaintainSettings stored;
    stored.CommPort = "Direct to COM7";
    stored.Register = 1;
    MainWindowServices services;
    services.captureFolder = dir / "captures/";
    services.shortDate = [] { return std::string("12/9/2025"); };
    services.readSettings = [&] { return stored; };
    services.writeSettings = [](const MaintainSettings &) {};
    services.tickMs = 200;
    services.now = [&] { return now; };
    int viewed = 0;
    qsizetype caretLine = -1;
    QString atCaret;
    bool live = false;
    services.runViewer = [&](QDialog &dialog) {
        auto &viewer = static_cast<TfrmTillscribeViewLogs &>(dialog);
        ++viewed;
        live = viewer.IsLive();
        caretLine = viewer.memLog->LineOf(viewer.memLog->Caret());
        for (qsizetype l = caretLine; l < caretLine + 3; ++l)
            atCaret += viewer.memLog->LineShown(l) + QLatin1Char('|');
    };
    {
        TfrmTillscribeMain window(services);
        window.FormCreate();
        EXPECT_EQ(window.btnExceptions->text(), "No exceptions today");
        // How the counter looks as each exception comes, just after the window took it.
        QStringList looks;
        QObject::connect(&window.Station(), &CaptureStation::ExceptionFound, &window,
                         [&] { looks << window.btnExceptions->styleSheet(); });
        window.btnConnect->click();
        const auto receipt = [](const std::string &number, const std::string &extra) {
            return "      VIVUDIV MARKET\nDATE 12/09/2025  TIME 10:02\nRECEIPT " + number
                + "   CLERK 02\nBREAD                       2.49\n" + extra + "TOTAL                    2.49\n\n";
        };
        ASSERT_TRUE(com7.Send(receipt("1001", "") + receipt("1002", "** NO SALE **\n")
                                  + receipt("1003", "VOID ITEM TEA\nREFUND SOAP\n") + receipt("1004", ""),
                              [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }));
        QTableWidget &grid = *window.dckExceptions->grdExceptions;
        ASSERT_TRUE(WaitUntil([&] { return grid.rowCount() == 3; }, 30000)) << grid.rowCount();
        const auto row = [&](int r) {
            QStringList cells;
            for (int c = 0; c < grid.columnCount(); ++c)
                cells << grid.item(r, c)->text();
            return cells.join('|').toStdString();
        };
        EXPECT_EQ(row(0), "10:02|no-sale|1002|02|2.49");
        EXPECT_EQ(row(1), "10:02|void-item|1003|02|2.49");
        EXPECT_EQ(row(2), "10:02|refund|1003|02|2.49");
        EXPECT_EQ(window.btnExceptions->text(), "3 exceptions today");
        ASSERT_EQ(looks.size(), 3);
        for (const QString &look : looks)
            EXPECT_TRUE(look.contains("#ffd24d")) << look.toStdString();
        EXPECT_TRUE(boxes.all.empty());

        // Later write-outs tell only what is new: told in order, anything
        // told again would come before it.
        ASSERT_TRUE(com7.Send(receipt("1005", "*** CANCELLED ***\n") + receipt("1006", ""),
                              [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }));
        ASSERT_TRUE(WaitUntil([&] { return grid.rowCount() >= 4; }, 30000));
        EXPECT_EQ(grid.rowCount(), 4);
        EXPECT_EQ(row(3), "10:02|cancel|1005|02|2.49");
        EXPECT_EQ(window.btnExceptions->text(), "4 exceptions today");

        // The receipt in the live view, at its first line.
        emit grid.cellDoubleClicked(1, 2);
        EXPECT_EQ(viewed, 1);
        EXPECT_TRUE(live);
        EXPECT_EQ(caretLine, 13); // line 14, counted from 0
        EXPECT_EQ(atCaret.toStdString(), "      VIVUDIV MARKET|DATE 12/09/2025  TIME 10:02|RECEIPT 1003   CLERK 02|");

        // A new day: the counter starts again; the list stays.
        now = now.addDays(1);
        window.NewDayCheck();
        EXPECT_EQ(window.btnExceptions->text(), "No exceptions today");
        EXPECT_EQ(grid.rowCount(), 4);
        window.btnConnect->click();
    }
    SetMessageBoxes(nullptr);
    ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
