/*
 * Three kinds of register line behind one interface. DirectLine drives its own ComPort and, when
 * the port vanishes (or is missing at Open with keepTrying), polls it with reopen_ until it opens.
 * ModemLine leaves dialling and hanging up to the TapiDevice and only passes the port's bytes on
 * after the port's Opened signal hands the call's line over. NetworkLine forwards to a NetLine
 * that reconnects by itself, and turns its Connected and Failed signals into Up, Lost and Back. In
 * DirectLine and NetworkLine a lost_ flag makes each loss be told only once until the line is
 * back.
 */
#include "RegisterLine.h"

#include "ComPort.h"
#include "ModemTapiDevice.h"
#include "NetLine.h"
#include "TapiDevice.h"

namespace tillscribe {
namespace {

// Every register line is 8 data bits, no parity, one stop bit.
void SetRegisterFraming(ComPort &port)
{
    port.SetDataBits(QSerialPort::Data8);
    port.SetParity(QSerialPort::NoParity);
    port.SetStopBits(QSerialPort::OneStop);
}

} // namespace

DirectLine::DirectLine(int comNumber, bool keepTrying, int reopenMs, QObject *parent)
    : RegisterLine(parent), port_(new ComPort(this)), comNumber_(comNumber), keepTrying_(keepTrying)
{
    SetRegisterFraming(*port_);
    port_->SetTapiMode(tmOff);
    port_->SetComNumber(comNumber);
    reopen_.setInterval(reopenMs);
    connect(&reopen_, &QTimer::timeout, this, &DirectLine::TryReopen);
    // Bytes are announced straight from the port. OnClosed alone decides whether a close counts as
    // a loss.
    connect(port_, &ComPort::DataReceived, this, &RegisterLine::DataReceived);
    connect(port_, &ComPort::Closed, this, &DirectLine::OnClosed);
}

DirectLine::~DirectLine()
{
    // open_ is cleared before the close so that any Closed signal it raises is ignored by
    // OnClosed, instead of starting the reopen timer on an object being destroyed.
    open_ = false;
    port_->Close();
}

void DirectLine::Open()
{
    // A fresh Open cancels any pending reopen and clears lost_, so a later loss is told again.
    reopen_.stop();
    open_ = true;
    lost_ = false;
    try {
        port_->Open();
    } catch (const ComPortError &) {
        // Without keepTrying the error reaches the caller with open_ false, so nothing reopens the
        // port.
        if (!keepTrying_) {
            open_ = false;
            throw;
        }
        // A missing port is handled like a lost one: lost_ keeps OnClosed from telling it twice,
        // and the timer drives TryReopen.
        lost_ = true;
        reopen_.start();
        emit Lost(QStringLiteral("Unable to Open Port, it is either unavailable or in use; "
                                 "trying again until it opens"));
        return;
    }
    // Up(false) comes only when Open itself succeeds; a success from TryReopen reports Up(true).
    emit Up(false);
}

void DirectLine::Close()
{
    // Both flags are cleared before the port closes, so the Closed signal this may raise is not
    // taken for a loss.
    open_ = false;
    lost_ = false;
    reopen_.stop();
    port_->Close();
}

bool DirectLine::IsUp() const
{
    return port_->IsOpen();
}

QByteArray DirectLine::ReadAll()
{
    return port_->IsOpen() ? port_->ReadAll() : QByteArray();
}

QByteArray DirectLine::ReadRest()
{
    // Takes what the port holds but has not announced, so the following ReadAll returns it too.
    port_->TakeWaiting();
    return ReadAll();
}

bool DirectLine::Send(const QByteArray &bytes)
{
    if (!port_->IsOpen())
        return false;
    port_->Write(bytes);
    return true;
}

void DirectLine::OnClosed()
{
    // A close made on purpose (open_ false), or a loss already told, starts nothing.
    if (!open_ || lost_)
        return;
    // An adapter pulled or a cable moved: the port is reopened when it comes back.
    lost_ = true;
    reopen_.start();
    emit Lost(QStringLiteral("Port COM%1 was lost. It is reopened as soon as it comes back").arg(comNumber_));
}

void DirectLine::TryReopen()
{
    // Guards against a tick that comes after Close.
    if (!open_) {
        reopen_.stop();
        return;
    }
    try {
        port_->Open();
    } catch (const ComPortError &) {
        return; // not back yet
    }
    reopen_.stop();
    lost_ = false;
    emit Back(QStringLiteral("Port COM%1 is open again").arg(comNumber_));
    emit Up(true);
}

ModemLine::ModemLine(TapiDevice *tapi, ComPort *port, QString modem, QString number, QObject *parent)
    : RegisterLine(parent), tapi_(tapi), port_(port), modem_(std::move(modem)), number_(std::move(number))
{
    SetRegisterFraming(*port_);
    // Bytes are announced only after the handover; before it the port's data are not the reader's.
    connect(port_, &ComPort::DataReceived, this, [this] {
        if (reading_)
            emit DataReceived();
    });
    // The dialer hands the call's line over by opening it for the reader.
    connect(port_, &ComPort::Opened, this, [this] {
        reading_ = true;
        emit DataReceived();
    });
    connect(tapi_, &TapiDevice::TapiConnect, this, [this] {
        // The first TapiConnect reports Up(false) and every later one Up(true), since connected_
        // is only ever set here.
        const bool again = connected_;
        connected_ = true;
        emit Up(again);
    });
    connect(tapi_, &TapiDevice::CallDropped, this, [this] {
        // With reading_ cleared, IsUp is false, so ReadAll and Send refuse until the port is
        // opened for the reader again.
        reading_ = false;
        emit Dropped();
    });
    connect(tapi_, &TapiDevice::GaveUp, this, &RegisterLine::GaveUp);
}

void ModemLine::Open()
{
    port_->SetTapiMode(tmAuto);
    port_->SetComNumber(0); // the telephony device provides the line
    tapi_->SetSelectedDevice(modem_);
    tapi_->Dial(number_);
}

void ModemLine::Close()
{
    reading_ = false;
    tapi_->CancelCall(); // sends nothing unless a call is being made or held
    // Taken out of TAPI mode after the hang-up has been asked for.
    port_->SetTapiMode(tmOff);
}

bool ModemLine::IsUp() const
{
    // Both are needed: the handover, and a port that is still open.
    return reading_ && port_->IsOpen();
}

QByteArray ModemLine::ReadAll()
{
    return IsUp() ? port_->ReadAll() : QByteArray();
}

QByteArray ModemLine::ReadRest()
{
    // Nothing is taken while port_ reports CommandMode.
    if (!IsUp() || port_->CommandMode())
        return {};
    port_->TakeWaiting();
    return ReadAll();
}

bool ModemLine::Send(const QByteArray &bytes)
{
    if (!IsUp())
        return false;
    port_->Write(bytes);
    return true;
}

bool ModemLine::Calling() const
{
    const auto *modem = qobject_cast<const ModemTapiDevice *>(tapi_);
    // With a ModemTapiDevice, its own call state answers. With any other dialler, an open port
    // stands for a call.
    return modem ? modem->CallInProgress() : port_->IsOpen();
}

NetworkLine::NetworkLine(NetAddress address, QObject *parent)
    : RegisterLine(parent), net_(new NetLine(this)), address_(std::move(address))
{
    // The address text is captured by value for the messages the lambdas build.
    const QString name = QString::fromStdString(address_.text);
    connect(net_, &NetLine::DataReceived, this, &RegisterLine::DataReceived);
    connect(net_, &NetLine::Connected, this, [this, name] {
        const bool again = up_;
        up_ = true;
        // Back is sent only after a loss was told. Up follows every Connected, and again is true
        // from the second one after Open.
        if (lost_) {
            lost_ = false;
            emit Back(QStringLiteral("Connected to %1%2").arg(name, again ? QStringLiteral(" again") : QString()));
        }
        emit Up(again);
    });
    connect(net_, &NetLine::Failed, this, [this, name](const QString &reason) {
        // Failures after Close (net_ no longer Active), and repeats while NetLine retries on its
        // own, are dropped, so only the first failure becomes Lost.
        if (!net_->Active() || lost_)
            return;
        lost_ = true;
        emit Lost(QStringLiteral("No connection to %1 (%2). It is tried again until it connects").arg(name, reason));
    });
    connect(net_, &NetLine::LineSettingsRefused, this, [this, name] {
        emit Warning(QStringLiteral("The server at %1 does not take line settings (RFC 2217): the line "
                                    "keeps the server's own speed and framing")
                         .arg(name));
    });
}

void NetworkLine::Open()
{
    // Cleared so that the first Connected after this Open reports Up(false).
    up_ = false;
    lost_ = false;
    net_->Open(address_);
}

void NetworkLine::Close()
{
    net_->Close();
    lost_ = false;
}

bool NetworkLine::IsUp() const
{
    return net_->IsOpen();
}

QByteArray NetworkLine::ReadAll()
{
    return net_->ReadAll();
}

QByteArray NetworkLine::ReadRest()
{
    // ReadWaiting takes everything the socket holds, including the byte held back while gathering,
    // so ReadAll returns it all.
    net_->ReadWaiting();
    return ReadAll();
}

bool NetworkLine::Send(const QByteArray &bytes)
{
    return net_->Write(bytes);
}

} // namespace tillscribe
