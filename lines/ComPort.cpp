/*
 * Wraps a QSerialPort so that the line reader and the modem dialer can share one port. Settings
 * are stored on the object and applied in OpenQuietly; received data is announced as DataReceived
 * or, in command mode, CommandDataReceived; ReadAll gives the reader any bytes the dialer put back
 * through Unread before what the port holds. Open differs from OpenQuietly only by emitting
 * Opened. Close clears the read-ahead, command mode and line-feed flag and emits Closed. A
 * resource or read error closes the port once, after announcing any bytes still waiting.
 */
#include "ComPort.h"

#include "WinePaths.h"

#include <climits>
#include <cstdlib>

namespace tillscribe {

ComPort::ComPort(QObject *parent) : QObject(parent)
{
    connect(&serial_, &QSerialPort::readyRead, this, &ComPort::OnReadyRead);
    connect(&serial_, &QSerialPort::errorOccurred, this, &ComPort::OnError);
}

ComPort::~ComPort()
{
    serial_.close();
}

void ComPort::SetLineDevice(const QString &path, qint32 speed)
{
    lineDevice_ = path;
    lineSpeed_ = speed;
}

// With tmOn the stored line device is returned as is; otherwise the path comes from ComPortDevice,
// and an empty one makes OpenQuietly throw.
QString ComPort::DevicePath() const
{
    if (tapiMode_ == tmOn)
        return lineDevice_;
    return QString::fromStdString(ComPortDevice(comNumber_));
}

void ComPort::OnReadyRead()
{
    if (commandMode_)
        emit CommandDataReceived();
    else
        emit DataReceived();
}

QByteArray ComPort::ReadAll()
{
    // Read-ahead bytes come first because the dialer took them off the port before the rest; the
    // moved-from array is cleared so that it is surely empty.
    QByteArray bytes = std::move(readAhead_);
    readAhead_.clear();
    bytes += serial_.readAll();
    // The line-feed rule applies once, to the first non-empty read; an empty read leaves the flag
    // set for the next one.
    if (dropLineFeed_ && !bytes.isEmpty()) {
        dropLineFeed_ = false;
        if (bytes.startsWith('\n'))
            bytes.remove(0, 1);
    }
    return bytes;
}

void ComPort::Open()
{
    if (serial_.isOpen())
        return;
    OpenQuietly();
    emit Opened();
}

void ComPort::OpenQuietly()
{
    if (serial_.isOpen())
        return;
    const QString path = DevicePath();
    if (path.isEmpty())
        throw ComPortError("COM" + std::to_string(comNumber_) + " does not exist");
    // The real device, so that its lock is the same whichever name opens it.
    char *real = ::realpath(path.toLocal8Bit().constData(), nullptr);
    serial_.setPortName(real ? QString::fromLocal8Bit(real) : path);
    std::free(real);
    if (!serial_.open(QIODevice::ReadWrite))
        throw ComPortError(serial_.errorString().toStdString());
    // In telephony mode a given call speed wins; otherwise baud_ is used, 9600 unless changed.
    const qint32 speed = tapiMode_ == tmOn && lineSpeed_ > 0 ? lineSpeed_ : baud_;
    const bool configured = serial_.setBaudRate(speed) && serial_.setDataBits(dataBits_)
        && serial_.setParity(parity_) && serial_.setStopBits(stopBits_)
        && serial_.setFlowControl(QSerialPort::HardwareControl);
    // The port is closed when a setting fails, so a failed Open never leaves it open.
    if (!configured) {
        const std::string why = serial_.errorString().toStdString();
        serial_.close();
        throw ComPortError(why);
    }
}

void ComPort::Close()
{
    if (!serial_.isOpen())
        return;
    serial_.close();
    readAhead_.clear();
    commandMode_ = false;
    dropLineFeed_ = false;
    emit Closed();
}

qint64 ComPort::Write(const QByteArray &bytes)
{
    return serial_.isOpen() ? serial_.write(bytes) : -1;
}

void ComPort::WriteNow(const QByteArray &bytes)
{
    serial_.write(bytes);
    serial_.flush();
}

void ComPort::TakeWaiting()
{
    if (!serial_.isOpen())
        return;
    // Each waitForReadyRead(0) takes what has already arrived without blocking and emits
    // readyRead; the loop stops once nothing more is waiting.
    while (serial_.waitForReadyRead(0)) {
    }
}

void ComPort::OnError(QSerialPort::SerialPortError error)
{
    // A vanished device (an adapter pulled: ResourceError) or a hung-up line
    // (ReadError) raises its error again on every poll; close it once.
    if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) && serial_.isOpen()) {
        serial_.clearError();
        // What arrived before the device went away is still owed to the reader.
        if (serial_.bytesAvailable() > 0)
            OnReadyRead();
        Close();
    }
}

} // namespace tillscribe
