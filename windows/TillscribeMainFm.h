// The capture station's main window: the terminal, the device, the number,
// the register model, connecting and disconnecting, the capture files.
//
// The window keeps its state in its controls: the capture status is the
// text of lblCaptureStatus, the device the caption of btnComPort, the model
// the index of cbxRegister. Handlers are named after their control and
// event; errors that no handler catches reach the standard error box.
#pragma once

#include "CaptureStation.h"
#include "MessageBoxes.h"

#include <QDate>
#include <QDateTime>
#include <QMainWindow>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tillscribe {

class DeviceDialog;
class ExceptionsDock;
class ReceiptDatabaseFeeder;
class TapiDevice;
class TerminalWidget;
struct MaintainSettings;
struct HeadOfficeSettings;

// What the window reaches outside itself; tests replace parts of it.
struct MainWindowServices {
    std::string captureFolder;                  // new capture files; default: program folder
    std::function<std::string()> shortDate;     // default: today's short date
    std::function<MaintainSettings()> readSettings;
    std::function<void(const MaintainSettings &)> writeSettings;
    std::function<QString()> chooseFileToOpen;  // dlgOpen; empty when cancelled
    std::function<bool(DeviceDialog &)> runDeviceDialog; // true on OK
    std::function<void(QDialog &)> runViewer;   // default: exec
    TapiDevice *tapiDevice = nullptr;           // default: the station's modem dialer
    std::optional<ModemTapiDevice::Timing> modemTiming; // the station's dialer's waits
    // Asked which modem to call when the one chosen is gone; default: the device dialog.
    std::function<QString(const QStringList &)> chooseModem;
    int tickMs = 0;                             // default: kTimerIntervalMs
    int reopenMs = 1000;                        // a vanished direct port is tried this often
    std::function<QDateTime()> now;             // the clock of "today"; default: the system's
    std::string receiptIndex;                   // the station's receipt index; "none" keeps none
    // The head office's receipt database to keep current; default: the settings file's.
    std::function<HeadOfficeSettings()> readHeadOffice;
};

class TfrmTillscribeMain : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kTimerIntervalMs = 120000;

    explicit TfrmTillscribeMain(MainWindowServices services = {}, QWidget *parent = nullptr);
    ~TfrmTillscribeMain() override;

    // Handlers.
    void FormCreate();
    void FormResize();
    void FormClose();
    void btnConnectClick();
    void btnComPortClick();
    void btnExitClick();
    void btnViewClick();
    void mnuViewLiveCaptureClick();
    void mnuViewReceiptsClick();
    void mnuViewDayClick();
    void mnuHelpContentsClick();
    void mnuHelpAboutClick();
    void edtDialStrExit();
    void mnuFileNewClick();
    void mnuFileOpenClick();
    void mnuFileSealClick();

    // Routines.
    void Connect();
    bool OpenPort();
    void Disconnect();
    bool SelectDevice(const QString &current, QString &chosen);
    void StartNewCaptureFile();

    QString CaptureStatus() const;
    CaptureStation &Station() { return *station_; }
    // Closing because of a quit signal: nothing waits for a click, a second
    // signal ends the program at once.
    void CloseForSignal();
    // Closing told an error: bytes not written or settings not saved.
    bool CloseFailed() const { return closeFailed_; }
    // The exceptions counter starts again when the day has changed (its
    // timer calls this at midnight).
    void NewDayCheck();
    int ExceptionsToday() const { return exceptionsToday_; }
    // The journal at a receipt: the live view when file is the one being
    // captured, else the viewer with file open; line from 1.
    void OpenReceipt(const QString &file, qint64 line);

    // Controls.
    QFrame *pnlTop = nullptr;
    QFrame *pnlSeperator = nullptr;
    QWidget *pnlRight = nullptr;
    QLabel *lblLeft = nullptr;
    QLabel *lblBottom = nullptr;
    QLabel *lblCaptureStatus = nullptr;
    QFrame *ApdStatusLight1 = nullptr;
    QLabel *lblCaptureFile = nullptr;
    QLineEdit *edtCaptureFile = nullptr;
    QComboBox *cbxRegister = nullptr;
    QLabel *lblCommPort = nullptr;
    QPushButton *btnComPort = nullptr;
    QLabel *lblDialStr = nullptr;
    QLineEdit *edtDialStr = nullptr;
    QPushButton *btnConnect = nullptr;
    QCheckBox *chkAutoConnect = nullptr;
    QPushButton *btnView = nullptr;
    QPushButton *btnExit = nullptr;
    QPushButton *btnExceptions = nullptr; // "3 exceptions today"; a click shows the list
    ExceptionsDock *dckExceptions = nullptr;
    QAction *mnuViewExceptions = nullptr;
    QAction *mnuFileNew = nullptr;
    QAction *mnuFileOpen = nullptr;
    QAction *mnuFileSeal = nullptr;
    QAction *mnuFileExit = nullptr;
    QAction *mnuViewViewLogs = nullptr;
    QAction *mnuViewLiveCapture = nullptr;
    QAction *mnuViewReceipts = nullptr;
    QAction *mnuViewDay = nullptr;
    QAction *mnuHelpContents = nullptr;
    QAction *About1 = nullptr;
    QAction *mnuConnectionConnect = nullptr;
    QAction *mnuConnectionDisconnect = nullptr;
    TerminalWidget *ApdTerminal1 = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    void CreateMenus();
    void OpenViewer(bool live);
    // The viewer at line (from 1) of path: live for the file being captured into.
    void OpenViewerAt(const QString &path, int line);
    void SetStatus(const char *status);
    void ShowLineState(LineState state);
    QString Device() const;
    void ColourDialBox();
    void ShowCaptureFileName(const QString &name);
    void ApdTapiDevice1TapiConnect();
    void StationNotice(NoticeKind kind, const QString &text, NoticeTopic topic);
    void ShowWriting(bool writing);
    void ShowNextNotice();
    void Tell(MsgKind kind, const QString &text);
    void ShowException(const StationException &exception);
    void ShowExceptionCount(bool grew);
    void ArmMidnight();

    // Loads the capture folder into the head office's database after each
    // write-out, when the settings name one.
    void StartHeadOffice(StationOptions &options);

    MainWindowServices services_;
    CaptureStation *station_ = nullptr;
    std::shared_ptr<ReceiptDatabaseFeeder> feeder_;
    bool centred_ = false;
    bool closing_ = false;
    bool closingForSignal_ = false;
    bool closeFailed_ = false;
    // The station's notices wait here and are shown one at a time from the
    // event loop, never from inside the tick or a read: the station goes on
    // behind an open box.
    struct Notice {
        NoticeKind kind;
        QString text;
        NoticeTopic topic;
    };
    std::deque<Notice> notices_;
    bool noticeShown_ = false;
    QDate exceptionsDay_;
    int exceptionsToday_ = 0;
    QTimer highlight_; // the counter drawn bright for a while after it grew
    QTimer midnight_;
};

} // namespace tillscribe
