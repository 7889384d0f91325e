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

// A reset and an orderly close look alike here.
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
