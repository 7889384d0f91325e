#pragma once
// A Telnet client for the modem console: asynchronous connect, one data signal per
// network read with the Telnet commands answered and removed, raw sends.
// Everything happens while events are processed; nothing blocks but name lookup.

#include "console/console_error.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QTcpSocket;
class TelnetStream;

class TelnetClient : public QObject {
    Q_OBJECT
public:
    explicit TelnetClient(QObject *parent = nullptr);
    ~TelnetClient() override;

    void setHostName(const QString &hostName) { hostName_ = hostName; }
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }

    // Empty host name: nothing happens. Otherwise ends any open or pending session and
    // starts a new connection; it completes only while events are processed.
    // Throws ConsoleError when the host name cannot be resolved.
    void Connect();
    bool IsConnected() const { return state_ == State::Established; }
    // Sends the bytes as they are (no IAC doubling, no line ending). Throws ConsoleError,
    // after closing the session, when the session is not established.
    void SendStr(const QByteArray &bytes);
    // Sends one byte; ignored when there is no session.
    void KeyPress(char key);
    // Closes the session; nothing happens when none is open or pending.
    void Disconnect();

    // Largest piece read from the network at once: one DataAvailable per piece at most.
    static constexpr qint64 ReadSize = 2048;
    // Output still waiting for a peer that has stopped reading, above which the session
    // ends: what we send is a few short lines, and the answers to the peer's own
    // negotiations must not pile up without end.
    static constexpr qint64 MaxPendingOutput = 64 * 1024;

signals:
    // The data of one network read, Telnet commands and zero bytes removed; never empty.
    void DataAvailable(const QByteArray &data);
    // A session ended: closed by either side, abandoned, or a connection attempt failed.
    void sessionEnded();

private:
    enum class State { Closed, Connecting, Established };

    void endSession(bool graceful, bool notify = true);
    void onConnected(quint64 session);
    void onSocketGone(quint64 session);
    void readAvailable(quint64 session);
    void writeRaw(const char *data, qint64 size);

    QString hostName_;
    quint16 port_ = 23;
    State state_ = State::Closed;
    QTcpSocket *socket_ = nullptr;
    std::unique_ptr<TelnetStream> stream_;
    quint64 session_ = 0;
    QByteArray answers_;         // the stream's answers to the piece being read
    bool outputStalled_ = false;
};
