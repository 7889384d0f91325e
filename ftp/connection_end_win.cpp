#include "ftp/connection_end.h"

#include <QAbstractSocket>

#include <climits>
#include <winsock2.h>

namespace {
// An end of the data reads the same for a close and, where the reset was
// already reported to another handle (wine hands it out once), for a reset.
// The peer's address tells: a connection the peer closed in order still has
// one, a reset one has none.
bool peerGone(SOCKET handle)
{
    sockaddr_storage peer{};
    int length = sizeof peer;
    return ::getpeername(handle, reinterpret_cast<sockaddr *>(&peer), &length) != 0
        && ::WSAGetLastError() == WSAENOTCONN;
}
} // namespace

void setResetOnClose(QAbstractSocket &socket, bool reset)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return;
    linger option{};
    option.l_onoff = reset ? 1 : 0;
    option.l_linger = 0;
    ::setsockopt(static_cast<SOCKET>(descriptor), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char *>(&option), sizeof option);
}

qintptr duplicateSocket(const QAbstractSocket &socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return -1;
    // A duplicate in this same process: the connection stays until both are closed.
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(static_cast<SOCKET>(descriptor), ::GetCurrentProcessId(), &info) != 0)
        return -1;
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == INVALID_SOCKET)
        return -1;
    // A new socket starts blocking, unlike Qt's.
    u_long nonBlocking = 1;
    ::ioctlsocket(copy, FIONBIO, &nonBlocking);
    return static_cast<qintptr>(copy);
}

void closeSocketHandle(qintptr handle)
{
    if (handle != -1)
        ::closesocket(static_cast<SOCKET>(handle));
}

RawRead readSocketHandle(qintptr handle, char *buffer, qint64 size, qint64 *received)
{
    *received = 0;
    const int n = ::recv(static_cast<SOCKET>(handle), buffer, int(qMin<qint64>(size, INT_MAX)), 0);
    if (n > 0) {
        *received = n;
        return RawRead::Data;
    }
    if (n == 0)
        return peerGone(static_cast<SOCKET>(handle)) ? RawRead::Reset : RawRead::Closed;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? RawRead::Nothing : RawRead::Reset;
}

void ConnectionWatch::watch(const QAbstractSocket &socket)
{
    release();
    handle_ = duplicateSocket(socket);
}

void ConnectionWatch::release()
{
    closeSocketHandle(handle_);
    handle_ = -1;
}

// A peek at what is left: an orderly close reads as the end of the data, a
// reset as an error (or, where that was already taken, as a peer that is
// gone). Nothing waiting to be read: the connection has not ended.
bool ConnectionWatch::wasReset() const
{
    if (handle_ == -1)
        return false;
    const SOCKET handle = static_cast<SOCKET>(handle_);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle, &readable);
    timeval now{0, 0};
    if (::select(0, &readable, nullptr, nullptr, &now) != 1)
        return false;
    char byte = 0;
    const int peeked = ::recv(handle, &byte, 1, MSG_PEEK);
    if (peeked > 0)
        return false;
    if (peeked == 0)
        return peerGone(handle);
    const int error = ::WSAGetLastError();
    return error == WSAECONNRESET || error == WSAECONNABORTED;
}
