#include "cli/plans.h"

#include "base/native_path.h"

QString benchFolderRefusal(const QString &host)
{
    if (isWindowsDeviceName(host))
        return QStringLiteral("%1 names a device on Windows: give the modem by its address in the hosts file").arg(host);
    return QString();
}
