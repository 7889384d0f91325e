#include "upgrade/arp_cache.h"

#include <QProcess>

void flushPlatformArpCache()
{
    QProcess tool;
    tool.setProgram(QStringLiteral("arp.exe"));
    tool.setArguments({QStringLiteral("-d")});
    tool.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW: the tool runs hidden
    });
    startFlushTool(tool);
}
