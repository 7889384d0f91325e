#pragma once
// The modem's FTP server: login, TYPE, PORT, STOR, RETR, NOOP, QUIT; active data
// connections only.

#include "base/clock.h"
#include "sim/sim_listener.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class ModemSimulator;
class QFile;
class QSaveFile;
class QSocketNotifier;
class QTcpSocket;

class SimFtpSession : public QObject {
    Q_OBJECT
public:
    SimFtpSession(ModemSimulator &modem, QTcpSocket *control, QObject *parent);
    ~SimFtpSession() override;
    void close();

signals:
    void finished(SimFtpSession *session);

private:
    enum class Login { NeedUser, NeedPassword, LoggedIn };
    enum class Transfer { None, Store, Retrieve };

    void readCommands();
    void handle(const QByteArray &verb, const QString &argument);
    void reply(const QByteArray &text);
    void handlePort(const QString &argument);
    void startTransfer(Transfer kind, const QString &name);
    void dataConnected();
    void dataReadable();
    void storeBlock(const QByteArray &block);
    void rawUploadReadable();
    void recordUploadEnd();
    void dataWritten();
    void dataClosed();
    void dataFailed();
    void endTransfer(bool complete);
    void controlClosed();

    ModemSimulator &modem_;
    QTcpSocket *control_;
    QByteArray input_;
    Login login_ = Login::NeedUser;
    QString user_;
    QHostAddress dataAddress_;
    quint16 dataPort_ = 0;
    Transfer transfer_ = Transfer::None;
    QString transferName_;
    QTcpSocket *data_ = nullptr;
    // An upload read straight from the socket: Qt reports a reset as an orderly
    // close, and only the difference tells a whole file from a broken-off one.
    qintptr uploadHandle_ = -1;
    QSocketNotifier *uploadNotifier_ = nullptr;
    ClockTimer uploadPause_;            // a slow link's pause between blocks
    QSaveFile *upload_ = nullptr;
    QFile *download_ = nullptr;
    qint64 transferred_ = 0;
    bool dataOpened_ = false;
    bool firmwareWritten_ = false;
    bool closing_ = false;
    bool closeAfterNextCommand_ = false;
};

class SimFtpService : public QObject {
    Q_OBJECT
public:
    explicit SimFtpService(ModemSimulator &modem);
    bool listen(const QHostAddress &address, quint16 port) { return listener_.listen(address, port); }
    quint16 port() const { return listener_.port(); }
    QString errorString() const { return listener_.errorString(); }
    void close() { listener_.close(); }

private:
    SimListener<SimFtpSession> listener_;
};
