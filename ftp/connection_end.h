#pragma once
// How a TCP connection ends, where the system lets us choose it or see it: a
// reset in place of the orderly close, and a peer's reset told apart from its
// orderly close. One source file per system.

#include <QtGlobal>

class QAbstractSocket;

// With reset on, the system ends the connection with a reset however it is
// closed: by us, or by the process ending, even killed. Nothing happens to a
// socket without a descriptor.
void setResetOnClose(QAbstractSocket &socket, bool reset);

// A second handle on a connected socket, kept so that the connection's end can
// be looked at after Qt has let go of its own: Qt reports a reset and an
// orderly close alike (on Windows it even takes a reset for an orderly close).
// A handle of our own on a connected socket, in non-blocking mode; -1 when the
// system gave none. Once Qt has let go of its own, ours keeps the connection.
qintptr duplicateSocket(const QAbstractSocket &socket);
void closeSocketHandle(qintptr handle);

// One read straight from a socket's handle, without waiting: what Qt cannot
// say, whether the peer closed in order or reset the connection.
enum class RawRead { Data, Nothing, Closed, Reset };
RawRead readSocketHandle(qintptr handle, char *buffer, qint64 size, qint64 *received);

class ConnectionWatch {
public:
    ConnectionWatch() = default;
    ~ConnectionWatch() { release(); }
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // Lets go of any earlier connection first.
    void watch(const QAbstractSocket &socket);
    // Once Qt has closed its handle ours is the last, and this ends the connection.
    void release();
    // A connection the peer closed in order waits for our close; a reset one is
    // gone altogether.
    bool wasReset() const;

private:
    qintptr handle_ = -1;
};
