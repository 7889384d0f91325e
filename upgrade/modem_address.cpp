/*
 * Rewrites IPv4 text through QHostAddress; everything else, parsed IPv6 included, is only trimmed
 * and lower-cased.
 */
#include "upgrade/modem_address.h"

#include <QHostAddress>

QString normalizedModemAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    QHostAddress numeric;
    if (numeric.setAddress(trimmed) && numeric.protocol() == QAbstractSocket::IPv4Protocol)
        return numeric.toString();
    return trimmed.toLower();
}
