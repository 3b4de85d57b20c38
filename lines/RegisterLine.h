// One line to a register, whatever its kind: a direct port, a modem's call or
// a serial device server's port. The capture station owns one at a time and
// is the only one that drives it.
//
//   std::unique_ptr<RegisterLine> line = MakeRegisterLine(device, services);
//   connect(line.get(), &RegisterLine::DataReceived, ...);  // then line->ReadAll()
//   line->Open();          // throws (ComPortError, TapiError); Up follows once it carries bytes
//   line->Send(keys);      // false while nothing is up to take them
//   line->ReadRest();      // what arrived but was not announced yet, before it goes
//   line->Close();         // closes the port or hangs up; returns once idle
//
// A direct port that vanishes is reopened, and a network port that drops is
// connected again, by the line itself: Lost tells it once, Back when it is
// up again. A modem's call that ends by itself is Dropped; dialling again is
// the owner's choice (Open once more).
#pragma once

#include "NetAddress.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace tillscribe {

class ComPort;
class NetLine;
class TapiDevice;

// What a connection is made to, as the user chose it.
struct RegisterDevice {
    enum Kind { kDirect, kModem, kNetwork };

    static RegisterDevice Direct(int comNumber) { return {kDirect, comNumber, {}, {}, {}}; }
    static RegisterDevice Modem(const QString &name, const QString &number)
    {
        return {kModem, 0, name, number, {}};
    }
    static RegisterDevice Network(const NetAddress &address) { return {kNetwork, 0, {}, {}, address}; }

    Kind kind = kDirect;
    int comNumber = 0;   // kDirect: COM n
    QString modem;       // kModem: the modem's name in modems.ini
    QString number;      // kModem: what it dials
    NetAddress address;  // kNetwork
};

class RegisterLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void Open() = 0;
    virtual void Close() = 0;
    // The line carries the register's bytes now.
    virtual bool IsUp() const = 0;
    virtual QByteArray ReadAll() = 0;
    // Takes what the line delivered but the event loop has not announced.
    virtual QByteArray ReadRest() { return ReadAll(); }
    virtual bool Send(const QByteArray &bytes) = 0;
    // A call is being made or held (a modem's line only).
    virtual bool Calling() const { return false; }

signals:
    void DataReceived();
    // Up for the first time (again false), or back after Lost or Dropped.
    void Up(bool again);
    // What went, in a sentence; the line brings itself back (then Back).
    void Lost(const QString &what);
    void Back(const QString &what);
    // A connected call ended by itself; nothing brings it back but Open.
    void Dropped();
    // No call could be made after the last attempt.
    void GaveUp();
    // Something the user should know that changes nothing.
    void Warning(const QString &text);
};

// A direct port: COM n at 9600 baud, 8 data bits, no parity, 1 stop bit.
// With keepTrying a port missing at Open is waited for instead of refused.
class DirectLine : public RegisterLine {
    Q_OBJECT
public:
    DirectLine(int comNumber, bool keepTrying, int reopenMs, QObject *parent = nullptr);
    ~DirectLine() override;

    void Open() override;
    void Close() override;
    bool IsUp() const override;
    QByteArray ReadAll() override;
    QByteArray ReadRest() override;
    bool Send(const QByteArray &bytes) override;

private:
    void OnClosed();
    void TryReopen();

    ComPort *port_;
    int comNumber_;
    bool keepTrying_;
    bool open_ = false;  // meant to be open: between Open and Close
    bool lost_ = false;  // its loss was told
    QTimer reopen_;
};

// A modem's call: dialled through the telephony device, whose port becomes
// the call's data line once it connects.
class ModemLine : public RegisterLine {
    Q_OBJECT
public:
    ModemLine(TapiDevice *tapi, ComPort *port, QString modem, QString number, QObject *parent = nullptr);

    void Open() override;
    void Close() override;
    bool IsUp() const override;
    QByteArray ReadAll() override;
    QByteArray ReadRest() override;
    bool Send(const QByteArray &bytes) override;
    bool Calling() const override;

private:
    TapiDevice *tapi_;
    ComPort *port_;
    QString modem_;
    QString number_;
    bool reading_ = false; // the call's line is the reader's
    bool connected_ = false; // connected once since Open
};

// A serial device server's port, kept up by NetLine.
class NetworkLine : public RegisterLine {
    Q_OBJECT
public:
    explicit NetworkLine(NetAddress address, QObject *parent = nullptr);

    void Open() override;
    void Close() override;
    bool IsUp() const override;
    QByteArray ReadAll() override;
    QByteArray ReadRest() override;
    bool Send(const QByteArray &bytes) override;

private:
    NetLine *net_;
    NetAddress address_;
    bool up_ = false;   // connected once since Open
    bool lost_ = false; // its failure was told
};

} // namespace tillscribe
