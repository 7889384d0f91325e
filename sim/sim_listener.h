#pragma once
// One listening port of the simulated modem and the sessions it took: the FTP
// and console services differ only in the session they open.

#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

template <typename Session>
class SimListener {
public:
    // open makes the session of a new connection, or returns nullptr for one
    // dropped at once. Sessions say they are done by their finished() signal.
    SimListener(QObject *owner, std::function<Session *(QTcpSocket *)> open)
        : server_(new QTcpServer(owner)), open_(std::move(open))
    {
        QObject::connect(server_, &QTcpServer::newConnection, server_, [this] { accept(); });
    }

    bool listen(const QHostAddress &address, quint16 port) { return server_->listen(address, port); }
    quint16 port() const { return server_->serverPort(); }
    QString errorString() const { return server_->errorString(); }

    // Stops listening and closes every session.
    void close()
    {
        server_->close();
        const auto sessions = sessions_;
        for (Session *session : sessions)
            session->close();
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = server_->nextPendingConnection()) {
            Session *session = open_(socket);
            if (!session)
                continue;
            sessions_.append(session);
            // The server is the context: once it is gone, so is this listener.
            QObject::connect(session, &Session::finished, server_, [this](Session *done) {
                sessions_.removeOne(done);
                done->deleteLater();
            });
        }
    }

    QTcpServer *server_;
    std::function<Session *(QTcpSocket *)> open_;
    QList<Session *> sessions_;
};
