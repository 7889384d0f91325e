/*
 * Keeps the exit codes, their outcome names and their meanings in one table, built at the first
 * call of outcomeTable() and shared from then on. outcomeName() looks a code up in it, and
 * exitCodesHelp() passes its rows through wrappedHelp(), so a changed row changes both.
 */
#include "cli/exit_codes.h"

#include "cli/help_text.h"

namespace {

Outcome row(int code, const char *name, const char *meaning)
{
    return {code, QString::number(code), QString::fromUtf8(name), QString::fromUtf8(meaning)};
}

} // namespace

const QList<Outcome> &outcomeTable()
{
    // A local static is initialised once, even when several threads arrive together, so the
    // returned reference stays good for later calls. Codes must differ, as outcomeName() takes the
    // first match.
    static const QList<Outcome> table{
        row(ExitCode::Success, "success", ""),
        row(ExitCode::Failed, "failed", "the run ended without its closing message"),
        row(ExitCode::Usage, "usage-error", "option, address, hosts file, password input"),
        row(ExitCode::MissingFile, "missing-file",
            "a local file the operation needs is missing or cannot be sent, such as a firmware file given as a "
            "configuration to restore (nothing was sent)"),
        row(ExitCode::NotWritten, "failed-before-write",
            "failed before anything was written to the modem (connection, login, reading the modem)"),
        row(ExitCode::FailedAfterWrite, "failed-after-write", "failed after the modem was written to"),
        row(ExitCode::TimedOut, "timed-out",
            "stopped at the time limit of --timeout (the result says whether the modem had been written to)"),
        row(ExitCode::IdentityConflict, "identity-conflict",
            "a full image or a put-back stopped before writing, as the modem reports none of the original "
            "addresses of the modems the journal keeps waiting at its address, or its own saved configuration is "
            "still owed to it (see --another-modem and --put-back)"),
        {ExitCode::StoppedBase, stopCodes(), QStringLiteral("stopped"),
         stopMeaning()
             + QStringLiteral(" Each run stops as closing the window stops it (a transfer under way ends with a "
                              "reset, so the modem never takes a cut-short file for a whole one), and its result "
                              "line says whether anything was written to the modem and, once it was, the original "
                              "MAC address and where the configuration saved before the upgrade is. A bench stops "
                              "in two steps: at the first signal no further modem starts and the modems not yet "
                              "written to stop, while those already written to finish their steps (their address "
                              "and configuration go back); a second signal stops every run the same way; a third ends "
                              "the program at once. A single modem's run stops at the first; a second ends the "
                              "program at once.")},
    };
    return table;
}

// 143 is lowered to 128 and gives "stopped"; 4 gives "failed-before-write"; 9 has no row and gives
// "failed".
QString outcomeName(int exitCode)
{
    // 128 + a signal's number; the stop row stands for them all.
    const int code = exitCode > ExitCode::StoppedBase ? ExitCode::StoppedBase : exitCode;
    for (const Outcome &outcome : outcomeTable()) {
        if (outcome.code == code)
            return outcome.name;
    }
    // Failed has a row of its own, so this call goes no deeper; without that row it would recurse
    // without end.
    return outcomeName(ExitCode::Failed);
}

QString exitCodesHelp()
{
    QString text;
    for (const Outcome &outcome : outcomeTable()) {
        // Success has an empty meaning, so its entry is the bare name without a colon.
        const QString says = outcome.meaning.isEmpty() ? outcome.name : outcome.name + QStringLiteral(": ") + outcome.meaning;
        // A one-digit head such as "  4" is 3 characters, which with two blanks just fills column
        // 5, so its text starts on the same line. The stops' longer head gets a line to itself.
        text += wrappedHelp(QStringLiteral("  ") + outcome.codes, says, 5);
    }
    return text;
}
