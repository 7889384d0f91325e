#include "sim/upload_end.h"

#include <QAbstractSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace UploadEnd {

qintptr takeHandle(const QAbstractSocket &socket)
{
    const qintptr own = socket.socketDescriptor();
    if (own == -1)
        return -1;
    // The copy shares Qt's open file, O_NONBLOCK with it; each read says so again.
    return ::fcntl(static_cast<int>(own), F_DUPFD_CLOEXEC, 0);
}

void closeHandle(qintptr handle)
{
    if (handle != -1)
        ::close(static_cast<int>(handle));
}

Read read(qintptr handle, char *buffer, qint64 size, qint64 *received)
{
    *received = 0;
    ssize_t n = 0;
    do
        n = ::recv(static_cast<int>(handle), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        *received = n;
        return Read::Data;
    }
    if (n == 0)
        return Read::Closed;
    // A reset reads as ECONNRESET once what came before it has been read.
    return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Nothing : Read::Reset;
}

} // namespace UploadEnd
