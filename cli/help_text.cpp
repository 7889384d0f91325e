/*
 * Puts together the whole --help text and supplies the word wrapping that its exit code list uses.
 * helpText() alternates fixed passages, laid out by hand, with parts generated from the command
 * table, the options, the journal's place and the exit codes. wrappedHelp() holds no state, so
 * exitCodesHelp() can call it for one entry after another and simply append the results.
 */
#include "cli/help_text.h"

#include "cli/exit_codes.h"
#include "cli/option_table.h"

#include <QStringList>

namespace {

// The usage lines of the commands after the first: "ulmare-cli history ...".
QString synopses(qsizetype from)
{
    QString text;
    // Seven blanks match the width of "Usage: ", so these lines stand under the first synopsis.
    // The caller passes 1 because the first command's forms are written out in the fixed text; a
    // start at or past the end of the list gives an empty string.
    for (qsizetype i = from; i < cliCommands().size(); ++i)
        text += QStringLiteral("       ") + commandSynopsis(cliCommands().at(i)) + QLatin1Char('\n');
    return text;
}

} // namespace

// Sets head at the left and text from column on, one word at a time, with later lines indented to
// the same column. The result ends in a line break whatever the input, so entries can be appended
// directly. An empty text leaves the padded head, or a blank line below a head that was too long.
QString wrappedHelp(const QString &head, const QString &text, qsizetype column)
{
    constexpr qsizetype Width = 78;
    QString out;
    // The head shares its line with the text only if at least two blanks remain between them: with
    // column 5, a head of 3 characters fits and one of 4 does not. An empty line here marks the
    // second case.
    QString line = head.size() + 2 <= column ? head.leftJustified(column) : QString();
    if (line.isEmpty())
        out += head + QLatin1Char('\n');
    // Splitting at blanks and skipping empty parts turns a run of blanks into one, so spacing
    // inside text is not kept.
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A line longer than column already holds a word, and only such a line may be broken;
        // otherwise a very long word would leave an empty line before it. That word goes out
        // uncut, past the width. The 1 counts the joining blank: after 70 characters a word of 7
        // still fits in 78, one of 8 moves down.
        if (line.size() > column && line.size() + 1 + word.size() > Width) {
            out += line + QLatin1Char('\n');
            line.clear();
        }
        // Covers both the first word after the head, where the padding is already there, and the
        // first word after a break, where the cleared line is filled with blanks up to column.
        if (line.size() <= column)
            line = line.leftJustified(column) + word;
        else
            line += QLatin1Char(' ') + word;
    }
    // The loop writes a line out only when the next word overflows it, so the last one is still
    // pending here.
    return out + line + QLatin1Char('\n');
}

QString helpText()
{
    // The raw strings need the "help" delimiter because the text itself contains a closing
    // parenthesis followed by a quote, which would end a plain raw string. Line breaks at the
    // seams count: the passage after the synopses opens with one to make a blank line, the
    // journal's place is set in mid-sentence, and the passage after the exit codes opens without
    // one because wrappedHelp() has already ended the line.
    return QString::fromUtf8(R"help(Usage: ulmare-cli --host ADDR | --hosts FILE [--parallel N]
                  --firmware no|patch|image
                  --config keep|default|backup FILE|restore FILE
                  [--user NAME] [--password-stdin] [--ftp-port N] [--telnet-port N]
                  [--timeout SECONDS] [--another-modem] [--unknown-config] [--json]
       ulmare-cli --host ADDR --set-mac ADDRESS
                  [--user NAME] [--password-stdin] [--ftp-port N] [--telnet-port N]
                  [--overwrite-mac] [--timeout SECONDS] [--json]
       ulmare-cli --host ADDR | --hosts FILE --put-back | --identify
                  [--user NAME] [--password-stdin] [--ftp-port N] [--telnet-port N]
                  [--timeout SECONDS] [--json]
)help") + synopses(1) + QString::fromUtf8(R"help(
Runs one operation of the firmware upgrade utility on an ADSL modem, or on a
bench of modems, with the same steps, texts and waits as the window; writes a
modem's MAC address back; puts back what the journal says a modem is owed;
lists the journal's open items and runs.

Operations (the pairs the window offers):
  --firmware patch --config keep         upload TEPatch.bin
  --firmware patch --config default      upload TEPatch.bin, then factory settings
  --firmware image --config keep         upload TEImage.bin, keep the configuration
  --firmware image --config default      upload TEImage.bin, factory settings
  --firmware no    --config backup FILE  save the modem's configuration in FILE
  --firmware no    --config restore FILE load FILE into the modem's configuration
Any other pair is a usage error.
  --set-mac ADDRESS                      write ADDRESS back as the modem's MAC
                                         address (operation 41)

Options:
)help") + cliOptionsHelp() + QString::fromUtf8(R"help(
Password: --password-stdin, else the environment variable ULMARE_PASSWORD,
else the window's entry in the secret store, else the window's fallback (a
PassWord in the window's settings file, else the factory-default password).
It is never taken from the command line.

Files: TEPatch.bin and TEImage.bin (any letter case) are taken from the
current directory. A relative backup or restore FILE is taken from the
current directory; in a bench, from the modem's folder ./ADDR/ (a FILE that
climbs out of it with ".." is refused), which also keeps the configuration
saved during "--firmware image --config keep".

Bench: each line of the hosts file must name another modem; the same modem
written twice (127.0.0.1, 127.1, 2130706433) is a usage error, as is a name
that does not resolve. Every problem of the file is listed, with its line.

Recovery: a modem is known by its original MAC address, never by the address
it answers at. A full image that writes and does not finish leaves an open
item in the journal for that modem: its address and, with --config keep, its
configuration (a copy is kept beside the journal) must be put back. An item
closes only when a run confirms it on that modem, or by "ulmare-cli forget
MAC"; never because another modem was flashed at the same address.
"--put-back" reads each modem's address, matches it to the open items (a
modem reporting an unknown address is the one waiting at its address when
only one waits there; with several, a terminal asks which) and puts back its
address and configuration, each confirmed.

History: "ulmare-cli history" lists first the open items, one block per modem
(original address, where it was last seen, what it holds, the configuration
kept for it, the commands that put it back or forget it, with any value a
shell would read otherwise quoted), then the runs, newest first: start time,
address and ports, operation, verdict ("no end recorded" with the last state
for a run that was killed or lost its power).
Unreadable lines of the journal are counted on standard error. --host ADDR
shows one modem address however written; --json prints one JSON object a
line ("event": "open-item", then "run") and nothing on standard output when
there are none. An empty or absent journal is said so, with exit code 0.

Journal: every run that writes to a modem is recorded, before each write, in
)help") + journalPlaceHelp() + QString::fromUtf8(R"help(, with the modem's original MAC address and the
files sent, and the SHA-256 of each configuration downloaded (by which a
restore knows a backup of its own); never a password.

Output: the status texts as lines (a transfer's byte counts only first and
last), progress as a live bar on a terminal or as "progress N%" lines at each
tenth otherwise, each closing message on a line of its own (every message is
answered with OK), then "result: OUTCOME (exit N)". A success names each file
sent, its size and its SHA-256: the closing message its first 12 hex digits,
the result line and --json all of it. In a bench each line starts with the
modem's address, and a summary follows the runs; on a terminal a bench shows
instead one line per modem, redrawn in place (its step or wait, percentage
and attempts), then a table (address, outcome, MAC address, seconds, saved
configuration) with each failure's result below. A run that ended after a
write without success ends its result line with what to put back:
"(original MAC address: ADDRESS; saved configuration: PATH)", in a bench the
copy saved in ./ADDR/.

Exit codes, each with its outcome as the result line and --json name it:
)help") + exitCodesHelp() + QString::fromUtf8(R"help(A bench exits with its most harmful outcome: a modem left written but
unfinished outranks one stopped or failed before a write, which outranks
success; among outcomes of equal harm, the larger code.

Environment:
  ULMARE_PASSWORD     The password (see above).
  ULMARE_TIME_SCALE   Multiplies every wait of a run (e.g. 0.1); for the
                      modem simulator and tests, never for a real modem.
  XDG_STATE_HOME      Where the journal is (see above).
)help");
}
