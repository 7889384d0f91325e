#include "base/stop_signals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWinEventNotifier>

#include <atomic>
#include <csignal>
#include <windows.h>

namespace {
StopSignals *instance = nullptr;
// Requests still taken by the program; past them the system's own handling.
std::atomic<int> requestsLeft = 1;
// Set once the program is past its stop: a console that is closing waits for it.
HANDLE stopped = nullptr;
// The named event a supervisor sets (see stopEventName).
HANDLE stopEvent = nullptr;

// Runs on a thread of its own that the system starts for the event. Ctrl-C and
// Ctrl-Break (which another process can send to a process group) stop as SIGINT
// does; a console's close, a log-off and a shutdown as SIGTERM.
BOOL WINAPI consoleEvent(DWORD type)
{
    StopSignals *target = instance;
    // Past the requests it takes, one more ends the program at once: the system's own handling.
    if (!target || requestsLeft.fetch_sub(1) <= 0)
        return FALSE;
    const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    const int number = interrupt ? SIGINT : SIGTERM;
    QMetaObject::invokeMethod(target, [target, number] { emit target->received(number); }, Qt::QueuedConnection);
    // For the other events the system ends the process as soon as this returns
    // (and in any case after 5 s): give the stop its time to run.
    if (!interrupt && stopped)
        ::WaitForSingleObject(stopped, 4500);
    return TRUE;
}
} // namespace

StopSignals::StopSignals(Requests requests, QObject *parent) : QObject(parent)
{
    instance = this;
    requestsLeft = requests == Requests::Two ? 2 : 1;
    stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(consoleEvent, TRUE);

    const std::wstring name = stopEventName(QCoreApplication::applicationPid()).toStdWString();
    stopEvent = ::CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!stopEvent) {
        qWarning("stop signals: no stop event: %s", qPrintable(qt_error_string(int(::GetLastError()))));
        return;
    }
    auto *notifier = new QWinEventNotifier(stopEvent, this);
    connect(notifier, &QWinEventNotifier::activated, this, &StopSignals::readPending);
}

StopSignals::~StopSignals()
{
    instance = nullptr;
    if (stopped)
        ::SetEvent(stopped);
    ::SetConsoleCtrlHandler(consoleEvent, FALSE);
    if (stopEvent) {
        // The notifier, a child, must let go of the handle first.
        qDeleteAll(findChildren<QWinEventNotifier *>());
        ::CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
}

// The stop event was set. Console events arrive as queued calls instead. Only
// the requests the program takes count, of either kind: a supervisor that will
// not wait ends the process itself.
void StopSignals::readPending()
{
    if (requestsLeft.fetch_sub(1) > 0)
        emit received(SIGTERM);
}
