// The main window on a serial device server's port: chosen in the device
// dialog, captured from, lost and connected again, refused when malformed,
// and let go at any moment. The server is a QTcpServer on 127.0.0.1.
#include "DeviceDialog.h"
#include "MessageBoxes.h"
#include "QtTestSupport.h"
#include "RecordingBoxes.h"
#include "Rfc2217Codec.h"
#include "TerminalWidget.h"
#include "TestSupport.h"
#include "TillscribeGlobals.h"
#include "TillscribeMainFm.h"
#include "TillscribeVivudivUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace tillscribe;

namespace {

using test::Box;
using test::RecordingBoxes;
using test::WaitUntil;

class NetworkWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        SetMessageBoxes(&boxes);
        stored.CommPort = "None Selected";
        stored.Register = 5; // ER-6500: bytes pass as they are
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    }
    void TearDown() override
    {
        form.reset();
        SetMessageBoxes(nullptr);
    }

    TfrmTillscribeMain &Create()
    {
        MainWindowServices services;
        services.captureFolder = dir.Folder();
        services.shortDate = [] { return std::string("12/9/2025"); };
        services.readSettings = [this] { return stored; };
        services.writeSettings = [this](const MaintainSettings &s) { written = s; };
        services.runDeviceDialog = [this](DeviceDialog &dialog) {
            dialog.show();
            const bool accepted = chooseDevice(dialog);
            dialogProblem = dialog.Problem();
            return accepted;
        };
        form = std::make_unique<TfrmTillscribeMain>(services);
        form->FormCreate();
        return *form;
    }

    // The next connection the server takes.
    QTcpSocket *Accepted()
    {
        if (!WaitUntil([this] { return server.hasPendingConnections(); }, 5000))
            return nullptr;
        return server.nextPendingConnection();
    }

    std::string FirstFile() const { return dir / "12_9_2025_1.txt"; }
    QString Status() const { return form->lblCaptureStatus->text(); }
    QString Url(const char *scheme = "tcp") const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port);
    }

    test::TempDir dir;
    RecordingBoxes boxes;
    MaintainSettings stored;
    std::optional<MaintainSettings> written;
    std::function<bool(DeviceDialog &)> chooseDevice = [](DeviceDialog &) { return false; };
    QString dialogProblem;
    QTcpServer server;
    quint16 port = 0;
    std::unique_ptr<TfrmTillscribeMain> form;
};

// Types into the dialog's network field and clicks OK.
bool TypeNetworkPort(DeviceDialog &dialog, const QString &text)
{
    dialog.NetworkField()->selectAll();
    QTest::keyClicks(dialog.NetworkField(), text);
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->text() == QLatin1String("OK"))
            button->click();
    return dialog.result() == QDialog::Accepted;
}

TEST_F(NetworkWindowTest, PortTypedInTheDialogCapturesGoesOnAfterALossAndIsStoredAsTyped)
{
    TfrmTillscribeMain &window = Create();
    const QString typed = QStringLiteral("TCP://127.0.0.1:%1").arg(port);
    chooseDevice = [&typed](DeviceDialog &dialog) {
        EXPECT_TRUE(dialog.NetworkChoice()->isVisible());
        return TypeNetworkPort(dialog, typed);
    };
    window.btnComPort->click();
    ASSERT_EQ(window.btnComPort->text(), typed);

    window.btnConnect->click();
    EXPECT_EQ(Status(), "CONNECTING");
    QTcpSocket *peer = Accepted();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Status() == "COLLECTING"; }));
    peer->write("TOTAL 3.97");
    ASSERT_TRUE(WaitUntil([&] { return window.Station().Unwritten() == 10; }));

    // The server drops the connection: told once, connected again by
    // itself, told again; the same file goes on.
    peer->close();
    ASSERT_TRUE(WaitUntil([&] { return boxes.all.size() == 1; }, 5000));
    EXPECT_EQ(boxes.all[0].kind, MsgKind::Warning);
    EXPECT_TRUE(boxes.all[0].text.startsWith("No connection to " + typed)) << boxes.all[0].text.toStdString();
    peer = Accepted();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return boxes.all.size() == 2; }, 5000));
    EXPECT_EQ(boxes.all[1].kind, MsgKind::Information);
    EXPECT_TRUE(boxes.all[1].text.startsWith("Connected to " + typed + " again")) << boxes.all[1].text.toStdString();
    EXPECT_EQ(Status(), "COLLECTING");
    peer->write(" CASH\xff");
    ASSERT_TRUE(WaitUntil([&] { return window.Station().Unwritten() == 16; }));

    window.btnConnect->click();
    EXPECT_EQ(Status(), "IDLE");
    EXPECT_EQ(test::ReadFile(FirstFile()), "TOTAL 3.97 CASH\xff");
    form->close();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->CommPort, typed.toStdString());
    EXPECT_EQ(boxes.all.size(), 2u);
}

TEST_F(NetworkWindowTest, Rfc2217PortSetsTheLineAndUndoublesByte255)
{
    stored.CommPort = Url("rfc2217").toStdString();
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    QTcpSocket *peer = Accepted();
    ASSERT_NE(peer, nullptr);
    Rfc2217Codec codec(Rfc2217Codec::Role::Server);
    const std::string greeting = codec.Greeting();
    peer->write(greeting.data(), static_cast<qint64>(greeting.size()));
    ASSERT_TRUE(WaitUntil([&] {
        const QByteArray in = peer->readAll();
        std::string keys, reply;
        codec.Decode(in.constData(), static_cast<size_t>(in.size()), keys, reply);
        peer->write(reply.data(), static_cast<qint64>(reply.size()));
        return codec.Settings().stopBits != 0;
    }));
    EXPECT_EQ(codec.Settings(), (Rfc2217Codec::LineSettings{9600, 8, 1, 1}));
    const std::string data = Rfc2217Codec::Encode("A\xff\xff" "B");
    peer->write(data.data(), static_cast<qint64>(data.size()));
    ASSERT_TRUE(WaitUntil([&] { return window.Station().Unwritten() == 4; }));
    window.btnConnect->click();
    EXPECT_EQ(test::ReadFile(FirstFile()), "A\xff\xff" "B");
    EXPECT_TRUE(boxes.all.empty());
}

TEST_F(NetworkWindowTest, MalformedPortIsRefusedInTheDialogAndFromTheSettings)
{
    stored.CommPort = "rfc2217://till_2:4001"; // edited by hand
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    ASSERT_EQ(boxes.all.size(), 1u);
    EXPECT_EQ(boxes.all[0].kind, MsgKind::Error);
    EXPECT_TRUE(boxes.all[0].text.contains("no valid host name")) << boxes.all[0].text.toStdString();
    EXPECT_EQ(Status(), "IDLE");
    EXPECT_EQ(window.btnConnect->text(), "Connec&t");

    chooseDevice = [](DeviceDialog &dialog) {
        // The port of the button is there to be mended.
        EXPECT_TRUE(dialog.NetworkChoice()->isChecked());
        EXPECT_EQ(dialog.NetworkField()->text(), "rfc2217://till_2:4001");
        return TypeNetworkPort(dialog, "tcp://till-2");
    };
    window.btnComPort->click();
    EXPECT_TRUE(dialogProblem.contains("names no port")) << dialogProblem.toStdString();
    EXPECT_EQ(window.btnComPort->text(), "rfc2217://till_2:4001");
}

TEST_F(NetworkWindowTest, DisconnectAndCloseWorkWhileConnecting)
{
    // Nobody listens: refused, told once, tried again and again.
    const QString url = Url();
    server.close();
    stored.CommPort = url.toStdString();
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    EXPECT_EQ(Status(), "CONNECTING");
    ASSERT_TRUE(WaitUntil([&] { return boxes.all.size() == 1; }, 5000));
    EXPECT_TRUE(boxes.all[0].text.startsWith("No connection to " + url + " (Connection refused)"))
        << boxes.all[0].text.toStdString();
    QTest::qWait(2500);
    EXPECT_EQ(boxes.all.size(), 1u);
    EXPECT_EQ(Status(), "CONNECTING");

    window.btnConnect->click();
    EXPECT_EQ(Status(), "IDLE");
    // Let go: a server there now is not called.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    QTest::qWait(2500);
    EXPECT_FALSE(server.hasPendingConnections());

    // Closed in the middle of connecting again.
    window.btnConnect->click();
    EXPECT_EQ(Status(), "CONNECTING");
    form->close();
    form.reset();
    EXPECT_EQ(boxes.all.size(), 1u);
}

TEST_F(NetworkWindowTest, ServerThatRefusesTheLineSettingsIsToldOfAndCapturedFrom)
{
    stored.CommPort = Url("rfc2217").toStdString();
    TfrmTillscribeMain &window = Create();
    window.btnConnect->click();
    QTcpSocket *peer = Accepted();
    ASSERT_NE(peer, nullptr);
    // A plain telnet server: no COM port option.
    peer->write("\xff\xfe\x2c" "SALE");
    ASSERT_TRUE(WaitUntil([&] { return window.Station().Unwritten() == 4; }));
    ASSERT_TRUE(WaitUntil([&] { return boxes.all.size() == 1; }, 5000));
    EXPECT_EQ(boxes.all[0].kind, MsgKind::Warning);
    EXPECT_TRUE(boxes.all[0].text.contains("does not take line settings")) << boxes.all[0].text.toStdString();
    window.btnConnect->click();
    EXPECT_EQ(test::ReadFile(FirstFile()), "SALE");
}

} // namespace
