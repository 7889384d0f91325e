#include "ftp/ftp_client.h"

#include "base/timing.h"

#include <QFile>
#include <QHostInfo>
#include <QSaveFile>
#include <QTcpServer>
#include <deque>
#include <limits>
#include <memory>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {
const char *const closedByServer = "Connection closed by the server";

bool isConnectFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::RemoteHostClosedError:
        return true;
    default:
        return false;
    }
}

QString replyText(const FtpReply::Reply &reply)
{
    return QString::fromLatin1(reply.text);
}

QString socketErrorText(QAbstractSocket::SocketError error)
{
    return FtpSocketError::text(FtpSocketError::number(error));
}

// Drops a data connection with a reset rather than an orderly close: in stream
// mode an orderly close is how an upload ends, so a modem would take a cut-short
// firmware file for a whole one.
void resetConnection(QTcpSocket *socket)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor != -1) {
        linger immediate{};
        immediate.l_onoff = 1;
        immediate.l_linger = 0;
#ifdef Q_OS_WIN
        ::setsockopt(static_cast<SOCKET>(descriptor), SOL_SOCKET, SO_LINGER,
                     reinterpret_cast<const char *>(&immediate), sizeof immediate);
#else
        ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
#endif
    }
    socket->abort();
}
} // namespace

// Everything one transfer owns: the listener, the server's data connection and
// what the socket reports. Destroying it drops the data connection.
class FtpClient::Transfer {
public:
    explicit Transfer(FtpClient &client) : client(client)
    {
        client.transferring_ = true;
        client.stopRequested_ = false;
    }
    ~Transfer()
    {
        if (data) {
            QObject::disconnect(data, nullptr, nullptr, nullptr);
            if (complete)
                data->abort();
            else
                resetConnection(data);
            delete data;
        }
        listener.reset();
        client.transferring_ = false;
        client.stopRequested_ = false;
    }
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    void adopt(QTcpSocket *socket)
    {
        data = socket;
        data->setParent(nullptr);
        QObject::connect(data, &QTcpSocket::bytesWritten, data, [this](qint64 n) { written.push_back(n); });
        QObject::connect(data, &QTcpSocket::errorOccurred, data,
                         [this](QAbstractSocket::SocketError error) { dataError = error; });
    }

    FtpClient &client;
    std::unique_ptr<QTcpServer> listener;
    bool acceptFailed = false;
    bool complete = false; // every byte handed over or received
    QTcpSocket *data = nullptr;
    std::deque<qint64> written; // bytes the socket handed to the system, per call
    std::optional<QAbstractSocket::SocketError> dataError;
};

FtpClient::FtpClient(Timing &timing, QObject *parent) : QObject(parent), timing_(timing)
{
    connect(&control_, &QTcpSocket::readyRead, this, [this] { reader_.feed(control_.readAll()); });
    connect(&control_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            controlError_ = error;
    });
    // A close by the server counts only once no reply text is left unread.
    connect(&control_, &QTcpSocket::disconnected, this, [this] {
        if (!held_ && !reader_.hasUnread() && control_.bytesAvailable() == 0)
            connected_ = false;
    });
}

FtpClient::~FtpClient()
{
    control_.disconnect(this);
    control_.abort();
}

qint32 FtpClient::clamp32(qint64 value)
{
    return static_cast<qint32>(std::min<qint64>(value, std::numeric_limits<qint32>::max()));
}

void FtpClient::FtpConnect()
{
    if (connected_)
        return;
    control_.abort();
    reader_.clear();
    controlError_.reset();

    const QHostAddress address = resolveHost();
    openControl(address);
    connected_ = true;
    logIn();
    emit OnConnect();
}

QHostAddress FtpClient::resolveHost()
{
    QHostAddress numeric;
    if (numeric.setAddress(host_) && numeric.protocol() == QAbstractSocket::IPv4Protocol)
        return numeric;

    struct Lookup {
        bool done = false;
        QHostInfo info;
    };
    auto lookup = std::make_shared<Lookup>();
    const int id = QHostInfo::lookupHost(host_, this, [lookup](const QHostInfo &info) {
        lookup->info = info;
        lookup->done = true;
    });
    try {
        timing_.waitUntil([&] { return lookup->done; });
    } catch (...) {
        QHostInfo::abortHostLookup(id);
        throw;
    }
    // Active mode announces an IPv4 address, so the control connection must be IPv4.
    if (lookup->info.error() == QHostInfo::NoError) {
        for (const QHostAddress &candidate : lookup->info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                emit OnHostResolved();
                return candidate;
            }
        }
    }
    throw FtpError(QStringLiteral("Null Remote Address"));
}

void FtpClient::openControl(const QHostAddress &address)
{
    control_.connectToHost(address, port_);
    try {
        timing_.waitUntil([&] {
            return control_.state() == QAbstractSocket::ConnectedState || controlError_
                || control_.state() == QAbstractSocket::UnconnectedState;
        });
    } catch (...) {
        control_.abort();
        throw;
    }
    if (control_.state() == QAbstractSocket::ConnectedState) {
        // Commands are short and each waits for its reply: without this, a
        // delayed acknowledgement holds QUIT back by some 40 ms after a transfer.
        control_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return;
    }
    const QAbstractSocket::SocketError error = controlError_.value_or(control_.error());
    control_.abort();
    controlError_.reset();
    if (isConnectFailure(error)) {
        emit OnConnectionFailed();
        throw FtpError(QStringLiteral("Connection Failed"));
    }
    const quint16 number = FtpSocketError::number(error);
    const QString text = FtpSocketError::text(number);
    emit OnError(number, text);
    throw FtpError(text);
}

void FtpClient::logIn()
{
    std::optional<FtpReply::Reply> refusal;
    try {
        const FtpReply::Reply greeting = readReply();
        if (FtpReply::refusedGreeting(greeting.code)) {
            refusal = greeting;
        } else {
            sendCommand("USER ", userID_);
            const FtpReply::Reply user = readReply();
            if (FtpReply::refusedLogin(user.code)) {
                refusal = user;
            } else if (user.code == 331) {
                sendCommand("PASS ", password_);
                const FtpReply::Reply pass = readReply();
                if (FtpReply::refusedLogin(pass.code))
                    refusal = pass;
            }
        }
    } catch (const FtpError &) {
        endConnectionQuietly();
        throw;
    } catch (...) {
        closeControl();
        throw;
    }
    if (refusal) {
        emit OnConnectionFailed();
        endConnectionQuietly();
        throw FtpError(replyText(*refusal));
    }
}

// Ends a connection whose login went wrong: QUIT as a courtesy, then close; the
// error that got us here is the one the user sees.
void FtpClient::endConnectionQuietly()
{
    try {
        dropUnread();
        if (control_.state() == QAbstractSocket::ConnectedState) {
            sendCommand("QUIT");
            readReply();
        }
    } catch (const FtpError &) {
    } catch (...) {
        closeControl();
        throw;
    }
    closeControl();
}

void FtpClient::closeControl()
{
    control_.disconnectFromHost();
    if (control_.state() != QAbstractSocket::UnconnectedState)
        control_.abort();
    reader_.clear();
    held_.reset();
    controlError_.reset();
    connected_ = false;
}

void FtpClient::dropUnread()
{
    if (control_.bytesAvailable() > 0)
        control_.readAll();
    reader_.clear();
    held_.reset();
}

void FtpClient::sendCommand(const QByteArray &command, const QString &argument)
{
    const QByteArray encoded = argument.toUtf8();
    // A line break inside a field would smuggle a second command onto the wire.
    if (encoded.contains('\r') || encoded.contains('\n') || encoded.contains('\0'))
        throw FtpError(QStringLiteral("Invalid character in FTP command"));
    if (control_.state() != QAbstractSocket::ConnectedState) {
        if (controlError_)
            failOnControl();
        connected_ = false;
        throw FtpError(QString::fromLatin1(closedByServer));
    }
    control_.write(command + encoded + "\r\n");
}

FtpReply::Reply FtpClient::readReply()
{
    std::optional<FtpReply::Reply> reply = std::exchange(held_, std::nullopt);
    if (reply)
        return *reply;
    timing_.waitUntil([&] {
        reply = reader_.take();
        return reply || reader_.state() != FtpReply::Reader::State::Reading || controlError_
            || control_.state() == QAbstractSocket::UnconnectedState;
    });
    if (reply)
        return *reply;
    if (reader_.state() != FtpReply::Reader::State::Reading)
        throw FtpError(QStringLiteral("Reply from the server too long"));
    if (controlError_)
        failOnControl();
    connected_ = false;
    throw FtpError(QString::fromLatin1(closedByServer));
}

void FtpClient::failOnControl()
{
    const quint16 number = FtpSocketError::number(*controlError_);
    const QString text = FtpSocketError::text(number);
    controlError_.reset();
    connected_ = control_.state() == QAbstractSocket::ConnectedState;
    emit OnError(number, text);
    throw FtpError(text);
}

void FtpClient::openDataPort(Transfer &transfer)
{
    bool ipv4 = false;
    const quint32 local = control_.localAddress().toIPv4Address(&ipv4);
    transfer.listener = std::make_unique<QTcpServer>();
    transfer.listener->setMaxPendingConnections(1);
    QObject::connect(transfer.listener.get(), &QTcpServer::acceptError, transfer.listener.get(),
                     [&transfer] { transfer.acceptFailed = true; });
    // Connections are judged the moment they arrive: a server that has already
    // sent a short file and closed leaves a socket without a peer address soon after.
    const QHostAddress peer = control_.peerAddress();
    QObject::connect(transfer.listener.get(), &QTcpServer::newConnection, transfer.listener.get(),
                     [&transfer, peer] {
                         while (transfer.listener->hasPendingConnections()) {
                             QTcpSocket *socket = transfer.listener->nextPendingConnection();
                             // Only the server we talk to may deliver the data.
                             if (!transfer.data
                                 && socket->peerAddress().isEqual(peer, QHostAddress::ConvertV4MappedToIPv4)) {
                                 transfer.adopt(socket);
                             } else {
                                 socket->abort();
                                 socket->deleteLater();
                             }
                         }
                     });
    if (!ipv4 || !transfer.listener->listen(QHostAddress::AnyIPv4, 0))
        throw FtpError(QStringLiteral("Error creating Data Connection"));
    const quint16 port = transfer.listener->serverPort();
    const QString argument = QStringLiteral("%1,%2,%3,%4,%5,%6")
                                 .arg((local >> 24) & 0xff)
                                 .arg((local >> 16) & 0xff)
                                 .arg((local >> 8) & 0xff)
                                 .arg(local & 0xff)
                                 .arg(port >> 8)
                                 .arg(port & 0xff);
    sendCommand("PORT ", argument);
    const FtpReply::Reply reply = readReply();
    if (FtpReply::refusedCommand(reply.code))
        throw FtpError(replyText(reply));
}

void FtpClient::acceptData(Transfer &transfer)
{
    std::optional<FtpReply::Reply> late;
    timing_.waitUntil([&] {
        if (!transfer.data && !late) {
            late = reader_.take();
            // An early closing reply belongs to the transfer's end; keep it for then.
            if (late && late->code < 400) {
                held_ = late;
                late.reset();
            }
        }
        return transfer.data || stopRequested_ || transfer.acceptFailed || late || controlError_
            || control_.state() == QAbstractSocket::UnconnectedState;
    });
    if (transfer.data) {
        transfer.listener->close();
        return;
    }
    if (stopRequested_)
        failStopped(transfer, "Accepting Canceled");
    if (transfer.acceptFailed)
        throw FtpError(QStringLiteral("Error creating Data Connection"));
    // The server gave up on the data connection (for example 425) or went away:
    // waiting on would never end.
    if (late)
        throw FtpError(replyText(*late));
    if (controlError_)
        failOnControl();
    connected_ = false;
    throw FtpError(QString::fromLatin1(closedByServer));
}

void FtpClient::failStopped(Transfer &transfer, const char *text)
{
    stopRequested_ = false;
    if (transfer.data)
        resetConnection(transfer.data);
    throw FtpError(QString::fromLatin1(text));
}

void FtpClient::FtpUpload(const QString &localFile, const QString &remoteName)
{
    if (!connected_)
        throw FtpError(QStringLiteral("Not Connected"));
    dropUnread();

    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw FtpError(file.errorString());
    bytesTotal_ = file.size();
    file.close();
    bytesSent_ = 0;

    Transfer transfer(*this);
    openDataPort(transfer);
    sendCommand("STOR ", remoteName);
    const FtpReply::Reply reply = readReply();
    if (FtpReply::refusedCommand(reply.code))
        throw FtpError(replyText(reply));
    acceptData(transfer);

    QTcpSocket &data = *transfer.data;
    if (!file.open(QIODevice::ReadOnly))
        throw FtpError(file.errorString());
    bool atEnd = false;
    for (;;) {
        while (!transfer.written.empty()) {
            bytesSent_ += transfer.written.front();
            transfer.written.pop_front();
            emit OnPacketSent();
        }
        if (stopRequested_)
            failStopped(transfer, "Socket send aborted");
        if (transfer.dataError)
            throw FtpError(socketErrorText(*transfer.dataError));
        // At most two blocks wait in the socket; the system's buffer holds the rest.
        if (!atEnd && data.bytesToWrite() < BlockSize) {
            const QByteArray block = file.read(BlockSize);
            if (block.isEmpty()) {
                if (file.error() != QFileDevice::NoError)
                    throw FtpError(file.errorString());
                atEnd = true;
                continue;
            }
            data.write(block);
            data.flush();
            continue;
        }
        if (atEnd && data.bytesToWrite() == 0)
            break;
        timing_.waitUntil([&] {
            return !transfer.written.empty() || stopRequested_ || transfer.dataError
                || data.state() != QAbstractSocket::ConnectedState
                || (!atEnd && data.bytesToWrite() < BlockSize);
        });
        if (transfer.written.empty() && !transfer.dataError && !stopRequested_
            && data.state() != QAbstractSocket::ConnectedState)
            transfer.dataError = QAbstractSocket::RemoteHostClosedError;
    }
    file.close();
    transfer.complete = true;
    data.disconnectFromHost();
    // The server's verdict is read but not judged: the bytes have been handed over.
    readReply();
}

void FtpClient::FtpDownload(const QString &remoteName, const QString &localFile)
{
    if (!connected_)
        throw FtpError(QStringLiteral("Not Connected"));
    dropUnread();

    Transfer transfer(*this);
    openDataPort(transfer);
    sendCommand("RETR ", remoteName);
    const FtpReply::Reply reply = readReply();
    if (FtpReply::refusedCommand(reply.code))
        throw FtpError(replyText(reply));
    acceptData(transfer);

    QTcpSocket &data = *transfer.data;
    // Bounded, so a fast server cannot fill our memory faster than the disk drains it.
    data.setReadBufferSize(4 * BlockSize);
    QSaveFile file(localFile);
    if (!file.open(QIODevice::WriteOnly))
        throw FtpError(file.errorString());
    bytesReceived_ = 0;
    for (;;) {
        if (stopRequested_)
            failStopped(transfer, "Socket send aborted");
        if (data.bytesAvailable() > 0) {
            const QByteArray block = data.read(BlockSize);
            if (file.write(block) != block.size())
                throw FtpError(file.errorString());
            bytesReceived_ += block.size();
            emit OnPacketRecvd();
            continue;
        }
        if (data.state() == QAbstractSocket::UnconnectedState) {
            transfer.complete = true;
            break;
        }
        if (transfer.dataError && *transfer.dataError != QAbstractSocket::RemoteHostClosedError)
            throw FtpError(socketErrorText(*transfer.dataError));
        timing_.waitUntil([&] {
            return data.bytesAvailable() > 0 || data.state() == QAbstractSocket::UnconnectedState
                || stopRequested_
                || (transfer.dataError && *transfer.dataError != QAbstractSocket::RemoteHostClosedError);
        });
    }
    // The user's file is replaced only after the server has confirmed the end of
    // the data; a refusal here means the data stopped short of the whole file.
    const FtpReply::Reply closing = readReply();
    if (closing.code >= 400 && closing.code <= 599)
        throw FtpError(replyText(closing));
    if (!file.commit())
        throw FtpError(file.errorString());
}

void FtpClient::FtpDisconnect()
{
    if (!connected_)
        return;
    dropUnread();
    if (control_.state() != QAbstractSocket::ConnectedState) {
        closeControl();
        return;
    }
    FtpReply::Reply reply;
    try {
        sendCommand("QUIT");
        reply = readReply();
    } catch (...) {
        closeControl();
        throw;
    }
    closeControl();
    if (FtpReply::refusedCommand(reply.code))
        throw FtpError(replyText(reply));
}

void FtpClient::FtpAbort()
{
    if (transferring_)
        stopRequested_ = true;
}
