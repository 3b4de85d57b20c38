// What the capture service tells the system about itself: readiness, a
// one-line status kept current, watchdog pings from the event loop, stopping,
// and the silence alarm.
//
//   ServiceStatus status(station, SystemdNotify::FromEnvironment(), say);
//   status.SetState([] { return QStringLiteral("COLLECTING"); });
//   status.SetSilenceAlarm(30 * 60 * 1000);   // ms without a byte; 0: never
//   status.Start();                           // watchdog and alarm running
//   status.Ready();                           // the port is open, or the call connected
//   status.Changed();                         // something the status shows changed
//   ... app.exec() ...
//   status.Stopping();
//
// The status line reads
//   COLLECTING; file /var/lib/tillscribe/com7/12_12_2026_1.txt; 5120 bytes today;
//   last byte 4 s ago; 0 bytes waiting in memory
// (one line; "; 3 exceptions today" after it once an exception was told
// today), with ", SILENT for 31 min" after the state while the alarm is
// on. It is sent at once when something in it changes and otherwise every
// few seconds with the watchdog ping, in the same datagram. Outside systemd
// nothing is sent; the alarm's lines are printed all the same. A
// NOTIFY_SOCKET that cannot be used is said once, at Start.
#pragma once

#include "LocalDay.h"
#include "SystemdNotify.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace tillscribe {

class CaptureStation;

class ServiceStatus : public QObject {
    Q_OBJECT
public:
    // How often the status is refreshed when nothing else sends it.
    static constexpr int kRefreshMs = 5000;

    using Say = std::function<void(const QString &line)>;
    ServiceStatus(CaptureStation &station, SystemdNotify notify, Say say, QObject *parent = nullptr);

    // The first word of the status ("COLLECTING", "DIALING", ...), asked at each refresh.
    void SetState(std::function<QString()> state) { state_ = std::move(state); }
    // Warns when no byte came for this long (counted from Start, then from
    // the last byte); 0 turns the alarm off.
    void SetSilenceAlarm(qint64 ms) { alarmMs_ = ms; }

    void Start();
    // READY=1, once.
    void Ready();
    void Changed();
    // One more exception told: counted in the status for the day.
    void ExceptionTold();
    // STOPPING=1 and what is being done, once; nothing is sent after it.
    void Stopping();

    QString StatusLine() const;
    bool Silent() const { return silent_; }

private:
    void OnBytes(int count);
    void OnRefresh();
    void OnSilenceCheck();
    void Send(const QString &message);
    static QString Duration(qint64 ms);

    CaptureStation &station_;
    SystemdNotify notify_;
    Say say_;
    std::function<QString()> state_;
    QTimer refresh_;
    QTimer silence_;
    QElapsedTimer clock_;
    qint64 lastByteMs_ = -1;   // on clock_; -1: none yet
    qint64 quietSinceMs_ = 0;  // the silence is counted from here
    qint64 alarmMs_ = 0;
    bool silent_ = false;
    bool ready_ = false;
    bool stopping_ = false;
    bool sendFailed_ = false;
    // Asked on every read: the day is compared, the zone not read each time.
    mutable LocalDay day_;
    std::int32_t today_ = 0;
    std::uint64_t bytesToday_ = 0;
    std::int32_t exceptionsDay_ = 0;
    std::uint64_t exceptionsToday_ = 0;
    QString lastStatus_;
};

} // namespace tillscribe
