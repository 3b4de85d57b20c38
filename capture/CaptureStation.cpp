/*
 * Ties a serial port, opened directly or handed over by a telephony device that dials a modem, to
 * a terminal whose bytes are filtered by register model and written to a capture file. Bytes go
 * from the port's DataReceived signal through ReadPort into the terminal only while reading_ is
 * set; the port opening sets it, and Disconnect and a dropped call clear it. A periodic tick
 * reopens a stalled file, seals finished journals and starts a new file past the size limit, and a
 * second timer retries a lost direct port. CheckWriting latches a stalled flag so a write failure
 * and its recovery are each told once.
 */
#include "CaptureStation.h"

#include "CaptureFiles.h"
#include "ComPort.h"
#include "ModemTapiDevice.h"
#include "ShortDate.h"

namespace tillscribe {

CaptureStation::CaptureStation(StationOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), port_(new ComPort(this))
{
    if (!options_.shortDate)
        options_.shortDate = ShortDateToday;
    // A telephony device given in the options is used as it is; otherwise a modem device is made
    // over the same port, owned by this object.
    tapi_ = options_.tapiDevice ? options_.tapiDevice : new ModemTapiDevice(port_, this);
    // Every register line is 8 data bits, no parity, one stop bit.
    port_->SetDataBits(QSerialPort::Data8);
    port_->SetParity(QSerialPort::NoParity);
    port_->SetStopBits(QSerialPort::OneStop);
    // Every byte the terminal processes goes through FilterByte with this station's filter state
    // and the model number, or -1 when no model callback is set.
    terminal_.SetProcessCharHook([this](std::uint8_t c, TEmuCommand &command) {
        FilterByte(filter_, model_ ? model_() : -1, c, command);
    });

    // While reading_ is off, arrived bytes stay in the port until SetReading(true) reads them.
    connect(port_, &ComPort::DataReceived, this, [this] {
        if (reading_)
            ReadPort();
    });
    // The modem hands its line over by opening it for the reader.
    connect(port_, &ComPort::Opened, this, [this] { SetReading(true); });
    connect(port_, &ComPort::Closed, this, &CaptureStation::OnPortClosed);
    connect(tapi_, &TapiDevice::TapiConnect, this, &CaptureStation::CallConnected);
    connect(tapi_, &TapiDevice::CallDropped, this, &CaptureStation::OnCallDropped);
    connect(tapi_, &TapiDevice::GaveUp, this, &CaptureStation::GaveUpDialling);

    // The tick runs from construction on; the reopen timer starts only when a direct port is lost
    // or will not open.
    tick_.setInterval(options_.tickMs);
    connect(&tick_, &QTimer::timeout, this, &CaptureStation::Tick);
    tick_.start();
    reopen_.setInterval(options_.reopenMs);
    connect(&reopen_, &QTimer::timeout, this, &CaptureStation::TryReopen);
    connect(&sealer_, &JournalSealer::Notice, this, [this](bool problem, const QString &text) {
        emit Notice(problem ? NoticeKind::Warning : NoticeKind::Information, text);
    });
}

CaptureStation::~CaptureStation()
{
    Finish();
}

template <typename Action>
void CaptureStation::Reporting(Action action)
{
    // On a CaptureError the stall is recorded without a notice and the error goes on to the
    // caller, which reports it; on success a stall or recovery is told as usual.
    try {
        action();
    } catch (const CaptureError &) {
        CheckWriting(false);
        throw;
    }
    CheckWriting();
}

std::string CaptureStation::StartNewFile()
{
    // The old name is read before the switch, since afterwards CaptureFile gives the new one; the
    // sealer hears of it only if a file was being written.
    const std::string previous = terminal_.Capturer().IsCapturing() ? terminal_.CaptureFile() : std::string();
    const std::string name = tillscribe::StartNewCaptureFile(terminal_, options_.folder, options_.shortDate());
    if (!previous.empty())
        sealer_.Closed(previous);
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
    Reporting([this] { tillscribe::ReopenCaptureAppending(terminal_); });
}

void CaptureStation::SwitchCaptureFile(const std::string &name)
{
    // The page is cleared and redrawn before the switch, so the new file is not shown beside the
    // old one's screen.
    terminal_.ClearPage();
    emit ScreenChanged();
    const std::string previous = terminal_.Capturer().IsCapturing() ? terminal_.CaptureFile() : std::string();
    Reporting([this, &name] {
        terminal_.SetCapture(cmOff);
        terminal_.SetCaptureFile(name);
        terminal_.SetCapture(cmAppend);
    });
    if (!previous.empty())
        sealer_.Closed(previous);
    Seal();
}

void CaptureStation::CaptureOff()
{
    terminal_.SetCapture(cmOff);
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
        // With keepTrying, direct_ stays true and portLost_ is set, so TryReopen keeps opening the
        // port and OnPortClosed does not start the timer again.
        if (!keepTrying) {
            direct_ = false;
            throw;
        }
        portLost_ = true;
        reopen_.start();
        emit Notice(NoticeKind::Warning,
                    QStringLiteral("Unable to Open Port, it is either unavailable or in use; "
                                   "trying again until it opens"));
        return;
    }
}

void CaptureStation::Dial(const QString &device, const QString &number)
{
    direct_ = false;
    reopen_.stop();
    device_ = device;
    number_ = number;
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
    // Each zero-wait call pulls what the driver holds into the port's buffer; the loop ends when
    // nothing more is waiting, then ReadPort takes it all.
    while (port_->Serial().waitForReadyRead(0)) {
    }
    ReadPort();
}

void CaptureStation::Disconnect()
{
    ReadRest();
    // The old value chooses between closing the port and cancelling the call; clearing direct_
    // first makes a Closed signal handled afterwards return early instead of being taken for a
    // lost port.
    const bool direct = direct_;
    direct_ = false;
    portLost_ = false;
    reopen_.stop();
    if (direct)
        port_->Close();
    else
        tapi_->CancelCall(); // sends nothing unless a call is being made or held
    reading_ = false;
}

bool CaptureStation::PortOpen() const
{
    return port_->IsOpen();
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
    const QByteArray bytes = port_->ReadAll();
    if (bytes.isEmpty())
        return;
    terminal_.Receive(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()));
    CheckWriting();
    emit ScreenChanged();
}

void CaptureStation::OnPortClosed()
{
    // Dropped calls are handled by OnCallDropped, and a port already known lost is not announced
    // twice.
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
                    .arg(FileName()));
}

void CaptureStation::TryReopen()
{
    // A station no longer connected directly stops the retries; a failed open leaves the timer
    // running for the next try.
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
                    .arg(FileName()));
    emit PortReopened();
}

void CaptureStation::OnCallDropped()
{
    reading_ = false;
    // The redial uses the device and number kept by the last Dial.
    if (!options_.redialDroppedCalls)
        return;
    emit Notice(NoticeKind::Warning, QStringLiteral("The call was dropped; dialling again"));
    try {
        Dial(device_, number_);
    } catch (const std::exception &e) {
        emit Notice(NoticeKind::Error,
                    QStringLiteral("Unable to Connect to Modem: ") + QString::fromLocal8Bit(e.what()));
        emit GaveUpDialling();
    }
}

void CaptureStation::Tick()
{
    try {
        tillscribe::ReopenCaptureAppending(terminal_);
        CheckWriting();
        Seal();
        // The size limit is checked only while writing works, so a stalled file is not replaced by
        // a new one.
        if (!terminal_.Capturer().Stalled() && IsOverSizeLimit(terminal_.CaptureFile())) {
            const std::string name = StartNewFile();
            emit CaptureFileChanged(QString::fromStdString(name));
            emit Notice(NoticeKind::Information,
                        QStringLiteral("File reached max size. New file is ")
                            + QString::fromStdString(name));
        }
    } catch (const CaptureError &) {
        // Told once by CheckWriting; tried again at the next tick.
    }
    // Runs after the catch as well, so a stall raised inside the try is still recorded.
    CheckWriting();
}

void CaptureStation::CheckWriting(bool tell)
{
    const CaptureWriter &writer = terminal_.Capturer();
    // stalled_ latches the stall so it is told once; lostWhenTold_ is the baseline for the
    // recovery notice. With tell false the stall is still latched, so only the recovery is told
    // later.
    if (writer.Stalled() && !stalled_) {
        stalled_ = true;
        lostWhenTold_ = writer.Lost();
        if (tell)
            emit Notice(NoticeKind::Error,
                    QStringLiteral("Cannot write the capture file %1: %2.\n"
                                   "What the register sends is kept in memory and written to the "
                                   "file as soon as it can be written again.")
                        .arg(FileName(), QString::fromStdString(writer.LastError())));
    } else if (stalled_ && writer.IsCapturing()) {
        // An open file means everything kept has reached it.
        stalled_ = false;
        // For example, 1200 bytes lost when the stall was told and 1500 now gives 300 bytes
        // reported lost.
        const std::uint64_t lost = writer.Lost() - lostWhenTold_;
        emit Notice(lost == 0 ? NoticeKind::Information : NoticeKind::Error,
                    lost == 0 ? QStringLiteral("The capture file %1 can be written again; "
                                               "nothing was lost.")
                                    .arg(FileName())
                              : QStringLiteral("The capture file %1 can be written again; "
                                               "%2 bytes that did not fit in memory were lost.")
                                    .arg(FileName())
                                    .arg(lost));
    }
}

bool CaptureStation::SendKeys(const QByteArray &bytes)
{
    // Keys are sent only on a port that is open and being read; false tells the caller nothing
    // went out.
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
    // Errors from disconnecting or turning capture off are ignored so that shutdown, also run by
    // the destructor, goes to the end and still seals the last file.
    if (direct_ || port_->IsOpen()) {
        try {
            Disconnect();
        } catch (const std::exception &) {
        }
    }
    // Read before capture is turned off, so the sealer is told only of a file that was really
    // being written.
    const bool capturing = terminal_.Capturer().IsCapturing();
    try {
        terminal_.SetCapture(cmOff);
    } catch (const std::exception &) {
    }
    if (capturing)
        sealer_.Closed(terminal_.CaptureFile());
    return Unwritten();
}

} // namespace tillscribe
