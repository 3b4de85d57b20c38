#include "NetLine.h"

#include <QTcpSocket>

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace tillscribe {
namespace {

// A connection that stayed up this long, or brought bytes, was a real one:
// the next retry waits the shortest time again. One that a server closes at
// once (its port busy with another client) keeps backing off.
constexpr qint64 kGoodConnectionMs = 5000;

// Before a close the line takes what the socket holds, but not without end
// from a server that keeps sending: this many reads of kMaxUnread at most.
constexpr int kReadsBeforeClose = 16;

const char *const kNotReading = "the server does not read what is sent to it";

} // namespace

NetLine::NetLine(QObject *parent, NetLineTimes times) : QObject(parent), times_(times)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &NetLine::Attempt);
    connectTimeout_.setSingleShot(true);
    connectTimeout_.setInterval(times_.connectTimeoutMs);
    connect(&connectTimeout_, &QTimer::timeout, this, [this] {
        OnEnded(QStringLiteral("no answer within %1 s").arg(times_.connectTimeoutMs / 1000.0));
    });
    gather_.setSingleShot(true);
    gather_.setInterval(kGatherMs);
    connect(&gather_, &QTimer::timeout, this, &NetLine::OnGathered);
}

NetLine::~NetLine()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        delete socket_;
    }
}

void NetLine::Open(const NetAddress &address)
{
    Close();
    address_ = address;
    active_ = true;
    nextRetryMs_ = times_.firstRetryMs;
    Attempt();
}

void NetLine::Close()
{
    active_ = false;
    retry_.stop();
    connectTimeout_.stop();
    DropSocket();
    codec_.reset();
}

bool NetLine::IsOpen() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void NetLine::DropSocket()
{
    if (!socket_)
        return;
    StopGathering();
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater(); // it may be in one of its own signals now
    socket_ = nullptr;
}

void NetLine::Attempt()
{
    if (!active_)
        return;
    DropSocket();
    codec_.reset();
    gotData_ = false;
    refusalTold_ = false;
    notReading_ = false;
    socket_ = new QTcpSocket(this);
    // Taken from the system in pieces and decoded at once; the rest waits
    // in the system's socket, where TCP holds the server back.
    socket_->setReadBufferSize(kMaxUnread);
    connect(socket_, &QTcpSocket::connected, this, &NetLine::OnConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &NetLine::OnReadable);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] { OnEnded(socket_->errorString()); });
    connect(socket_, &QTcpSocket::disconnected, this,
            [this] { OnEnded(QStringLiteral("the server closed the connection")); });
    connectTimeout_.start();
    // Looked up and connected in the background.
    socket_->connectToHost(QString::fromStdString(address_.host), address_.port);
}

void NetLine::OnConnected()
{
    connectTimeout_.stop();
    upSince_.start();
    SetKeepalive();
    if (address_.kind == NetAddress::Kind::Rfc2217) {
        codec_ = std::make_unique<Rfc2217Codec>(
            Rfc2217Codec::Role::Client,
            Rfc2217Codec::LineSettings{9600, 8, Rfc2217Codec::kParityNone, Rfc2217Codec::kStopOne});
        const std::string greeting = codec_->Greeting();
        if (Fits(static_cast<qint64>(greeting.size()))) {
            socket_->write(greeting.data(), static_cast<qint64>(greeting.size()));
            socket_->flush();
        }
    }
    emit Connected();
}

void NetLine::SetKeepalive()
{
    const int fd = static_cast<int>(socket_->socketDescriptor());
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &times_.keepIdleS, sizeof times_.keepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &times_.keepIntervalS, sizeof times_.keepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &times_.keepCount, sizeof times_.keepCount);
    // Keys sent into a dead connection would keep it waiting on
    // retransmissions instead: the same limit for unacknowledged data.
    const unsigned int userTimeoutMs =
        static_cast<unsigned int>(times_.keepIdleS + times_.keepIntervalS * times_.keepCount) * 1000u;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

void NetLine::Gather()
{
    gathering_ = true;
    // Qt's buffer holds the one byte left in it: full at this size, the
    // socket is not read, nor its notice taken, until the size is back.
    socket_->setReadBufferSize(1);
    gather_.start();
}

void NetLine::StopGathering()
{
    if (!gathering_)
        return;
    gathering_ = false;
    gather_.stop();
    if (socket_)
        socket_->setReadBufferSize(kMaxUnread);
}

void NetLine::OnGathered()
{
    StopGathering();
    if (!socket_)
        return;
    // More waiting: the socket's notice, on again, comes at once and reads
    // it behind the byte held back. Else that byte is taken now.
    int waiting = 0;
    if (::ioctl(static_cast<int>(socket_->socketDescriptor()), FIONREAD, &waiting) == 0 && waiting > 0)
        return;
    Take(true);
}

void NetLine::OnReadable()
{
    Take(false);
}

void NetLine::Take(bool all)
{
    if (!socket_)
        return;
    all = all || ending_ || closing_;
    if (gathering_) {
        if (!all)
            return; // taken when the wait is over
        StopGathering();
    }
    const qint64 available = socket_->bytesAvailable();
    if (available <= 0)
        return;
    const bool trickle = !all && available < kTrickleBytes && available > 1;
    const QByteArray bytes = socket_->read(trickle ? available - 1 : available);
    const qsizetype before = data_.size();
    if (codec_) {
        // Decoded into buffers kept from read to read.
        std::string &data = decoded_, &reply = reply_;
        data.clear();
        reply.clear();
        codec_->Decode(bytes.constData(), static_cast<std::size_t>(bytes.size()), data, reply);
        data_.append(data.data(), static_cast<qsizetype>(data.size()));
        // Sent now, not at the next turn of the event loop: a server that
        // closes right after its data still hears the line settings. Nothing
        // more once the connection ends.
        if (!reply.empty() && !ending_ && !notReading_) {
            if (Fits(static_cast<qint64>(reply.size()))) {
                socket_->write(reply.data(), static_cast<qint64>(reply.size()));
                socket_->flush();
            } else {
                notReading_ = true;
            }
        }
        if (codec_->ComPortRefused() && !refusalTold_) {
            refusalTold_ = true;
            emit LineSettingsRefused();
        }
    } else {
        data_.append(bytes);
    }
    if (data_.size() > before) {
        gotData_ = true;
        emit DataReceived();
    }
    // Dropped once what came with it is handed over.
    if (notReading_ && socket_ && !ending_) {
        OnEnded(QString::fromLatin1(kNotReading));
        return;
    }
    if (trickle && socket_)
        Gather();
}

void NetLine::ReadWaiting()
{
    if (!IsOpen())
        return;
    StopGathering();
    closing_ = true;
    for (int reads = 0; socket_ && reads < kReadsBeforeClose && socket_->waitForReadyRead(0); ++reads) {
    }
    OnReadable();
    closing_ = false;
}

void NetLine::OnEnded(const QString &reason)
{
    if (!socket_)
        return;
    connectTimeout_.stop();
    // What came before the end is the register's too.
    ending_ = true;
    OnReadable();
    ending_ = false;
    // A server dropped for not reading keeps backing off, whatever it sent:
    // it would otherwise be dropped and told again every second.
    const bool wasUp = upSince_.isValid();
    if (wasUp && !notReading_ && (gotData_ || upSince_.elapsed() >= kGoodConnectionMs))
        nextRetryMs_ = times_.firstRetryMs;
    upSince_.invalidate();
    DropSocket();
    codec_.reset();
    if (closing_ || !active_)
        return;
    retry_.start(nextRetryMs_);
    nextRetryMs_ = std::min(nextRetryMs_ * 2, times_.maxRetryMs);
    emit Failed(reason);
}

QByteArray NetLine::ReadAll()
{
    QByteArray out;
    out.swap(data_);
    return out;
}

bool NetLine::Fits(qint64 count) const
{
    return socket_->bytesToWrite() + count <= kMaxUnsent;
}

bool NetLine::Write(const QByteArray &bytes)
{
    if (!IsOpen() || notReading_)
        return false;
    QByteArray encoded = bytes;
    if (codec_) {
        const std::string doubled =
            Rfc2217Codec::Encode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        encoded = QByteArray(doubled.data(), static_cast<qsizetype>(doubled.size()));
    }
    if (!Fits(encoded.size())) {
        // Dropped from the event loop: the caller is in the middle of
        // something, and hears of it through Failed like any other loss.
        notReading_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (notReading_ && socket_)
                    OnEnded(QString::fromLatin1(kNotReading));
            },
            Qt::QueuedConnection);
        return false;
    }
    const bool written = socket_->write(encoded) >= 0;
    socket_->flush();
    return written;
}

qintptr NetLine::SocketDescriptor() const
{
    return IsOpen() ? socket_->socketDescriptor() : -1;
}

qint64 NetLine::BytesToSend() const
{
    return socket_ ? socket_->bytesToWrite() : 0;
}

Rfc2217Codec::LineSettings NetLine::LineSettings() const
{
    return codec_ ? codec_->Settings() : Rfc2217Codec::LineSettings{};
}

} // namespace tillscribe
