#include "sim/upload_end.h"

#include <QAbstractSocket>

#include <climits>
#include <winsock2.h>

namespace UploadEnd {

qintptr takeHandle(const QAbstractSocket &socket)
{
    const qintptr own = socket.socketDescriptor();
    if (own == -1)
        return -1;
    // Duplicated into this same process: the connection lasts until both handles close.
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(static_cast<SOCKET>(own), ::GetCurrentProcessId(), &info) != 0)
        return -1;
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == INVALID_SOCKET)
        return -1;
    // A new socket blocks; the simulator shares one thread with everything else.
    u_long nonBlocking = 1;
    if (::ioctlsocket(copy, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(copy);
        return -1;
    }
    return static_cast<qintptr>(copy);
}

void closeHandle(qintptr handle)
{
    if (handle != -1)
        ::closesocket(static_cast<SOCKET>(handle));
}

Read read(qintptr handle, char *buffer, qint64 size, qint64 *received)
{
    *received = 0;
    const SOCKET socket = static_cast<SOCKET>(handle);
    const int n = ::recv(socket, buffer, static_cast<int>(qMin<qint64>(size, INT_MAX)), 0);
    if (n > 0) {
        *received = n;
        return Read::Data;
    }
    if (n < 0)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? Read::Nothing : Read::Reset;
    // The end of the data. Where the reset was already reported to Qt's
    // handle (wine reports it once), a reset reads like this too: the
    // connection then has no peer any more, where one closed in order still has.
    sockaddr_storage peer{};
    int length = sizeof peer;
    const bool peerGone = ::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0
        && ::WSAGetLastError() == WSAENOTCONN;
    return peerGone ? Read::Reset : Read::Closed;
}

} // namespace UploadEnd
