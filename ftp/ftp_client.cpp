#include "ftp/ftp_client.h"

#include "ftp/socket_send.h"

#include "base/atomic_file.h"
#include "base/file_safety.h"
#include "base/sha256.h"
#include "base/timing.h"

#include <build_settings.h>

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <limits>
#include <memory>
#include <utility>

namespace {
const char *const closedByServer = "Connection closed by the server";
constexpr qint64 StoppedReadBuffer = 4096;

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
    setResetOnClose(*socket, true);
    socket->abort();
}

// The size a server announces in its answer to RETR, "150 ... (1234 bytes)".
std::optional<qint64> announcedSize(const QByteArray &reply)
{
    static const QRegularExpression pattern(QStringLiteral("\\((\\d{1,18}) bytes\\)"),
                                            QRegularExpression::CaseInsensitiveOption);
    std::optional<qint64> size;
    for (const QRegularExpressionMatch &match : pattern.globalMatch(QString::fromLatin1(reply)))
        size = match.captured(1).toLongLong();
    return size;
}

// The limit as the user reads it, whatever scale a test runs the clock at.
QString stallSeconds()
{
    return QString::number(FtpClient::StallLimitMs / 1000);
}

FtpError tooLarge(const QString &remoteName)
{
    return FtpError(QStringLiteral("%1 is larger than %2 bytes").arg(remoteName).arg(BuildSettings::MaxDownloadBytes));
}

// A local file that cannot be written says which file and why ("No space left on device").
QString fileErrorText(const QFileDevice &file, const QString &path)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
}

// A full disk first shows as a short write, which carries no error; writing
// on makes the system say why.
bool writeWhole(QFileDevice &file, const QByteArray &block)
{
    qint64 done = 0;
    while (done < block.size()) {
        const qint64 n = file.write(block.constData() + done, block.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace

// Everything one transfer owns: its direction and local file, the listener, the
// server's data connection and what the server and the socket report.
// Destroying it drops the data connection.
class FtpClient::Transfer {
public:
    enum Direction { Upload, Download };

    Transfer(FtpClient &client, Direction direction, QString localFile, QString remoteName, QFile *source = nullptr)
        : client(client), upload(direction == Upload), localFile(std::move(localFile)), remoteName(std::move(remoteName)),
          source(source)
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
        // Until the last byte is handed over, any end of an upload's connection
        // (an error, a stop, the process killed) is a reset, never the orderly
        // close that marks a whole file.
        if (upload)
            setResetOnClose(*data, true);
        QObject::connect(data, &QTcpSocket::errorOccurred, data,
                         [this](QAbstractSocket::SocketError error) { dataError = error; });
    }

    FtpClient &client;
    const bool upload;
    const QString localFile;
    const QString remoteName;
    QFile *const source; // an upload's open file
    std::optional<qint64> announced; // the size the server gave for a download
    std::unique_ptr<QTcpServer> listener;
    bool acceptFailed = false;
    bool complete = false; // every byte handed over or received
    QTcpSocket *data = nullptr;
    std::optional<QAbstractSocket::SocketError> dataError;
};

FtpClient::FtpClient(Timing &timing, QObject *parent) : QObject(parent), timing_(timing)
{
    connect(&control_, &QTcpSocket::readyRead, this, [this] {
        // Once the reader has given up, nothing more is read: a bounded buffer
        // makes Qt stop taking a flood in until the operation closes the session.
        if (readerStopped())
            return;
        reader_.feed(control_.readAll());
        if (readerStopped())
            control_.setReadBufferSize(StoppedReadBuffer);
    });
    // An orderly close by the server is no socket error; a reset is one.
    connect(&control_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError || controlWatch_.wasReset())
            controlError_ = error;
    });
    // A close by the server counts only once no reply text is left unread.
    connect(&control_, &QTcpSocket::disconnected, this, [this] {
        if (!held_ && !reader_.hasUnread() && control_.bytesAvailable() == 0)
            connected_ = false;
    });
    // Qt has closed its handle: ours is the last one, and closing it ends the connection.
    connect(&control_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            controlWatch_.release();
    });
}

FtpClient::~FtpClient()
{
    control_.disconnect(this);
    control_.abort();
    controlWatch_.release();
}

void FtpClient::FtpConnect()
{
    if (connected_)
        return;
    control_.abort();
    control_.setReadBufferSize(0);
    reader_.clear();
    controlError_.reset();

    const QHostAddress address = resolveHost();
    openControl(address);
    connected_ = true;
    openingExchange([this] { return logIn(); }, RefusalNotice::ConnectionFailed);
    openingExchange([this] { return chooseBinaryType(); }, RefusalNotice::None);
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
    // Windows may report the connection made and ended by the server in one
    // go: it was made, and the greeting's read tells how it ended. The watch
    // starts at once, while Qt still has the socket to duplicate.
    bool reached = false;
    const QMetaObject::Connection onConnected = connect(&control_, &QTcpSocket::connected, this, [this, &reached] {
        reached = true;
        controlWatch_.watch(control_);
    });
    control_.connectToHost(address, port_);
    try {
        timing_.waitUntil([&] {
            return reached || control_.state() == QAbstractSocket::ConnectedState || controlError_
                || control_.state() == QAbstractSocket::UnconnectedState;
        });
    } catch (...) {
        disconnect(onConnected);
        control_.abort();
        throw;
    }
    disconnect(onConnected);
    if (reached || control_.state() == QAbstractSocket::ConnectedState) {
        // Commands are short and each waits for its reply: without this, a
        // delayed acknowledgement holds QUIT back by some 40 ms after a transfer.
        if (control_.state() == QAbstractSocket::ConnectedState) {
            control_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (!reached)
                controlWatch_.watch(control_);
        }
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

// One exchange of opening a session; it returns the reply that refuses the
// session, if one does. A refusal, or an FTP failure on the way, ends the
// connection with a courtesy QUIT; anything else (a stop) just closes it.
void FtpClient::openingExchange(const std::function<std::optional<FtpReply::Reply>()> &exchange,
                                RefusalNotice notice)
{
    std::optional<FtpReply::Reply> refusal;
    try {
        refusal = exchange();
    } catch (const FtpError &) {
        endConnectionQuietly();
        throw;
    } catch (...) {
        closeControl();
        throw;
    }
    if (refusal) {
        if (notice == RefusalNotice::ConnectionFailed)
            emit OnConnectionFailed();
        endConnectionQuietly();
        throw FtpError(replyText(*refusal));
    }
}

std::optional<FtpReply::Reply> FtpClient::logIn()
{
    FtpReply::Reply greeting = readReply();
    // 120: ready in a while; the 220 follows, and the login waits for it.
    while (greeting.code == 120)
        greeting = readReply();
    if (FtpReply::refusedGreeting(greeting.code))
        return greeting;
    sendCommand("USER ", userID_);
    const FtpReply::Reply user = readReply();
    if (FtpReply::refusedLogin(user.code))
        return user;
    // Any other answer than 331 ends the login without a password.
    if (user.code != 331)
        return std::nullopt;
    sendCommand("PASS ", password_);
    const FtpReply::Reply pass = readReply();
    if (FtpReply::refusedLogin(pass.code))
        return pass;
    return std::nullopt;
}

// Files travel byte for byte only in binary type; a server left in ASCII type
// rewrites line ends in both directions.
std::optional<FtpReply::Reply> FtpClient::chooseBinaryType()
{
    sendCommand("TYPE I");
    const FtpReply::Reply reply = readReply();
    if (FtpReply::refusedType(reply.code))
        return reply;
    return std::nullopt;
}

// Ends a connection whose login went wrong: QUIT as a courtesy, then close; the
// error that got us here is the one the user sees.
void FtpClient::endConnectionQuietly()
{
    // Whatever befalls the courtesy QUIT is no news to the user either.
    quiet_ = true;
    try {
        dropUnread();
        if (control_.state() == QAbstractSocket::ConnectedState) {
            sendCommand("QUIT");
            readReply();
        }
    } catch (const FtpError &) {
    } catch (...) {
        quiet_ = false;
        closeControl();
        throw;
    }
    quiet_ = false;
    closeControl();
}

void FtpClient::closeControl()
{
    control_.disconnectFromHost();
    if (control_.state() != QAbstractSocket::UnconnectedState)
        control_.abort();
    control_.setReadBufferSize(0);
    reader_.clear();
    held_.reset();
    controlError_.reset();
    connected_ = false;
}

void FtpClient::dropUnread()
{
    // A peer that broke the protocol stays broken: the next reply fails.
    if (readerStopped())
        return;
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
    return *readReply(std::nullopt);
}

std::optional<FtpReply::Reply> FtpClient::readReply(std::optional<quint32> limitMs)
{
    std::optional<FtpReply::Reply> reply = std::exchange(held_, std::nullopt);
    if (reply)
        return reply;
    const auto ready = [&] {
        reply = reader_.take();
        if (reply || readerStopped() || controlError_ || control_.state() == QAbstractSocket::UnconnectedState)
            return true;
        // Looked at on each wake too: wine does not always tell Qt of a reset.
        if (!controlWatch_.wasReset())
            return false;
        controlError_ = QAbstractSocket::RemoteHostClosedError;
        control_.abort();
        return true;
    };
    if (!limitMs)
        timing_.waitUntil(ready);
    else if (!timing_.waitUntil(ready, *limitMs))
        return std::nullopt;
    if (reply) {
        // The server's close may come in the same read as its last reply (so
        // Windows reports it): once that reply is taken, the session is over.
        if (control_.state() == QAbstractSocket::UnconnectedState && !held_ && !reader_.hasUnread()
            && control_.bytesAvailable() == 0)
            connected_ = false;
        return reply;
    }
    if (readerStopped())
        failOnReader();
    if (controlError_)
        failOnControl();
    connected_ = false;
    throw FtpError(QString::fromLatin1(closedByServer));
}

// The next reply, unless the rule calls it a refusal: then the operation fails
// with the reply's text.
FtpReply::Reply FtpClient::readAccepted(FtpReply::Rule refused)
{
    const FtpReply::Reply reply = readReply();
    if (refused(reply.code))
        throw FtpError(replyText(reply));
    return reply;
}

// The reply after a transfer's data, which must come within the stall limit: a
// server that took the bytes without a word may never give one. A refusal means
// the file did not arrive (or leave) whole, whatever the data connection said.
void FtpClient::readClosing(const Transfer &transfer)
{
    const std::optional<FtpReply::Reply> reply = readReply(StallLimitMs);
    if (!reply)
        throw FtpError(QStringLiteral("%1: the server did not confirm the transfer within %2 s")
                           .arg(transfer.remoteName, stallSeconds()));
    if (!FtpReply::refusedClosing(reply->code))
        return;
    if (transfer.upload)
        throw FtpError(QStringLiteral("The modem refused %1: %2").arg(transfer.remoteName, replyText(*reply)));
    throw FtpError(QStringLiteral("The modem did not send %1 whole: %2").arg(transfer.remoteName, replyText(*reply)));
}

void FtpClient::failOnControl()
{
    const quint16 number = FtpSocketError::number(*controlError_);
    const QString text = FtpSocketError::text(number);
    controlError_.reset();
    connected_ = control_.state() == QAbstractSocket::ConnectedState;
    if (!quiet_)
        emit OnError(number, text);
    throw FtpError(text);
}

// A server out of step (a reply past the limits, a flood, a reply without a
// code) can no longer be trusted with anything: the session ends here.
void FtpClient::failOnReader()
{
    const bool overlong = reader_.state() == FtpReply::Reader::State::Overlong;
    closeControl();
    throw FtpError(overlong ? QStringLiteral("Reply from the server too long")
                            : QStringLiteral("Reply from the server without a reply code"));
}

// The one way into a transfer, in either direction: a connection to use, no
// stale reply text, what is known of the size before any byte moves, a data
// port, the command and the server's answer, and the server's data connection.
// A change to how data travels (a type per transfer, passive mode) is made
// here, once for both directions.
void FtpClient::beginTransfer(Transfer &transfer, const QString &remoteName)
{
    if (!connected_)
        throw FtpError(QStringLiteral("Not Connected"));
    dropUnread();
    if (transfer.upload) {
        bytesTotal_ = transfer.source->size();
        bytesSent_ = 0;
    }
    openDataPort(transfer);
    sendCommand(transfer.upload ? "STOR " : "RETR ", remoteName);
    const FtpReply::Reply answer = readAccepted(FtpReply::refusedCommand);
    // A download announced past the limit ends before a byte arrives.
    if (!transfer.upload) {
        transfer.announced = announcedSize(answer.text);
        if (transfer.announced && *transfer.announced > BuildSettings::MaxDownloadBytes)
            throw tooLarge(remoteName);
    }
    acceptData(transfer);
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
    readAccepted(FtpReply::refusedCommand);
}

void FtpClient::acceptData(Transfer &transfer)
{
    std::optional<FtpReply::Reply> late;
    const bool arrived = timing_.waitUntil([&] {
        if (!transfer.data && !late) {
            late = reader_.take();
            // An early closing reply belongs to the transfer's end; keep it for then.
            if (late && late->code < 400) {
                held_ = late;
                late.reset();
            }
        }
        return transfer.data || stopRequested_ || transfer.acceptFailed || late || readerStopped() || controlError_
            || control_.state() == QAbstractSocket::UnconnectedState;
    }, StallLimitMs);
    if (!arrived)
        throw FtpError(QStringLiteral("%1: the server opened no data connection within %2 s")
                           .arg(transfer.remoteName, stallSeconds()));
    if (transfer.data) {
        transfer.listener->close();
        return;
    }
    if (stopRequested_)
        failStopped(transfer, "Accepting Canceled");
    if (transfer.acceptFailed)
        throw FtpError(QStringLiteral("Error creating Data Connection"));
    if (readerStopped())
        failOnReader();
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

FtpTransferDigest FtpClient::FtpUpload(const QString &localFile, const QString &remoteName)
{
    if (!connected_)
        throw FtpError(QStringLiteral("Not Connected"));
    // A file we cannot read sends nothing.
    QFile file;
    const QString refusal = openForSending(file, localFile);
    if (!refusal.isEmpty())
        throw FtpError(refusal);
    return FtpUpload(file, localFile, remoteName);
}

FtpTransferDigest FtpClient::FtpUpload(QFile &file, const QString &localFile, const QString &remoteName,
                                       const QString &expectedSha256)
{
    Transfer transfer(*this, Transfer::Upload, localFile, remoteName, &file);
    if (!file.isOpen() || !file.seek(0))
        throw FtpError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(localFile), file.errorString()));
    // The size checked is the size sent: bytes written past it since are not the file checked.
    const qint64 size = file.size();
    beginTransfer(transfer, remoteName);

    QTcpSocket &data = *transfer.data;
    // The server has nothing to say on an upload's data connection: whatever it
    // sends there is dropped as it arrives, so it cannot fill our memory.
    QObject::connect(&data, &QTcpSocket::readyRead, &data, [&data] { data.skip(data.bytesAvailable()); });
    data.skip(data.bytesAvailable());
    Sha256 hash;
    FtpTransferDigest digest;
    // Blocks go straight to the system's buffer, one send each; only when that
    // buffer is full does the loop ask to hear that the socket is writable.
    QSocketNotifier writable(data.socketDescriptor(), QSocketNotifier::Write);
    writable.setEnabled(false);
    bool canWrite = false;
    QObject::connect(&writable, &QSocketNotifier::activated, &writable, [&] {
        writable.setEnabled(false);
        canWrite = true;
    });
    QByteArray block(BlockSize, Qt::Uninitialized);
    qint64 offset = 0;  // where in the block the next send starts
    qint64 pending = 0; // bytes of the block the system has not taken yet
    bool atEnd = false;
    for (;;) {
        if (stopRequested_)
            failStopped(transfer, "Socket send aborted");
        if (readerStopped())
            failOnReader();
        if (controlError_)
            failOnControl();
        if (!transfer.dataError && data.state() != QAbstractSocket::ConnectedState)
            transfer.dataError = QAbstractSocket::RemoteHostClosedError;
        if (transfer.dataError) {
            // A reset of the whole session reaches both connections at once:
            // the control connection's error is the one the user is shown.
            timing_.dispatchPending();
            if (controlError_)
                failOnControl();
            throw FtpError(socketErrorText(*transfer.dataError));
        }
        if (pending == 0) {
            if (atEnd)
                break;
            // A regular file reads whole blocks until its last: a short block
            // is the end, and no further read is needed to find it.
            const qint64 wanted = std::min(BlockSize, size - digest.size);
            const qint64 n = wanted > 0 ? file.read(block.data(), wanted) : 0;
            if (n < 0 || (n < wanted && file.error() != QFileDevice::NoError))
                throw FtpError(file.errorString());
            hash.addData(block.constData(), n);
            digest.size += n;
            atEnd = n < wanted || digest.size == size;
            if (atEnd) {
                digest.sha256 = hash.hexResult();
                // Checked before the last block goes: the server then never
                // sees the end of a file that is not the one checked.
                if (!expectedSha256.isEmpty() && digest.sha256.compare(expectedSha256, Qt::CaseInsensitive) != 0)
                    throw FtpError(QStringLiteral("%1 changed while it was being sent (SHA-256 %2 checked, %3 read): "
                                                  "its last bytes were held back and the transfer broken off")
                                       .arg(QDir::toNativeSeparators(localFile), expectedSha256.left(12),
                                            digest.sha256.left(12)));
            }
            offset = 0;
            pending = n;
            continue;
        }
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        const qint64 taken = sendNow(data, block.constData() + offset, pending, error);
        if (taken < 0) {
            transfer.dataError = error;
            continue;
        }
        if (taken > 0) {
            offset += taken;
            pending -= taken;
            bytesSent_ += taken;
            emit OnPacketSent();
            // Events are handled after every send even while the system takes
            // them all at once, so a stop (the window closed, Ctrl-C) lands mid-file.
            timing_.dispatchPending();
            continue;
        }
        canWrite = false;
        writable.setEnabled(true);
        const bool moved = timing_.waitUntil([&] {
            return canWrite || stopRequested_ || transfer.dataError || controlError_ || readerStopped()
                || data.state() != QAbstractSocket::ConnectedState;
        }, StallLimitMs);
        writable.setEnabled(false);
        if (!moved)
            throw FtpError(QStringLiteral("%1: the server took no data for %2 s; the transfer was stopped")
                               .arg(remoteName, stallSeconds()));
    }
    transfer.complete = true;
    // Every byte is with the system: from here on the close is the orderly one.
    setResetOnClose(data, false);
    data.disconnectFromHost();
    // A server that could not keep the file (disk full, write error) says so here.
    readClosing(transfer);
    return digest;
}

FtpTransferDigest FtpClient::FtpDownload(const QString &remoteName, const QString &localFile)
{
    // Run as root in a shared folder, a planted link would have the modem's
    // bytes replace whatever file it points to.
    const QString linkRefusal = symlinkRefusal(localFile);
    if (!linkRefusal.isEmpty())
        throw FtpError(linkRefusal);
    Transfer transfer(*this, Transfer::Download, localFile, remoteName);
    beginTransfer(transfer, remoteName);

    QTcpSocket &data = *transfer.data;
    // Bounded, so a fast server cannot fill our memory faster than the disk drains it.
    data.setReadBufferSize(4 * BlockSize);
    // Unbuffered, so a full disk is reported by the write that meets it; a
    // configuration holds the modem's passwords, so a new file is owner-only.
    AtomicFile saved(localFile);
    if (!saved.open())
        throw FtpError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(localFile), saved.errorString()));
    QFileDevice &file = saved.device();
    // A link made since the first look would have been followed by the open.
    if (const QString late = symlinkRefusal(localFile); !late.isEmpty()) {
        saved.cancel();
        throw FtpError(late);
    }
    bytesReceived_ = 0;
    bytesAnnounced_ = transfer.announced.value_or(0);
    Sha256 hash;
    for (;;) {
        if (stopRequested_)
            failStopped(transfer, "Socket send aborted");
        if (readerStopped())
            failOnReader();
        if (data.bytesAvailable() > 0) {
            const QByteArray block = data.read(BlockSize);
            if (bytesReceived_ + block.size() > BuildSettings::MaxDownloadBytes)
                throw tooLarge(remoteName);
            if (!writeWhole(file, block))
                throw FtpError(fileErrorText(file, localFile));
            hash.addData(block);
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
        const bool moved = timing_.waitUntil([&] {
            return data.bytesAvailable() > 0 || data.state() == QAbstractSocket::UnconnectedState
                || stopRequested_ || readerStopped()
                || (transfer.dataError && *transfer.dataError != QAbstractSocket::RemoteHostClosedError);
        }, StallLimitMs);
        if (!moved)
            throw FtpError(QStringLiteral("%1: no data came from the server for %2 s; the transfer was stopped")
                               .arg(remoteName, stallSeconds()));
    }
    // The user's file is replaced only after the server has confirmed the end of
    // the data; a refusal here means the data stopped short of the whole file.
    readClosing(transfer);
    // Every file we fetch is a modem's configuration, which is never empty: a
    // server that sends nothing has none to give.
    if (bytesReceived_ == 0)
        throw FtpError(QStringLiteral("%1: the server sent no data").arg(remoteName));
    // A data connection that ends early looks like the end of the file; the size
    // the server announced tells the difference.
    const std::optional<qint64> announced = transfer.announced;
    if (announced && bytesReceived_ != *announced)
        throw FtpError(QStringLiteral("%1: %2 bytes received, %3 bytes announced by the server")
                           .arg(remoteName)
                           .arg(bytesReceived_)
                           .arg(*announced));
    if (!saved.commit())
        throw FtpError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(localFile), saved.errorString()));
    return {bytesReceived_, hash.hexResult()};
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

void FtpClient::endSession()
{
    if (control_.state() != QAbstractSocket::UnconnectedState || connected_)
        closeControl();
    stopRequested_ = false;
}

void FtpClient::FtpAbort()
{
    if (transferring_)
        stopRequested_ = true;
}
