#pragma once
// The requests to stop that a program gets from outside (Ctrl-C, SIGTERM,
// SIGHUP; on Windows Ctrl-C, Ctrl-Break, a console's close and the stop event
// below) as a Qt signal on the thread that made this object, so the stop runs
// as ordinary code: the same stop as closing the window. One at a time per
// process; the system's handling comes back with it gone, and after the last
// request it takes (the first, or the second for a program that stops in two
// steps), so that one more ends the program at once.

#include <QObject>
#include <QString>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    // How many requests the program handles itself: a bench stops in two steps
    // (first the modems not yet written to, then all of them).
    enum class Requests { One, Two };
    explicit StopSignals(QObject *parent = nullptr) : StopSignals(Requests::One, parent) {}
    explicit StopSignals(Requests requests, QObject *parent = nullptr);
    ~StopSignals() override;

    // "SIGINT", "SIGTERM", "SIGHUP" for the numbers received() carries.
    static QString name(int signalNumber);

    // Windows has no SIGTERM that one process sends another: a supervisor sets
    // this named event of the process (auto-reset) and the program stops as on
    // SIGTERM. Ctrl-Break to the process group stops it as on Ctrl-C.
    static QString stopEventName(qint64 processId);

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier *notifier_ = nullptr;
};
