#pragma once
// Runs one operation from START to its closing message. Knows its front end
// only as a RunView; what a run did comes back as its RunResult.

#include "upgrade/operation.h"
#include "upgrade/run_result.h"
#include "upgrade/run_view.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class RunFrame;

// What a test or a lab sets in the engine at construction; a front end leaves
// what it has no reason to change.
struct UpgraderOptions {
    // Replaces the platform's ARP flush (tests count the calls instead); empty: the platform's.
    std::function<void()> arpFlusher;
    // Factor on every wait of the flows: below 1 a test runs them faster.
    double timeScale = 1.0;
    // The journal every run that writes to a modem records itself in; empty: Journal::defaultPath().
    QString journalPath;
};

class Upgrader : public QObject {
    Q_OBJECT
public:
    explicit Upgrader(RunView &view, UpgraderOptions options = {}, QObject *parent = nullptr);
    ~Upgrader() override;

    // The modem's service ports (21 and 23 unless a lab or a test says otherwise).
    void setFtpPort(quint16 port);
    void setTelnetPort(quint16 port);
    quint16 ftpPort() const;
    quint16 telnetPort() const;

    // One whole run: preamble, choice, flow, closing steps. A click while a run
    // is in progress is ignored, even when a failure handler enabled START.
    void Button_STARTClick();
    // A run of its own that writes a MAC address back to the modem: log in, read
    // the address it holds, write mac and its second address, wait for the
    // reboot, log in again and read it back. Refuses addresses no device may own.
    void runSetMacAddress(const QString &mac);
    // A run of its own that puts back what the journal says a modem is owed:
    // log in, read the address it holds, match it to the open items of the
    // modems last seen at this address (asking the front end when it is not
    // one of them), write the original address back and restore the saved
    // configuration, each confirmed by the modem.
    void runPutBack();
    // A run that writes nothing: log in, read the address the modem holds, and
    // say what the journal keeps for it (its open items) and for its address.
    void runIdentify();
    bool running() const;
    // What the last run did; complete once the run has returned.
    const RunResult &lastRun() const;
    // The journal every run that writes to a modem records itself in.
    QString journalPath() const;

    // Asks a running transfer to stop; the flow then fails where it stands.
    void stopTransfer();
    // The front end is closing (window, signal, time limit): the transfer stops and
    // the run ends at its next wait, without further messages.
    void stopRun();

signals:
    // Once per run, as the first byte of an upload goes out: from here on the
    // modem holds something this run sent.
    void writingToModem();

private:
    // Tests that reach the run frame's parts: its clients, console, bar and phase.
    friend struct UpgraderTestAccess;

    std::unique_ptr<RunFrame> frame_;
};
