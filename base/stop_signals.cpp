/*
 * Turns numbers into text: a signal's name, and the name under which a process creates its stop
 * event and a supervisor finds it.
 */
#include "base/stop_signals.h"

#include <csignal>

QString StopSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
#ifdef SIGHUP
    case SIGHUP: return QStringLiteral("SIGHUP");
#endif
    default: return QStringLiteral("signal %1").arg(signalNumber);
    }
}

QString StopSignals::stopEventName(qint64 processId)
{
    return QStringLiteral("Local\\ulmare-stop-%1").arg(processId);
}
