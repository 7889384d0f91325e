/*
 * Works on a connection's end through a duplicate descriptor, which stays usable after Qt closes
 * its own. ConnectionWatch takes and closes its duplicate through the same functions offered to
 * other callers, with -1 meaning no handle throughout.
 */
#include "ftp/connection_end.h"

#include <QAbstractSocket>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

void setResetOnClose(QAbstractSocket &socket, bool reset)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return;
    linger option{};
    option.l_onoff = reset ? 1 : 0;
    option.l_linger = 0;
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

qintptr duplicateSocket(const QAbstractSocket &socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return -1;
    // A failed fcntl returns -1 too, so callers have one value to check.
    const int copy = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
    // The file status flags, O_NONBLOCK with them, are shared with Qt's descriptor.
    return copy;
}

void closeSocketHandle(qintptr handle)
{
    if (handle != -1)
        ::close(static_cast<int>(handle));
}

// The size must be above 0: a zero-length read also returns 0 and would count as Closed.
RawRead readSocketHandle(qintptr handle, char *buffer, qint64 size, qint64 *received)
{
    *received = 0;
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(handle), buffer, size_t(size), MSG_DONTWAIT);
        if (n > 0) {
            *received = n;
            return RawRead::Data;
        }
        if (n == 0)
            return RawRead::Closed;
        // A signal cut the call short, which says nothing about the connection.
        if (errno == EINTR)
            continue;
        // Any error but an empty buffer counts as Reset, a timed-out connection included.
        return errno == EAGAIN || errno == EWOULDBLOCK ? RawRead::Nothing : RawRead::Reset;
    }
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

bool ConnectionWatch::wasReset() const
{
    if (handle_ == -1)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    // After a peer's orderly close the state is TCP_CLOSE_WAIT, so this gives false.
    return info.tcpi_state == TCP_CLOSE;
}
