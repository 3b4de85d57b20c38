// The telephony device: dials a register's modem and hands the call's data
// line to the serial port.
//
//   tapi.SetSelectedDevice("Office modem");
//   tapi.Dial("5551234");        // returns once the call has started; throws TapiError
//   ... TapiConnect()            // the call is connected, the port open on its line
//   tapi.CancelCall();           // hang up; returns when the line is idle
//   ... CallDropped()            // the connected call ended by itself
//   ... GaveUp()                 // no call after the last attempt
//
// This is the interface the main window uses. A dialler that cannot dial at
// all (no telephony devices) is the default until a modem dialler is set.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <stdexcept>

namespace tillscribe {

class TapiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TapiDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString SelectedDevice() const { return selectedDevice_; }
    void SetSelectedDevice(const QString &name) { selectedDevice_ = name; }

    virtual void Dial(const QString &number)
    {
        Q_UNUSED(number);
        throw TapiError("The telephony service is not available");
    }
    // Acts only on a call being made or held; otherwise sends nothing.
    virtual void CancelCall() {}
    // Asked for a device when the selected one is not known; empty: cancelled.
    void SetChooseDevice(std::function<QString(const QStringList &names)> choose)
    {
        chooseDevice_ = std::move(choose);
    }

signals:
    void TapiConnect();
    void CallDropped();
    void GaveUp();

protected:
    QString ChooseDevice(const QStringList &names) const
    {
        return chooseDevice_ ? chooseDevice_(names) : QString();
    }

private:
    QString selectedDevice_;
    std::function<QString(const QStringList &)> chooseDevice_;
};

} // namespace tillscribe
