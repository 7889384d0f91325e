#include "base/stop_signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <iterator>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
const int Stops[] = {SIGINT, SIGTERM,
#ifdef SIGHUP
                     SIGHUP
#endif
};

#ifdef Q_OS_WIN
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
#else
// The handler may only write to the pipe: the rest happens on the event loop.
int pipeEnds[2] = {-1, -1};
struct sigaction before[std::size(Stops)];

void onStop(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}
#endif
} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    instance = this;
    ::SetConsoleCtrlHandler(consoleEvent, TRUE);
#else
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("stop signals: no pipe: %s", qPrintable(qt_error_string(errno)));
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPending);
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // Back to the system's handling once caught: a second Ctrl-C ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(Stops); ++i) {
        ::sigaction(Stops[i], nullptr, &before[i]);
        // A signal ignored when we started (nohup, a background job) stays ignored.
        if (before[i].sa_handler != SIG_IGN)
            ::sigaction(Stops[i], &action, nullptr);
    }
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_WIN
    ::SetConsoleCtrlHandler(consoleEvent, FALSE);
    instance = nullptr;
#else
    for (std::size_t i = 0; i < std::size(Stops); ++i)
        ::sigaction(Stops[i], &before[i], nullptr);
    delete notifier_;
    for (int &end : pipeEnds) {
        if (end != -1)
            ::close(end);
        end = -1;
    }
#endif
}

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

void StopSignals::readPending()
{
#ifndef Q_OS_WIN
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
        emit received(byte);
#endif
}
