#include "upgrade/arp_cache.h"

#include <QProcess>

void flushPlatformArpCache()
{
    QProcess tool;
#ifdef Q_OS_WIN
    tool.setProgram(QStringLiteral("arp.exe"));
    tool.setArguments({QStringLiteral("-d")});
    tool.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW: the tool runs hidden
    });
#else
    tool.setProgram(QStringLiteral("ip"));
    tool.setArguments({QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
#endif
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.startDetached();
}
