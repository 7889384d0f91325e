#pragma once
// Our RFC 959 client for the modem's FTP server: active data connections, one
// transfer at a time, blocking operations that keep handling events while they
// wait. Notifications are emitted from inside the operation, before any error.

#include "ftp/connection_end.h"
#include "ftp/ftp_error.h"
#include "ftp/ftp_reply.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <functional>
#include <optional>

class QFile;
class Timing;

// What went over one data connection: how many bytes, and their SHA-256 in
// lower-case hex.
struct FtpTransferDigest {
    qint64 size = 0;
    QString sha256;
};

class FtpClient : public QObject {
    Q_OBJECT
public:
    // Uploads are read and downloads received in blocks of at most this size.
    static constexpr qint64 BlockSize = 65536;
    // A data connection on which no byte moves for this long has stalled, and so
    // has a server that opens none or confirms none within it: the transfer
    // ends with an error. Longer than a modem's pauses while it writes its flash.
    static constexpr quint32 StallLimitMs = 90000;

    explicit FtpClient(Timing &timing, QObject *parent = nullptr);
    ~FtpClient() override;

    // Read only when FtpConnect opens a connection.
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    void setHost(const QString &host) { host_ = host; }
    void setUserID(const QString &userID) { userID_ = userID; }
    void setPassword(const QString &password) { password_ = password; }

    // Opens the control connection, logs in and asks for binary type; does
    // nothing when one is open.
    void FtpConnect();
    bool FtpConnected() const { return connected_; }
    // Relative local paths are taken from the process's current directory.
    FtpTransferDigest FtpUpload(const QString &localFile, const QString &remoteName);
    // Sends an open file from its start, up to the size it had when checked,
    // hashing each block as it is read. With expectedSha256, the bytes read must
    // be the ones checked: otherwise the last block is held back and the data
    // connection reset, so the server never takes another file as whole.
    // localFile names the file in errors.
    FtpTransferDigest FtpUpload(QFile &file, const QString &localFile, const QString &remoteName,
                                const QString &expectedSha256 = {});
    // The local file is replaced only once the whole remote file has arrived,
    // not empty, no larger than MaxDownloadBytes, as long as the server
    // announced, and the server has confirmed it. The digest is of the bytes
    // written, hashed as they arrived.
    FtpTransferDigest FtpDownload(const QString &remoteName, const QString &localFile);
    void FtpDisconnect();
    // Asks a running transfer to stop; it fails at its next check.
    void FtpAbort();
    // A run's end: a session still open is closed at once and without a word,
    // so that the next run, perhaps at another modem, opens its own.
    void endSession();

    qint64 bytesTotal() const { return bytesTotal_; }
    qint64 bytesSent() const { return bytesSent_; }
    qint64 bytesReceived() const { return bytesReceived_; }
    // The size the server announced for the download in progress; 0 when it gave none.
    qint64 bytesAnnounced() const { return bytesAnnounced_; }

signals:
    void OnHostResolved();
    void OnConnectionFailed();
    void OnError(quint16 errnum, const QString &errmsg);
    void OnConnect();
    void OnPacketSent();
    void OnPacketRecvd();

private:
    class Transfer;

    enum class RefusalNotice { None, ConnectionFailed };

    QHostAddress resolveHost();
    void openControl(const QHostAddress &address);
    void openingExchange(const std::function<std::optional<FtpReply::Reply>()> &exchange,
                         RefusalNotice notice);
    std::optional<FtpReply::Reply> logIn();
    std::optional<FtpReply::Reply> chooseBinaryType();
    void endConnectionQuietly();
    void closeControl();
    void dropUnread();
    void sendCommand(const QByteArray &command, const QString &argument = {});
    // Without a limit, waits as long as the connection lasts; with one, an
    // empty result says the time ran out.
    FtpReply::Reply readReply();
    std::optional<FtpReply::Reply> readReply(std::optional<quint32> limitMs);
    FtpReply::Reply readAccepted(FtpReply::Rule refused);
    void readClosing(const Transfer &transfer);
    [[noreturn]] void failOnControl();
    bool readerStopped() const { return reader_.state() != FtpReply::Reader::State::Reading; }
    [[noreturn]] void failOnReader();
    void beginTransfer(Transfer &transfer, const QString &remoteName);
    void openDataPort(Transfer &transfer);
    void acceptData(Transfer &transfer);
    [[noreturn]] void failStopped(Transfer &transfer, const char *text);

    Timing &timing_;
    quint16 port_ = 21;
    QString host_;
    QString userID_;
    QString password_;

    QTcpSocket control_;
    FtpReply::Reader reader_;
    std::optional<FtpReply::Reply> held_; // a reply read early, owed to the next read
    std::optional<QAbstractSocket::SocketError> controlError_;
    bool connected_ = false;
    // Tells a reset of the control connection from the server's orderly close.
    ConnectionWatch controlWatch_;
    bool quiet_ = false; // ending a failed login: no notification for the QUIT exchange

    bool transferring_ = false;
    bool stopRequested_ = false;
    qint64 bytesTotal_ = 0;
    qint64 bytesSent_ = 0;
    qint64 bytesReceived_ = 0;
    qint64 bytesAnnounced_ = 0;
};
