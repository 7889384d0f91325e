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
    // The tool needs nothing of our environment, least of all a password in it.
    const QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment clean;
    for (const QString &name : {QStringLiteral("PATH"), QStringLiteral("SystemRoot")}) {
        if (ours.contains(name))
            clean.insert(name, ours.value(name));
    }
    tool.setProcessEnvironment(clean);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.startDetached();
}
