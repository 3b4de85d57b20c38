// The main window under an offscreen platform: states, messages, capture.
#include "Application.h"
#include "ComPort.h"
#include "MessageBoxes.h"
#include "FilterSupport.h"
#include "JournalSeal.h"
#include "PtyPort.h"
#include "RecordingBoxes.h"
#include "TapiDevice.h"
#include "TerminalWidget.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "TillscribeGlobals.h"
#include "TillscribeMainFm.h"
#include "TillscribeReceiptsFm.h"
#include "LogView.h"
#include "TillscribeViewLogsFm.h"
#include "TillscribeVivudivUnit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <optional>

using namespace tillscribe;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

namespace {

using test::Box;
using test::RecordingBoxes;
using test::WaitUntil;

// Takes the TapiDevice role in these tests: it keeps every number passed to Dial and counts
// CancelCall, so a test can check what was dialled and how often a call was hung up without a
// modem.
class FakeTapi : public TapiDevice {
public:
    // The number is stored before the optional throw, so a dial that fails with TapiError still
    // shows up in dialled.
    void Dial(const QString &number) override
    {
        dialled.push_back(number);
        if (failDial)
            throw TapiError("no line");
    }
    // StateTable rows compare this count with their expected cancels: only the telephony hang-up
    // row expects 1.
    void CancelCall() override { ++cancels; }
    // Set by a test before it clicks Connect, so that the next Dial throws TapiError("no line").
    bool failDial = false;
    QStringList dialled;
    int cancels = 0;
};

// The button texts keep their '&' mnemonic markers, because Button() compares the raw QPushButton
// text.
const QString kConnect = QStringLiteral("Connec&t");
const QString kDisconnect = QStringLiteral("&Disconnect");

// Each test sets the fields it needs (stored, failSave, tickMs, realDialer, runViewer, fileToOpen)
// and then calls Create. The services lambdas capture this, so they read those fields when the
// window calls them, not when Create runs.
class MainWindowTest : public ::testing::Test {
protected:
    // The Wine prefix is placed inside the test's temporary folder. StateTable makes its COM8 link
    // under this prefix's dosdevices folder.
    void SetUp() override
    {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        // Routes every message box into boxes, so tests read kind and text from boxes.all instead
        // of waiting on real dialogs. Tests that need real dialogs undo this with
        // SetMessageBoxes(nullptr).
        SetMessageBoxes(&boxes);
        // These defaults are overwritten by most tests before Create. "None Selected" is the
        // device text that makes Connect answer with kNoDeviceBox.
        stored.CommPort = "None Selected";
        stored.Register = 1;
    }
    // The form is destroyed while the recorder is still installed, so any box shown during its
    // teardown is recorded and never opens a real dialog.
    void TearDown() override
    {
        form.reset();
        SetMessageBoxes(nullptr);
    }

    // Builds the window from the fixture's fields and runs FormCreate, which reads the settings
    // and, with AutoConnect, may try to connect before Create returns.
    TfrmTillscribeMain &Create()
    {
        MainWindowServices services;
        services.captureFolder = dir.Folder();
        // A fixed date makes capture file names predictable: "12/9/2025" leads to 12_9_2025_1.txt,
        // 12_9_2025_2.txt and so on, as FirstFile and the roll-over tests expect.
        services.shortDate = [] { return std::string("12/9/2025"); };
        // Returns stored as it is when the window asks, so a test must change stored before Create
        // to affect what FormCreate loads.
        services.readSettings = [this] { return stored; };
        // Called when the window saves its settings. With failSave set it throws the same error
        // type an INI write raises; otherwise the saved copy goes into written, so close tests can
        // check it.
        services.writeSettings = [this](const MaintainSettings &s) {
            if (failSave)
                throw EStRegIniError("Failed to write value to INI file");
            written = s;
        };
        // File > Open gets whatever path the test put into fileToOpen just before triggering the
        // menu.
        services.chooseFileToOpen = [this] { return fileToOpen; };
        // The device dialog is always cancelled, so the device text comes only from
        // stored.CommPort.
        services.runDeviceDialog = [](DeviceDialog &) { return false; };
        // A null device makes the window use its own dialer, as CloseOnADirectPortSendsNothing
        // needs.
        services.tapiDevice = realDialer ? nullptr : &tapi;
        // With 0 the window keeps its own interval, so the timer does not fire during a test and
        // tests drive flushes with Station().Tick(). Tests that need the real timer set a small
        // value first.
        services.tickMs = tickMs;
        // A short reopen interval lets VanishedPortIsReopenedAndCaptureGoesOnIntoTheSameFile see
        // the port come back within its 5000 ms wait.
        services.reopenMs = 100;
        // No receipt index: its thread would meet the full disks these tests make.
        services.receiptIndex = "none";
        // Left unset, the window shows the viewer with its own exec. Tests set a function to
        // inspect the dialog while it is open and return without a modal loop.
        if (runViewer)
            services.runViewer = runViewer;
        form = std::make_unique<TfrmTillscribeMain>(services);
        // FormCreate is a separate step after construction.
        // UnwritableCaptureFolderShowsErrorAndStaysUsable shows it can throw, leaving a
        // constructed but only partly set-up form.
        form->FormCreate();
        return *form;
    }

    // The first capture file of every start, in the temporary folder.
    std::string FirstFile() const { return dir / "12_9_2025_1.txt"; }
    QString Status() const { return form->lblCaptureStatus->text(); }
    QString Button() const { return form->btnConnect->text(); }

    // Members are destroyed in reverse order, so form, declared last, goes before tapi and boxes,
    // which it uses through its services.
    TempDir dir;
    RecordingBoxes boxes;
    FakeTapi tapi;
    MaintainSettings stored;
    std::optional<MaintainSettings> written;
    QString fileToOpen;
    int tickMs = 0;           // the window's own two minutes
    bool failSave = false;    // the settings file cannot be written
    bool realDialer = false;  // the station's modem dialer instead of FakeTapi
    std::function<void(QDialog &)> runViewer; // default: the window's own (exec)
    std::unique_ptr<TfrmTillscribeMain> form;
};

// The station's notices come as boxes shortly after, from the event loop.
std::vector<Box> BoxesAfterEvents(const RecordingBoxes &boxes)
{
    // Notices are posted to the event loop instead of being shown at once. Five passes of up to 10
    // ms each give them time to be delivered before the recorded boxes are returned.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return boxes.all;
}

bool StartsWith(const Box &box, MsgKind kind, const char *text)
{
    // Matches both the kind and the start of the text, for messages whose tail holds a path or
    // details.
    return box.kind == kind && box.text.startsWith(QString::fromLatin1(text));
}

// Each row: a device and number, the clicks, and where the window ends.
struct StateRow {
    // Shown as the test's name through PrintTo and test::CaseName.
    const char *name;
    const char *device;
    const char *phone;
    // Run after Create. It gets the fixture, the window and the FakeTapi, so a row can make the
    // dial fail or emit TapiConnect.
    std::function<void(MainWindowTest &, TfrmTillscribeMain &, FakeTapi &)> act;
    // Expected text of lblCaptureStatus afterwards, such as "IDLE", "DIALING" or "COLLECTING".
    const char *status;
    QString button;
    // The only box the row expects. Left empty, the test requires that no box was shown at all.
    std::optional<Box> message;
    // Expected FakeTapi::cancels, which counts hang-ups.
    int cancels;
};

// The window fixture given a StateRow parameter per instance, so each row runs on a freshly built
// window.
class StateTable : public MainWindowTest, public ::testing::WithParamInterface<StateRow> {};

// Lets gtest print a failing row by its name instead of dumping its bytes.
void PrintTo(const StateRow &row, std::ostream *os)
{
    *os << row.name;
}

TEST_P(StateTable, Transition)
{
    // The row's device decides the path: "None Selected", "Direct to COMn" for a serial port, and
    // any other name for the telephony path through FakeTapi.
    const StateRow &row = GetParam();
    // COM7 exists for every row, so "Direct to COM7" opens while "Direct to COM8" does not.
    test::PtyPort com7(7);
    ASSERT_TRUE(com7.Ok());
    // COM8 is a link to nothing: it cannot be opened.
    std::filesystem::create_symlink(dir / "nowhere", dir / "wine/dosdevices/com8");
    // Device and number go into stored before Create, so FormCreate loads them into the button and
    // the dial box.
    stored.CommPort = row.device;
    stored.PhoneNum = row.phone;
    TfrmTillscribeMain &window = Create();
    row.act(*this, window, tapi);
    EXPECT_EQ(Status().toStdString(), row.status);
    EXPECT_EQ(Button(), row.button);
    // The recorded boxes must equal the expected list exactly, so an extra box fails the row as
    // much as a missing one.
    if (row.message)
        EXPECT_EQ(boxes.all, std::vector<Box>{*row.message});
    else
        EXPECT_EQ(boxes.all, std::vector<Box>{});
    EXPECT_EQ(tapi.cancels, row.cancels);
}

void Click(MainWindowTest &, TfrmTillscribeMain &w, FakeTapi &)
{
    // One click on Connect. The button's text and action follow the state, so the same widget
    // connects and disconnects.
    w.btnConnect->click();
}
// The second click hits the same button, which by then reads "&Disconnect" in the rows that got
// past IDLE.
void ClickTwice(MainWindowTest &t, TfrmTillscribeMain &w, FakeTapi &tapi)
{
    Click(t, w, tapi);
    w.btnConnect->click();
}

// Each box pairs a MsgKind with its exact text, since rows compare boxes for equality.
const Box kNoDeviceBox{MsgKind::Information, "No Device Selected"};
const Box kOpenFailBox{MsgKind::Error, "Unable to Open Port, it is either unavailable or in use"};
const Box kNeedPhoneBox{MsgKind::Error, "Need Phone Number"};
const Box kModemBox{MsgKind::Error, "Unable to Connect to Modem"};
const Box kNotConnectedBox{MsgKind::Information, "Not Currently Connected"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(MainWindow, StateTable, ::testing::Values(
    StateRow{"NoDevice", "None Selected", "", Click, "IDLE", kConnect, kNoDeviceBox, 0},
    StateRow{"DirectOpens", "Direct to COM7", "", Click, "COLLECTING", kDisconnect, {}, 0},
    StateRow{"DirectFails", "Direct to COM8", "", Click, "IDLE", kConnect, kOpenFailBox, 0},
    StateRow{"TelephonyNoNumber", "Office modem", "", Click, "IDLE", kConnect, kNeedPhoneBox, 0},
    StateRow{"TelephonyDialRaises", "Office modem", "5551234",
             [](auto &fixture, auto &window, auto &dialler) { dialler.failDial = true; Click(fixture, window, dialler); },
             "IDLE", kConnect, kModemBox, 0},
    StateRow{"TelephonyDialStarted", "Office modem", "5551234", Click, "DIALING", kDisconnect, {}, 0},
    StateRow{"ConnectedEvent", "Office modem", "5551234",
             [](auto &fixture, auto &window, auto &dialler) { Click(fixture, window, dialler); emit dialler.TapiConnect(); },
             "COLLECTING", kDisconnect, {}, 0},
    StateRow{"DirectDisconnect", "Direct to COM7", "", ClickTwice, "IDLE", kConnect, {}, 0},
    StateRow{"TelephonyHangUp", "Office modem", "5551234", ClickTwice, "IDLE", kConnect, {}, 1},
    StateRow{"TelephonyDisconnectNumberEmptied", "Office modem", "5551234",
             [](auto &fixture, auto &window, auto &dialler) { Click(fixture, window, dialler); window.edtDialStr->clear(); window.btnConnect->click(); },
             "IDLE", kConnect, kNotConnectedBox, 0},
    StateRow{"MenuDisconnectItemConnects", "Direct to COM7", "",
             [](auto &, auto &window, auto &) { window.mnuConnectionDisconnect->trigger(); },
             "COLLECTING", kDisconnect, {}, 0},
    StateRow{"PortNumberNotANumber", "Direct to COMx", "", Click, "CONNECTING", kDisconnect,
             Box{MsgKind::Error, "'x' is not a valid integer value"}, 0}
), test::CaseName<StateRow>);
// clang-format on

TEST_F(MainWindowTest, FirstStartShowsDefaults)
{
    // Fresh settings, as on a first start. Register 0 selects the first model, "ER-600".
    stored = MaintainSettings{};
    stored.Register = 0;
    TfrmTillscribeMain &window = Create();
    EXPECT_EQ(window.btnComPort->text(), "None Selected");
    EXPECT_EQ(window.edtDialStr->text(), "");
    EXPECT_FALSE(window.chkAutoConnect->isChecked());
    EXPECT_TRUE(window.cbxRegister->isVisibleTo(&window));
    EXPECT_EQ(window.cbxRegister->currentText(), "ER-600");
    EXPECT_EQ(Status(), "IDLE");
    // A new, empty capture file at every start.
    EXPECT_EQ(window.edtCaptureFile->text().toStdString(), FirstFile());
    EXPECT_TRUE(std::filesystem::exists(FirstFile()));
    // The terminal takes focus only when clicked, not by tabbing.
    EXPECT_EQ(window.ApdTerminal1->focusPolicy(), Qt::ClickFocus);
}

TEST_F(MainWindowTest, DirectConnectCapturesExactlyTheFilteredBytes)
{
    // The pseudo-terminal takes the COM7 name; Ok() confirms it was set up.
    test::PtyPort com7(7);
    ASSERT_TRUE(com7.Ok());
    stored.CommPort = "Direct to COM7";
    stored.Register = 1; // ER-650
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    ASSERT_EQ(Status(), "COLLECTING");

    // A burst of a megabyte, as fast as the line takes it.
    std::string raw;
    // Builds at least 1 MiB (1 << 20 bytes) of numbered lines. The literal is split after "\x1b"
    // because a hex escape takes every hex digit that follows, and 'E' is one.
    while (raw.size() < (1u << 20))
        raw += "No. " + std::to_string(raw.size()) + "\x1b" "E1i BREAD  2.49\r\n";
    // The callback pumps the event loop while sending, so the window reads from the line while the
    // test writes, and a full line buffer cannot stall the send.
    ASSERT_TRUE(com7.Send(raw, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }));
    // test::Filtered(1, raw) is what register model 1's filter makes of the raw bytes, the same
    // register set in stored.
    const std::string expected = test::Filtered(1, raw);
    // Waits until the bytes still in memory plus those already on disk reach the expected length,
    // so nothing is still in flight on the line before disconnecting.
    ASSERT_TRUE(WaitUntil([&] {
        return window.Station().Unwritten()
            + test::CapturedStream(dir.Folder()).size() >= expected.size();
    }));
    // The disconnect writes out whatever was still held in memory, so the files alone hold
    // everything after it.
    window.btnConnect->click();
    EXPECT_EQ(Status(), "IDLE");
    EXPECT_EQ(window.ApdTerminal1->Capture(), cmOff);
    // Past the size limit the next file was started at once.
    EXPECT_EQ(test::CaptureFilesInOrder(dir.Folder()).size(), 2u);
    // All capture files joined in order must equal the filtered stream byte for byte, so a
    // roll-over neither loses nor repeats bytes.
    EXPECT_EQ(test::CapturedStream(dir.Folder()), expected);
}

TEST_F(MainWindowTest, TypedKeysGoToTheLineAndAreNotShown)
{
    test::PtyPort com7(7);
    stored.CommPort = "Direct to COM7";
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    // Keys go to the terminal widget, which sends them to the port.
    QTest::keyClicks(window.ApdTerminal1, "AB");
    QTest::keyClick(window.ApdTerminal1, Qt::Key_Return);
    std::string line;
    ASSERT_TRUE(WaitUntil([&] {
        char buffer[16];
        // Reads from the master side of the pseudo-terminal, which sees what the window wrote to
        // COM7. Reads are collected until at least three bytes arrived.
        const ssize_t n = ::read(com7.Master(), buffer, sizeof buffer);
        if (n > 0)
            line.append(buffer, static_cast<size_t>(n));
        return line.size() >= 3;
    }));
    // Return goes out as a carriage return, with no line feed.
    EXPECT_EQ(line, "AB\r");
    // Typed bytes are neither captured nor echoed on the terminal's first row.
    EXPECT_EQ(window.Station().Unwritten(), 0u);
    EXPECT_EQ(window.ApdTerminal1->RowText(0).trimmed(), "");
}

TEST_F(MainWindowTest, VanishedPortIsReopenedAndCaptureGoesOnIntoTheSameFile)
{
    auto com7 = std::make_unique<test::PtyPort>(7);
    stored.CommPort = "Direct to COM7";
    // With no filtering the counts below are plain string lengths.
    stored.Register = 5; // ER-6500: bytes pass as they are
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    ASSERT_TRUE(com7->Send("TOTAL 3.97"));
    // 10 is the length of "TOTAL 3.97".
    ASSERT_TRUE(WaitUntil([&] { return window.Station().Unwritten() == 10; }));

    // Destroying the pseudo-terminal removes COM7 while the window is still collecting.
    com7.reset(); // adapter pulled
    // Waits up to 5000 ms for the station's warning that the port was lost.
    ASSERT_TRUE(WaitUntil([&] { return boxes.all.size() == 1; }, 5000));
    EXPECT_TRUE(StartsWith(boxes.all[0], MsgKind::Warning, "Port COM7 was lost")) << boxes.all[0].text.toStdString();
    // Losing the port does not change the state: the window stays COLLECTING and keeps trying to
    // reopen it.
    EXPECT_EQ(Status(), "COLLECTING");

    com7 = std::make_unique<test::PtyPort>(7); // plugged in again
    // Both the line being up again and its notice are required before sending more.
    ASSERT_TRUE(WaitUntil([&] { return window.Station().LineUp() && boxes.all.size() == 2; }, 5000));
    EXPECT_TRUE(StartsWith(boxes.all[1], MsgKind::Information, "Port COM7 is open again"));
    ASSERT_TRUE(com7->Send(" CASH"));
    // 15 is 10 for "TOTAL 3.97" plus 5 for " CASH", so both parts are in the same capture.
    ASSERT_TRUE(WaitUntil([&] { return window.Station().Unwritten() == 15; }));
    window.btnConnect->click();
    EXPECT_EQ(Status(), "IDLE");
    // Both parts are in the first file, with no new file started by the reopen.
    EXPECT_EQ(ReadFile(FirstFile()), "TOTAL 3.97 CASH");
    // Only the lost and reopened notices: the disconnect adds no box.
    EXPECT_EQ(BoxesAfterEvents(boxes).size(), 2u);
}

TEST_F(MainWindowTest, NewAndOpenRefusedWhileNotIdle)
{
    TfrmTillscribeMain &window = Create();
    // The status label is set by hand, since only its text is checked; the window is never really
    // connected here.
    for (const char *status : {"CONNECTING", "DIALING", "COLLECTING"}) {
        window.lblCaptureStatus->setText(QString::fromLatin1(status));
        boxes.all.clear();
        // New and Open each give their own refusal, in that order, for every non-idle state.
        window.mnuFileNew->trigger();
        window.mnuFileOpen->trigger();
        const std::vector<Box> expected = {
            {MsgKind::Information, "You must disconnect before selecting New"},
            {MsgKind::Information, "You must disconnect before selecting Open"},
        };
        EXPECT_EQ(boxes.all, expected) << status;
        EXPECT_EQ(window.edtCaptureFile->text().toStdString(), FirstFile());
    }
    // No refusal made a second file.
    EXPECT_FALSE(std::filesystem::exists(dir / "12_9_2025_2.txt"));
}

TEST_F(MainWindowTest, FileNewStartsNextNumberAddingNothingToPrevious)
{
    TfrmTillscribeMain &window = Create();
    // Receive feeds bytes as if they came from the line, without a port.
    window.Station().Receive("A");
    window.mnuFileNew->trigger();
    // New writes what was held for the old file before switching, and adds nothing after it.
    EXPECT_EQ(ReadFile(FirstFile()), "A");
    // The next free number after 12_9_2025_1.txt.
    EXPECT_EQ(window.edtCaptureFile->text().toStdString(), dir / "12_9_2025_2.txt");
    EXPECT_EQ(window.ApdTerminal1->Capture(), cmOn);
}

TEST_F(MainWindowTest, FileOpenChecksAndAppends)
{
    TfrmTillscribeMain &window = Create();
    // 700001 bytes is one over the size the open still accepts; limit.txt with exactly 700000 is
    // accepted below.
    WriteFile(dir / "big.txt", std::string(700001, 'x'));
    WriteFile(dir / "limit.txt", std::string(700000, 'x'));

    fileToOpen = QString::fromStdString(dir / "big.txt");
    window.mnuFileOpen->trigger();
    // The file the capture currently writes is refused as in use.
    fileToOpen = QString::fromStdString(FirstFile()); // held by the capture
    window.mnuFileOpen->trigger();
    // A named pipe would block an open for reading until a writer came.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fileToOpen = QString::fromStdString(dir / "pipe");
    window.mnuFileOpen->trigger();
    const std::vector<Box> refusals = {
        {MsgKind::Error, "File selected is too big.  Please select another"},
        {MsgKind::Error, "Cannot Open, File Already in Use"},
        {MsgKind::Error, "Cannot Open, File Already in Use"},
    };
    // The refusals come in the order of the three attempts, and the capture file is still the
    // first one.
    EXPECT_EQ(boxes.all, refusals);
    EXPECT_EQ(window.edtCaptureFile->text().toStdString(), FirstFile());

    // Accepted: the previous file gets a page of line feeds, the new one the text.
    window.Station().Receive("A");
    fileToOpen = QString::fromStdString(dir / "limit.txt");
    window.mnuFileOpen->trigger();
    // The switch flushes "A" and then writes 150 line feeds to the file being left.
    EXPECT_EQ(ReadFile(FirstFile()), "A" + std::string(150, '\n'));
    EXPECT_EQ(window.edtCaptureFile->text().toStdString(), dir / "limit.txt");
    // CaptureOff writes the held "B" to the newly opened file.
    window.Station().Receive("B");
    window.Station().CaptureOff();
    // Capture appends to the file it opened, so its 700000 bytes stay in front of "B".
    EXPECT_EQ(ReadFile(dir / "limit.txt"), std::string(700000, 'x') + "B");

    // A new name without extension gets ".txt" and is created.
    fileToOpen = QString::fromStdString(dir / "journal");
    // A missing file is created, with ".txt" added to a name that has none.
    window.mnuFileOpen->trigger();
    EXPECT_EQ(window.edtCaptureFile->text().toStdString(), dir / "journal.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / "journal.txt"));
}

// A name the capture cannot take is refused before anything changes: the
// station stays in its file, connects as before, and the page of line feeds
// a switch writes never reaches any file.
TEST_F(MainWindowTest, FileOpenOfALinkChangesNothing)
{
    test::PtyPort com7(7);
    // A working COM7 is set up so the test can show the connection still works after the refused
    // open.
    ASSERT_TRUE(com7.Ok());
    stored.CommPort = "Direct to COM7";
    TfrmTillscribeMain &window = Create();
    WriteFile(dir / "elsewhere.txt", "kept");
    // link.txt is a symbolic link to a file that already holds "kept".
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "link.txt");
    window.Station().Receive("A");
    fileToOpen = QString::fromStdString(dir / "link.txt");
    window.mnuFileOpen->trigger();
    // The refusal is a single box whose text mentions the link.
    ASSERT_EQ(boxes.all.size(), 1u);
    EXPECT_TRUE(boxes.all[0].text.contains(QStringLiteral("link"))) << boxes.all[0].text.toStdString();
    EXPECT_EQ(window.edtCaptureFile->text().toStdString(), FirstFile());
    // The station still writes the first file, not only the edit box showing it.
    EXPECT_EQ(window.Station().CaptureFile(), FirstFile());
    EXPECT_TRUE(window.edtCaptureFile->styleSheet().isEmpty()); // not waiting in memory

    // After the refused open the window connects as it would have anyway.
    window.btnConnect->click();
    EXPECT_EQ(Status(), "COLLECTING");
    com7.Send("B");
    // "A" from before the refusal and "B" from the line meet in one capture, with no line feeds
    // between them.
    ASSERT_TRUE(WaitUntil([&] { return window.Station().Captured() == "AB"; }));
    window.btnConnect->click();
    EXPECT_EQ(ReadFile(FirstFile()), "AB");
    // The link's target never received anything.
    EXPECT_EQ(ReadFile(dir / "elsewhere.txt"), "kept");
}

TEST_F(MainWindowTest, CurrentFileAcceptedAfterDisconnect)
{
    TfrmTillscribeMain &window = Create();
    // Capture switched off, as a disconnect leaves it, frees the current file for Open.
    window.Station().CaptureOff(); // as a disconnect leaves it
    fileToOpen = QString::fromStdString(FirstFile());
    window.mnuFileOpen->trigger();
    EXPECT_EQ(boxes.all, std::vector<Box>{});
    // Reopening the current file appends to it instead of starting it over.
    EXPECT_EQ(window.ApdTerminal1->Capture(), cmAppend);
}

TEST_F(MainWindowTest, TimerFlushesAndRollsOverPastTheLimit)
{
    TfrmTillscribeMain &window = Create();
    const std::string text(700000, 'x');
    // Fed one byte at a time, so any per-call behaviour in Receive is exercised 700000 times.
    for (char c : text)
        window.Station().Receive(QByteArray(1, c));
    // At exactly 700000 bytes the tick only flushes: the limit is not passed, so there is no
    // roll-over and no box.
    window.Station().Tick();
    EXPECT_EQ(std::filesystem::file_size(FirstFile()), 700000u); // flushed, not rolled
    EXPECT_EQ(BoxesAfterEvents(boxes), std::vector<Box>{});

    // One more byte makes 700001, past the limit.
    window.Station().Receive("y");
    // This tick first flushes "y" into the first file, which then holds 700001 bytes, and then
    // rolls over to file 2.
    window.Station().Tick();
    const std::string next = dir / "12_9_2025_2.txt";
    EXPECT_EQ(std::filesystem::file_size(FirstFile()), 700001u);
    EXPECT_EQ(window.edtCaptureFile->text().toStdString(), next);
    // The roll-over box names the new file's full path.
    EXPECT_EQ(BoxesAfterEvents(boxes), (std::vector<Box>{{MsgKind::Information,
                                              QString::fromStdString("File reached max size. New file is " + next)}}));
    // After a disconnect the tick switches capture back on, appending.
    window.Station().CaptureOff();
    window.Station().Tick();
    EXPECT_EQ(window.ApdTerminal1->Capture(), cmAppend);
}

// The live file deleted, then replaced, each mended at the same write: the
// window shows one box each time, the one that says it is mended (the note
// of what happened, not yet shown, gives way to it).
TEST_F(MainWindowTest, LiveFileMendedAtOnceIsToldInOneBox)
{
    TfrmTillscribeMain &window = Create();
    // The first tick writes this line, so the file exists before it is removed.
    window.Station().Receive("TOTAL 1.00\n");
    window.Station().Tick();
    // The live file is deleted from outside between two ticks.
    std::filesystem::remove(FirstFile());
    window.Station().Receive("TOTAL 2.00\n");
    // The next tick writes the file again whole, so no earlier bytes are lost.
    window.Station().Tick();
    std::vector<Box> shown = BoxesAfterEvents(boxes);
    ASSERT_EQ(shown.size(), 1u);
    // The single box is the one about the mended file, with no separate box about the deletion.
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("written again whole"))) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("nothing was lost."))) << shown[0].text.toStdString();

    boxes.all.clear();
    // This time the file is replaced by another one with foreign content.
    std::filesystem::remove(FirstFile());
    WriteFile(FirstFile(), "someone else's");
    window.Station().Receive("TOTAL 3.00\n");
    window.Station().Tick();
    shown = BoxesAfterEvents(boxes);
    ASSERT_EQ(shown.size(), 1u);
    // The box says where the capture goes on instead, again as one box.
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("capture goes on in"))) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("nothing was lost."))) << shown[0].text.toStdString();
    // The foreign file is left as it was.
    EXPECT_EQ(ReadFile(FirstFile()), "someone else's");
}

// File > Seal Capture Folder: asked first, the key shown once, the station
// sealing from its next tick on; a second time changes nothing.
TEST_F(MainWindowTest, SealCaptureFolderShowsTheKeyOnceAndTheTickSeals)
{
    TfrmTillscribeMain &window = Create();
    // The recorder answers No by default, so nothing is sealed.
    window.mnuFileSeal->trigger(); // No
    EXPECT_FALSE(IsSealedFolder(dir.Folder()));
    boxes.answerYes = true;
    window.mnuFileSeal->trigger();
    // The first question answered No, the second Yes, then the box with the key.
    ASSERT_EQ(boxes.all.size(), 3u); // asked twice, then the key
    EXPECT_EQ(boxes.all[2].kind, MsgKind::Information);
    // The key is picked out as the whitespace-separated word with the key prefix, and must parse
    // as a VerificationKey.
    const QStringList words = boxes.all[2].text.split(QRegularExpression(QStringLiteral("\\s+")));
    const auto key = std::find_if(words.begin(), words.end(),
                                  [](const QString &w) { return w.startsWith(QStringLiteral("tillscribe-seal-1:")); });
    ASSERT_NE(key, words.end()) << boxes.all[2].text.toStdString();
    const std::optional<VerificationKey> parsed = ParseVerificationKey(key->toStdString());
    ASSERT_TRUE(parsed);

    window.Station().Receive("TOTAL 9.99\r\n"); // captured as "TOTAL 9.99\r\r\n"
    // The tick after sealing seals what it writes, so verification with the shown key succeeds.
    window.Station().Tick();
    SealVerification verified = VerifySealedFolder(*parsed, dir.Folder(), {}, std::time(nullptr));
    ASSERT_EQ(verified.files.size(), 1u);
    EXPECT_TRUE(verified.AllOk()) << verified.files[0].text;
    // "TOTAL 9.99\r\r\n" is 13 bytes (5 + 1 + 4 + 3). rfind with position 0 checks that the text
    // starts with the phrase.
    EXPECT_EQ(verified.files[0].text.rfind("whole, sealed through byte 13 at ", 0), 0u) << verified.files[0].text;

    // A second seal makes no question and no new key: one information box saying nothing changed.
    window.mnuFileSeal->trigger();
    EXPECT_EQ(boxes.all.back().text.toStdString(),
              "The capture folder " + dir.Folder() + " is sealed already; nothing was changed.");
    // No notice came from the tick or the second seal, so the count stays at 4.
    EXPECT_EQ(BoxesAfterEvents(boxes).size(), 4u); // no notice: sealing worked
}

// The real boxes: the key stands whole on a line of its own, read-only, that
// copies exactly the key (a wrapped label broke it at its hyphen).
TEST_F(MainWindowTest, SealKeyBoxShowsTheKeyUnbrokenAndCopiesItExactly)
{
    // Real Qt dialogs are used here. Their modal loops block trigger() until a box closes, so a
    // timer acts as the user.
    SetMessageBoxes(nullptr);
    TfrmTillscribeMain &window = Create();
    window.show();
    QString field, copied, labels;
    bool readOnly = false, wholeInSight = false, keyBoxSeen = false;
    QTimer user;
    // Runs every 20 ms, also inside the modal loops, and acts on whatever modal box is on screen.
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || !box->isVisible())
            return;
        // The confirmation is answered Yes; any other modal box is taken to be the key box.
        if (auto *ask = qobject_cast<QMessageBox *>(box);
            ask && ask->text().startsWith(QStringLiteral("Seal the capture folder"))) {
            ask->button(QMessageBox::Yes)->click();
            return;
        }
        keyBoxSeen = true;
        // Collects every label's text, separated by '|', to show the key is not in a label.
        for (const QLabel *label : box->findChildren<QLabel *>())
            labels += label->text() + QLatin1Char('|');
        if (auto *line = box->findChild<QLineEdit *>()) {
            field = line->text();
            readOnly = line->isReadOnly();
            // The field must be at least as wide as the key's advance width in its font, so the
            // whole key is in view.
            wholeInSight = line->width() >= line->fontMetrics().horizontalAdvance(field);
            line->selectAll();
            // Select and copy through the widget, then read the system clipboard, as a user would.
            line->copy();
            copied = QApplication::clipboard()->text();
        }
        // Closing the key box ends its modal loop, so trigger() below returns.
        box->close();
    });
    user.start(20);
    window.mnuFileSeal->trigger();
    // Stopped once trigger() returns, so the timer cannot act on boxes from later tests.
    user.stop();
    ASSERT_TRUE(keyBoxSeen);
    EXPECT_TRUE(ParseVerificationKey(field.toStdString())) << field.toStdString() << " | " << labels.toStdString();
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(wholeInSight);
    EXPECT_EQ(copied, field);
    // The key appears only in the line edit, never in a label.
    EXPECT_FALSE(labels.contains(QStringLiteral("tillscribe-seal-1:"))) << labels.toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("shown only this once"))) << labels.toStdString();
    EXPECT_TRUE(IsSealedFolder(dir.Folder()));
}

// The seal file of the live file deleted behind the window's back: a warning
// box names it, and sealing goes on in a new seal file.
TEST_F(MainWindowTest, ASealFileDeletedIsToldInABox)
{
    // The folder is sealed before the window exists, so the station seals from its first tick.
    ASSERT_EQ(InitSealedFolder(dir.Folder(), 900, std::time(nullptr)).status, SealInit::Sealed);
    TfrmTillscribeMain &window = Create();
    window.Station().Receive("TOTAL 9.99\r\n");
    window.Station().Tick();
    // Each capture file's seal file is its name with kSealFileSuffix added.
    const std::string seals = window.Station().CaptureFile() + kSealFileSuffix;
    // Removed from outside between two ticks while capture goes on.
    ASSERT_TRUE(std::filesystem::remove(seals));
    window.Station().Receive("TOTAL 1.00\r\n");
    window.Station().Tick();
    const std::vector<Box> shown = BoxesAfterEvents(boxes);
    ASSERT_EQ(shown.size(), 1u);
    // One warning naming the deleted seal file.
    EXPECT_EQ(shown[0].kind, MsgKind::Warning);
    EXPECT_TRUE(shown[0].text.startsWith(QString::fromStdString("The seal file " + seals
                                                                + " was deleted by another program")))
        << shown[0].text.toStdString();
    // The next tick created a new seal file under the same name.
    EXPECT_TRUE(std::filesystem::exists(seals));
}

// The real timer and real message boxes: nobody clicks OK on the roll-over
// box, and the station still flushes and rolls over behind it.
TEST_F(MainWindowTest, TicksGoOnWhileARollOverBoxWaitsForItsOk)
{
    // Real boxes and a 100 ms timer, so roll-overs happen on the window's own ticks.
    SetMessageBoxes(nullptr);
    tickMs = 100;
    TfrmTillscribeMain &window = Create();
    window.show();
    auto fill = [&window] {
        // 700001 bytes, one past the limit, are enough to cause a roll-over.
        window.Station().Receive(QByteArray(700001, 'x'));
    };
    fill();
    const std::string second = dir / "12_9_2025_2.txt";
    const std::string third = dir / "12_9_2025_3.txt";
    bool refilled = false;
    QStringList seen;
    QTimer user; // looks at the screen now and then; clicks only at the end
    QObject::connect(&user, &QTimer::timeout, [&] {
        // Only QMessageBox instances count; each distinct text is recorded once.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!seen.contains(box->text()))
            seen << box->text();
        // On the first box seen, the second file is filled while the box still waits for its OK.
        if (!refilled) {
            refilled = true;
            fill(); // the second file fills while the first box is up
            return;
        }
        // The box is closed only once the third file exists, which proves the second roll-over
        // happened while the first box was open.
        if (std::filesystem::exists(third))
            box->close(); // the second roll-over happened behind the box
    });
    user.start(20);
    // Waits up to 20 s until both roll-over texts were seen and no modal box is left.
    ASSERT_TRUE(WaitUntil([&] { return seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000))
        << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(seen[0], QString::fromStdString("File reached max size. New file is " + second));
    EXPECT_EQ(seen[1], QString::fromStdString("File reached max size. New file is " + third));
    // The second file holds the whole 700001 bytes of the refill.
    EXPECT_EQ(std::filesystem::file_size(second), 700001u);
    EXPECT_EQ(window.edtCaptureFile->text().toStdString(), third);
}

// A capture file that cannot be written (the disk full): one message when
// it starts, one when it ends, nothing lost.
TEST_F(MainWindowTest, FullDiskKeepsTheBytesAndTellsOnceEachWay)
{
    TfrmTillscribeMain &window = Create();
    window.Station().Receive("A");
    // With "A" written, the file exists and has content before the disk fills.
    window.Station().Tick(); // "A" reaches the file
    std::string expected = "A";
    {
        // The disk is made full only for this block; leaving the block ends it.
        test::FullDisk disk(0, 1);
        ASSERT_TRUE(disk.Ok());
        window.Station().Receive(QByteArray(9000, 'B'));
        expected += std::string(9000, 'B');
        // Two ticks fail on the full disk, but only one error box results.
        window.Station().Tick();
        window.Station().Receive("C");
        expected += 'C';
        window.Station().Tick();
        const std::vector<Box> told = BoxesAfterEvents(boxes);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(StartsWith(told[0], MsgKind::Error, "Cannot write the capture file")) << told[0].text.toStdString();
        // The state stays in the status label; the file box shows the waiting.
        EXPECT_EQ(Status(), "IDLE");
        EXPECT_TRUE(window.edtCaptureFile->toolTip().contains(QStringLiteral("waits in memory")));
        EXPECT_FALSE(window.edtCaptureFile->styleSheet().isEmpty());
    }
    // After the disk has room again, this tick writes everything held and clears the tooltip and
    // the style.
    window.Station().Tick();
    EXPECT_TRUE(window.edtCaptureFile->toolTip().isEmpty());
    EXPECT_TRUE(window.edtCaptureFile->styleSheet().isEmpty());
    const std::vector<Box> all = BoxesAfterEvents(boxes);
    ASSERT_EQ(all.size(), 2u);
    // The second box says writing resumed and that nothing was lost.
    EXPECT_TRUE(StartsWith(all[1], MsgKind::Information, "The capture file")) << all[1].text.toStdString();
    EXPECT_TRUE(all[1].text.endsWith(QStringLiteral("nothing was lost.")));
    EXPECT_TRUE(window.close());
    // Bytes from before, during and after the full disk are all in the file, in order.
    EXPECT_EQ(ReadFile(FirstFile()), expected);
}

// Writing resumes when the disconnect writes everything, not at the next
// tick; a box still waiting to be shown that no longer holds is dropped.
TEST_F(MainWindowTest, WritingResumedIsToldWhenItHappensAndStaleBoxesAreDropped)
{
    TfrmTillscribeMain &window = Create();
    {
        test::FullDisk disk(0, 0);
        // The failed write queues its box, but no events are processed before the disk has room
        // again.
        window.Station().Receive(QByteArray(9000, 'B')); // "Cannot write" queued, not yet shown
    }
    // CaptureOff writes everything at once, so writing resumes without waiting for a tick.
    window.Station().CaptureOff(); // as a disconnect: everything reaches the file
    const std::vector<Box> told = BoxesAfterEvents(boxes);
    // The queued "Cannot write" box no longer holds when its turn comes and is dropped; only the
    // resumption box is shown.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(StartsWith(told[0], MsgKind::Information, "The capture file")) << told[0].text.toStdString();
    EXPECT_TRUE(told[0].text.endsWith(QStringLiteral("nothing was lost.")));
    // All 9000 bytes reached the file.
    EXPECT_EQ(ReadFile(FirstFile()), std::string(9000, 'B'));
}

TEST_F(MainWindowTest, ClosingWithBytesThatCannotBeWrittenSaysHowMany)
{
    TfrmTillscribeMain &window = Create();
    test::FullDisk disk(0, 0);
    ASSERT_TRUE(disk.Ok());
    // The disk stays full through the close, so the bytes can never be written.
    window.Station().Receive(QByteArray(9000, 'B'));
    // Closing is not stopped by bytes it cannot write.
    EXPECT_TRUE(window.close());
    ASSERT_FALSE(boxes.all.empty());
    EXPECT_EQ(boxes.all.back().kind, MsgKind::Error);
    // The box gives the byte count and the file path.
    EXPECT_TRUE(boxes.all.back().text.startsWith(
        QString::fromStdString("9000 bytes could not be written to the capture file " + FirstFile())))
        << boxes.all.back().text.toStdString();
    // The settings are saved even though the capture could not be written.
    EXPECT_TRUE(written); // the settings are saved all the same
}

TEST_F(MainWindowTest, AutoConnectToHeldPortFailsBeforeTheWindowShows)
{
    test::PtyPort com7(7);
    // A second ComPort opens COM7 first, so the window's own open of the port fails.
    ComPort holder;
    holder.SetComNumber(7);
    holder.SetTapiMode(tmOff);
    holder.SetDataBits(QSerialPort::Data8);
    holder.SetParity(QSerialPort::NoParity);
    try {
        holder.Open();
    } catch (const std::exception &e) {
        // If the holder itself cannot open the port, the test stops here instead of giving a
        // misleading result.
        FAIL() << e.what();
    }
    stored.CommPort = "Direct to COM7";
    stored.AutoConnect = true;
    TfrmTillscribeMain &window = Create();
    // The auto-connect happens in FormCreate, before the window is ever shown.
    EXPECT_FALSE(window.isVisible());
    // The failed open gives exactly one box.
    EXPECT_EQ(boxes.all, std::vector<Box>{kOpenFailBox});
    EXPECT_EQ(Status(), "IDLE");
    EXPECT_EQ(Button(), kConnect);
}

TEST_F(MainWindowTest, AutoConnectSkippedWithoutDevice)
{
    stored.AutoConnect = true;
    Create();
    // Without a device, auto-connect does nothing: no "No Device Selected" box as a click would
    // give.
    EXPECT_EQ(boxes.all, std::vector<Box>{});
    EXPECT_EQ(Status(), "IDLE");
}

TEST_F(MainWindowTest, DialBoxCleanedOnLeavingButEnterDialsAsTyped)
{
    stored.CommPort = "Office modem";
    TfrmTillscribeMain &window = Create();
    window.show();
    window.edtDialStr->setText("(555) 123-4567");
    // Return dials the text exactly as typed, punctuation included.
    QTest::keyClick(window.edtDialStr, Qt::Key_Return);
    EXPECT_EQ(tapi.dialled, QStringList{"(555) 123-4567"});
    // Leaving the box cleans it: "(555) 123-4567" becomes "5551234567", and "1,555 ABC" keeps its
    // comma and letters but loses the space, becoming "1,555ABC".
    QFocusEvent leave(QEvent::FocusOut);
    QCoreApplication::sendEvent(window.edtDialStr, &leave);
    EXPECT_EQ(window.edtDialStr->text(), "5551234567");
    window.edtDialStr->setText("1,555 ABC");
    QCoreApplication::sendEvent(window.edtDialStr, &leave);
    EXPECT_EQ(window.edtDialStr->text(), "1,555ABC");
}

TEST_F(MainWindowTest, PortButtonRefusedWhileNotIdle)
{
    stored.CommPort = "Office modem";
    stored.PhoneNum = "5551234";
    TfrmTillscribeMain &window = Create();
    // Dialling puts the window in DIALING, which is not idle.
    window.btnConnect->click();
    ASSERT_EQ(Status(), "DIALING");
    window.btnComPort->click();
    EXPECT_EQ(boxes.all, (std::vector<Box>{{MsgKind::Error,
                                              "You must disconnect before selecting new device"}}));
    // The device stays as it was.
    EXPECT_EQ(window.btnComPort->text(), "Office modem");
}

TEST_F(MainWindowTest, ExitButtonStaysAtPanelBottom)
{
    TfrmTillscribeMain &window = Create();
    window.show();
    // At each size the Exit and View buttons keep their distance from the panel's bottom (25 and
    // 57 pixels), while Connect stays at 230.
    for (const QSize size : {QSize(630, 417), QSize(500, 300), QSize(900, 700)}) {
        window.resize(size);
        // Lets the resize and the layout happen before positions are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(window.btnExit->y(), window.pnlRight->height() - 25) << size.height();
        EXPECT_EQ(window.btnView->y(), window.pnlRight->height() - 57) << size.height();
        EXPECT_EQ(window.btnConnect->y(), 230);
    }
}

// A number edited into the settings by hand gets no further than one typed
// on the command line: nothing but a dial string reaches the modem.
TEST_F(MainWindowTest, AHandEditedNumberThatIsNoDialStringIsNeverDialled)
{
    stored.CommPort = "Office modem";
    // A number with characters beyond a dial string, as a hand-edited settings file could hold.
    stored.PhoneNum = "5551234;&F0";
    stored.AutoConnect = true;
    Create();
    // It is never passed to Dial; the same box as a failed dial is shown instead.
    EXPECT_TRUE(tapi.dialled.isEmpty());
    EXPECT_EQ(boxes.all, (std::vector<Box>{Box{MsgKind::Error, "Unable to Connect to Modem"}}));
    EXPECT_EQ(Status(), "IDLE");
}

TEST_F(MainWindowTest, CloseHangsUpStopsCaptureAndSavesSettings)
{
    stored.CommPort = "Office modem";
    stored.PhoneNum = "5551234";
    // 9 matches no entry, so the combo box has no current item.
    stored.Register = 9;
    TfrmTillscribeMain &window = Create();
    EXPECT_EQ(window.cbxRegister->currentIndex(), -1);
    window.chkAutoConnect->setChecked(true);
    window.btnConnect->click();
    // The comment below refers to this state; "Z" is dropped.
    window.Station().Receive("Z"); // no model chosen: the filter lets nothing through
    // Choosing model 1 makes the filter pass "Y".
    window.cbxRegister->setCurrentIndex(1);
    window.Station().Receive("Y");
    EXPECT_TRUE(window.close());
    // Closing hangs up the dialled call once.
    EXPECT_EQ(tapi.cancels, 1);
    EXPECT_EQ(window.ApdTerminal1->Capture(), cmOff);
    EXPECT_EQ(ReadFile(FirstFile()), "Y");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->CommPort, "Office modem");
    EXPECT_EQ(written->PhoneNum, "5551234");
    // The saved register is the combo box's index at close, not the 9 that was loaded.
    EXPECT_EQ(written->Register, 1);
    EXPECT_TRUE(written->AutoConnect);
}

// A direct line has no call to hang up: nothing is sent to the register and
// nothing waited for, whatever old number the dial box holds.
TEST_F(MainWindowTest, CloseOnADirectPortSendsNothing)
{
    test::PtyPort com7(7);
    stored.CommPort = "Direct to COM7";
    stored.PhoneNum = "5551234";
    // The window uses its own dialer here, so the test sees what that dialer would send on COM7.
    realDialer = true;
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    ASSERT_EQ(Status(), "COLLECTING");
    EXPECT_TRUE(window.close());
    char buffer[64];
    // A read on the master returns no data, so the close sent nothing on the direct line.
    EXPECT_LE(::read(com7.Master(), buffer, sizeof buffer), 0);
}

// Settings that cannot be saved are told, and the window closes anyway,
// its capture written out.
TEST_F(MainWindowTest, FailedSaveAtCloseStillClosesWithCaptureWritten)
{
    TfrmTillscribeMain &window = Create();
    window.show();
    window.Station().Receive("Z");
    // Makes writeSettings throw at close.
    failSave = true; // as a read-only folder or a folder in the file's place

    // close() still returns true despite the failed save.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // The exception's text is shown as one error box.
    EXPECT_EQ(boxes.all, (std::vector<Box>{{MsgKind::Error, "Failed to write value to INI file"}}));
    // The capture was written before the failed save.
    EXPECT_EQ(ReadFile(FirstFile()), "Z");
}

TEST_F(MainWindowTest, ViewLogsOpensTheViewerModallyAndFreesIt)
{
    // Services are built here instead of through Create, since runViewer must use form while the
    // dialog is open.
    MainWindowServices services;
    services.captureFolder = dir.Folder();
    services.shortDate = [] { return std::string("12/9/2025"); };
    services.readSettings = [this] { return stored; };
    services.writeSettings = [](const MaintainSettings &) {};
    services.tapiDevice = &tapi;
    QString captionWhileOpen;
    services.runViewer = [&](QDialog &viewer) {
        // While runViewer runs, the dialog is a child of the form.
        EXPECT_EQ(&viewer, form->findChild<TfrmTillscribeViewLogs *>());
        captionWhileOpen = viewer.windowTitle();
    };
    form = std::make_unique<TfrmTillscribeMain>(services);
    form->FormCreate();
    form->mnuViewViewLogs->trigger();
    EXPECT_EQ(captionWhileOpen, "TILLSCRIBE - View Logs - No File Selected");
    // After runViewer returns, the viewer was freed.
    EXPECT_EQ(form->findChild<TfrmTillscribeViewLogs *>(), nullptr) << "freed when it closed";
    // View Logs is bound to Ctrl+L.
    EXPECT_EQ(form->mnuViewViewLogs->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
}

// Today's journal read while the register prints: the live view shows what
// the station holds (its buffer too), follows it with the real timer while at
// the end, stays where the user reads, and capture goes on byte for byte.
TEST_F(MainWindowTest, LiveViewFollowsTheCaptureAndNeverHoldsItUp)
{
    test::PtyPort com7(7);
    ASSERT_TRUE(com7.Ok());
    stored.CommPort = "Direct to COM7";
    const std::string first = "No. 1 BREAD 2.49\r\n", second = "No. 2 MILK 0.99\r\n", third = "No. 3 EGGS 1.99\r\n";
    // Runs inside mnuViewLiveCapture->trigger() below, while capture goes on.
    runViewer = [&](QDialog &dialog) {
        auto &viewer = static_cast<TfrmTillscribeViewLogs &>(dialog);
        viewer.show();
        // Only in the station's buffer yet: the file on disk is empty.
        EXPECT_EQ(std::filesystem::file_size(FirstFile()), 0u);
        EXPECT_TRUE(viewer.Text().contains(QStringLiteral("BREAD")));
        EXPECT_TRUE(viewer.windowTitle().contains(QStringLiteral("12_9_2025_1.txt (live")))
            << viewer.windowTitle().toStdString();
        // File > Open still refuses the file the station holds.
        EXPECT_FALSE(viewer.OpenLogFile(QString::fromStdString(FirstFile())));
        EXPECT_FALSE(viewer.IsLive());
        viewer.OpenLive();

        ASSERT_TRUE(com7.Send(second));
        // The real timer brings the second line into the live view.
        EXPECT_TRUE(WaitUntil([&] { return viewer.Text().contains(QStringLiteral("MILK")); }));
        // Searching works on it as on any file.
        viewer.edtSearch->setText(QStringLiteral("milk"));
        // The search ignores case: "milk" selects "MILK".
        viewer.btnSearchClick();
        EXPECT_EQ(viewer.memLog->SelectedText(), QStringLiteral("MILK"));

        // Reading elsewhere (a selection): the view stays until F5.
        ASSERT_TRUE(com7.Send(third));
        // Sixty passes of up to 10 ms each: time enough for the view to follow if it would.
        for (int i = 0; i < 60; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // With a selection present, the view does not follow.
        EXPECT_FALSE(viewer.Text().contains(QStringLiteral("EGGS")));
        EXPECT_EQ(viewer.memLog->SelectedText(), QStringLiteral("MILK"));
        // F5 updates the view and keeps the selection.
        QTest::keyClick(viewer.memLog, Qt::Key_F5);
        EXPECT_TRUE(viewer.Text().contains(QStringLiteral("EGGS")));
        EXPECT_EQ(viewer.memLog->SelectedText(), QStringLiteral("MILK"));

        // A hit in today's file from Search All Files opens it live, at its line.
        const int line = static_cast<int>(viewer.Text().left(viewer.Text().indexOf(QStringLiteral("EGGS"))).count(QLatin1Char('\n')));
        // New1Click clears the view before the next open.
        viewer.New1Click();
        // Opening today's file at a line opens it live, selects the term and puts it into the
        // search box.
        EXPECT_TRUE(viewer.OpenAtLine(QString::fromStdString(FirstFile()), line, QStringLiteral("eggs")));
        EXPECT_TRUE(viewer.IsLive());
        EXPECT_EQ(viewer.memLog->SelectedText(), QStringLiteral("EGGS"));
        EXPECT_EQ(viewer.edtSearch->text(), QStringLiteral("eggs"));
    };
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    ASSERT_EQ(Status(), "COLLECTING");
    ASSERT_TRUE(com7.Send(first));
    ASSERT_TRUE(WaitUntil([&] { return window.Station().Unwritten() > 0; }));
    window.mnuViewLiveCapture->trigger();
    // Disconnecting after the viewer closes writes everything to the file.
    window.btnConnect->click();
    // All three lines went through the filter into the file, so the live view held nothing back.
    EXPECT_EQ(ReadFile(FirstFile()), test::Filtered(1, first + second + third));
}

TEST_F(MainWindowTest, LiveViewOffersTheNewFileAfterARollOver)
{
    runViewer = [&](QDialog &dialog) {
        auto &viewer = static_cast<TfrmTillscribeViewLogs &>(dialog);
        viewer.show();
        // 704000 bytes are shown whole in the live view before more arrive.
        form->Station().Receive(QByteArray(704000, 'x'));
        ASSERT_TRUE(WaitUntil([&] { return viewer.Text().size() == 704000; }));
        // The next 600 bytes and "after" go to the second file.
        form->Station().Receive(QByteArray(600, 'y')); // past the limit: the next file
        form->Station().Receive("after");
        for (int i = 0; i < 60; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The file just finished stays in view; the new one is offered.
        EXPECT_EQ(viewer.Text().size(), 704000);
        EXPECT_TRUE(viewer.windowTitle().endsWith(QStringLiteral("the station went on in 12_9_2025_2.txt; F5 shows it")))
            << viewer.windowTitle().toStdString();
        // F5 switches to the new file live: its text starts with the 'y' bytes and ends with
        // "after".
        QTest::keyClick(viewer.memLog, Qt::Key_F5);
        EXPECT_TRUE(viewer.windowTitle().contains(QStringLiteral("12_9_2025_2.txt (live")));
        EXPECT_TRUE(viewer.Text().endsWith(QStringLiteral("after")));
        EXPECT_TRUE(viewer.Text().startsWith(QStringLiteral("y")));
    };
    TfrmTillscribeMain &window = Create();
    window.mnuViewLiveCapture->trigger();
    // The station's own roll-over box, and nothing of the view's.
    EXPECT_EQ(BoxesAfterEvents(boxes),
              (std::vector<Box>{{MsgKind::Information, QString::fromStdString("File reached max size. New file is " + dir / "12_9_2025_2.txt")}}));
}

TEST_F(MainWindowTest, ReceiptsFromTheViewMenuOpenTheLiveViewAtTheReceipt)
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> savedCache = cache ? std::optional<std::string>(cache) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    // A 20 ms timer writes the receipts to disk quickly, where the receipt search can find them.
    tickMs = 20; // written out at once
    std::optional<bool> live;
    int caretLine = -1;
    runViewer = [&](QDialog &dialog) {
        auto &viewer = static_cast<TfrmTillscribeViewLogs &>(dialog);
        live = viewer.IsLive();
        caretLine = static_cast<int>(viewer.memLog->LineOf(viewer.memLog->Caret()));
    };
    TfrmTillscribeMain &window = Create();
    window.Station().Receive("      VIVUDIV MARKET\nRECEIPT 000101   CLERK 01\nTOTAL     1.00\n\n"
                             "      VIVUDIV MARKET\nRECEIPT 000102   CLERK 02\nTOTAL     2.00\n\n");
    // Waits until the second receipt's total is on disk.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(FirstFile()).find("2.00") != std::string::npos; }));
    window.mnuViewReceipts->trigger();
    auto *receipts = window.findChild<TfrmTillscribeReceipts *>();
    ASSERT_NE(receipts, nullptr);
    EXPECT_EQ(receipts->edtFolder->text().toStdString(), dir.Folder());
    // "102" finds receipt 000102 and only that one.
    receipts->edtNumber->setText("102");
    receipts->btnSearch->click();
    // The search runs in the background; wait until it finishes.
    ASSERT_TRUE(WaitUntil([&] { return !receipts->Searching(); }));
    ASSERT_EQ(receipts->ReceiptCount(), 1);
    // Return on the list opens the viewer live at the receipt.
    QTest::keyClick(receipts->lstReceipts, Qt::Key_Return);
    EXPECT_EQ(live, std::optional<bool>(true));
    EXPECT_EQ(caretLine, 4);
    EXPECT_TRUE(boxes.all.empty());
    receipts->close();
    // Restores the cache variable, or removes it if it was not set before.
    if (savedCache)
        ::setenv("XDG_CACHE_HOME", savedCache->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(MainWindowTest, UnwritableCaptureFolderShowsErrorAndStaysUsable)
{
    WriteFile(dir / "file", "");
    MainWindowServices services;
    // A folder below a regular file, which can never be created.
    services.captureFolder = dir / "file/"; // a folder beneath a file
    services.shortDate = [] { return std::string("12/9/2025"); };
    services.readSettings = [this] { return stored; };
    services.writeSettings = [](const MaintainSettings &) {};
    services.tapiDevice = &tapi;
    form = std::make_unique<TfrmTillscribeMain>(services);
    // RunGuarded returns false because FormCreate threw, and shows the error as one box.
    EXPECT_FALSE(RunGuarded([this] { form->FormCreate(); }));
    EXPECT_EQ(boxes.all, (std::vector<Box>{{MsgKind::Error, "Path not found"}}));
    EXPECT_EQ(Status(), "IDLE");
    // The window still works after the failed start: Connect reaches its no-device check.
    form->btnConnect->click();
    EXPECT_EQ(boxes.all.back(), kNoDeviceBox);
}

} // namespace
