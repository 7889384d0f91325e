#pragma once
// The exit codes of ulmare-cli, one per outcome, described once: the result
// line's and --json's outcome names and the exit codes of --help come from
// this table, and a test holds the manual page to it.

#include "base/user_error.h"

#include <QList>
#include <QString>

// Exit codes, one per outcome; a bench exits with its most harmful modem's (see benchExitCode).
namespace ExitCode {
constexpr int Success = 0;
constexpr int Failed = 1;           // the run ended without its closing message
constexpr int Usage = 2;            // bad option, address, hosts file or password input
constexpr int MissingFile = 3;      // a local file the operation needs is missing
constexpr int NotWritten = 4;       // failed before anything was written to the modem
constexpr int FailedAfterWrite = 5; // failed after the modem was written to
constexpr int TimedOut = 6;         // stopped at the time limit (--timeout)
constexpr int IdentityConflict = 7; // stopped before writing: the modem is none of those the journal keeps waiting at its address
constexpr int StoppedBase = 128;    // stopped by a signal: 128 + its number (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP)

// The exit code of an error that ends the program before any run; a run's own
// exit code comes from its verdict.
constexpr int of(UserError::Kind kind)
{
    switch (kind) {
    case UserError::Kind::Usage: return Usage;
    case UserError::Kind::MissingFile: return MissingFile;
    case UserError::Kind::Run: return NotWritten;
    }
    return Failed;
}
}

struct Outcome {
    int code;        // the exit code; StoppedBase for the codes of the stop signals
    QString codes;   // as --help lists it: "4", or the stop signals' "129, 130, 143"
    QString name;    // the outcome of the result line and of --json
    QString meaning; // what it says, as --help and the manual page give it
};

// In the order of the codes, the stops last.
const QList<Outcome> &outcomeTable();

// "success", "failed-before-write", ... for an exit code.
QString outcomeName(int exitCode);

// The lines of --help's exit codes: each code and its outcome, then what it means.
QString exitCodesHelp();

// The stops of this system: their codes and what they mean (one file per system).
Outcome stopOutcome();
