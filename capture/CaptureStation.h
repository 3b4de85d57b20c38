// The capture station: the line, the terminal, the capture files and the
// tick, without a window. The main window drives it, and so does the service.
//
//   CaptureStation station(options);
//   station.SetRegisterModel([] { return 1; });      // the filter's model, asked per byte
//   connect(&station, &CaptureStation::Notice, ...);  // everything the user must hear of
//   station.StartNewCaptureFile();                    // throws CaptureError
//   station.ConnectDirect(7);  or  station.Dial("Office modem", "5551234");
//   or  station.ConnectNetwork(address);             // a serial device server's port
//   ... bytes are filtered, shown and captured; every tick flushes the file
//   ... and rolls over past the size limit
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
#pragma once

#include "NetAddress.h"
#include "Terminal.h"
#include "TillscribeVivudivUnit.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

namespace tillscribe {

class ComPort;
class NetLine;
class TapiDevice;

enum class NoticeKind { Information, Warning, Error };
// What a notice is about. A newer notice on the same topic supersedes one
// not yet shown: only the state that still holds is worth a box.
enum class NoticeTopic { General, Writing, Port };

struct StationOptions {
    std::string folder;                      // capture files; ends in "/"
    std::function<std::string()> shortDate;  // default: today's short date
    int tickMs = 120000;
    int reopenMs = 1000;                     // a vanished direct port is tried this often
    bool redialDroppedCalls = false;         // dial again when a connected call drops
    TapiDevice *tapiDevice = nullptr;        // default: a modem dialer of the station's own
};

class CaptureStation : public QObject {
    Q_OBJECT
public:
    explicit CaptureStation(StationOptions options, QObject *parent = nullptr);
    ~CaptureStation() override;

    Terminal &Core() { return terminal_; }
    const Terminal &Core() const { return terminal_; }
    ComPort &Port() { return *port_; }
    TapiDevice &Tapi() { return *tapi_; }
    QTimer &TickTimer() { return tick_; }

    // Asked for the register model on every byte (-1: none chosen).
    void SetRegisterModel(std::function<int()> model) { model_ = std::move(model); }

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
    // Reading the line on or off (the terminal's Active).
    void SetReading(bool on);

    // The tick: write the buffer out, reopen the file appending, roll over
    // past the size limit. Runs on its own timer; callable by hand.
    void Tick();

    // Keys typed into the terminal go to the line; false when no line is open.
    bool SendKeys(const QByteArray &bytes);

    // Everything off: the line closed or hung up, capture written out.
    // Returns the bytes that could not be written (kept or lost).
    std::uint64_t Finish();

    // Bytes not on disk now, and bytes gone for good (beyond what memory keeps).
    std::uint64_t Unwritten() const;
    std::uint64_t Lost() const { return terminal_.Capturer().Lost(); }

signals:
    void Notice(tillscribe::NoticeKind kind, const QString &text, tillscribe::NoticeTopic topic);
    void ScreenChanged();
    // Bytes came from the line (count of them, before the filter).
    void BytesReceived(int count);
    void CaptureFileChanged(const QString &name);
    void CallConnected();
    void PortReopened();
    void NetworkConnected();
    void GaveUpDialling();

private:
    void ReadPort();
    void ReadNet();
    void Take(const QByteArray &bytes);
    void OnNetFailed(const QString &reason);
    void OnNetConnected();
    void ReadRest();
    void OnPortClosed();
    void TryReopen();
    void OnCallDropped();
    std::string StartNewFile();
    // Tells what the capture writer did on its own: a write-failure episode's
    // start and end, a file deleted or replaced and written again, a roll-over.
    // A failure that the caller reports itself (a thrown error) starts an
    // episode untold.
    void ReportCapture(bool thrown = false);
    template <typename Action> void Reporting(Action action);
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
    bool portLost_ = false;
    bool network_ = false;     // a network port is meant to be connected
    bool netLost_ = false;     // its failure was told
    bool netUp_ = false;       // it was connected once
    QString device_;
    QString number_;
};

} // namespace tillscribe
