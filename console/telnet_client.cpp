#include "console/telnet_client.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <cstddef> // libtelnet.h uses size_t without including it
#include <libtelnet.h>
#include <utility>

namespace {

const char *const TerminalType = "VT100";
const char Location[] = "TNCNX";

// Offers of the server we accept (him = DO) and requests we agree to (us = WILL);
// libtelnet refuses every option not listed.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SNDLOC, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_EOR, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

} // namespace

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
        // A blocking lookup, as the console has always done it at this point.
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
    telnet_ = telnet_init(Options, &TelnetClient::telnetEvent, 0, this);
    socket_ = new QTcpSocket(this);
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
}

void TelnetClient::KeyPress(char key)
{
    if (state_ == State::Established)
        writeRaw(&key, 1);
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
    received_.clear();
    if (telnet_) {
        telnet_free(telnet_);
        telnet_ = nullptr;
    }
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
    if (socket_->state() == QAbstractSocket::ConnectedState)
        state_ = State::Established;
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
        received_.clear();
        telnet_recv(telnet_, raw.constData(), static_cast<size_t>(raw.size()));
        if (session != session_)
            return;
        if (!received_.isEmpty()) {
            const QByteArray data = std::exchange(received_, QByteArray());
            emit DataAvailable(data);
        }
    }
}

void TelnetClient::writeRaw(const char *data, qint64 size)
{
    if (!socket_ || size <= 0)
        return;
    socket_->write(data, size);
    socket_->flush();
}

void TelnetClient::telnetEvent(telnet_t *telnet, telnet_event_t *event, void *self)
{
    auto *client = static_cast<TelnetClient *>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        client->received_.append(event->data.buffer, static_cast<qsizetype>(event->data.size));
        break;
    case TELNET_EV_SEND:
        client->writeRaw(event->data.buffer, static_cast<qint64>(event->data.size));
        break;
    case TELNET_EV_DO:
        // RFC 779: the location follows the agreement at once.
        if (event->neg.telopt == TELNET_TELOPT_SNDLOC)
            telnet_subnegotiation(telnet, TELNET_TELOPT_SNDLOC, Location, sizeof Location - 1);
        break;
    case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_SEND)
            telnet_ttype_is(telnet, TerminalType);
        break;
    default:
        // Other commands (GA, NOP, EOR marks, unknown subnegotiations) carry nothing for us.
        break;
    }
}
