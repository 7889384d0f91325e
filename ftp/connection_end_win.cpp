#include "ftp/connection_end.h"

#include <QAbstractSocket>

#include <winsock2.h>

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

void ConnectionWatch::watch(const QAbstractSocket &socket)
{
    release();
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return;
    // A duplicate in this same process: the connection stays until both are closed.
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(static_cast<SOCKET>(descriptor), ::GetCurrentProcessId(), &info) != 0)
        return;
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy != INVALID_SOCKET)
        handle_ = static_cast<qintptr>(copy);
}

void ConnectionWatch::release()
{
    if (handle_ != -1)
        ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = -1;
}

// A peek at what is left: an orderly close reads as the end of the data, a
// reset as an error. Nothing waiting to be read: the connection has not ended.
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
    if (::recv(handle, &byte, 1, MSG_PEEK) != SOCKET_ERROR)
        return false;
    const int error = ::WSAGetLastError();
    return error == WSAECONNRESET || error == WSAECONNABORTED;
}
