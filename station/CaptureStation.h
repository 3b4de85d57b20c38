// The capture station: the line, the terminal, the capture files and the
// tick, without a window. The main window drives it, and so does the service.
//
//   CaptureStation station(options);
//   station.SetRegisterModel([] { return 1; });      // the filter's model, asked per byte
//   view.SetTerminal(&station.Display());             // what the screen shows, read-only
//   connect(&station, &CaptureStation::Notice, ...);  // everything the user must hear of
//   station.StartNewCaptureFile();                    // throws CaptureError
//   station.ConnectDirect(7);  or  station.Dial("Office modem", "5551234");
//   or  station.ConnectNetwork(address);             // a serial device server's port
//   ... bytes are filtered, shown and captured; every tick flushes the file;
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

#include "JournalSealer.h"
#include "ModemTapiDevice.h"
#include "NetAddress.h"
#include "Terminal.h"
#include "TillscribeVivudivUnit.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tillscribe {

class ComPort;
class NetLine;
class TapiDevice;

enum class NoticeKind { Information, Warning, Error };
// What a notice is about. A newer notice on the same topic supersedes one
// not yet shown: only the state that still holds is worth a box.
enum class NoticeTopic { General, Writing, Port, Sealing };

struct StationOptions {
    std::string folder;                      // capture files; ends in "/"
    std::function<std::string()> shortDate;  // default: today's short date
    int tickMs = 120000;
    int reopenMs = 1000;                     // a vanished direct port is tried this often
    bool redialDroppedCalls = false;         // dial again when a connected call drops
    TapiDevice *tapiDevice = nullptr;        // default: a modem dialer of the station's own
    std::optional<ModemTapiDevice::Timing> modemTiming; // the own dialer's waits; tests shorten them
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
    // Captures into an existing or new file, appending (File > Open).
    void SwitchCaptureFile(const std::string &name);
    void CaptureOff();

    // The line. ConnectDirect opens COM n (throws ComPortError); with
    // keepTrying a port that is missing now is tried again until it opens.
    void ConnectDirect(int comNumber, bool keepTrying = false);
    // Connects to a serial device server's port in the background and keeps
    // connecting until Disconnect: a failure is told once, and so is the
    // connection being back. NetworkConnected follows the first connection,
    // PortReopened each one after a loss.
    void ConnectNetwork(const NetAddress &address);
    // Opens the modem's line and dials (throws TapiError); CallConnected follows.
    void Dial(const QString &device, const QString &number);
    // Closes a direct port, or hangs up a call; nothing is sent without a call.
    void Disconnect();
    bool PortOpen() const;
    // A call is being made, or held.
    bool CallInProgress() const;
    // Reading the line on or off (the terminal's Active).
    void SetReading(bool on);

    // The tick: write the buffer out and reopen the file appending. Runs on
    // its own timer; callable by hand.
    void Tick();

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
    void CallConnected();
    void CallDropped();
    void PortReopened();
    void NetworkConnected();
    void GaveUpDialling();

private:
    void ReadPort();
    void ReadNet();
    void OnNetFailed(const QString &reason);
    void OnNetConnected();
    void ReadRest();
    void OnPortClosed();
    void TryReopen();
    void OnCallDropped();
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
    ComPort *port_;
    TapiDevice *tapi_;
    NetLine *net_;
    QTimer tick_;
    QTimer reopen_;
    bool reading_ = false;
    bool direct_ = false;      // a direct port is meant to be open
    bool dialled_ = false;     // a call is meant to be made or held
    bool portLost_ = false;
    QString unwrittenFile_; // the file of the write-failure episode going on
    bool network_ = false;     // a network port is meant to be connected
    bool netLost_ = false;     // its failure was told
    bool netUp_ = false;       // it was connected once
    QString device_;
    QString number_;
    JournalSealer sealer_{options_.folder};
};

} // namespace tillscribe
