#pragma once
// The one written form of a modem's address, shared by every front end, the
// journal and its readers: what the user typed may be spelled many ways.

#include <QString>

// Surrounding blanks dropped; an IPv4 address in its dotted form however it
// was typed (127.1, 2130706433, 127.000.000.001); a host name in lower case.
QString normalizedModemAddress(const QString &text);
