#pragma once
// Hands bytes to a connected socket's system buffer in one call, past Qt's own
// write buffer: an upload then costs one send per block, without the write
// notifier Qt switches on and off around every buffered write. One source file
// per system.

#include <QAbstractSocket>
#include <QtGlobal>

// The number of bytes the system took, 0 when its buffer is full (wait until the
// socket is writable), or -1 with error set when the connection has failed.
// Never blocks and never raises SIGPIPE.
qint64 sendNow(QAbstractSocket &socket, const char *data, qint64 size, QAbstractSocket::SocketError &error);
