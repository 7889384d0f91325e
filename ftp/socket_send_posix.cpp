/*
 * Makes one non-blocking send on the socket's own descriptor and sorts the outcome into bytes
 * taken, zero for "try later", or -1 with an error.
 */
#include "ftp/socket_send.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/socket.h>

qint64 sendNow(QAbstractSocket &socket, const char *data, qint64 size, QAbstractSocket::SocketError &error)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1) {
        error = QAbstractSocket::RemoteHostClosedError;
        return -1;
    }
    const size_t length = size_t(std::min<qint64>(size, std::numeric_limits<ssize_t>::max()));
    // Only an interrupted call goes round again; every other outcome returns.
    for (;;) {
        // MSG_NOSIGNAL turns the signal for a closed peer into EPIPE, handled below.
        const ssize_t n = ::send(static_cast<int>(descriptor), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        switch (errno) {
        case EINTR:
            continue;
        // Where both names share one value, a second case label would not compile.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return 0;
        // What Qt reports for a write to a connection the peer has ended.
        case EPIPE:
        case ECONNRESET:
            error = QAbstractSocket::RemoteHostClosedError;
            return -1;
        default:
            error = QAbstractSocket::UnknownSocketError;
            return -1;
        }
    }
}
