#pragma once
// One operation on one modem through the engine, on the calling thread, with a
// RunView that reports to the printer and answers every message with OK.

#include "upgrade/run_view.h"

#include <QString>
#include <optional>

class EventPrinter;

struct RunPlan {
    QString label;              // the address as the user gave it; prefixes a bench's lines
    QString address;            // its IPv4 address, which the run talks to
    QString user;
    QString password;
    RadioChoices choices;
    QString workingDirectory;   // where the firmware files are looked up
    QString savedDirectory;     // where the run keeps files of this modem's own
    QString file;               // the backup target or restore source
    std::optional<quint16> ftpPort;
    std::optional<quint16> telnetPort;
    double timeScale = 1.0;
};

struct RunResult {
    QString label;
    int exitCode = 1;
    int operation = 0;
    QString message;            // the closing message or the error that ended the run
    QString mac;                // the modem's MAC address, when the run read it
};

// "success", "failed-before-write", ... for an exit code.
QString outcomeName(int exitCode);

// prefix: the label in a bench, nothing for one modem.
RunResult runModem(const RunPlan &plan, EventPrinter &printer, bool bench);
