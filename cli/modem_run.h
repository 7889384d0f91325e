#pragma once
// One operation on one modem through the engine, on the calling thread, with a
// RunView that reports to the printer and answers every message with OK.

#include "upgrade/operation.h"
#include "upgrade/run_result.h"
#include "upgrade/run_view.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <atomic>
#include <optional>

class EventPrinter;
class Upgrader;

struct RunPlan {
    QString label;              // the address as the user gave it; prefixes a bench's lines
    QString address;            // its IPv4 address, which the run talks to
    QString user;
    QString password;
    RadioChoices choices;
    Operation operation = Operation::None; // of the choices, or set-MAC
    QString setMac;             // set-MAC: the address to write
    bool anotherModem = false;  // an identity conflict is answered "another modem", else "cancel"
    bool putBack = false;       // the put-back run instead of an operation
    bool identify = false;      // the run that only reads the modem's address
    bool overwriteMac = false;  // set-MAC writes over an address not owed here without asking
    QString workingDirectory;   // where the firmware files are looked up
    QString savedDirectory;     // where the run keeps files of this modem's own
    QString file;               // the backup target or restore source
    bool unknownConfiguration = false; // the restore source is no backup of this program's, and may go
    std::optional<quint16> ftpPort;
    std::optional<quint16> telnetPort;
    double timeScale = 1.0;
    int timeoutSeconds = 0;     // the run is stopped after this long; 0: never
};

// How one modem's run ended, as the command line reports it: its outcome and
// exit code, and the engine's record of what the run did.
struct ModemOutcome {
    QString label;
    int exitCode = 1;
    QString message;            // the closing message, the error, or what stopped the run
    QString savedConfiguration; // as the result names it: in a bench relative to the current folder
    RunResult run;              // empty for a modem that was never started

    // Ended after the modem was written to, without success: the result names
    // what to put back (the original address, the saved configuration).
    bool leftUnfinished() const;
};

// Stops the runs of this process as closing the window stops a run: the
// transfer is asked to stop, then the run ends at its next wait. Each run is
// stopped on its own thread; a run that starts after the request stops at once.
// A bench stops like a technician would: at the first request the modems not
// yet written to stop and those past their first write finish their steps
// (their address and configuration go back); at the second, every run stops.
class RunStop {
public:
    explicit RunStop(bool inTwoSteps = false) : inTwoSteps_(inTwoSteps) {}
    void request(int signalNumber);
    bool requested() const { return signal_ != 0; }
    int signalNumber() const { return signal_; }
    // Runs left to finish after the first request of a bench.
    int finishing() const;

    void attach(Upgrader *run);
    void detach(Upgrader *run);
    // The run has written to its modem: from now on the first request lets it finish.
    void writing(Upgrader *run);

private:
    bool stopsNow(Upgrader *run) const;

    const bool inTwoSteps_;
    mutable QMutex mutex_;
    QList<Upgrader *> runs_;
    QList<Upgrader *> written_;
    int requests_ = 0;
    std::atomic<int> signal_{0};
};

// A bench's exit code: its most harmful outcome's. A modem left written but
// unfinished outranks one stopped or failed after nothing was written, which
// outranks success; among equals the larger code.
int benchExitCode(const QList<ModemOutcome> &outcomes);

// A modem of a bench that a stop kept from starting: nothing was written.
ModemOutcome notStarted(const QString &label, Operation operation, int signalNumber);

// In a bench each printed line begins with the plan's label; one modem's lines have none.
ModemOutcome runModem(const RunPlan &plan, EventPrinter &printer, bool bench, RunStop &stop);
