#include "CaptureStation.h"

#include "CaptureFiles.h"
#include "ComPort.h"
#include "DeviceNames.h"
#include "ModemTapiDevice.h"
#include "NetLine.h"
#include "ShortDate.h"

#include <csignal>

namespace tillscribe {

CaptureStation::CaptureStation(StationOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), port_(new ComPort(this)),
      net_(new NetLine(this))
{
    if (!options_.shortDate)
        options_.shortDate = ShortDateToday;
    // A file size limit (ulimit -f) makes a write fail, kept and told like a
    // full disk, rather than end the station.
    std::signal(SIGXFSZ, SIG_IGN);
    if (options_.tapiDevice) {
        tapi_ = options_.tapiDevice;
    } else {
        auto *modem = new ModemTapiDevice(port_, this);
        if (options_.modemTiming)
            modem->SetTiming(*options_.modemTiming);
        tapi_ = modem;
    }
    terminal_.SetCaptureFile("APD.CAP"); // until the first capture file
    // Every register line is 8 data bits, no parity, one stop bit.
    port_->SetDataBits(QSerialPort::Data8);
    port_->SetParity(QSerialPort::NoParity);
    port_->SetStopBits(QSerialPort::OneStop);
    terminal_.SetProcessCharHook([this](std::uint8_t c, TEmuCommand &command) {
        FilterByte(filter_, model_ ? model_() : -1, c, command);
    });
    terminal_.SetNextCaptureFileName(
        [this] { return NextCaptureFileName(options_.folder, options_.shortDate()); });

    connect(port_, &ComPort::DataReceived, this, [this] {
        if (reading_)
            ReadPort();
    });
    // The modem hands its line over by opening it for the reader.
    connect(port_, &ComPort::Opened, this, [this] { SetReading(true); });
    connect(port_, &ComPort::Closed, this, &CaptureStation::OnPortClosed);
    connect(net_, &NetLine::DataReceived, this, &CaptureStation::ReadNet);
    connect(net_, &NetLine::Connected, this, &CaptureStation::OnNetConnected);
    connect(net_, &NetLine::Failed, this, &CaptureStation::OnNetFailed);
    connect(net_, &NetLine::LineSettingsRefused, this, [this] {
        emit Notice(NoticeKind::Warning,
                    QStringLiteral("The server at %1 does not take line settings (RFC 2217): the line "
                                   "keeps the server's own speed and framing")
                        .arg(QString::fromStdString(net_->Address().text)),
                    NoticeTopic::General);
    });
    connect(tapi_, &TapiDevice::TapiConnect, this, &CaptureStation::CallConnected);
    connect(tapi_, &TapiDevice::CallDropped, this, &CaptureStation::OnCallDropped);
    connect(tapi_, &TapiDevice::GaveUp, this, &CaptureStation::GaveUpDialling);

    tick_.setInterval(options_.tickMs);
    connect(&tick_, &QTimer::timeout, this, &CaptureStation::Tick);
    tick_.start();
    reopen_.setInterval(options_.reopenMs);
    connect(&reopen_, &QTimer::timeout, this, &CaptureStation::TryReopen);
    connect(&sealer_, &JournalSealer::Notice, this, [this](bool problem, const QString &text) {
        emit Notice(problem ? NoticeKind::Warning : NoticeKind::Information, text, NoticeTopic::Sealing);
    });
}

CaptureStation::~CaptureStation()
{
    Finish();
}

template <typename Action>
void CaptureStation::Reporting(Action action)
{
    try {
        action();
    } catch (const CaptureError &) {
        ReportCapture(true);
        throw;
    }
    ReportCapture();
}

std::string CaptureStation::StartNewFile()
{
    const std::string previous = terminal_.Capturer().IsCapturing() ? terminal_.CaptureFile() : std::string();
    terminal_.SetCapture(cmOff);
    terminal_.SetCaptureFile(NextCaptureFileName(options_.folder, options_.shortDate()));
    terminal_.SetCapture(cmOn);
    // Another station may have taken the name meanwhile: the writer then took the next.
    const std::string name = terminal_.CaptureFile();
    if (!previous.empty())
        sealer_.SealToEnd(previous);
    Seal();
    return name;
}

std::string CaptureStation::StartNewCaptureFile()
{
    Reporting([this] { StartNewFile(); });
    return terminal_.CaptureFile();
}

void CaptureStation::ReopenCaptureAppending()
{
    Reporting([this] { ReopenAppending(); });
}

void CaptureStation::SwitchCaptureFile(const std::string &name)
{
    terminal_.ClearPage();
    emit ScreenChanged();
    const std::string previous = terminal_.Capturer().IsCapturing() ? terminal_.CaptureFile() : std::string();
    Reporting([this, &name] {
        terminal_.SetCapture(cmOff);
        terminal_.SetCaptureFile(name);
        terminal_.SetCapture(cmAppend);
    });
    if (!previous.empty())
        sealer_.SealToEnd(previous);
    Seal();
}

void CaptureStation::CaptureOff()
{
    terminal_.SetCapture(cmOff);
    ReportCapture();
}

void CaptureStation::ConnectDirect(int comNumber, bool keepTrying)
{
    reopen_.stop();
    direct_ = true;
    portLost_ = false;
    port_->SetTapiMode(tmOff);
    port_->SetComNumber(comNumber);
    try {
        port_->Open();
    } catch (const ComPortError &) {
        if (!keepTrying) {
            direct_ = false;
            throw;
        }
        portLost_ = true;
        reopen_.start();
        emit Notice(NoticeKind::Warning,
                    QStringLiteral("Unable to Open Port, it is either unavailable or in use; "
                                   "trying again until it opens"),
                    NoticeTopic::Port);
        return;
    }
}

void CaptureStation::ConnectNetwork(const NetAddress &address)
{
    reopen_.stop();
    direct_ = false;
    portLost_ = false;
    network_ = true;
    netLost_ = false;
    netUp_ = false;
    net_->Open(address);
}

void CaptureStation::OnNetConnected()
{
    const bool first = !netUp_;
    netUp_ = true;
    if (netLost_) {
        netLost_ = false;
        emit Notice(NoticeKind::Information,
                    QStringLiteral("Connected to %1%2; capture goes on into %3")
                        .arg(QString::fromStdString(net_->Address().text),
                             first ? QString() : QStringLiteral(" again"), FileName()),
                    NoticeTopic::Port);
    }
    if (first)
        emit NetworkConnected();
    else
        emit PortReopened();
}

void CaptureStation::OnNetFailed(const QString &reason)
{
    if (!network_ || netLost_)
        return;
    netLost_ = true;
    emit Notice(NoticeKind::Warning,
                QStringLiteral("No connection to %1 (%2). It is tried again until it connects; "
                               "capture goes on into %3")
                    .arg(QString::fromStdString(net_->Address().text), reason, FileName()),
                NoticeTopic::Port);
}

void CaptureStation::ReadNet()
{
    Receive(net_->ReadAll());
}

void CaptureStation::Dial(const QString &device, const QString &number)
{
    // Whoever asks (the window, a hand-edited settings file, the service):
    // nothing but a dial string reaches the modem.
    if (!IsDialString(number.toStdString()))
        throw TapiError("'" + number.toStdString() + "' is not a number a modem can dial");
    direct_ = false;
    dialled_ = true;
    reopen_.stop();
    device_ = device;
    number_ = number;
    port_->SetTapiMode(tmAuto);
    port_->SetComNumber(0); // the telephony device provides the line
    tapi_->SetSelectedDevice(device);
    tapi_->Dial(number);
}

void CaptureStation::ReadRest()
{
    // What the line delivered but the event loop has not handed over yet
    // would go with the port: take it first.
    if (!reading_ || !port_->IsOpen() || port_->CommandMode())
        return;
    while (port_->Serial().waitForReadyRead(0)) {
    }
    ReadPort();
}

void CaptureStation::Disconnect()
{
    if (network_) {
        net_->ReadWaiting();
        ReadNet();
        net_->Close();
        network_ = false;
        netLost_ = false;
        return;
    }
    ReadRest();
    const bool direct = direct_;
    direct_ = false;
    dialled_ = false;
    portLost_ = false;
    reopen_.stop();
    reading_ = false;
    if (direct)
        port_->Close();
    else
        tapi_->CancelCall(); // sends nothing unless a call is being made or held
    port_->SetTapiMode(tmOff);
}

bool CaptureStation::PortOpen() const
{
    return port_->IsOpen() || net_->IsOpen();
}

bool CaptureStation::CallInProgress() const
{
    const auto *modem = dynamic_cast<const ModemTapiDevice *>(tapi_);
    return modem ? modem->CallInProgress() : port_->IsOpen() && !direct_;
}

void CaptureStation::SetReading(bool on)
{
    reading_ = on;
    if (reading_)
        ReadPort();
}

void CaptureStation::ReadPort()
{
    if (!port_->IsOpen())
        return;
    Receive(port_->ReadAll());
}

void CaptureStation::Receive(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    terminal_.Receive(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()));
    ReportCapture();
    emit BytesReceived(static_cast<int>(bytes.size()));
    emit ScreenChanged();
}

QByteArray CaptureStation::Captured() const
{
    const std::string bytes = terminal_.Capturer().Captured();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void CaptureStation::ClearScreen()
{
    terminal_.ClearAll();
    emit ScreenChanged();
}

void CaptureStation::SetChooseModem(std::function<QString(const QStringList &)> choose)
{
    tapi_->SetChooseDevice(std::move(choose));
}

std::uint64_t CaptureStation::WaitingInMemory() const
{
    return terminal_.Capturer().Stalled() ? terminal_.Capturer().Pending() : 0;
}

void CaptureStation::OnPortClosed()
{
    if (!direct_ || portLost_)
        return;
    // An adapter pulled or a cable moved: capture goes on into the same file
    // when the port comes back.
    portLost_ = true;
    reopen_.start();
    emit Notice(NoticeKind::Warning,
                QStringLiteral("Port COM%1 was lost. It is reopened as soon as it comes back; "
                               "capture goes on into %2")
                    .arg(port_->ComNumber())
                    .arg(FileName()),
                NoticeTopic::Port);
}

void CaptureStation::TryReopen()
{
    if (!direct_) {
        reopen_.stop();
        return;
    }
    try {
        port_->Open();
    } catch (const ComPortError &) {
        return; // not back yet
    }
    reopen_.stop();
    portLost_ = false;
    emit Notice(NoticeKind::Information,
                QStringLiteral("Port COM%1 is open again; capture goes on into %2")
                    .arg(port_->ComNumber())
                    .arg(FileName()),
                NoticeTopic::Port);
    emit PortReopened();
}

void CaptureStation::OnCallDropped()
{
    reading_ = false;
    emit CallDropped();
    if (!options_.redialDroppedCalls)
        return;
    emit Notice(NoticeKind::Warning, QStringLiteral("The call was dropped; dialling again"),
                NoticeTopic::Port);
    try {
        Dial(device_, number_);
    } catch (const std::exception &e) {
        emit Notice(NoticeKind::Error,
                    QStringLiteral("Unable to Connect to Modem: ") + QString::fromLocal8Bit(e.what()),
                    NoticeTopic::Port);
        emit GaveUpDialling();
    }
}

void CaptureStation::ReopenAppending()
{
    terminal_.SetCapture(cmOff);
    terminal_.SetCapture(cmAppend);
}

void CaptureStation::Tick()
{
    try {
        ReopenAppending();
        ReportCapture();
        Seal();
    } catch (const CaptureError &) {
        // Told once as the start of a write-failure episode; tried again at
        // the next tick.
    }
    ReportCapture();
}

void CaptureStation::ReportCapture(bool thrown)
{
    bool movedOn = false;
    for (const CaptureEvent &event : terminal_.TakeCaptureEvents()) {
        const QString name = QString::fromStdString(event.name);
        const QString lost = event.count == 0
            ? QStringLiteral("nothing was lost.")
            : QStringLiteral("%1 bytes that did not fit in memory were lost.").arg(event.count);
        const NoticeKind ended = event.count == 0 ? NoticeKind::Information : NoticeKind::Error;
        const bool writing = event.kind == CaptureEvent::kResumed || event.kind == CaptureEvent::kRewritten;
        if (event.kind != CaptureEvent::kRolledOver) {
            unwrittenFile_ = writing ? QString() : name;
            emit WritingChanged(writing);
        }
        switch (event.kind) {
        case CaptureEvent::kStalled:
            if (!thrown)
                emit Notice(NoticeKind::Error,
                            QStringLiteral("Cannot write the capture file %1: %2.\n"
                                           "What the register sends is kept in memory and written "
                                           "to the file as soon as it can be written again.")
                                .arg(name, QString::fromStdString(event.detail)),
                            NoticeTopic::Writing);
            break;
        case CaptureEvent::kResumed:
            emit Notice(ended, QStringLiteral("The capture file %1 can be written again; ").arg(name) + lost,
                        NoticeTopic::Writing);
            break;
        case CaptureEvent::kDisplaced:
            emit Notice(NoticeKind::Warning,
                        QStringLiteral("The capture file %1 %2.\nWhat it held and what the register "
                                       "sends are kept in memory until they can be written again.")
                            .arg(name, QString::fromStdString(event.detail)),
                        NoticeTopic::Writing);
            break;
        case CaptureEvent::kRewritten:
            if (event.name == event.detail) {
                emit Notice(ended, QStringLiteral("The capture file %1 was written again whole; ").arg(name) + lost,
                            NoticeTopic::Writing);
            } else {
                movedOn = true;
                emit CaptureFileChanged(name);
                emit Notice(ended,
                            QStringLiteral("The capture file %1 could not be written again under its "
                                           "name; capture goes on in %2, which holds it whole; ")
                                    .arg(QString::fromStdString(event.detail), name)
                                + lost,
                            NoticeTopic::Writing);
            }
            break;
        case CaptureEvent::kRolledOver:
            // The file left behind is sealed to its end before the next one starts.
            sealer_.SealToEnd(event.detail);
            movedOn = true;
            emit CaptureFileChanged(name);
            emit Notice(NoticeKind::Information, QStringLiteral("File reached max size. New file is ") + name,
                        NoticeTopic::General);
            break;
        }
    }
    if (movedOn)
        Seal();
}

bool CaptureStation::SendKeys(const QByteArray &bytes)
{
    if (network_)
        return net_->Write(bytes);
    if (!reading_ || !port_->IsOpen())
        return false;
    port_->Write(bytes);
    return true;
}

std::uint64_t CaptureStation::Unwritten() const
{
    return terminal_.Capturer().Pending() + terminal_.Capturer().Lost();
}

std::uint64_t CaptureStation::Finish()
{
    tick_.stop();
    reopen_.stop();
    if (direct_ || dialled_ || network_ || port_->IsOpen()) {
        try {
            Disconnect();
        } catch (const std::exception &) {
        }
    }
    const bool capturing = terminal_.Capturer().IsCapturing();
    try {
        terminal_.SetCapture(cmOff);
    } catch (const std::exception &) {
    }
    ReportCapture();
    if (capturing)
        sealer_.SealToEnd(terminal_.CaptureFile());
    return Unwritten();
}

} // namespace tillscribe
