#pragma once
// The requests to stop that a program gets from outside (Ctrl-C, SIGTERM,
// SIGHUP; a console's close on Windows) as a Qt signal on the thread that made
// this object, so the stop runs as ordinary code: the same stop as closing the
// window. One at a time per process; the system's handling comes back with it
// gone, and after the first request, so that a second one ends the program at once.

#include <QObject>
#include <QString>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // "SIGINT", "SIGTERM", "SIGHUP" for the numbers received() carries.
    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier *notifier_ = nullptr;
};
