/*
 * Runs the capture station's main window. The constructor fills in a default for each service left
 * empty, builds a CaptureStation that owns the line and the capture file, and wires its signals to
 * the status label, the file box, the terminal widget and an exceptions dock. Connecting and
 * disconnecting go through one toggling button whose caption holds the toggle's state, and the
 * device is whatever the COM port button's caption says. When the settings name a head-office
 * database, a ReceiptDatabaseFeeder is poked each time the station writes capture out. Station
 * notices queue and are shown one box at a time, and closing writes the capture out before saving
 * settings.
 */
#include "TillscribeMainFm.h"

#include "ReceiptDatabase.h"
#include "ReceiptRules.h"
#include "TillscribeGlobals.h"

#include "Application.h"
#include "FormFont.h"
#include "CaptureFiles.h"
#include "DeviceDialog.h"
#include "DeviceNames.h"
#include "ExceptionsDock.h"
#include "FileDialogs.h"
#include "Help.h"
#include "JournalSeal.h"
#include "MessageBoxes.h"
#include "TillscribeAboutFM.h"
#include "ModemTapiDevice.h"
#include "ShortDate.h"
#include "TapiDevice.h"
#include "TerminalWidget.h"
#include "TillscribeGlobals.h"
#include "LiveCapture.h"
#include "TillscribeDayGlanceFm.h"
#include "TillscribeReceiptsFm.h"
#include "TillscribeViewLogsFm.h"
#include "TillscribeVivudivUnit.h"
#include "WinePaths.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <ctime>

namespace tillscribe {
namespace {

// The status label's texts. CaptureStatus reads the label back and compares it with kIdle to
// decide whether New, Open and a new device are allowed, so these strings are state as well as
// display.
const char *const kIdle = "IDLE";
const char *const kConnecting = "CONNECTING";
const char *const kDialing = "DIALING";
const char *const kCollecting = "COLLECTING";
const char *const kHangingUp = "HANGING UP";
const char *const kDisconnecting = "DISCONNECTING";

// btnConnectClick picks connect or disconnect by comparing the button's caption with
// kConnectCaption, so the caption is the toggle's state and every path that ends a connection
// attempt must put it back.
const QString kConnectCaption = QStringLiteral("Connec&t");
const QString kDisconnectCaption = QStringLiteral("&Disconnect");

} // namespace


// Each service left empty gets a default here, before any code reads it, so a caller may replace
// any one of them. StartHeadOffice must run before the station is built, because it may set
// options.writtenOut, and the station takes its options when it is constructed.
TfrmTillscribeMain::TfrmTillscribeMain(MainWindowServices services, QWidget *parent)
    : QMainWindow(parent), services_(std::move(services))
{
    // An empty capture folder means the default data folder.
    if (services_.captureFolder.empty())
        services_.captureFolder = DataFolder();
    if (!services_.shortDate)
        services_.shortDate = ShortDateToday;
    if (!services_.readSettings)
        services_.readSettings = [] { return ReadMaintainSettings(); };
    if (!services_.writeSettings)
        services_.writeSettings = [](const MaintainSettings &s) { WriteMaintainSettings(s); };
    // The default file chooser is parented to this window and offers text files first.
    if (!services_.chooseFileToOpen)
        services_.chooseFileToOpen = [this] {
            return ChooseFile(this, QFileDialog::AcceptOpen,
                              {QStringLiteral("Text File (*.txt)"), QStringLiteral("All Files (*)")});
        };
    // The default runs each viewer modally. OpenViewer and its siblings keep the viewer on the
    // stack, so whatever runs it must be done with it before returning.
    if (!services_.runViewer)
        services_.runViewer = [](QDialog &viewer) { viewer.exec(); };
    if (!services_.runDeviceDialog)
        services_.runDeviceDialog = [](DeviceDialog &dialog) {
            return dialog.exec() == QDialog::Accepted;
        };

    // The default modem chooser shows the device dialog with ports hidden. It goes through
    // services_.runDeviceDialog, so a replaced dialog runner applies here too. A cancelled dialog
    // yields an empty name, and the list argument is not used.
    if (!services_.chooseModem)
        services_.chooseModem = [this](const QStringList &) {
            DeviceDialog dialog;
            dialog.SetShowPorts(false);
            return services_.runDeviceDialog(dialog) ? dialog.SelectedName() : QString();
        };

    StationOptions options;
    options.folder = services_.captureFolder;
    options.shortDate = services_.shortDate;
    // A tick of zero or less falls back to kTimerIntervalMs.
    options.tickMs = services_.tickMs > 0 ? services_.tickMs : kTimerIntervalMs;
    options.reopenMs = services_.reopenMs;
    options.tapiDevice = services_.tapiDevice;
    options.modemTiming = services_.modemTiming;
    options.receiptIndex = services_.receiptIndex;
    // readHeadOffice has to be set before StartHeadOffice calls it on the next line.
    if (!services_.readHeadOffice)
        services_.readHeadOffice = [] { return ReadHeadOfficeSettings(); };
    StartHeadOffice(options);
    // The station owns the line, the filter, the capture file and the tick;
    // the window asks it through its operations and hears from its signals.
    station_ = new CaptureStation(options, this);
    // The station asks for a modem through the same chooser the services hold.
    station_->SetChooseModem(services_.chooseModem);
    connect(station_, &CaptureStation::Connected, this,
            Guarded(this, &TfrmTillscribeMain::ApdTapiDevice1TapiConnect));
    connect(station_, &CaptureStation::LineStateChanged, this, &TfrmTillscribeMain::ShowLineState);
    connect(station_, &CaptureStation::Notice, this, &TfrmTillscribeMain::StationNotice);
    connect(station_, &CaptureStation::CaptureFileChanged, this,
            &TfrmTillscribeMain::ShowCaptureFileName);
    connect(station_, &CaptureStation::WritingChanged, this, &TfrmTillscribeMain::ShowWriting);
    connect(station_, &CaptureStation::ExceptionFound, this, &TfrmTillscribeMain::ShowException);

    // CreateControls must come before CreateMenus, because the menus take the exceptions dock's
    // toggle action, and the dock is created in CreateControls.
    CreateControls();
    CreateMenus();

    // now is used at once for the exceptions' day and for the midnight timer, so it must be set
    // first.
    if (!services_.now)
        services_.now = [] { return QDateTime::currentDateTime(); };
    exceptionsDay_ = services_.now().date();
    // After 5000 ms the highlight timer redraws the count without its bright colour. Each new
    // exception restarts the timer.
    highlight_.setSingleShot(true);
    highlight_.setInterval(5000);
    connect(&highlight_, &QTimer::timeout, this, [this] { ShowExceptionCount(false); });
    // The single-shot midnight timer calls NewDayCheck, which resets the count on a new date and
    // arms the timer again.
    midnight_.setSingleShot(true);
    connect(&midnight_, &QTimer::timeout, this, &TfrmTillscribeMain::NewDayCheck);
    ArmMidnight();
    ShowExceptionCount(false);
    // This connect waits until the dock exists, which happens in CreateControls.
    connect(station_, &CaptureStation::ExceptionProgramOutput, dckExceptions, &ExceptionsDock::Log);
    // A receipt chosen in the dock opens in the log viewer at its line.
    connect(dckExceptions, &ExceptionsDock::OpenReceipt, this, [this](const QString &file, qint64 line) {
        RunGuarded([this, file, line] { OpenReceipt(file, line); });
    });

    // The terminal paints the station's display. Keys typed into it are handed to the station, and
    // the station's answer is returned to the widget.
    ApdTerminal1->SetTerminal(&station_->Display());
    ApdTerminal1->SetKeySink([this](const QByteArray &keys) { return station_->SendKeys(keys); });
    connect(station_, &CaptureStation::ScreenChanged, ApdTerminal1, &TerminalWidget::Refresh);
    // The register model is read from the combo box each time the station asks, so a new choice
    // applies without telling the station.
    station_->SetRegisterModel([this] { return cbxRegister->currentIndex(); });
}

TfrmTillscribeMain::~TfrmTillscribeMain()
{
    station_->Finish(); // the last bytes reach the file
    feeder_.reset();    // a load going on stops; the next start catches up
}

// Starts nothing when the settings name no database: feeder_ stays empty and options.writtenOut is
// left unset. Otherwise it checks the register name, then the connection, then loads the receipt
// rules. The first problem found stops the chain and is told as a warning instead of a feeder
// being made.
void TfrmTillscribeMain::StartHeadOffice(StationOptions &options)
{
    const HeadOfficeSettings settings = services_.readHeadOffice();
    if (settings.Database.empty())
        return;
    std::string problem;
    ReceiptRules rules;
    // A bad register name is found before the database is contacted. CheckDatabaseConnection and
    // LoadReceiptRules each write their reason into problem.
    if (!settings.Register.empty() && !IsRegisterName(settings.Register))
        problem = "'" + settings.Register + "' is not a register name (1 to 64 printable characters, no '/')";
    else if (CheckDatabaseConnection(settings.Database, problem))
        LoadReceiptRules(options.receiptRules, rules, problem);
    if (!problem.empty()) {
        const QString text = QStringLiteral("The receipt database of the settings ([HeadOffice]) is not kept current: ")
            + QString::fromStdString(problem);
        // The warning is queued, so it is told from the event loop once the constructor has
        // returned, not from inside it.
        QMetaObject::invokeMethod(
            this, [this, text] { StationNotice(NoticeKind::Warning, text, NoticeTopic::General); },
            Qt::QueuedConnection);
        return;
    }
    // With no register name, the folder's default register name is used, and the last argument is
    // true exactly in that case.
    const bool named = !settings.Register.empty();
    feeder_ = std::make_shared<ReceiptDatabaseFeeder>(settings.Database, options.folder,
                                                      named ? settings.Register : DefaultRegisterName(options.folder),
                                                      std::move(rules), !named);
    // Told on the window's thread, once each way.
    feeder_->SetTellCall([this](bool failing, const std::string &text) {
        const QString line = failing ? QStringLiteral("The receipt database cannot be kept current (capture goes on, "
                                                      "and the database catches up when it can): ")
                + QString::fromStdString(text)
                                     : QString::fromStdString(text);
        // The queued call carries the report onto the window's thread, whichever thread the feeder
        // calls from.
        QMetaObject::invokeMethod(
            this,
            [this, failing, line] {
                StationNotice(failing ? NoticeKind::Warning : NoticeKind::Information, line, NoticeTopic::General);
            },
            Qt::QueuedConnection);
    });
    // The station holds this hook, and the hook holds only a weak pointer, so it does not keep the
    // feeder alive. Once the destructor resets feeder_, lock() yields nothing and later writes
    // poke nothing.
    std::weak_ptr<ReceiptDatabaseFeeder> feeder = feeder_;
    options.writtenOut = [feeder] {
        if (const auto f = feeder.lock())
            f->Poke();
    };
    feeder_->Poke(); // what the folder holds already
}

// The outer grid has a 12-pixel strip on top across three columns, a 12-pixel left margin, the
// terminal, and the right panel spanning rows 1 and 2; the bottom strip spans the first two
// columns. The right panel's controls sit at fixed pixel positions.
void TfrmTillscribeMain::CreateControls()
{
    setWindowTitle(QStringLiteral("TILLSCRIBE"));
    setFont(FormFont());
    resize(630, 417);

    auto *client = new QWidget(this);
    setCentralWidget(client);
    auto *grid = new QGridLayout(client);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    pnlTop = new QFrame(client);
    pnlTop->setFixedHeight(12);
    pnlSeperator = new QFrame(pnlTop);
    pnlSeperator->setFrameShape(QFrame::HLine);
    pnlSeperator->setFrameShadow(QFrame::Sunken);
    // The separator is a child of the 12-pixel top strip, drawn far wider than any window so the
    // line spans the strip at every size.
    pnlSeperator->setGeometry(0, 0, 4000, 2);
    lblLeft = new QLabel(client);
    lblLeft->setFixedWidth(12);
    lblBottom = new QLabel(client);
    lblBottom->setFixedHeight(12);
    pnlRight = new QWidget(client);
    pnlRight->setFixedWidth(158);
    // Resizes of the right panel reach eventFilter, which moves the Exit and View buttons to its
    // bottom.
    pnlRight->installEventFilter(this);
    ApdTerminal1 = new TerminalWidget(client);

    grid->addWidget(pnlTop, 0, 0, 1, 3);
    grid->addWidget(lblLeft, 1, 0);
    grid->addWidget(ApdTerminal1, 1, 1);
    grid->addWidget(pnlRight, 1, 2, 2, 1);
    grid->addWidget(lblBottom, 2, 0, 1, 2);

    lblCaptureStatus = new QLabel(pnlRight);
    lblCaptureStatus->setGeometry(10, 0, 124, 16);
    lblCaptureStatus->setAlignment(Qt::AlignCenter);
    lblCaptureStatus->setFont(FormFont(15, true));
    lblCaptureStatus->setStyleSheet(QStringLiteral("color: #800000"));

    // Never lit: a dark maroon lamp.
    ApdStatusLight1 = new QFrame(pnlRight);
    ApdStatusLight1->setGeometry(135, 1, 13, 13);
    ApdStatusLight1->setFrameShape(QFrame::Panel);
    ApdStatusLight1->setFrameShadow(QFrame::Sunken);
    ApdStatusLight1->setStyleSheet(QStringLiteral("background: #400000"));

    lblCaptureFile = new QLabel(QStringLiteral("File Name"), pnlRight);
    lblCaptureFile->move(10, 24);
    edtCaptureFile = new QLineEdit(pnlRight);
    edtCaptureFile->setGeometry(10, 40, 138, 21);
    edtCaptureFile->setReadOnly(true);

    cbxRegister = new QComboBox(pnlRight);
    cbxRegister->setGeometry(10, 80, 138, 21);
    cbxRegister->setEditable(false);
    // The combo lists kRegisterModelNames in order, so an item's index is the model number the
    // station reads and the settings store.
    for (std::string_view name : kRegisterModelNames)
        cbxRegister->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    // Hidden until FormCreate shows it for ProductVariant 1. The index is saved on close whether
    // it is shown or not.
    cbxRegister->setVisible(false);

    lblCommPort = new QLabel(QStringLiteral("Com Port"), pnlRight);
    lblCommPort->move(10, 117);
    btnComPort = new QPushButton(pnlRight);
    btnComPort->setGeometry(10, 134, 138, 25);
    connect(btnComPort, &QPushButton::clicked, this,
            Guarded(this, &TfrmTillscribeMain::btnComPortClick));

    lblDialStr = new QLabel(QStringLiteral("Phone #"), pnlRight);
    lblDialStr->move(10, 165);
    edtDialStr = new QLineEdit(pnlRight);
    edtDialStr->setGeometry(10, 182, 138, 21);
    // Leaving the phone box reaches eventFilter, which strips its punctuation.
    edtDialStr->installEventFilter(this);

    btnConnect = new QPushButton(kConnectCaption, pnlRight);
    btnConnect->setGeometry(10, 230, 138, 25);
    // Besides being the default button, btnConnect is what keyPressEvent clicks on Enter when the
    // focus is not on a button.
    btnConnect->setDefault(true);
    connect(btnConnect, &QPushButton::clicked, this,
            Guarded(this, &TfrmTillscribeMain::btnConnectClick));

    chkAutoConnect = new QCheckBox(QStringLiteral("Auto Connect"), pnlRight);
    chkAutoConnect->setGeometry(32, 272, 97, 17);
    chkAutoConnect->setToolTip(QStringLiteral(
        "With this option checked the software will attempt to automatically connect on "
        "startup of the application."));

    btnView = new QPushButton(QStringLiteral("View &Logs"), pnlRight);
    btnView->setGeometry(10, 307, 138, 25);
    connect(btnView, &QPushButton::clicked, this, Guarded(this, &TfrmTillscribeMain::btnViewClick));

    // The exceptions told today, beside the line's state; a click shows the list.
    btnExceptions = new QPushButton(pnlRight);
    // It sits between the phone box (y 182) and the Connect button (y 230), beside the line's
    // state.
    btnExceptions->setGeometry(10, 205, 138, 22);
    btnExceptions->setFlat(true);
    btnExceptions->setFocusPolicy(Qt::NoFocus);
    btnExceptions->setToolTip(QStringLiteral("Voids, no-sales, refunds and the other exceptions of the receipt "
                                             "rules, told as their receipts are captured. Click for the list."));
    // The dock starts hidden. The button and the Exceptions menu item both bring it up.
    dckExceptions = new ExceptionsDock(this);
    addDockWidget(Qt::BottomDockWidgetArea, dckExceptions);
    dckExceptions->hide();
    connect(btnExceptions, &QPushButton::clicked, this, [this] {
        dckExceptions->show();
        dckExceptions->raise();
    });

    btnExit = new QPushButton(QStringLiteral("E&xit"), pnlRight);
    btnExit->setGeometry(10, 339, 138, 25);
    connect(btnExit, &QPushButton::clicked, this, Guarded(this, &TfrmTillscribeMain::btnExitClick));

    // Tab order follows the panel from top to bottom, with Auto Connect last even though it sits
    // above View Logs.
    QWidget::setTabOrder(cbxRegister, edtCaptureFile);
    QWidget::setTabOrder(edtCaptureFile, btnComPort);
    QWidget::setTabOrder(btnComPort, edtDialStr);
    QWidget::setTabOrder(edtDialStr, btnConnect);
    QWidget::setTabOrder(btnConnect, btnView);
    QWidget::setTabOrder(btnView, btnExit);
    QWidget::setTabOrder(btnExit, chkAutoConnect);
}

// Builds the File, View, Connection and Help menus. Each item calls the same handler as the
// matching button, so both paths behave alike.
void TfrmTillscribeMain::CreateMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFileNew = file->addAction(QStringLiteral("&New"));
    mnuFileNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(mnuFileNew, &QAction::triggered, this,
            Guarded(this, &TfrmTillscribeMain::mnuFileNewClick));
    mnuFileOpen = file->addAction(QStringLiteral("&Open..."));
    mnuFileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(mnuFileOpen, &QAction::triggered, this,
            Guarded(this, &TfrmTillscribeMain::mnuFileOpenClick));
    mnuFileSeal = file->addAction(QStringLiteral("&Seal Capture Folder..."));
    connect(mnuFileSeal, &QAction::triggered, this,
            Guarded(this, &TfrmTillscribeMain::mnuFileSealClick));
    file->addSeparator();
    mnuFileExit = file->addAction(QStringLiteral("E&xit"));
    connect(mnuFileExit, &QAction::triggered, this,
            Guarded(this, &TfrmTillscribeMain::btnExitClick));

    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    mnuViewViewLogs = view->addAction(QStringLiteral("View &Logs..."));
    mnuViewViewLogs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(mnuViewViewLogs, &QAction::triggered, this,
            Guarded(this, &TfrmTillscribeMain::btnViewClick));
    // Today's journal while capture goes on.
    mnuViewLiveCapture = view->addAction(QStringLiteral("View Li&ve Capture..."));
    mnuViewLiveCapture->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    connect(mnuViewLiveCapture, &QAction::triggered, this,
            Guarded(this, &TfrmTillscribeMain::mnuViewLiveCaptureClick));
    view->addSeparator();
    mnuViewReceipts = view->addAction(QStringLiteral("&Receipts..."));
    mnuViewReceipts->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(mnuViewReceipts, &QAction::triggered, this, Guarded(this, &TfrmTillscribeMain::mnuViewReceiptsClick));
    mnuViewDay = view->addAction(QStringLiteral("&Day at a Glance..."));
    mnuViewDay->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    connect(mnuViewDay, &QAction::triggered, this, Guarded(this, &TfrmTillscribeMain::mnuViewDayClick));

    // The exceptions told while the station runs, in a dock.
    mnuViewExceptions = dckExceptions->toggleViewAction();
    mnuViewExceptions->setText(QStringLiteral("E&xceptions"));
    mnuViewExceptions->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    view->addAction(mnuViewExceptions);

    QMenu *connection = menuBar()->addMenu(QStringLiteral("&Connection"));
    mnuConnectionConnect = connection->addAction(QStringLiteral("Connec&t"));
    mnuConnectionConnect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    mnuConnectionDisconnect = connection->addAction(QStringLiteral("&Disconnect"));
    mnuConnectionDisconnect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    // Both items toggle, exactly as the button does.
    for (QAction *item : {mnuConnectionConnect, mnuConnectionDisconnect})
        connect(item, &QAction::triggered, this,
                Guarded(this, &TfrmTillscribeMain::btnConnectClick));

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelpContents = help->addAction(QStringLiteral("&Help Contents..."));
    connect(mnuHelpContents, &QAction::triggered, this,
            Guarded(this, &TfrmTillscribeMain::mnuHelpContentsClick));
    About1 = help->addAction(QStringLiteral("&About..."));
    connect(About1, &QAction::triggered, this, Guarded(this, &TfrmTillscribeMain::mnuHelpAboutClick));
}

// The label's text doubles as the window's state: New, Open and the device choice all compare it
// with kIdle.
QString TfrmTillscribeMain::CaptureStatus() const
{
    return lblCaptureStatus->text();
}

void TfrmTillscribeMain::SetStatus(const char *status)
{
    lblCaptureStatus->setText(QString::fromLatin1(status));
}

// Maps the station's line state to the label's text, one text for each state.
void TfrmTillscribeMain::ShowLineState(LineState state)
{
    switch (state) {
    case LineState::Idle: SetStatus(kIdle); break;
    case LineState::Connecting: SetStatus(kConnecting); break;
    case LineState::Dialing: SetStatus(kDialing); break;
    case LineState::Collecting: SetStatus(kCollecting); break;
    case LineState::HangingUp: SetStatus(kHangingUp); break;
    case LineState::Disconnecting: SetStatus(kDisconnecting); break;
    }
}

QString TfrmTillscribeMain::Device() const
{
    return btnComPort->text();
}

void TfrmTillscribeMain::ShowCaptureFileName(const QString &name)
{
    edtCaptureFile->setText(name);
    // Without this, a long path would show its end and hide the folder.
    edtCaptureFile->setCursorPosition(0); // the start of a long path shows
}

// Paints the phone box in the button colour when HasDirectColour or IsNetworkRoad holds for the
// device caption, and in the normal base colour otherwise. It is called again whenever the device
// may have changed.
void TfrmTillscribeMain::ColourDialBox()
{
    QPalette palette = edtDialStr->palette();
    const QPalette standard = QApplication::palette(edtDialStr);
    palette.setColor(QPalette::Base, HasDirectColour(Device().toStdString()) || IsNetworkRoad(Device().toStdString())
                                         ? standard.color(QPalette::Button)
                                         : standard.color(QPalette::Base));
    edtDialStr->setPalette(palette);
}

// Fills the controls from the saved settings; an empty port becomes kNoDevice. It then sets the
// exception program, shows IDLE and starts a capture file, and connects automatically last, so the
// capture file exists before any connection.
void TfrmTillscribeMain::FormCreate()
{
    const MaintainSettings settings = services_.readSettings();
    btnComPort->setText(QString::fromStdString(settings.CommPort));
    if (btnComPort->text().isEmpty())
        btnComPort->setText(QString::fromLatin1(kNoDevice));
    edtDialStr->setText(QString::fromStdString(settings.PhoneNum));
    ColourDialBox();
    chkAutoConnect->setChecked(settings.AutoConnect);
    if (ProductVariant == 1) {
        cbxRegister->setVisible(true);
        // Outside 0-7 leaves no model selected.
        cbxRegister->setCurrentIndex(settings.Register);
    }

    if (!settings.OnException.empty()) {
        // An empty answer means the program was accepted. Otherwise the reason goes to the
        // exceptions' log and to a warning box, and capture goes on without the program.
        const QString refused = station_->SetExceptionProgram(settings.OnException);
        if (!refused.isEmpty()) {
            const QString text = QStringLiteral("The exception program (OnException in the settings file) is not "
                                                "run: ") + refused;
            dckExceptions->Log(text);
            ShowMessage(MsgKind::Warning, text);
        }
    }

    SetStatus(kIdle);
    StartNewCaptureFile();
    ApdTerminal1->setFocusPolicy(Qt::ClickFocus);

    // Auto connect needs a chosen device. The caption is set to Connect first so that
    // btnConnectClick takes the connect branch.
    if (chkAutoConnect->isChecked() && Device() != QLatin1String(kNoDevice)) {
        btnConnect->setText(kConnectCaption);
        btnConnectClick();
    }
}

void TfrmTillscribeMain::StartNewCaptureFile()
{
    ShowCaptureFileName(QString::fromStdString(station_->StartNewCaptureFile()));
}

// The caption flips before anything is tried. Connect puts it back to Connect when the attempt
// fails, so the button never offers Disconnect for a line that never opened.
void TfrmTillscribeMain::btnConnectClick()
{
    if (btnConnect->text() == kConnectCaption) {
        btnConnect->setText(kDisconnectCaption);
        Connect();
    } else {
        btnConnect->setText(kConnectCaption);
        Disconnect();
    }
}

// Shows CONNECTING and refuses with a message when no device is chosen. Otherwise it reopens the
// capture file for appending and opens the port, putting the caption back if that fails.
void TfrmTillscribeMain::Connect()
{
    SetStatus(kConnecting);
    if (Device() == QLatin1String(kNoDevice)) {
        btnConnect->setText(kConnectCaption);
        SetStatus(kIdle);
        ShowMessage(MsgKind::Information, QStringLiteral("No Device Selected"));
        return;
    }
    station_->ReopenCaptureAppending();
    // The station keeps the line's state from here on; the label shows it.
    if (!OpenPort())
        btnConnect->setText(kConnectCaption);
}

// Chooses the road from the device caption: a network address, a direct port, or, for anything
// else, a modem that needs the phone number. It returns false only after the label is reset and
// the reason shown.
bool TfrmTillscribeMain::OpenPort()
{
    // The label shows the line idle again before the box tells why.
    const auto refuse = [this](const QString &text) {
        ShowLineState(station_->State());
        ShowMessage(MsgKind::Error, text);
        return false;
    };
    const std::string caption = Device().toStdString();
    if (IsNetworkRoad(caption)) {
        // Connected in the background, again whenever it drops, until
        // Disconnect; a hand-edited caption that names no port is refused.
        std::string problem;
        const std::optional<NetAddress> address = NetworkPort(caption, problem);
        if (!address)
            return refuse(QStringLiteral("Unable to Open Port: ") + QString::fromStdString(problem));
        station_->Connect(RegisterDevice::Network(*address));
        return true;
    }
    if (IsDirectRoad(caption)) {
        // A caption without a number (hand-edited settings) is an uncaught error.
        const int number = PortNumberFromCaption(caption);
        // Only ComPortError is turned into a message here; other exceptions thrown while
        // connecting leave this method.
        try {
            station_->Connect(RegisterDevice::Direct(number));
        } catch (const ComPortError &) {
            return refuse(QStringLiteral("Unable to Open Port, it is either unavailable or in use"));
        }
        return true;
    }
    // A modem without a phone number is refused before the station is touched.
    if (edtDialStr->text().isEmpty())
        return refuse(QStringLiteral("Need Phone Number"));
    try {
        station_->Connect(RegisterDevice::Modem(Device(), edtDialStr->text()));
    } catch (const std::exception &) {
        return refuse(QStringLiteral("Unable to Connect to Modem"));
    }
    return true;
}

// Called after btnConnectClick has already set the caption back to Connect. Every branch,
// including "Not Currently Connected", ends with the label at IDLE and capture turned off.
void TfrmTillscribeMain::Disconnect()
{
    const std::string caption = Device().toStdString();
    if (IsDirectRoad(caption) || IsNetworkRoad(caption)) {
        // Nothing is sent to a direct or network port; the station says
        // DISCONNECTING while it closes.
        station_->Disconnect();
    } else if (edtDialStr->text().isEmpty() || station_->State() == LineState::Idle) {
        ShowMessage(MsgKind::Information, QStringLiteral("Not Currently Connected"));
    } else {
        // Hanging up may fail in many ways; the line ends idle regardless.
        try {
            station_->Disconnect();
        } catch (const std::exception &) {
        }
    }
    SetStatus(kIdle);
    station_->CaptureOff();
}

// Runs when the station reports a connection. It shows COLLECTING and the capture file name the
// terminal reports.
void TfrmTillscribeMain::ApdTapiDevice1TapiConnect()
{
    SetStatus(kCollecting);
    ShowCaptureFileName(ApdTerminal1->CaptureFile());
}

// The device may be changed only while the label says IDLE. The phone box is recoloured even when
// the dialog is cancelled.
void TfrmTillscribeMain::btnComPortClick()
{
    if (CaptureStatus() != QLatin1String(kIdle)) {
        ShowMessage(MsgKind::Error, QStringLiteral("You must disconnect before selecting new device"));
        return;
    }
    QString chosen;
    if (SelectDevice(Device(), chosen))
        btnComPort->setText(chosen);
    ColourDialBox();
}

// The first parameter is unused; the preselection comes from the button's caption. A direct port
// is preselected by number with tmOff. A network caption is passed in as the network port.
// Anything else is preselected with tmAuto, with an empty name for kNoDevice. Returns false on
// cancel and leaves chosen untouched.
bool TfrmTillscribeMain::SelectDevice(const QString &, QString &chosen)
{
    DeviceDialog dialog;
    dialog.SetShowTapiDevices(true);
    dialog.SetShowPorts(true);
    // The device is the button's caption; the connection takes it from there.
    const std::string caption = Device().toStdString();
    if (IsDirectRoad(caption))
        dialog.SetPreselection(tmOff, DirectPortNumber(caption), QString());
    else if (!IsNetworkRoad(caption))
        dialog.SetPreselection(tmAuto, 0, Device() == QLatin1String(kNoDevice) ? QString() : Device());
    if (IsNetworkRoad(caption))
        dialog.SetNetworkPort(Device());
    if (!services_.runDeviceDialog(dialog))
        return false;
    chosen = dialog.SelectedName();
    return true;
}

// Strips parentheses, hyphens and spaces and keeps every other character. For example, "(01)
// 234-567" becomes "01234567".
void TfrmTillscribeMain::edtDialStrExit()
{
    QString cleaned;
    for (const QChar c : edtDialStr->text())
        if (c != QLatin1Char('(') && c != QLatin1Char(')') && c != QLatin1Char('-')
            && c != QLatin1Char(' '))
            cleaned += c;
    edtDialStr->setText(cleaned);
}

// Keeps both buttons at the bottom of the right panel. With a panel 405 high, Exit goes to y 380,
// so its 25-pixel height ends at the edge, and View goes to y 348, leaving 7 pixels between them.
void TfrmTillscribeMain::FormResize()
{
    btnExit->move(btnExit->x(), pnlRight->height() - 25);
    btnView->move(btnView->x(), pnlRight->height() - 57);
}

void TfrmTillscribeMain::mnuHelpContentsClick()
{
    ShowHelp(4);
}

void TfrmTillscribeMain::mnuHelpAboutClick()
{
    ShowAboutWindow(this);
}

namespace {

// The station's capture as the viewer reads it while capture goes on.
class StationLiveCapture : public LiveCapture {
public:
    explicit StationLiveCapture(CaptureStation &station) : station_(station)
    {
        connect(&station_, &CaptureStation::ScreenChanged, this, &LiveCapture::Grew);
        connect(&station_, &CaptureStation::CaptureFileChanged, this, &LiveCapture::MovedTo);
    }
    QString FileName() const override { return QString::fromStdString(station_.CaptureFile()); }
    QByteArray Bytes() const override { return station_.Captured(); }

private:
    CaptureStation &station_;
};

} // namespace

void TfrmTillscribeMain::btnViewClick()
{
    OpenViewer(false);
}

void TfrmTillscribeMain::mnuViewLiveCaptureClick()
{
    OpenViewer(true);
}

// The live capture and the viewer are locals that point at each other. runViewer must be done with
// the viewer before returning, which the default exec() is.
void TfrmTillscribeMain::OpenViewer(bool live)
{
    // Modal toward this window; capture goes on while it is open.
    StationLiveCapture liveCapture(*station_);
    ViewLogsServices viewerServices;
    viewerServices.captureFolder = QString::fromStdString(services_.captureFolder);
    viewerServices.live = &liveCapture;
    TfrmTillscribeViewLogs viewer(this, viewerServices);
    if (live)
        viewer.OpenLive();
    services_.runViewer(viewer);
}

void TfrmTillscribeMain::OpenViewerAt(const QString &path, int line)
{
    StationLiveCapture liveCapture(*station_);
    ViewLogsServices viewerServices;
    viewerServices.captureFolder = QString::fromStdString(services_.captureFolder);
    viewerServices.live = &liveCapture;
    TfrmTillscribeViewLogs viewer(this, viewerServices);
    // A file the viewer refuses (too large, in use) is told; nothing opens.
    if (viewer.OpenAtLine(path, line - 1, QString()))
        services_.runViewer(viewer);
}

namespace {

// Looks only at the owner's direct children, so a window of this type parented elsewhere is not
// found. make is called only when none exists, so a second request raises the window already open,
// with whatever it shows.
template <typename Window>
void BringUp(QWidget *owner, const std::function<Window *()> &make)
{
    // One such window of the station's, brought back when asked for again.
    Window *window = owner->findChild<Window *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = make();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

// The receipts window is parented to this one so that BringUp finds it again and closeEvent can
// see its preview flag.
void TfrmTillscribeMain::mnuViewReceiptsClick()
{
    BringUp<TfrmTillscribeReceipts>(this, [this] {
        ReceiptsServices services;
        services.folder = QString::fromStdString(services_.captureFolder);
        services.openInViewer = [this](const QString &path, int line) { OpenViewerAt(path, line); };
        return new TfrmTillscribeReceipts(this, services);
    });
}

// The day at a glance opens at the system's current date, not services_.now. Only the folder is
// filled into its services. Once open, asking again raises it on the day it already shows.
void TfrmTillscribeMain::mnuViewDayClick()
{
    BringUp<TfrmTillscribeDayGlance>(this, [this] {
        ReceiptsServices services;
        services.folder = QString::fromStdString(services_.captureFolder);
        auto *window = new TfrmTillscribeDayGlance(this, services, QDate::currentDate());
        return window;
    });
}

// Only while idle: it clears the station's screen, repaints the terminal at once and starts a
// fresh capture file.
void TfrmTillscribeMain::mnuFileNewClick()
{
    if (CaptureStatus() != QLatin1String(kIdle)) {
        ShowMessage(MsgKind::Information, QStringLiteral("You must disconnect before selecting New"));
        return;
    }
    station_->ClearScreen();
    ApdTerminal1->RepaintNow();
    StartNewCaptureFile();
}

// Only while idle. The size check and the in-use check apply to the name as chosen, and the in-use
// check only when the file exists. The .txt extension is added only after both checks, and the
// station then switches to that name.
void TfrmTillscribeMain::mnuFileOpenClick()
{
    if (CaptureStatus() != QLatin1String(kIdle)) {
        ShowMessage(MsgKind::Information, QStringLiteral("You must disconnect before selecting Open"));
        return;
    }
    const QString chosen = services_.chooseFileToOpen();
    if (chosen.isEmpty())
        return;
    std::string name = chosen.toStdString();
    if (IsOverSizeLimit(name)) {
        ShowMessage(MsgKind::Error, QStringLiteral("File selected is too big.  Please select another"));
        return;
    }
    if (FileExists(name) && IsInUse(name)) {
        ShowMessage(MsgKind::Error, QStringLiteral("Cannot Open, File Already in Use"));
        return;
    }
    name = WithTxtExtension(name);
    station_->SwitchCaptureFile(name);
    ShowCaptureFileName(QString::fromStdString(name));
}

// Makes the capture folder a sealed folder; the verification key is shown
// this once. The station seals from its next tick on.
void TfrmTillscribeMain::mnuFileSealClick()
{
    const QString folder = QString::fromStdString(services_.captureFolder);
    // A folder that is already sealed is reported, and nothing is asked or changed.
    if (IsSealedFolder(services_.captureFolder)) {
        ShowMessage(MsgKind::Information,
                    QStringLiteral("The capture folder %1 is sealed already; nothing was changed.").arg(folder));
        return;
    }
    if (ShowMessage(MsgKind::Confirmation,
                    QStringLiteral("Seal the capture folder %1?\n\nFrom now on every capture file written there "
                                   "is sealed as it is written, so that any change, cut or removal shows. "
                                   "Sealing cannot be undone. The verification key is shown once, next: "
                                   "store it away from this PC.")
                        .arg(folder),
                    MsgButtons::YesNo)
        != MsgResult::Yes)
        return;
    // On success the returned text is the verification key; on any other status it is the reason.
    // AlreadySealed is told as information and any other failure as an error.
    const SealInit init = InitSealedFolder(services_.captureFolder, kDefaultSealPeriod, std::time(nullptr));
    if (init.status != SealInit::Sealed) {
        ShowMessage(init.status == SealInit::AlreadySealed ? MsgKind::Information : MsgKind::Error,
                    QStringLiteral("The capture folder was not sealed: ") + QString::fromLocal8Bit(init.text.c_str()));
        return;
    }
    // The key on a line of its own that never wraps, copied exactly as it is.
    ShowMessageWithField(MsgKind::Information,
                         QStringLiteral("The capture folder %1 is sealed. Its verification key, shown only this once:")
                             .arg(folder),
                         QString::fromStdString(init.text),
                         QStringLiteral("Store it away from this PC (on paper, or on a stick kept elsewhere), and keep "
                                        "it secret: whoever holds it can check the capture files, and could also "
                                        "make seals. To check the files: tillscribe-cli verify --key KEY --dir FOLDER"));
}

// The day is checked first, so an exception arriving after midnight, before the timer fires,
// starts the new day's count at 1 instead of adding to yesterday's.
void TfrmTillscribeMain::ShowException(const StationException &exception)
{
    NewDayCheck();
    ++exceptionsToday_;
    dckExceptions->Add(exception, services_.now());
    ShowExceptionCount(true);
}

// The text follows the count: 0 gives "No exceptions today", 1 gives "1 exception today", and 3
// gives "3 exceptions today". The style is bright while the highlight timer runs, maroon and bold
// while the count is above zero, and plain at zero.
void TfrmTillscribeMain::ShowExceptionCount(bool grew)
{
    btnExceptions->setText(exceptionsToday_ == 0   ? QStringLiteral("No exceptions today")
                           : exceptionsToday_ == 1 ? QStringLiteral("1 exception today")
                                                   : QStringLiteral("%1 exceptions today").arg(exceptionsToday_));
    // Bright for a few seconds after it grew, then maroon like the state
    // while there are any; no box, nothing taken from what the user does.
    if (grew)
        highlight_.start();
    btnExceptions->setStyleSheet(grew || highlight_.isActive()
                                     ? QStringLiteral("background: #ffd24d; color: #800000; font-weight: bold")
                                 : exceptionsToday_ > 0 ? QStringLiteral("color: #800000; font-weight: bold")
                                                        : QString());
}

// Resets the count only when the date has changed, and arms the midnight timer again on every
// call, from the timer or from an exception.
void TfrmTillscribeMain::NewDayCheck()
{
    const QDate today = services_.now().date();
    if (today != exceptionsDay_) {
        exceptionsDay_ = today;
        exceptionsToday_ = 0;
        ShowExceptionCount(false);
    }
    ArmMidnight();
}

// Arms the timer for the time left until the next midnight plus one second. At 23:59:30 that is
// 30000 + 1000 = 31000 ms. The result is clamped to between 1 second and 25 hours, which also
// keeps the cast to int in range.
void TfrmTillscribeMain::ArmMidnight()
{
    const QDateTime now = services_.now();
    const qint64 ms = now.msecsTo(QDateTime(now.date().addDays(1), QTime(0, 0)));
    // A second past midnight; never less than a second, in case of a clock step.
    midnight_.start(static_cast<int>(std::clamp<qint64>(ms + 1000, 1000, 25 * 3600 * 1000)));
}

// line is one-based and is clamped so that 0 or less opens the first line. The station's current
// capture file opens live; any other file opens from disk.
void TfrmTillscribeMain::OpenReceipt(const QString &file, qint64 line)
{
    StationLiveCapture liveCapture(*station_);
    ViewLogsServices viewerServices;
    viewerServices.captureFolder = QString::fromStdString(services_.captureFolder);
    viewerServices.live = &liveCapture;
    TfrmTillscribeViewLogs viewer(this, viewerServices);
    const int at = static_cast<int>(std::max<qint64>(0, line - 1));
    const bool shown = file == QString::fromStdString(station_->CaptureFile()) ? viewer.OpenLiveAtLine(at, QString())
                                                                             : viewer.OpenAtLine(file, at, QString());
    if (!shown)
        return; // the viewer said why
    services_.runViewer(viewer);
}

// Notices are dropped once closing has begun. Exception-program notices go only to the dock's log.
// A notice with any other topic except General replaces pending ones of its topic, while General
// notices pile up. Showing is queued unless a box is already up.
void TfrmTillscribeMain::StationNotice(NoticeKind kind, const QString &text, NoticeTopic topic)
{
    if (closing_)
        return; // told at close, or on standard error
    // What the exception program did goes to the exceptions' log, never a box.
    if (topic == NoticeTopic::Exceptions) {
        dckExceptions->Log(text);
        return;
    }
    // A box not yet shown about the same thing no longer holds.
    if (topic != NoticeTopic::General)
        notices_.erase(std::remove_if(notices_.begin(), notices_.end(),
                                      [topic](const Notice &n) { return n.topic == topic; }),
                       notices_.end());
    notices_.push_back({kind, text, topic});
    if (!noticeShown_)
        QMetaObject::invokeMethod(this, &TfrmTillscribeMain::ShowNextNotice, Qt::QueuedConnection);
}

// noticeShown_ makes a call that arrives while this loop runs return at once. Notices added
// meanwhile are still shown, because the loop checks the queue on each round; closing stops it,
// leaving the rest unshown.
void TfrmTillscribeMain::ShowNextNotice()
{
    if (noticeShown_)
        return;
    noticeShown_ = true;
    while (!notices_.empty() && !closing_) {
        const auto [kind, text, topic] = notices_.front();
        notices_.pop_front();
        ShowMessage(kind == NoticeKind::Error     ? MsgKind::Error
                    : kind == NoticeKind::Warning ? MsgKind::Warning
                                                  : MsgKind::Information,
                    text);
    }
    noticeShown_ = false;
}

// The file box turns yellow while writing is stalled, and its tooltip gives the station's write
// error.
void TfrmTillscribeMain::ShowWriting(bool writing)
{
    // The status label's text is the window's state and stays; the file box
    // shows that what arrives now waits in memory.
    edtCaptureFile->setStyleSheet(writing ? QString() : QStringLiteral("background: #ffd24d"));
    edtCaptureFile->setToolTip(
        writing ? QString()
                : QStringLiteral("Not written: what the register sends waits in memory until the "
                                 "capture file can be written (%1)")
                      .arg(station_->WriteError()));
}

// Any error marks the close as failed. During a close for a signal, the text goes to standard
// error instead of a box, so nothing waits for a user.
void TfrmTillscribeMain::Tell(MsgKind kind, const QString &text)
{
    if (kind == MsgKind::Error)
        closeFailed_ = true;
    if (closingForSignal_) {
        std::fprintf(stderr, "tillscribe: %s\n", text.toLocal8Bit().constData());
        return;
    }
    ShowMessage(kind, text);
}

void TfrmTillscribeMain::btnExitClick()
{
    close();
}

// Finish returns the bytes it could not write, which are reported with the file and error.
// Settings are saved after that, and a failure to save is reported, not thrown on.
void TfrmTillscribeMain::FormClose()
{
    // Hangs up a call (a direct port is only closed; the status says which)
    // and writes the capture out.
    const std::uint64_t unwritten = station_->Finish();
    if (unwritten > 0)
        Tell(MsgKind::Error,
             QStringLiteral("%1 bytes could not be written to the capture file %2 (%3) and are lost.")
                 .arg(unwritten)
                 .arg(station_->UnwrittenFile(), station_->WriteError()));

    MaintainSettings settings;
    settings.CommPort = Device().toStdString();
    settings.PhoneNum = edtDialStr->text().toStdString();
    settings.Register = cbxRegister->currentIndex();
    settings.AutoConnect = chkAutoConnect->isChecked();
    try {
        services_.writeSettings(settings);
    } catch (const std::exception &e) {
        Tell(MsgKind::Error, QString::fromLocal8Bit(e.what()));
    }
}

// A second close while one is under way is ignored. An open print preview in any receipts or day
// window blocks a user's close but not a close for a signal. closing_ is set before FormClose, so
// station notices raised during the close are dropped instead of opening boxes.
void TfrmTillscribeMain::closeEvent(QCloseEvent *event)
{
    if (closing_) {
        event->ignore(); // already closing (a box of the close is up)
        return;
    }
    // A report preview runs inside its window's handler: not closed under it.
    const QList<TfrmTillscribeReceipts *> receipts = findChildren<TfrmTillscribeReceipts *>();
    const QList<TfrmTillscribeDayGlance *> days = findChildren<TfrmTillscribeDayGlance *>();
    if (!closingForSignal_
        && (std::any_of(receipts.begin(), receipts.end(), [](auto *w) { return w->FPreviewOpen; })
            || std::any_of(days.begin(), days.end(), [](auto *w) { return w->FPreviewOpen; }))) {
        event->ignore();
        ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
        return;
    }
    // Capture is written out before anything can fail; whatever fails after
    // is told, and the window closes all the same: a station that cannot be
    // closed is worse than settings not saved.
    closing_ = true;
    RunGuarded([this] { FormClose(); });
    event->accept();
}

// The first signal closes the window and then leaves the event loop. A second signal, arriving
// while the close is still under way, leaves the loop at once.
void TfrmTillscribeMain::CloseForSignal()
{
    if (closing_) {
        QCoreApplication::quit(); // a second signal: leave whatever box is up
        return;
    }
    closingForSignal_ = true;
    close();
    QCoreApplication::quit();
}

void TfrmTillscribeMain::keyPressEvent(QKeyEvent *event)
{
    // Enter clicks the focused button, or else the default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A focused push button is clicked; otherwise Connect is, which matches its role as
        // default button.
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()))
            button->click();
        else
            btnConnect->click();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmTillscribeMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The window is centred on its screen's available area on its first show only; later shows
    // keep wherever the user moved it.
    if (!centred_) {
        centred_ = true;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }
}

bool TfrmTillscribeMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pnlRight && event->type() == QEvent::Resize)
        RunGuarded([this] { FormResize(); });
    else if (watched == edtDialStr && event->type() == QEvent::FocusOut)
        RunGuarded([this] { edtDialStrExit(); });
    // The event is always passed on, so the panel and the phone box still handle their own resize
    // and focus events.
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tillscribe
