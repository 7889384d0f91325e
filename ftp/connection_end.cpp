/*
 * Makes a socket end with a reset on request and, on Linux, tells a peer's reset from its orderly
 * close. watch() duplicates the descriptor while Qt still has it, and wasReset() asks the kernel
 * for the TCP state through that duplicate until release() closes it. Elsewhere no duplicate is
 * made.
 */
#include "ftp/connection_end.h"

#include <QAbstractSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#endif

void setResetOnClose(QAbstractSocket &socket, bool reset)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return;
    linger option{};
    option.l_onoff = reset ? 1 : 0;
    // Linger on with zero time makes the close drop unsent data and send a reset.
    option.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(static_cast<SOCKET>(descriptor), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char *>(&option), sizeof option);
#else
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &option, sizeof option);
#endif
}

#ifdef Q_OS_LINUX

void ConnectionWatch::watch(const QAbstractSocket &socket)
{
    release();
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor != -1)
        handle_ = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
}

void ConnectionWatch::release()
{
    if (handle_ != -1)
        ::close(static_cast<int>(handle_));
    // Back to -1, so a second release, such as the destructor's, closes nothing.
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
    // A peer's orderly close would show TCP_CLOSE_WAIT here.
    return info.tcpi_state == TCP_CLOSE;
}

#else // Windows and the rest: a reset and an orderly close look alike.

void ConnectionWatch::watch(const QAbstractSocket &)
{
    release();
}

void ConnectionWatch::release()
{
    handle_ = -1;
}

bool ConnectionWatch::wasReset() const
{
    return false;
}

#endif
