#include "upgrade/arp_cache.h"

#include <QProcess>

void flushPlatformArpCache()
{
    QProcess tool;
    tool.setProgram(QStringLiteral("ip"));
    tool.setArguments({QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
    startFlushTool(tool);
}
