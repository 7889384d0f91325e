#include "base/stop_signals.h"

#include <QMetaObject>

#include <csignal>
#include <windows.h>

namespace {
StopSignals *instance = nullptr;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI consoleEvent(DWORD type)
{
    const int number = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    if (StopSignals *target = instance) {
        QMetaObject::invokeMethod(target, [target, number] { emit target->received(number); }, Qt::QueuedConnection);
        return TRUE;
    }
    return FALSE;
}
} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    instance = this;
    ::SetConsoleCtrlHandler(consoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler(consoleEvent, FALSE);
    instance = nullptr;
}

// Console events arrive as queued calls, not through a pipe.
void StopSignals::readPending() {}
