#pragma once
// Failures of FTP operations; the text is what the user is shown.

#include "base/user_error.h"

#include <QAbstractSocket>
#include <QString>

class FtpError : public UserError {
public:
    using UserError::UserError;
};

namespace FtpSocketError {

// The Windows Sockets number of a socket error, reported alike on every system;
// 0 when there is no such number.
quint16 number(QAbstractSocket::SocketError error);

// "<number>: <description>" for the numbers we know, "Unknown Error No. <number>" otherwise.
QString text(quint16 number);

} // namespace FtpSocketError
