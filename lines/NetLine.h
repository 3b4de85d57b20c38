// A register line through a serial device server: a TCP connection, raw or
// with the RFC 2217 telnet option, that keeps itself up.
//
//   NetLine line;
//   connect(&line, &NetLine::DataReceived, ...);   // then line.ReadAll()
//   connect(&line, &NetLine::Connected, ...);      // up (first time and again)
//   connect(&line, &NetLine::Failed, ...);         // refused, dropped, silent
//   line.Open(address);                            // never blocks; retries until Close
//   line.Write(keys);
//   line.Close();                                  // at any moment, also while connecting
//
// The host name is looked up and the connection made in the background.
// A connection that cannot be made, or drops, is made again after 1 s, then
// after twice as long each time up to 30 s; once up, the wait starts again at
// 1 s. A peer that falls silent without closing (cable cut, server off) is
// found out by TCP keepalive within about a minute, and a connection attempt
// that hangs is given up after 15 s. What arrived before a connection ends is
// handed over before Failed.
//
// On an RFC 2217 port the line is set to 9600 baud, 8 data bits, no parity,
// one stop bit, as a local port would be, and byte 255 is undoubled on the
// way in and doubled on the way out.
//
// What a server can make the line hold is bounded: at most kMaxUnread bytes
// are taken from the connection before they are decoded, and at most
// kMaxUnsent bytes (answers to its telnet commands, keys) wait for a server
// that does not read them. A server that lets more pile up is dropped like a
// lost connection, told once as "the server does not read what is sent to
// it", and tried again; what it sent before is handed over first.
//
// Bytes that trickle in (a line's rate: a read of less than kTrickleBytes)
// are left to gather for kGatherMs before the next read, so that a register
// at 115,200 baud costs a wake or so a tenth of a second, not one per
// packet. Nothing waits longer than that: the last byte of such a read is
// held back in the socket (its notice stays off meanwhile) and taken with
// whatever came when the time is up; a close, a loss and ReadWaiting take
// everything at once.
#pragma once

#include "NetAddress.h"
#include "Rfc2217Codec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class QTcpSocket;

namespace tillscribe {

struct NetLineTimes {
    int firstRetryMs = 1000;
    int maxRetryMs = 30000;
    int connectTimeoutMs = 15000;
    // Keepalive: the first probe after this much silence, then one each
    // interval; the connection is dead after count unanswered ones.
    int keepIdleS = 20;
    int keepIntervalS = 10;
    int keepCount = 4;
};

class NetLine : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxUnread = 64 * 1024;
    static constexpr qint64 kMaxUnsent = 64 * 1024;
    static constexpr qint64 kTrickleBytes = 16 * 1024;
    static constexpr int kGatherMs = 100;

    explicit NetLine(QObject *parent = nullptr, NetLineTimes times = {});
    ~NetLine() override;

    void Open(const NetAddress &address);
    void Close();
    // Open was called and Close was not.
    bool Active() const { return active_; }
    // Connected now.
    bool IsOpen() const;
    const NetAddress &Address() const { return address_; }

    // The register's bytes that came so far (telnet commands taken out).
    QByteArray ReadAll();
    // Takes what the socket holds already, before a close.
    void ReadWaiting();
    bool Write(const QByteArray &bytes);
    // The connection's socket, -1 when there is none (to inspect it).
    qintptr SocketDescriptor() const;
    // What waits to be sent beyond what the system's socket took already
    // (at most kMaxUnsent; 0 without a connection).
    qint64 BytesToSend() const;
    // What the server confirmed of the line (RFC 2217 only; zero until then).
    Rfc2217Codec::LineSettings LineSettings() const;

signals:
    void Connected();
    void DataReceived();
    // The connection could not be made or was lost; tried again by itself.
    void Failed(const QString &reason);
    // An RFC 2217 server refused the COM port option: the line keeps the
    // server's own settings. Once per connection.
    void LineSettingsRefused();

private:
    void Attempt();
    void OnConnected();
    void OnReadable();
    // What the socket holds; all: the byte held back while gathering too.
    void Take(bool all);
    // A trickle: reads wait kGatherMs; the end of the wait reads again.
    void Gather();
    void StopGathering();
    void OnGathered();
    void OnEnded(const QString &reason);
    void SetKeepalive();
    void DropSocket();
    // Room for count more bytes to the server within kMaxUnsent.
    bool Fits(qint64 count) const;

    NetLineTimes times_;
    NetAddress address_;
    QTcpSocket *socket_ = nullptr;
    std::unique_ptr<Rfc2217Codec> codec_;
    QByteArray data_;
    std::string decoded_; // a read's data and telnet answers, decoded
    std::string reply_;
    QTimer retry_;
    QTimer connectTimeout_;
    QTimer gather_;
    QElapsedTimer upSince_;
    int nextRetryMs_ = 0;
    bool active_ = false;
    bool gotData_ = false;
    bool closing_ = false; // taking the last bytes before a close
    bool refusalTold_ = false;
    bool ending_ = false;     // taking the last bytes of a connection that ends
    bool notReading_ = false; // the server let too much pile up: dropped next
    bool gathering_ = false;  // reads wait for gather_, one byte held in the socket
};

} // namespace tillscribe
