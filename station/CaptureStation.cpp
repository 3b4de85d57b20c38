/*
 * Ties a register line (direct port, modem or network) to a terminal emulator whose capturer
 * writes the capture files, and to a journal sealer, a receipt indexer and an exception program.
 * Bytes travel from the line's DataReceived through ReadLine and Receive into the terminal.
 * ReportCapture then turns the capturer's events into notices, file changes and seals. A timer
 * tick reopens the capture for appending, reports, seals and pokes the indexer, so failed writes
 * are retried and new receipts are indexed. Finish stops all of this in order, and the destructor
 * calls it, so a station always ends sealed and with its line closed.
 */
#include "CaptureStation.h"

#include "CaptureFiles.h"
#include "ComPort.h"
#include "DeviceNames.h"
#include "ModemTapiDevice.h"
#include "ReceiptIndex.h"
#include "ReceiptRules.h"
#include "ShortDate.h"

#include <csignal>

namespace tillscribe {

// The modem port is always created, because a modem line needs it at Connect even when an injected
// TAPI device replaces the ModemTapiDevice built over it.
CaptureStation::CaptureStation(StationOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), modemPort_(new ComPort(this))
{
    // Filled before anything can use it: StartNewFile and the next-file callback call
    // options_.shortDate() without checking it.
    if (!options_.shortDate)
        options_.shortDate = ShortDateToday;
    // A file size limit (ulimit -f) makes a write fail, kept and told like a
    // full disk, rather than end the station.
    std::signal(SIGXFSZ, SIG_IGN);
    if (options_.tapiDevice) {
        tapi_ = options_.tapiDevice;
    } else {
        auto *modem = new ModemTapiDevice(modemPort_, this);
        if (options_.modemTiming)
            modem->SetTiming(*options_.modemTiming);
        tapi_ = modem;
    }
    terminal_.SetCaptureFile("APD.CAP"); // until the first capture file
    // Every received byte passes through FilterByte with the station's filter state and the
    // register model, which is -1 when model_ is empty.
    terminal_.SetProcessCharHook([this](std::uint8_t c, TEmuCommand &command) {
        FilterByte(filter_, model_ ? model_() : -1, c, command);
    });
    // The name is worked out only when the terminal asks for its next file, from the folder and
    // the short date of that moment, so a roll-over after midnight takes the new day's date.
    terminal_.SetNextCaptureFileName(
        [this] { return NextCaptureFileName(options_.folder, options_.shortDate()); });

    // Every tickMs the station retries writing, seals and pokes the indexer (see Tick).
    tick_.setInterval(options_.tickMs);
    connect(&tick_, &QTimer::timeout, this, &CaptureStation::Tick);
    tick_.start();
    connect(&sealer_, &JournalSealer::Notice, this, [this](bool problem, const QString &text) {
        emit Notice(problem ? NoticeKind::Warning : NoticeKind::Information, text, NoticeTopic::Sealing);
    });
    StartIndexer();
}

void CaptureStation::StartIndexer()
{
    // "none" turns indexing off. Otherwise an empty receiptRules means the default file, or the
    // built-in rules when that file does not exist.
    if (options_.receiptIndex == "none")
        return;
    ReceiptRules rules;
    std::string problem;
    // The notice is queued rather than emitted, so that slots connected after the constructor
    // returns still receive it.
    if (!LoadReceiptRules(options_.receiptRules, rules, problem)) {
        // Capture goes on; only the receipts are not indexed.
        QMetaObject::invokeMethod(
            this,
            [this, problem] {
                emit Notice(NoticeKind::Warning,
                            QStringLiteral("The receipt rules cannot be used, so receipts are not indexed: ")
                                + QString::fromStdString(problem),
                            NoticeTopic::General);
            },
            Qt::QueuedConnection);
        return;
    }
    indexer_ = std::make_unique<ReceiptIndexer>(options_.folder, std::move(rules), options_.receiptIndex);
    // Told on the station's own thread, once until an update works again.
    indexer_->SetProblemCall([this](const std::string &text) {
        // The text is captured by value because the indexer's string need not outlive this call.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                emit Notice(NoticeKind::Warning,
                            QStringLiteral("The receipt index cannot be brought up to date (capture goes on): ")
                                + QString::fromStdString(text),
                            NoticeTopic::General);
            },
            Qt::QueuedConnection);
    });
    // Receipts completed with an exception, on the station's own thread.
    indexer_->SetExceptionsCall([this](const std::vector<IndexedReceipt> &receipts) {
        // One StationException is made per exception name, so a receipt carrying two exceptions
        // yields two, each with the receipt's fields.
        std::vector<StationException> found;
        for (const IndexedReceipt &r : receipts)
            for (const std::string &name : r.exceptions) {
                StationException e;
                e.name = QString::fromStdString(name);
                e.number = QString::fromStdString(r.number);
                e.clerk = QString::fromStdString(r.clerk);
                e.total = QString::fromStdString(r.total);
                e.date = QString::fromStdString(r.date);
                e.time = QString::fromStdString(r.time);
                // The path is the folder string followed directly by the receipt's file name, with
                // no separator added.
                e.file = QString::fromStdString(options_.folder + r.file);
                e.line = r.firstLine;
                e.text = QString::fromStdString(r.text);
                found.push_back(std::move(e));
            }
        // found is copied into the queued call. runner_ is checked when the call runs, so a
        // program set or cleared in between is respected.
        QMetaObject::invokeMethod(
            this,
            [this, found] {
                for (const StationException &e : found) {
                    emit ExceptionFound(e);
                    if (runner_)
                        runner_->Run(e);
                }
            },
            Qt::QueuedConnection);
    });
    indexer_->Poke(); // what the folder holds already
}

// Called after data may have reached the files: the indexer catches up first, then the optional
// writtenOut hook runs.
void CaptureStation::Written()
{
    if (indexer_)
        indexer_->Poke();
    if (options_.writtenOut)
        options_.writtenOut();
}

// Any running program is stopped and dropped first, so an empty or refused program leaves none
// running. The result is empty on success, otherwise the reason CheckExceptionProgram gave.
QString CaptureStation::SetExceptionProgram(const std::string &program)
{
    if (runner_)
        runner_->Stop();
    runner_.reset();
    if (program.empty())
        return {};
    std::string real, why;
    if (!CheckExceptionProgram(program, real, why))
        return QString::fromStdString(why);
    runner_ = std::make_unique<ExceptionRunner>(QString::fromStdString(program), options_.exceptionProgramLimitMs);
    connect(runner_.get(), &ExceptionRunner::Told, this,
            [this](const QString &text) { emit Notice(NoticeKind::Warning, text, NoticeTopic::Exceptions); });
    connect(runner_.get(), &ExceptionRunner::Output, this, &CaptureStation::ExceptionProgramOutput);
    return {};
}

CaptureStation::~CaptureStation()
{
    Finish();
}

// Capture events are reported whether or not action throws. On a CaptureError, ReportCapture(true)
// leaves out the stall notice, because the caller receives the error itself, and the error is
// rethrown.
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
    // The old name is read before the switch, because afterwards CaptureFile names the new file;
    // it stays empty when nothing was being captured, so nothing is sealed.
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
    // The name the writer actually took is returned, which may differ from the one asked for.
    Reporting([this] { StartNewFile(); });
    return terminal_.CaptureFile();
}

void CaptureStation::ReopenCaptureAppending()
{
    Reporting([this] { ReopenAppending(); });
}

void CaptureStation::SwitchCaptureFile(const std::string &name)
{
    // A name the writer would refuse changes nothing: capture stays in its
    // file, and nothing of the page below reaches the refused one.
    if (const std::string refusal = CaptureFileRefusal(name); !refusal.empty())
        throw CaptureError(refusal);
    // The screen is cleared only after the name has passed the refusal check.
    terminal_.ClearPage();
    emit ScreenChanged();
    const std::string previous = terminal_.Capturer().IsCapturing() ? terminal_.CaptureFile() : std::string();
    Reporting([this, &name] {
        terminal_.SetCapture(cmOff);
        terminal_.SetCaptureFile(name);
        // cmAppend continues the named file rather than starting it over.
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

// The dial string is checked before any existing line is dropped, so a bad number leaves the
// current connection as it is.
void CaptureStation::Connect(const RegisterDevice &device, bool keepTrying)
{
    // Whoever asks (the window, a hand-edited settings file, the service):
    // nothing but a dial string reaches the modem.
    if (device.kind == RegisterDevice::kModem && !IsDialString(device.number.toStdString()))
        throw TapiError("'" + device.number.toStdString() + "' is not a number a modem can dial");
    if (line_)
        Disconnect();
    device_ = device;
    switch (device.kind) {
    case RegisterDevice::kDirect:
        line_ = new DirectLine(device.comNumber, keepTrying, options_.reopenMs, this);
        break;
    case RegisterDevice::kModem:
        line_ = new ModemLine(tapi_, modemPort_, device.modem, device.number, this);
        break;
    case RegisterDevice::kNetwork:
        line_ = new NetworkLine(device.address, this);
        break;
    }
    connect(line_, &RegisterLine::DataReceived, this, &CaptureStation::ReadLine);
    connect(line_, &RegisterLine::Up, this, &CaptureStation::OnLineUp);
    connect(line_, &RegisterLine::Lost, this, [this](const QString &what) {
        emit Notice(NoticeKind::Warning, what + QStringLiteral("; capture goes on into ") + FileName(),
                    NoticeTopic::Port);
    });
    connect(line_, &RegisterLine::Back, this, [this](const QString &what) {
        emit Notice(NoticeKind::Information, what + QStringLiteral("; capture goes on into ") + FileName(),
                    NoticeTopic::Port);
    });
    connect(line_, &RegisterLine::Warning, this,
            [this](const QString &text) { emit Notice(NoticeKind::Warning, text, NoticeTopic::General); });
    connect(line_, &RegisterLine::Dropped, this, &CaptureStation::OnCallDropped);
    connect(line_, &RegisterLine::GaveUp, this, &CaptureStation::GaveUpDialling);

    // The state is set before Open, so listeners see Dialing or Connecting while Open runs. If
    // Open throws, the half-made line is forgotten, the state goes back to Idle and the error is
    // rethrown.
    SetState(device.kind == RegisterDevice::kModem ? LineState::Dialing : LineState::Connecting);
    try {
        line_->Open();
    } catch (...) {
        ForgetLine();
        SetState(LineState::Idle);
        throw;
    }
    // A direct port is collecting once open (or, kept trying, while it is
    // waited for); the others once they are up.
    if (device.kind == RegisterDevice::kDirect)
        SetState(LineState::Collecting);
}

// With no line this only makes sure the state reads Idle.
void CaptureStation::Disconnect()
{
    if (!line_) {
        SetState(LineState::Idle);
        return;
    }
    // What the line delivered but the event loop has not handed over yet
    // would go with the port: take it first.
    Receive(line_->ReadRest());
    // The line is forgotten and the state made Idle even when Close throws, so the station never
    // keeps a half-closed line.
    SetState(device_.kind == RegisterDevice::kModem ? LineState::HangingUp : LineState::Disconnecting);
    try {
        line_->Close();
    } catch (...) {
        ForgetLine();
        SetState(LineState::Idle);
        throw;
    }
    ForgetLine();
    SetState(LineState::Idle);
}

void CaptureStation::ForgetLine()
{
    // line_ is cleared before anything else, so calls reached from the disconnect see no line;
    // disconnect(this) stops every later signal of the old line from reaching the station.
    RegisterLine *line = line_;
    line_ = nullptr;
    line->disconnect(this);
    // Not deleted here: a signal of the line may be on the stack.
    line->deleteLater();
}

// Only a real change emits LineStateChanged, so repeated Idle settings stay silent.
void CaptureStation::SetState(LineState state)
{
    if (state == state_)
        return;
    state_ = state;
    emit LineStateChanged(state);
}

void CaptureStation::OnLineUp(bool again)
{
    SetState(LineState::Collecting);
    // Bytes that were waiting before the line came up are taken at once rather than at the next
    // DataReceived.
    ReadLine();
    emit Connected(again);
}

void CaptureStation::ReadLine()
{
    if (line_)
        Receive(line_->ReadAll());
}

void CaptureStation::Receive(const QByteArray &bytes)
{
    // Empty reads emit nothing, so BytesReceived and ScreenChanged mean that data really arrived.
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
    // Pending bytes count only while the capturer is keeping data in memory; otherwise this is 0.
    return terminal_.Capturer().Keeping() ? terminal_.Capturer().Pending() : 0;
}

void CaptureStation::OnCallDropped()
{
    emit CallDropped();
    // A redial reuses the same line_. If it fails to open, the line is kept, an error notice is
    // sent and GaveUpDialling is emitted instead of throwing.
    if (!options_.redialDroppedCalls)
        return;
    emit Notice(NoticeKind::Warning, QStringLiteral("The call was dropped; dialling again"),
                NoticeTopic::Port);
    SetState(LineState::Dialing);
    try {
        line_->Open();
    } catch (const std::exception &e) {
        emit Notice(NoticeKind::Error,
                    QStringLiteral("Unable to Connect to Modem: ") + QString::fromLocal8Bit(e.what()),
                    NoticeTopic::Port);
        emit GaveUpDialling();
    }
}

void CaptureStation::ReopenAppending()
{
    // Turning capture off and then on in append mode reopens the file, which gives a failed or
    // displaced file another try at each tick.
    terminal_.SetCapture(cmOff);
    terminal_.SetCapture(cmAppend);
}

void CaptureStation::Tick()
{
    // A CaptureError stops the remaining steps of this tick. The ReportCapture after the catch
    // still tells the events of the failed step.
    try {
        ReopenAppending();
        ReportCapture();
        Seal();
        Written();
    } catch (const CaptureError &) {
        // Told once as the start of a write-failure episode; tried again at
        // the next tick.
    }
    ReportCapture();
}

void CaptureStation::ReportCapture(bool thrown)
{
    // Remembers whether any event moved capture to another file, so that the new state is sealed
    // once after all events, not once per event.
    bool movedOn = false;
    for (const CaptureEvent &event : terminal_.TakeCaptureEvents()) {
        const QString name = QString::fromStdString(event.name);
        // Bytes lost while the file could not be written: with a count of 0 the event ends as
        // Information with "nothing was lost."; with a count of 300 it ends as an Error naming 300
        // bytes.
        const QString lost = event.count == 0
            ? QStringLiteral("nothing was lost.")
            : QStringLiteral("%1 bytes that did not fit in memory were lost.").arg(event.count);
        const NoticeKind ended = event.count == 0 ? NoticeKind::Information : NoticeKind::Error;
        const bool writing = event.kind == CaptureEvent::kResumed || event.kind == CaptureEvent::kRewritten;
        const bool movingOn = event.kind == CaptureEvent::kRolledOver || event.kind == CaptureEvent::kCutShort
            || event.kind == CaptureEvent::kMovedAway;
        // Only events about writing the same file change the writing state. For example, kStalled
        // on X.CAP sets unwrittenFile_ to X.CAP and emits WritingChanged(false); a later kResumed
        // clears it and emits WritingChanged(true).
        if (!movingOn) {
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
            // Name equal to detail means the file was rewritten in place. Otherwise detail is the
            // old name and name the file capture went on in, which counts as a move.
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
        case CaptureEvent::kCutShort:
            // Each cut is kept with the cut file's name and the number of bytes it lost.
            cutShort_.push_back({QString::fromStdString(event.detail), event.count});
            movedOn = true;
            emit CaptureFileChanged(name);
            emit Notice(NoticeKind::Error,
                        QStringLiteral("The capture file %1 was cut short by another program: %2 bytes it "
                                       "held are lost from it. Capture goes on in %3.")
                            .arg(QString::fromStdString(event.detail))
                            .arg(event.count)
                            .arg(name),
                        NoticeTopic::General);
            break;
        case CaptureEvent::kMovedAway:
            movedOn = true;
            emit CaptureFileChanged(name);
            emit Notice(NoticeKind::Warning,
                        QStringLiteral("The capture file %1 was moved or renamed by another program; what it "
                                       "held is whole where it went, and nothing of it is written again. "
                                       "Capture goes on in %2.")
                            .arg(QString::fromStdString(event.detail), name),
                        NoticeTopic::General);
            break;
        }
    }
    if (movedOn)
        Seal();
}

bool CaptureStation::SendKeys(const QByteArray &bytes)
{
    // False when there is no line or the line refuses the bytes.
    return line_ && line_->Send(bytes);
}

std::uint64_t CaptureStation::Unwritten() const
{
    // Counts both bytes still waiting in memory and bytes already lost.
    return terminal_.Capturer().Pending() + terminal_.Capturer().Lost();
}

// Stops in order: the tick, so nothing reopens the capture. Then the line, taking its last bytes,
// and then the capture, with errors swallowed so the destructor never throws. The events are then
// reported and the file that was being captured is sealed to its end. The indexer is poked and the
// exception program stopped. Returns the bytes that never reached a file.
std::uint64_t CaptureStation::Finish()
{
    tick_.stop();
    if (line_) {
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
    Written();
    if (runner_)
        runner_->Stop();
    return Unwritten();
}

} // namespace tillscribe
