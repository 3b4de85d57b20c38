// The capture station: the line, the terminal, the capture files and the
// tick, without a window. The main window drives it, and so does the service;
// both only show the line's state, which the station alone keeps.
//
//   CaptureStation station(options);
//   station.SetRegisterModel([] { return 1; });      // the filter's model, asked per byte
//   view.SetTerminal(&station.Display());             // what the screen shows, read-only
//   connect(&station, &CaptureStation::Notice, ...);  // everything the user must hear of
//   connect(&station, &CaptureStation::LineStateChanged, ...);
//   connect(&station, &CaptureStation::ExceptionFound, ...); // a receipt's exception, once
//   station.SetExceptionProgram(path);                // optional: run for each (ExceptionRunner)
//   station.StartNewCaptureFile();                    // throws CaptureError
//   station.Connect(RegisterDevice::Direct(7));       // or Modem(name, number), Network(address)
//   ... bytes are filtered, shown and captured; every tick writes the file out;
//   ... a write past the size limit moves on to the next file
//   station.Disconnect(); station.Finish();           // hang up, write out
//
// Nothing shown is dropped: when the capture file cannot be written, the
// bytes are kept in memory and written first once it can (see CaptureWriter).
// Each such episode is told once when it starts and once when it ends, as
// notices; so are a direct port that vanishes (it is reopened by itself when
// it comes back, capture going on into the same file), a network port that
// cannot be reached or drops (connected again the same way), a roll-over and, for
// the service, a dropped call (dialled again). Notices never wait for anyone:
// the station goes on whatever the receiver does with them.
//
// In a sealed folder (see JournalSealer) the capture file is sealed at every
// tick, roll-over, switch and at Finish, once its bytes are on disk.
#pragma once

#include "ExceptionRunner.h"
#include "JournalSealer.h"
#include "ModemTapiDevice.h"
#include "RegisterLine.h"
#include "Terminal.h"
#include "TillscribeVivudivUnit.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace tillscribe {
class ReceiptIndexer;
}
#include <optional>
#include <string>
#include <vector>

namespace tillscribe {

class ComPort;
class TapiDevice;

// What the line is doing, as the window's status label and the service's
// status show it. A line that is lost and being brought back by itself stays
// Collecting (LineUp tells whether bytes can come now); so does a modem's
// call that ended by itself, unless the station dials again (Dialing).
enum class LineState { Idle, Connecting, Dialing, Collecting, HangingUp, Disconnecting };

enum class NoticeKind { Information, Warning, Error };
// What a notice is about. A newer notice on the same topic supersedes one
// not yet shown: only the state that still holds is worth a box.
// Exceptions: what the exception program did; a window lists these, never in a box.
enum class NoticeTopic { General, Writing, Port, Sealing, Exceptions };

struct StationOptions {
    std::string folder;                      // capture files; ends in "/"
    std::function<std::string()> shortDate;  // default: today's short date
    int tickMs = 120000;
    int reopenMs = 1000;                     // a vanished direct port is tried this often
    bool redialDroppedCalls = false;         // dial again when a connected call drops
    TapiDevice *tapiDevice = nullptr;        // default: a modem dialer of the station's own
    std::optional<ModemTapiDevice::Timing> modemTiming; // the own dialer's waits; tests shorten them
    // The folder's receipt index, brought up to date after each write-out on
    // a thread of its own (never in the byte path); "" is its default place
    // in the cache, "none" keeps none.
    std::string receiptIndex;
    std::string receiptRules; // "" : receipts.ini in the settings folder, else the built-in rules
    // How long the exception program may run for one exception (tests shorten it).
    int exceptionProgramLimitMs = ExceptionRunner::kTimeLimitMs;
    // Called on the station's thread after each write-out, beside the index's
    // update (a head office's database loader pokes its own thread); must not wait.
    std::function<void()> writtenOut;
};

class CaptureStation : public QObject {
    Q_OBJECT
public:
    explicit CaptureStation(StationOptions options, QObject *parent = nullptr);
    ~CaptureStation() override;

    // The terminal as it stands, for painting; only the station drives it.
    const Terminal &Display() const { return terminal_; }

    // Asked for the register model on every byte (-1: none chosen).
    void SetRegisterModel(std::function<int()> model) { model_ = std::move(model); }
    // Asked which modem to use when the one chosen is not there.
    void SetChooseModem(std::function<QString(const QStringList &)> choose);

    // The current capture file as the station has it, also what is still in
    // its buffer; reading it holds nothing up.
    QByteArray Captured() const;

    // Bytes from the line: filtered, shown and captured, as the port's are.
    void Receive(const QByteArray &bytes);
    // Blank the screen; nothing is captured.
    void ClearScreen();

    // Capture files. Failures to open throw CaptureError.
    std::string CaptureFile() const { return terminal_.CaptureFile(); }
    std::string StartNewCaptureFile();
    // Capture off and on again appending: the buffer reaches the file.
    void ReopenCaptureAppending();
    // Captures into an existing or new file, appending (File > Open). A name
    // the writer would refuse (a link, a folder, no such folder) is refused
    // first, with CaptureError, and nothing changes.
    void SwitchCaptureFile(const std::string &name);
    void CaptureOff();

    // The line. Connect opens a direct port (throws ComPortError), starts
    // connecting to a network port in the background (connected again
    // whenever it drops, until Disconnect), or dials (throws TapiError; a
    // number that is no dial string is refused here, whoever asks). With
    // keepTrying a direct port that is missing now is waited for.
    void Connect(const RegisterDevice &device, bool keepTrying = false);
    // Closes the port, or hangs up; what the line delivered is taken first.
    void Disconnect();
    LineState State() const { return state_; }
    // Bytes can come from the register now.
    bool LineUp() const { return line_ && line_->IsUp(); }
    // A call is being made, or held.
    bool CallInProgress() const { return line_ && line_->Calling(); }

    // The tick: write the buffer out and reopen the file appending. Runs on
    // its own timer; callable by hand.
    void Tick();

    // Runs program (see ExceptionRunner) for each exception told from now
    // on; "" runs none. Returns why a program is refused ("" when taken):
    // a refused one is not run, and the one before stays off too.
    QString SetExceptionProgram(const std::string &program);
    QString ExceptionProgram() const { return runner_ ? runner_->Program() : QString(); }

    // Keys typed into the terminal go to the line; false when no line is open.
    bool SendKeys(const QByteArray &bytes);

    // Everything off: the line closed or hung up, capture written out.
    // Returns the bytes that could not be written (kept or lost).
    std::uint64_t Finish();

    // Bytes not on disk now, and bytes gone for good (beyond what memory keeps).
    std::uint64_t Unwritten() const;
    std::uint64_t Lost() const { return terminal_.Capturer().Lost(); }
    // Bytes kept in memory because no file takes them now (0 when writing).
    std::uint64_t WaitingInMemory() const;
    // Why the capture file could not be written last ("Disk full", ...).
    QString WriteError() const { return QString::fromStdString(terminal_.Capturer().LastError()); }
    // Capture files that another program cut short while the station wrote
    // them, and how many bytes each lost: none of them is complete.
    struct CutShortFile {
        QString name;
        std::uint64_t lost = 0;
    };
    const std::vector<CutShortFile> &CutShort() const { return cutShort_; }
    // The capture file the bytes not written were meant for.
    QString UnwrittenFile() const { return unwrittenFile_.isEmpty() ? FileName() : unwrittenFile_; }

signals:
    void Notice(tillscribe::NoticeKind kind, const QString &text, tillscribe::NoticeTopic topic);
    void ScreenChanged();
    // Bytes came from the line (count of them, before the filter).
    void BytesReceived(int count);
    void CaptureFileChanged(const QString &name);
    // Bytes began or stopped waiting in memory for a file to take them.
    void WritingChanged(bool writing);
    void LineStateChanged(tillscribe::LineState state);
    // The line carries bytes: the first time (again false), or once more
    // after it was lost or its call dropped.
    void Connected(bool again);
    void CallDropped();
    void GaveUpDialling();
    // A receipt completed with an exception of the receipt rules: told once
    // for each of its exceptions, once it is on disk and in the receipt
    // index (after the write-out that took it there). Never told twice,
    // also across restarts, roll-overs and rebuilds of the index; receipts
    // that were there before the station ran with a new or rebuilt index
    // are not told.
    void ExceptionFound(const tillscribe::StationException &exception);
    // A line the exception program wrote (standard output or error).
    void ExceptionProgramOutput(const QString &line);

private:
    void ReadLine();
    void SetState(LineState state);
    void OnLineUp(bool again);
    void OnCallDropped();
    void ForgetLine();
    void StartIndexer();
    // The capture reached the disk: the receipt index catches up behind it.
    void Written();
    std::string StartNewFile();
    // Capture off and on again appending: the buffer reaches the file and the
    // file is reopened at its end.
    void ReopenAppending();
    // Tells what the capture writer did on its own: a write-failure episode's
    // start and end, a file deleted or replaced and written again, a roll-over.
    // A failure that the caller reports itself (a thrown error) starts an
    // episode untold.
    void ReportCapture(bool thrown = false);
    template <typename Action> void Reporting(Action action);
    // A sealed folder's seal of the open capture file, as far as it is on disk.
    void Seal() { sealer_.Seal(terminal_.CaptureFile(), terminal_.Capturer().Fd()); }
    QString FileName() const { return QString::fromStdString(terminal_.CaptureFile()); }

    StationOptions options_;
    Terminal terminal_;
    TVivudivFilterState filter_;
    std::function<int()> model_;
    ComPort *modemPort_;   // the modem dialer's port, the call's line once connected
    TapiDevice *tapi_;
    RegisterLine *line_ = nullptr; // the line between Connect and Disconnect
    RegisterDevice device_;
    LineState state_ = LineState::Idle;
    QTimer tick_;
    QString unwrittenFile_; // the file of the write-failure episode going on
    std::vector<CutShortFile> cutShort_;
    std::unique_ptr<ExceptionRunner> runner_;
    std::unique_ptr<ReceiptIndexer> indexer_;
    JournalSealer sealer_{options_.folder};
};

} // namespace tillscribe
