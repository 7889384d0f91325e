#include "upgrade/arp_cache.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace {
// Starts tool detached, with a bare environment and no output.
void startFlushTool(QProcess &tool)
{
    // The tool needs nothing of our environment, least of all a password in it.
    const QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment clean;
    if (ours.contains(QStringLiteral("PATH")))
        clean.insert(QStringLiteral("PATH"), ours.value(QStringLiteral("PATH")));
    tool.setProcessEnvironment(clean);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.startDetached();
}
} // namespace

void flushPlatformArpCache(const QString &host)
{
    Q_UNUSED(host);
    QProcess tool;
    tool.setProgram(QStringLiteral("ip"));
    tool.setArguments({QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
    startFlushTool(tool);
}
