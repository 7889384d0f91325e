#include "ftp/socket_send.h"

#include <algorithm>
#include <limits>

#include <winsock2.h>

qint64 sendNow(QAbstractSocket &socket, const char *data, qint64 size, QAbstractSocket::SocketError &error)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1) {
        error = QAbstractSocket::RemoteHostClosedError;
        return -1;
    }
    // Qt keeps its sockets non-blocking, so a full buffer fails with WSAEWOULDBLOCK
    // and arms the write notification the caller then waits for.
    const int length = int(std::min<qint64>(size, std::numeric_limits<int>::max()));
    const int n = ::send(static_cast<SOCKET>(descriptor), data, length, 0);
    if (n != SOCKET_ERROR)
        return n;
    switch (::WSAGetLastError()) {
    case WSAEWOULDBLOCK:
        return 0;
    // What Qt reports for a write to a connection the peer has ended.
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
    case WSAENETRESET:
        error = QAbstractSocket::RemoteHostClosedError;
        return -1;
    default:
        error = QAbstractSocket::UnknownSocketError;
        return -1;
    }
}
