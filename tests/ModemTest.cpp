// The main window dialling a register's modem through the modem dialer.
#include "Application.h"
#include "FilterSupport.h"
#include "CaptureStation.h"
#include "MessageBoxes.h"
#include "ModemSimulator.h"
#include "ModemTapiDevice.h"
#include "TerminalWidget.h"
#include "QtTestSupport.h"
#include "RecordingBoxes.h"
#include "TestSupport.h"
#include "TillscribeGlobals.h"
#include "TillscribeMainFm.h"
#include "TillscribeVivudivUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace tillscribe;

namespace {

using test::Filtered;
using test::RecordingBoxes;
using test::WaitUntil;

// Each test gets its own temporary folder with the Wine prefix and config folder pointed into it,
// and a modem list naming "Office modem" on the simulator's pseudo-terminal. Message boxes go to a
// recorder, and the stored settings dial 5551 for register 1 on that modem.
class ModemTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the simulator's slave path already exists when
    // modems.ini is written.
    void SetUp() override
    {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        std::filesystem::create_directories(dir / "config/tillscribe");
        test::WriteFile(dir / "config/tillscribe/modems.ini",
                        "[Office modem]\nPort=" + modem.SlavePath() + "\nSpeed=9600\nInit=ATZ\n");
        SetMessageBoxes(&boxes);
        stored.CommPort = "Office modem";
        stored.PhoneNum = "5551";
        stored.Register = 1;
    }
    void TearDown() override
    {
        // The window goes first, while the recording boxes are still installed, so any box shown
        // as it closes is still recorded.
        form.reset();
        SetMessageBoxes(nullptr);
    }

    TfrmTillscribeMain &Create(bool formCreate = true)
    {
        MainWindowServices services;
        services.captureFolder = dir.Folder();
        // A fixed date: the capture file is named from it with underscores and the register,
        // 12/9/2025 and register 1 giving 12_9_2025_1.txt.
        services.shortDate = [] { return std::string("12/9/2025"); };
        services.readSettings = [this] { return stored; };
        services.writeSettings = [this](const MaintainSettings &s) {
            written = s;
            // Notes whether the simulator had already received ATH0 at the moment settings are
            // saved; the close test relies on this.
            hungUpBeforeSaving = modem.commands.contains("ATH0");
        };
        // Short waits keep the tests quick; the 150 ms guard time is above the simulator's default
        // 100 ms guard.
        ModemTapiDevice::Timing timing;
        timing.redialWait = 300;
        timing.commandWait = 3000;
        timing.resultWait = 3000;
        timing.guardTime = 150;
        services.modemTiming = timing;
        // Records the names offered and returns chooseInDialog, which is empty unless a test sets
        // it.
        services.chooseModem = [this](const QStringList &names) {
            offered = names;
            return chooseInDialog;
        };
        form = std::make_unique<TfrmTillscribeMain>(services);
        if (formCreate)
            form->FormCreate();
        return *form;
    }

    QString Status() const { return form->lblCaptureStatus->text(); }

    test::TempDir dir;
    // Holds an ESC control sequence and a line that reads like a modem result; the expected
    // capture is always Filtered(1, journal), never the raw journal.
    std::string journal = "No. 42\x1b" "E1i BREAD 2.49\nTOTAL 2.49\nNO CARRIER looks like data\n";
    // Members are built in declaration order, so journal is set before the simulator takes it.
    test::ModemSimulator modem{journal};
    RecordingBoxes boxes;
    MaintainSettings stored;
    std::optional<MaintainSettings> written;
    bool hungUpBeforeSaving = false;
    QStringList offered;
    QString chooseInDialog;
    std::unique_ptr<TfrmTillscribeMain> form;
};

TEST_F(ModemTest, DialConnectCollectHangUp)
{
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    // The status changes at the click itself, before any modem reply.
    EXPECT_EQ(Status(), "DIALING");
    ASSERT_TRUE(WaitUntil([&] { return Status() == "COLLECTING"; }));
    EXPECT_EQ(window.edtCaptureFile->text(), window.ApdTerminal1->CaptureFile());
    ASSERT_TRUE(WaitUntil([&] { return modem.JournalPlayed(); }));
    ASSERT_TRUE(WaitUntil([&] {
        // The hang-up waits until the station holds at least the filtered journal's length, so it
        // cannot cut the capture short.
        return window.Station().Unwritten() >= Filtered(1, journal).size();
    }));
    window.btnConnect->click(); // hang up
    // Hanging up is synchronous: IDLE right after the click, with ATH0 already received.
    EXPECT_EQ(Status(), "IDLE");
    EXPECT_TRUE(modem.commands.contains("ATH0"));
    EXPECT_FALSE(modem.CallUp());
    EXPECT_FALSE(window.Station().LineUp());
    // Only the register's bytes: no echo, no result code, no OK.
    EXPECT_EQ(test::ReadFile(dir / "12_9_2025_1.txt"), Filtered(1, journal));
    // Any box shown fails the test and prints them all joined by '|'.
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join("|").toStdString();
}

// "CONNECT 9600" CR, then its LF in a read of its own: the LF is the modem's,
// not the register's, and never reaches the capture file.
TEST_F(ModemTest, ConnectLineFeedReadLateIsNotCaptured)
{
    // Makes the simulator send the CONNECT line's LF 100 ms after the rest of it.
    modem.connectLineFeedLate = true;
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    ASSERT_TRUE(WaitUntil([&] { return Status() == "COLLECTING"; }));
    ASSERT_TRUE(WaitUntil([&] { return modem.JournalPlayed(); }));
    ASSERT_TRUE(WaitUntil([&] {
        return window.Station().Unwritten() >= Filtered(1, journal).size();
    }));
    window.btnConnect->click(); // hang up
    EXPECT_EQ(test::ReadFile(dir / "12_9_2025_1.txt"), Filtered(1, journal));
}

TEST_F(ModemTest, AutoConnectDialsAtStart)
{
    // Dialling starts in FormCreate, without a click.
    stored.AutoConnect = true;
    Create();
    EXPECT_EQ(Status(), "DIALING");
    EXPECT_TRUE(WaitUntil([&] { return Status() == "COLLECTING"; }));
}

TEST_F(ModemTest, NoModemListMeansNoDial)
{
    // Without the list the named modem cannot be found: one box, status IDLE, and no ATD reaches
    // the simulator.
    std::filesystem::remove(dir / "config/tillscribe/modems.ini");
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    EXPECT_EQ(Status(), "IDLE");
    EXPECT_EQ(boxes.shown, QStringList{"Unable to Connect to Modem"});
    EXPECT_EQ(modem.dials, 0);
}

TEST_F(ModemTest, UnknownDeviceOffersTheModems)
{
    stored.CommPort = "Gone modem";
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    // Only modems from the list are offered; chooseInDialog is still empty here.
    EXPECT_EQ(offered, QStringList{"Office modem"});
    EXPECT_EQ(boxes.shown, QStringList{"Unable to Connect to Modem"}); // cancelled
    EXPECT_EQ(Status(), "IDLE");

    // The second click uses the modem chosen in the dialog.
    chooseInDialog = "Office modem";
    window.btnConnect->click();
    EXPECT_EQ(Status(), "DIALING");
    EXPECT_TRUE(WaitUntil([&] { return modem.dials == 1; }));
    EXPECT_EQ(window.btnComPort->text(), "Gone modem"); // the caption stays
}

TEST_F(ModemTest, BusyLineRedialledThenGivenUpQuietly)
{
    // The simulator answers numbers ending in 2 with BUSY.
    stored.PhoneNum = "5552";
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    // Three dials in all, then the dialler stops with no call in progress.
    ASSERT_TRUE(WaitUntil([&] { return modem.dials == 3 && !window.Station().CallInProgress(); }));
    // Lets pending events, a queued redial among them, run before the count is checked.
    for (int i = 0; i < 50; ++i) // no fourth attempt comes
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(modem.dials, 3);
    // Giving up leaves the window DIALING with the button offering to disconnect, and shows no
    // box.
    EXPECT_EQ(Status(), "DIALING");
    EXPECT_EQ(window.btnConnect->text(), "&Disconnect");
    EXPECT_TRUE(boxes.shown.isEmpty());
    window.btnConnect->click();
    EXPECT_EQ(Status(), "IDLE");
}

TEST_F(ModemTest, DisconnectWhileDialing)
{
    stored.PhoneNum = "5559"; // never answers
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    // The simulator starts no result timer for this number, so the hang-up the window sends is
    // parsed as a command and recorded rather than taken as the end of a dial.
    ASSERT_TRUE(WaitUntil([&] { return modem.dials == 1; }));
    window.btnConnect->click();
    EXPECT_EQ(Status(), "IDLE");
    EXPECT_TRUE(modem.commands.contains("ATH0"));
    EXPECT_FALSE(window.Station().LineUp());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(ModemTest, CloseWhileCollectingHangsUpBeforeSaving)
{
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    ASSERT_TRUE(WaitUntil([&] { return Status() == "COLLECTING"; }));
    // Closing must succeed and save settings; the saving hook notes that ATH0 came first.
    EXPECT_TRUE(window.close());
    ASSERT_TRUE(written);
    EXPECT_TRUE(hungUpBeforeSaving);
}

} // namespace

namespace {

// The capture station without a window, dialling the same modem.
TEST_F(ModemTest, HeadlessServiceDialsCollectsAndHangsUp)
{
    StationOptions options;
    options.folder = dir.Folder();
    options.shortDate = [] { return std::string("12/9/2025"); };
    // Same folder and date as the window tests, so the capture goes to the same file name.
    auto station = std::make_unique<CaptureStation>(options);
    station->SetRegisterModel([] { return 1; });
    bool connected = false;
    QObject::connect(station.get(), &CaptureStation::Connected, [&connected](bool) { connected = true; });
    // A capture file is started before connecting.
    station->StartNewCaptureFile();
    station->Connect(RegisterDevice::Modem(QStringLiteral("Office modem"), QStringLiteral("5551")));
    ASSERT_TRUE(WaitUntil([&] { return connected; }));
    ASSERT_TRUE(WaitUntil([&] { return modem.JournalPlayed(); }));
    ASSERT_TRUE(WaitUntil([&] { return station->Unwritten() >= Filtered(1, journal).size(); }));
    // Finish is expected to return 0, by which time the modem has received ATH0.
    EXPECT_EQ(station->Finish(), 0u);
    EXPECT_TRUE(modem.commands.contains("ATH0"));
    EXPECT_EQ(test::ReadFile(dir / "12_9_2025_1.txt"), Filtered(1, journal));
}

// Nobody watches the service: a call that drops is dialled again and the
// capture goes on into the same file.
TEST_F(ModemTest, ServiceRedialsADroppedCall)
{
    const std::string second = "No. 43\x1b" "E1i MILK 1.19\n";
    auto first = std::make_unique<test::ModemSimulator>(journal);
    test::ModemSimulator next{second};
    // The modem list names a symlink, so the port can be moved to another pseudo-terminal without
    // rewriting the list; this list has no Init line.
    const std::string link = dir / "modem";
    std::filesystem::create_symlink(first->SlavePath(), link);
    test::WriteFile(dir / "config/tillscribe/modems.ini", "[Office modem]\nPort=" + link + "\nSpeed=9600\n");

    StationOptions options;
    options.folder = dir.Folder();
    options.shortDate = [] { return std::string("12/9/2025"); };
    // Turns on redialling after a drop; the short redial wait keeps the test quick.
    options.redialDroppedCalls = true;
    ModemTapiDevice::Timing timing;
    timing.redialWait = 300;
    timing.guardTime = 150;
    options.modemTiming = timing;
    CaptureStation station(options);
    station.SetRegisterModel([] { return 1; });
    int connects = 0;
    QStringList notices;
    QObject::connect(&station, &CaptureStation::Connected, [&connects](bool) { ++connects; });
    QObject::connect(&station, &CaptureStation::Notice,
                     [&notices](NoticeKind, const QString &text) { notices << text; });
    station.StartNewCaptureFile();
    station.Connect(RegisterDevice::Modem(QStringLiteral("Office modem"), QStringLiteral("5551")));
    ASSERT_TRUE(WaitUntil([&] { return first->JournalPlayed(); }));
    ASSERT_TRUE(WaitUntil([&] { return station.Unwritten() >= Filtered(1, journal).size(); }));

    // The line drops; the modem answers on its next call.
    std::filesystem::remove(link);
    // The link points at the second simulator before the first is destroyed, so the redial that
    // follows the drop opens the new pseudo-terminal.
    std::filesystem::create_symlink(next.SlavePath(), link);
    // Destroying the first simulator closes its master end, which drops the call.
    first.reset();
    // Two connects, the first call and the redial; on failure the notices are printed.
    ASSERT_TRUE(WaitUntil([&] { return connects == 2 && next.JournalPlayed(); })) << notices.join('|').toStdString();
    EXPECT_TRUE(notices.contains(QStringLiteral("The call was dropped; dialling again")));
    ASSERT_TRUE(WaitUntil([&] {
        // Both journals land in the one capture file, filtered as one stream.
        return station.Unwritten() >= Filtered(1, journal + second).size();
    }));
    EXPECT_EQ(station.Finish(), 0u);
    EXPECT_EQ(test::ReadFile(dir / "12_9_2025_1.txt"), Filtered(1, journal + second));
}

} // namespace

namespace {

// A modem's COM port that does not exist is told by the name the list gives
// it, not as the port of no number (COM0); the modem is never dialled.
TEST_F(ModemTest, ModemOnAPortThatDoesNotExistIsToldByItsName)
{
    // Two port names, each with a fresh modem list and a fresh station.
    for (const std::string port : {"COM77", "com9x"}) {
        test::WriteFile(dir / "config/tillscribe/modems.ini", "[Office modem]\nPort=" + port + "\n");
        StationOptions options;
        options.folder = dir.Folder();
        options.shortDate = [] { return std::string("12/9/2025"); };
        CaptureStation station(options);
        station.SetRegisterModel([] { return 1; });
        station.StartNewCaptureFile();
        std::string said;
        try {
            // If Connect does not throw, said stays empty and the comparison below fails.
            station.Connect(RegisterDevice::Modem(QStringLiteral("Office modem"), QStringLiteral("5551")));
        } catch (const std::exception &e) {
            said = e.what();
        }
        EXPECT_EQ(said, "The modem's port cannot be opened: " + port + " does not exist");
        EXPECT_EQ(station.Finish(), 0u);
    }
    // Neither attempt dialled the fixture's simulator.
    EXPECT_EQ(modem.dials, 0);
}

} // namespace
