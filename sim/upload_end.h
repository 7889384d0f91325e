#pragma once
// How the simulated modem tells how a client ended an upload: a reset (the
// upload broken off) or an orderly close (the whole file). Qt reports both
// alike, so the simulator reads the data connection straight from a handle of
// its own. This is the simulator's own reader, apart from the client's code:
// it judges how the client ended a transfer, and a fault in the client's
// reading of connections must not blind it. One source file per system.

#include <QtGlobal>

class QAbstractSocket;

namespace UploadEnd {

// A second handle on a connected socket, non-blocking, which keeps the
// connection once Qt has let go of its own; -1 when the system gave none.
qintptr takeHandle(const QAbstractSocket &socket);
void closeHandle(qintptr handle);

enum class Read { Data, Nothing, Closed, Reset };
// One read, without waiting: data, nothing yet, the client's orderly close,
// or its reset.
Read read(qintptr handle, char *buffer, qint64 size, qint64 *received);

} // namespace UploadEnd
