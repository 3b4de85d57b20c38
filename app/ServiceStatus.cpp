/*
 * Reports the capture service's state to systemd and watches for a register that has gone quiet.
 * Bytes from the CaptureStation raise the day's byte count and restart the quiet clock. A
 * single-shot timer checks for silence, says the warning and marks the status. A repeating timer
 * sends watchdog pings and any status line that changed. The last status sent is kept in
 * lastStatus_ so that only changes go out. Start begins the clock that the byte handler and the
 * silence check measure from, and after Stopping the status is not sent again.
 */
#include "ServiceStatus.h"

#include "CaptureStation.h"

#include <QTime>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tillscribe {

ServiceStatus::ServiceStatus(CaptureStation &station, SystemdNotify notify, Say say, QObject *parent)
    : QObject(parent), station_(station), notify_(std::move(notify)), say_(std::move(say))
{
    // A ping that cannot come because the loop is stuck is what the watchdog
    // is for: it is sent from here, on the event loop, never from a thread.
    qint64 refreshMs = kRefreshMs;
    // The watchdog period is in microseconds, so dividing by 2000 gives half of it in
    // milliseconds, and a ping comes at least twice per period. Example: WATCHDOG_USEC=6000000
    // gives 3000 ms, which is below kRefreshMs (5000), so 3000 is used. The floor of 1 ms keeps a
    // tiny period from giving a zero interval.
    if (notify_.WatchdogUsec() > 0)
        refreshMs = std::min<qint64>(refreshMs, std::max<qint64>(1, static_cast<qint64>(notify_.WatchdogUsec() / 2000)));
    refresh_.setInterval(static_cast<int>(refreshMs));
    connect(&refresh_, &QTimer::timeout, this, &ServiceStatus::OnRefresh);
    silence_.setSingleShot(true);
    connect(&silence_, &QTimer::timeout, this, &ServiceStatus::OnSilenceCheck);
    connect(&station_, &CaptureStation::BytesReceived, this, &ServiceStatus::OnBytes);
    // Port lost or back, a roll-over, a full disk: all of them come as notices.
    connect(&station_, &CaptureStation::Notice, this, &ServiceStatus::Changed);
    connect(&station_, &CaptureStation::CaptureFileChanged, this, &ServiceStatus::Changed);
}

namespace {

// A name from the environment as it can be shown on one line.
QString OneLine(const std::string &text)
{
    // At most 200 bytes are shown, followed by "..." when the text is longer. A control byte is
    // written as \xNN, so a newline in the variable cannot split the log line; byte 0x0a shows as
    // "\x0a".
    constexpr std::size_t kShown = 200;
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > kShown)
        shown += "...";
    return QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
}

} // namespace

void ServiceStatus::Start()
{
    // Under systemd with a socket that cannot be used, the unit would wait
    // for readiness with nothing to say why: said once, here.
    if (notify_.Unusable())
        say_(QStringLiteral("Warning: NOTIFY_SOCKET=%1 cannot be used (%2); systemd is not told that "
                            "the service is ready")
                 .arg(OneLine(notify_.SocketName()), QString::fromStdString(notify_.LastError())));
    clock_.start();
    // Setting the day here keeps the first byte of the same day from resetting the count.
    today_ = day_.Today();
    // Until the first byte comes, the silence is counted from Start.
    quietSinceMs_ = 0;
    if (notify_.Enabled())
        refresh_.start();
    // QTimer takes an int of milliseconds, so a longer alarm is clipped to the largest int.
    if (alarmMs_ > 0)
        silence_.start(static_cast<int>(std::min<qint64>(alarmMs_, std::numeric_limits<int>::max())));
}

void ServiceStatus::Ready()
{
    if (ready_)
        return;
    ready_ = true;
    lastStatus_ = StatusLine();
    Send(QStringLiteral("READY=1\nSTATUS=") + lastStatus_);
}

void ServiceStatus::Changed()
{
    if (stopping_)
        return;
    // Station notices also land here, so a notice that leaves the line unchanged sends nothing.
    const QString status = StatusLine();
    if (status == lastStatus_)
        return;
    lastStatus_ = status;
    Send(QStringLiteral("STATUS=") + status);
}

void ServiceStatus::Stopping()
{
    if (stopping_)
        return;
    stopping_ = true;
    refresh_.stop();
    silence_.stop();
    lastStatus_ = QStringLiteral("STOPPING; writing out ") + QString::fromStdString(station_.CaptureFile());
    Send(QStringLiteral("STOPPING=1\nSTATUS=") + lastStatus_);
}

QString ServiceStatus::StatusLine() const
{
    QString line = state_ ? state_() : QStringLiteral("STARTING");
    // Before Start the clock is invalid and "now" counts as 0.
    const qint64 now = clock_.isValid() ? clock_.elapsed() : 0;
    if (silent_)
        line += QStringLiteral(", SILENT for ") + Duration(now - quietSinceMs_);
    line += QStringLiteral("; file ") + QString::fromStdString(station_.CaptureFile());
    const bool sameDay = today_ == day_.Today();
    // StatusLine is const and cannot reset the count, so a count from an earlier day is shown as 0
    // until the next byte resets it.
    line += QStringLiteral("; %1 bytes today").arg(sameDay ? bytesToday_ : 0);
    if (lastByteMs_ < 0)
        line += QStringLiteral("; no byte yet");
    else
        line += QStringLiteral("; last byte %1 s ago").arg((now - lastByteMs_) / 1000);
    const std::uint64_t lost = station_.Lost();
    line += QStringLiteral("; %1 bytes waiting in memory").arg(station_.Unwritten() - lost);
    if (lost > 0)
        line += QStringLiteral("; %1 bytes lost").arg(lost);
    // The count is shown only for the day it was made on, so it drops from the line after midnight
    // without a reset.
    if (exceptionsDay_ == day_.Today() && exceptionsToday_ > 0)
        line += exceptionsToday_ == 1 ? QStringLiteral("; 1 exception today")
                                      : QStringLiteral("; %1 exceptions today").arg(exceptionsToday_);
    return line;
}

void ServiceStatus::ExceptionTold()
{
    const std::int32_t date = day_.Today();
    // The first exception on a new date starts the count again from zero.
    if (date != exceptionsDay_) {
        exceptionsDay_ = date;
        exceptionsToday_ = 0;
    }
    ++exceptionsToday_;
    Changed();
}

void ServiceStatus::OnBytes(int count)
{
    const qint64 now = clock_.elapsed();
    const std::int32_t date = day_.Today();
    // The first byte after a change of day starts the day's byte count again.
    if (date != today_) {
        today_ = date;
        bytesToday_ = 0;
    }
    bytesToday_ += static_cast<std::uint64_t>(count);
    lastByteMs_ = now;
    quietSinceMs_ = now;
    if (silent_) {
        silent_ = false;
        say_(QStringLiteral("Bytes come from the register again"));
        Changed();
    }
    // The check runs again from the last byte when its time comes.
    if (alarmMs_ > 0 && !silence_.isActive())
        silence_.start(static_cast<int>(std::min<qint64>(alarmMs_, std::numeric_limits<int>::max())));
}

void ServiceStatus::OnSilenceCheck()
{
    // Once the register is silent, the check stops re-arming itself; only a byte starts it again.
    if (alarmMs_ <= 0 || silent_)
        return;
    const qint64 quiet = clock_.elapsed() - quietSinceMs_;
    // A timer started earlier may fire before the quiet time is full, so it is re-armed for the
    // rest. Example: with a 30 min alarm and the last byte 10 min after the timer started, 20 min
    // have passed when it fires, so it waits 10 min more.
    if (quiet < alarmMs_) {
        silence_.start(static_cast<int>(std::min<qint64>(alarmMs_ - quiet, std::numeric_limits<int>::max())));
        return;
    }
    silent_ = true;
    say_(QStringLiteral("Warning: nothing came from the register for %1").arg(Duration(alarmMs_))
         + (lastByteMs_ < 0 ? QStringLiteral(" (nothing since the start)")
                            : QStringLiteral(" (the last byte at %1)")
                                  .arg(QTime::currentTime().addMSecs(lastByteMs_ - clock_.elapsed())
                                           .toString(QStringLiteral("HH:mm:ss")))));
    Changed();
}

void ServiceStatus::OnRefresh()
{
    QString message;
    // The ping and a changed status go in one datagram, joined by a newline. Without a watchdog
    // and with no change, nothing is sent.
    if (notify_.WatchdogUsec() > 0)
        message = QStringLiteral("WATCHDOG=1");
    const QString status = StatusLine();
    if (status != lastStatus_) {
        lastStatus_ = status;
        message += (message.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("STATUS=") + status;
    }
    if (!message.isEmpty())
        Send(message);
}

void ServiceStatus::Send(const QString &message)
{
    if (!notify_.Enabled())
        return;
    if (notify_.Send(message.toUtf8().toStdString())) {
        // Clearing the flag on success means the next failure is said again.
        sendFailed_ = false;
        return;
    }
    // Said once per run of failures: systemd cannot be told, but the log can.
    if (!sendFailed_)
        say_(QStringLiteral("Cannot tell systemd how the service is: ")
             + QString::fromStdString(notify_.LastError()));
    sendFailed_ = true;
}

QString ServiceStatus::Duration(qint64 ms)
{
    // Under 120 s the time is given in seconds. Examples: 90000 ms gives "90 s", 1860000 gives "31
    // min", and 1890000 gives "31 min 30 s".
    const qint64 seconds = ms / 1000;
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds % 60 == 0)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

} // namespace tillscribe
