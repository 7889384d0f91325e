#include "upgrade/arp_cache.h"

#include <QProcess>

void startFlushTool(QProcess &tool)
{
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
