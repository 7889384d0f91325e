#pragma once
// The modem's Telnet console: login, "do getserialize", "do serialize", "reboot default".

#include "base/clock.h"
#include "sim/sim_listener.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class ModemSimulator;
class QTcpSocket;
struct telnet_t;
union telnet_event_t;

class SimTelnetSession : public QObject {
    Q_OBJECT
public:
    SimTelnetSession(ModemSimulator &modem, QTcpSocket *socket, QObject *parent);
    ~SimTelnetSession() override;
    void close();

signals:
    void finished(SimTelnetSession *session);

private:
    enum class State { User, Password, Shell, Closing };

    static void telnetEvent(telnet_t *telnet, telnet_event_t *event, void *self);
    void received(const char *bytes, size_t size);
    void lineEnded();
    bool holdsPassword(const QString &text) const;
    void handleLogin(const QString &password);
    void handleCommand(const QString &line);
    void answerGetSerialize();
    void answerSerialize(const QStringList &words);

    // Output goes through a queue so a fault can cut a text into two TCP writes or
    // hold it back.
    void send(const QByteArray &text);
    void sendSplit(const QByteArray &text, int at);
    // What is sent after this waits ms (in the client's milliseconds).
    void pauseOutput(int ms);
    void pump();
    void closeAfterOutput();

    ModemSimulator &modem_;
    QTcpSocket *socket_;
    telnet_t *telnet_ = nullptr;
    State state_ = State::User;
    QByteArray line_;
    bool afterCr_ = false;
    QString user_;
    int failures_ = 0;
    struct Output {
        QByteArray bytes;
        int pauseMs = 0;                // > 0: a pause of that many milliseconds, no bytes
    };
    QList<Output> queue_;
    ClockTimer pause_;
    bool closeWhenSent_ = false;
    bool finished_ = false;
};

class SimTelnetService : public QObject {
    Q_OBJECT
public:
    explicit SimTelnetService(ModemSimulator &modem);
    bool listen(const QHostAddress &address, quint16 port) { return listener_.listen(address, port); }
    quint16 port() const { return listener_.port(); }
    QString errorString() const { return listener_.errorString(); }
    void close() { listener_.close(); }

private:
    SimTelnetSession *open(QTcpSocket *socket);

    ModemSimulator &modem_;
    SimListener<SimTelnetSession> listener_;
};
