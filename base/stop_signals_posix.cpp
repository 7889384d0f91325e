#include "base/stop_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {
const int Stops[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may only write to the pipe: the rest happens on the event loop.
int pipeEnds[2] = {-1, -1};
struct sigaction before[std::size(Stops)];
int requestsLeft = 1; // read on the event loop only

void onStop(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}
} // namespace

StopSignals::StopSignals(Requests requests, QObject *parent) : QObject(parent)
{
    requestsLeft = requests == Requests::Two ? 2 : 1;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("stop signals: no pipe: %s", qPrintable(qt_error_string(errno)));
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPending);
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // Back to the system's handling once caught (the last request taken is
    // handed back below): one more Ctrl-C ends the program.
    action.sa_flags = SA_RESTART | (requestsLeft == 1 ? SA_RESETHAND : 0);
    for (std::size_t i = 0; i < std::size(Stops); ++i) {
        ::sigaction(Stops[i], nullptr, &before[i]);
        // A signal ignored when we started (nohup, a background job) stays ignored.
        if (before[i].sa_handler != SIG_IGN)
            ::sigaction(Stops[i], &action, nullptr);
    }
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(Stops); ++i)
        ::sigaction(Stops[i], &before[i], nullptr);
    delete notifier_;
    for (int &end : pipeEnds) {
        if (end != -1)
            ::close(end);
        end = -1;
    }
}

void StopSignals::readPending()
{
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1) {
        if (requestsLeft <= 0)
            continue;
        // The last request this program takes: the next one is the system's.
        if (--requestsLeft == 0) {
            for (std::size_t i = 0; i < std::size(Stops); ++i) {
                if (before[i].sa_handler != SIG_IGN)
                    ::sigaction(Stops[i], &before[i], nullptr);
            }
        }
        emit received(byte);
    }
}
