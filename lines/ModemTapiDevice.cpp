/*
 * Drives a Hayes modem through a ComPort to dial a register and hand the call's line over, and
 * reads the modem's reply lines. Dial finds the modem in modems.ini, opens the port in command
 * mode and sends the set-up commands. SendDial then sends ATDT. OnCommandData feeds each reply
 * line to HandleResult until CONNECT, a failure or the result timer ends the attempt;
 * AttemptFailed redials or gives up. CancelCall and OnPortClosed bring state_ back to Idle; state_
 * decides which replies are read and which closes are reported.
 */
#include "ModemTapiDevice.h"

#include "ComPort.h"
#include "DeviceNames.h"
#include "FileMechanics.h"
#include "ModemReplies.h"
#include "StRegIni.h"
#include "TelephonyDevices.h"
#include "WinePaths.h"

#include <QElapsedTimer>
#include <QEventLoop>


namespace tillscribe {
namespace {

// Verbal and numeric result codes (V.250) that end a dial without a call.
bool IsFailedCall(const QByteArray &line)
{
    static const char *const kFailures[] = {"BUSY", "NO CARRIER", "NO ANSWER", "NO DIALTONE",
                                            "NO DIAL TONE", "ERROR", "3", "4", "6", "7", "8"};
    for (const char *failure : kFailures)
        if (line == failure)
            return true;
    return false;
}

} // namespace

ModemResult ModemResultOf(const QByteArray &line)
{
    // Verbal and numeric forms are tested together. "4" counts as Error here, before the failure
    // list is reached.
    if (line == "OK" || line == "0")
        return ModemResult::Ok;
    if (line == "ERROR" || line == "4")
        return ModemResult::Error;
    if (line.startsWith("CONNECT"))
        return ModemResult::Connect;
    // Numeric codes in these ranges are CONNECT with a speed: "12" gives Connect. "3" falls
    // through to the failure list, and "2" gives Other.
    bool numeric = false;
    const int code = line.toInt(&numeric);
    if (numeric && (code == 1 || code == 5 || (code >= 9 && code <= 19) || code >= 28))
        return ModemResult::Connect;
    return IsFailedCall(line) ? ModemResult::FailedCall : ModemResult::Other;
}

QByteArray TakeModemLine(QByteArray &received, bool *endedAtCr)
{
    for (;;) {
        const int end = received.indexOf('\r');
        const int lf = received.indexOf('\n');
        // A line ends at whichever of CR or LF comes first. For "\r\nOK\r\n" the first two passes
        // take empty lines and drop them. The third gives "OK", ended at CR, and leaves "\n" in
        // received.
        const int at = end < 0 ? lf : (lf < 0 ? end : qMin(end, lf));
        if (at < 0)
            return {};
        const QByteArray line = received.left(at).trimmed();
        if (endedAtCr)
            *endedAtCr = received[at] == '\r';
        received.remove(0, at + 1);
        if (!line.isEmpty())
            return line;
    }
}

QByteArray DataAfterConnect(QByteArray rest, bool lineEndedAtCr)
{
    // For rest "\nDATA" after a line that ended at CR, this gives "DATA". Without the CR the LF is
    // kept as data.
    if (lineEndedAtCr && rest.startsWith('\n'))
        rest.remove(0, 1);
    return rest;
}

std::optional<std::vector<ModemEntry>> ReadModemList()
{
    const std::string path = ModemListPath();
    std::string text;
    // A failed read (non-zero) gives nothing rather than an empty list, so callers can tell an
    // unreadable list from one with no modems.
    if (ReadRegularFile(path, kIniFileLimit, text) != 0)
        return std::nullopt;
    std::vector<ModemEntry> modems;
    TStRegIni ini(path);
    for (const std::string &name : TelephonyDeviceNames()) {
        // The "<noname>" device is read from the unnamed section.
        ini.SetCurSubKey(name == "<noname>" ? std::string() : name);
        ModemEntry modem;
        modem.name = QString::fromStdString(name);
        modem.port = QString::fromStdString(ini.ReadString("Port", ""));
        // Missing keys take the same defaults as ModemEntry: 115200 and ATZ.
        modem.speed = ini.ReadInteger("Speed", 115200);
        modem.init = QString::fromStdString(ini.ReadString("Init", "ATZ"));
        modems.push_back(modem);
    }
    return modems;
}

ModemTapiDevice::ModemTapiDevice(ComPort *port, QObject *parent) : TapiDevice(parent), port_(port)
{
    redialTimer_.setSingleShot(true);
    resultTimer_.setSingleShot(true);
    connect(&redialTimer_, &QTimer::timeout, this, &ModemTapiDevice::SendDial);
    // No result in time: a CR is sent and the attempt counts as failed, the same as BUSY.
    connect(&resultTimer_, &QTimer::timeout, this, [this] {
        Send("\r"); // any character ends a dial in progress
        AttemptFailed();
    });
    connect(port_, &ComPort::CommandDataReceived, this, &ModemTapiDevice::OnCommandData);
    connect(port_, &ComPort::Closed, this, &ModemTapiDevice::OnPortClosed);
}

void ModemTapiDevice::OnPortClosed()
{
    // Hanging up closes the line too; only a line that goes by itself is news.
    if (state_ == State::Connected) {
        state_ = State::Idle;
        emit CallDropped();
    }
}

std::optional<ModemEntry> ModemTapiDevice::FindModem(const QString &name) const
{
    // The list is read again on each call, and an unreadable one throws rather than reading as "no
    // such modem".
    const auto modems = ReadModemList();
    if (!modems)
        throw TapiError("The telephony service is not available");
    for (const ModemEntry &modem : *modems)
        if (modem.name == name)
            return modem;
    return std::nullopt;
}

void ModemTapiDevice::Send(const QByteArray &bytes)
{
    port_->WriteNow(bytes);
}

void ModemTapiDevice::Pause(int ms)
{
    // A nested event loop, so port signals such as OnCommandData are still delivered while
    // waiting.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QByteArray ModemTapiDevice::TakeLine()
{
    return TakeModemLine(received_, &lineEndedAtCr_);
}

void ModemTapiDevice::OpenLine(const ModemEntry &modem)
{
    QString device = modem.port;
    // Only COM names are mapped to a device path; any other port text is handed to the port as
    // written.
    if (device.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive)) {
        const int number = ComNumber(device.toStdString());
        device = number ? QString::fromStdString(ComPortDevice(number)) : QString();
        // Told as written in the list: no port stands behind that name.
        if (device.isEmpty())
            throw TapiError("The modem's port cannot be opened: " + modem.port.toStdString() + " does not exist");
    }
    port_->SetLineDevice(device, modem.speed);
    port_->SetTapiMode(tmOn);
    // Command mode is set before opening, so the modem's replies stay with the dialer. It is reset
    // if the open fails, so the port is not left in that mode.
    port_->SetCommandMode(true);
    try {
        port_->OpenQuietly();
    } catch (const std::exception &e) {
        port_->SetCommandMode(false);
        throw TapiError(std::string("The modem's port cannot be opened: ") + e.what());
    }
    port_->SetDataTerminalReady(true);
    received_.clear();
}

// Sends a set-up command and waits for OK, the event loop running.
bool ModemTapiDevice::Command(const QByteArray &command, int waitMs)
{
    // Stale bytes are read off and dropped so that an earlier reply is not taken as this command's
    // answer.
    port_->ReadRaw();
    received_.clear();
    Send(command + "\r");
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs && port_->IsOpen()) {
        received_ += port_->ReadRaw();
        // Echoes and other lines are skipped; only OK or ERROR end the wait. Timeout or a closed
        // port returns false.
        for (QByteArray line = TakeLine(); !line.isEmpty(); line = TakeLine()) {
            const ModemResult result = ModemResultOf(line);
            if (result == ModemResult::Ok)
                return true;
            if (result == ModemResult::Error)
                return false;
        }
        // While this loop runs, OnCommandData may also append to received_; it parses nothing
        // because the state is Initialising.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

void ModemTapiDevice::Dial(const QString &number)
{
    if (state_ != State::Idle)
        throw TapiError("A call is already in progress");
    std::optional<ModemEntry> modem = FindModem(SelectedDevice());
    if (!modem) {
        const auto modems = ReadModemList();
        QStringList names;
        for (const ModemEntry &m : *modems)
            names << m.name;
        const QString chosen = ChooseDevice(names);
        if (chosen.isEmpty())
            throw TapiError("No telephony device was chosen");
        modem = FindModem(chosen);
        if (!modem)
            throw TapiError("No telephony device was chosen");
    }
    OpenLine(*modem);
    // Initialising keeps OnCommandData from reading set-up replies as dial results.
    state_ = State::Initialising;
    // Echo, verbose and quiet modes may survive a reset: set them each time.
    if (!Command(modem->init.toLatin1(), timing_.commandWait)
        || !Command("ATE0V1Q0", timing_.commandWait)) {
        state_ = State::Idle;
        port_->Close();
        throw TapiError("The modem does not answer");
    }
    number_ = number;
    attempts_ = 0;
    SendDial();
}

void ModemTapiDevice::SendDial()
{
    // The port may have closed during the redial wait; the dial then ends quietly in Idle.
    if (!port_->IsOpen()) {
        state_ = State::Idle;
        return;
    }
    state_ = State::Dialling;
    // Counted before sending, so attempts_ is the number of ATDT commands sent so far.
    ++attempts_;
    received_.clear();
    Send("ATDT" + number_.toLatin1() + "\r");
    resultTimer_.start(timing_.resultWait);
}

void ModemTapiDevice::OnCommandData()
{
    received_ += port_->ReadRaw();
    if (state_ != State::Dialling)
        return;
    // The loop stops once the state leaves Dialling, so bytes after CONNECT are not parsed as
    // modem replies.
    for (QByteArray line = TakeLine(); !line.isEmpty(); line = TakeLine()) {
        HandleResult(line, received_);
        if (state_ != State::Dialling)
            return;
    }
}

void ModemTapiDevice::HandleResult(const QByteArray &line, const QByteArray &rest)
{
    const ModemResult result = ModemResultOf(line);
    if (result == ModemResult::Connect) {
        resultTimer_.stop();
        state_ = State::Connected;
        // What followed the CONNECT line is the register's already.
        const QByteArray data = DataAfterConnect(rest, lineEndedAtCr_);
        received_.clear();
        // Data is handed back before command mode is switched off and the opening is announced, so
        // the reader sees it first.
        port_->Unread(data);
        if (lineEndedAtCr_ && rest.isEmpty())
            port_->DropLeadingLineFeed(); // the LF of "CONNECT" CR LF, read late
        port_->SetCommandMode(false);
        port_->AnnounceOpened();
        emit TapiConnect();
    } else if (result == ModemResult::FailedCall || result == ModemResult::Error) {
        resultTimer_.stop();
        AttemptFailed();
    }
}

void ModemTapiDevice::AttemptFailed()
{
    // With maxAttempts 3, the first two failures wait redialWait and dial again. After the third
    // ATDT attempts_ is 3, so the dialer closes the port and emits GaveUp.
    if (attempts_ < timing_.maxAttempts) {
        state_ = State::WaitingToRedial;
        redialTimer_.start(timing_.redialWait);
        return;
    }
    state_ = State::Idle;
    port_->Close();
    emit GaveUp();
}

void ModemTapiDevice::CancelCall()
{
    // Timers are stopped first so neither fires during the nested waits below.
    redialTimer_.stop();
    resultTimer_.stop();
    // No call: nothing to hang up. The port may be a register's direct line.
    if (state_ == State::Idle)
        return;
    if (!port_->IsOpen()) {
        state_ = State::Idle;
        return;
    }
    const State was = state_;
    // HangingUp keeps OnPortClosed from reporting the close as CallDropped, and keeps
    // OnCommandData from parsing replies.
    state_ = State::HangingUp;
    port_->SetCommandMode(true);
    QElapsedTimer clock;
    clock.start();
    // Dropping DTR hangs up most modems; a pseudo-terminal cannot drop it, so
    // the escape sequence and ATH0 follow in any case.
    port_->SetDataTerminalReady(false);
    Pause(200);
    port_->SetDataTerminalReady(true);
    if (was == State::Connected) {
        Pause(timing_.guardTime);
        Send("+++");
        Pause(timing_.guardTime);
    } else {
        Send("\r"); // ends a dial in progress
    }
    // For a connected call, about 2400 ms have passed after the 200 ms DTR drop and two 1100 ms
    // guard times. That leaves 27600 ms of the 30000 limit, so ATH0 waits min(27600, 5000) = 5000
    // ms.
    const int left = qMax(0, timing_.hangUpLimit - static_cast<int>(clock.elapsed()));
    Command("ATH0", qMin(left, timing_.commandWait));
    // The port is closed whatever ATH0 answered.
    port_->Close();
    state_ = State::Idle;
}

} // namespace tillscribe
