#include "console/telnet_client.h"

#include "console/telnet_stream.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <utility>

TelnetClient::TelnetClient(QObject *parent) : QObject(parent) {}

TelnetClient::~TelnetClient()
{
    endSession(false, false);
}

void TelnetClient::Connect()
{
    if (hostName_.isEmpty())
        return;
    endSession(false);

    QHostAddress address;
    if (!address.setAddress(hostName_)) {
        // A blocking lookup: the name is resolved before the connection attempt starts.
        const QHostInfo info = QHostInfo::fromName(hostName_);
        const QList<QHostAddress> found = info.addresses();
        for (const QHostAddress &candidate : found) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                address = candidate;
                break;
            }
        }
        if (address.isNull() && !found.isEmpty())
            address = found.first();
        if (address.isNull())
            throw ConsoleError(QStringLiteral("Host not found: %1").arg(hostName_));
    }

    const quint64 session = ++session_;
    // The answers to one piece read leave in one write, not one each.
    stream_ = std::make_unique<TelnetStream>([this](const char *data, qsizetype size) { answers_.append(data, size); });
    socket_ = new QTcpSocket(this);
    // What the network holds beyond this stays in the kernel until it is taken.
    socket_->setReadBufferSize(32 * ReadSize);
    // Queued, so that a connection completes, ends or delivers data only while the
    // caller processes events, never inside Connect itself.
    connect(socket_, &QTcpSocket::connected, this, [this, session] { onConnected(session); },
            Qt::QueuedConnection);
    connect(socket_, &QTcpSocket::readyRead, this, [this, session] { readAvailable(session); },
            Qt::QueuedConnection);
    connect(socket_, &QTcpSocket::disconnected, this, [this, session] { onSocketGone(session); },
            Qt::QueuedConnection);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this, session] { onSocketGone(session); },
            Qt::QueuedConnection);
    state_ = State::Connecting;
    socket_->connectToHost(address, port_);
}

void TelnetClient::SendStr(const QByteArray &bytes)
{
    if (state_ != State::Established) {
        endSession(false);
        throw ConsoleError(QStringLiteral("The console session is not connected."));
    }
    writeRaw(bytes.constData(), bytes.size());
    if (outputStalled_)
        endSession(false);
}

void TelnetClient::KeyPress(char key)
{
    if (state_ != State::Established)
        return;
    writeRaw(&key, 1);
    if (outputStalled_)
        endSession(false);
}

void TelnetClient::Disconnect()
{
    if (state_ != State::Closed)
        endSession(true);
}

void TelnetClient::endSession(bool graceful, bool notify)
{
    const bool hadSession = state_ != State::Closed;
    state_ = State::Closed;
    ++session_; // whatever is still queued for the old socket is ignored
    stream_.reset();
    answers_.clear();
    outputStalled_ = false;
    if (QTcpSocket *socket = std::exchange(socket_, nullptr)) {
        socket->disconnect(this);
        if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
            // Let what was sent last (a reboot command, say) leave before the close.
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    if (hadSession && notify)
        emit sessionEnded();
}

void TelnetClient::onConnected(quint64 session)
{
    if (session != session_ || state_ != State::Connecting)
        return;
    if (socket_->state() == QAbstractSocket::ConnectedState) {
        // A line and its carriage return go out as they are typed, not after a
        // delayed acknowledgement: the waits of a login are measured from them.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        state_ = State::Established;
    }
}

void TelnetClient::onSocketGone(quint64 session)
{
    if (session != session_ || !socket_)
        return;
    // Errors that leave the connection standing change nothing.
    if (socket_->state() == QAbstractSocket::ConnectedState
        || socket_->state() == QAbstractSocket::ConnectingState
        || socket_->state() == QAbstractSocket::HostLookupState)
        return;
    // The modem's last words still count.
    if (state_ == State::Established)
        readAvailable(session);
    if (session == session_)
        endSession(false);
}

void TelnetClient::readAvailable(quint64 session)
{
    while (session == session_ && socket_ && socket_->bytesAvailable() > 0) {
        const QByteArray raw = socket_->read(ReadSize);
        const QByteArray data = stream_->receive(raw);
        if (session != session_)
            return;
        const QByteArray answers = std::exchange(answers_, QByteArray());
        writeRaw(answers.constData(), answers.size());
        if (!data.isEmpty())
            emit DataAvailable(data);
        if (session == session_ && outputStalled_) {
            endSession(false);
            return;
        }
    }
}

void TelnetClient::writeRaw(const char *data, qint64 size)
{
    if (!socket_ || size <= 0 || outputStalled_)
        return;
    if (socket_->bytesToWrite() + size > MaxPendingOutput) {
        outputStalled_ = true;
        return;
    }
    socket_->write(data, size);
    socket_->flush();
}
