#include "cli/cli_options.h"

QString helpText()
{
    return QString::fromUtf8(R"help(Usage: ulmare-cli --host ADDR | --hosts FILE [--parallel N]
                  --firmware no|patch|image
                  --config keep|default|backup FILE|restore FILE
                  [--user NAME] [--password-stdin] [--ftp-port N] [--telnet-port N]
                  [--timeout SECONDS] [--json]

Runs one operation of the firmware upgrade utility on an ADSL modem, or on a
bench of modems, with the same steps, texts and waits as the window.

Operations (the pairs the window offers):
  --firmware patch --config keep         upload TEPatch.bin
  --firmware patch --config default      upload TEPatch.bin, then factory settings
  --firmware image --config keep         upload TEImage.bin, keep the configuration
  --firmware image --config default      upload TEImage.bin, factory settings
  --firmware no    --config backup FILE  save the modem's configuration in FILE
  --firmware no    --config restore FILE load FILE into the modem's configuration
Any other pair is a usage error.

Options:
  --host ADDR         The modem's IPv4 address or host name.
  --hosts FILE        A bench: one address a line, "#" starts a comment.
  --parallel N        Modems of a bench run at once (default 4), each on its
                      own thread.
  --user NAME         Login name (default: the window's remembered one, else
                      "adsl").
  --password-stdin    Read the password from the first line of standard input
                      (on a terminal: asked for on standard error, not echoed).
  --ftp-port N        The modem's FTP port (default 21).
  --telnet-port N     The modem's Telnet console port (default 23).
  --timeout SECONDS   Time limit of each modem's run (default 900, 0 for none).
                      At the limit the run stops as closing the window stops
                      it: the transfer is broken off, then the run ends, with
                      the outcome "timed-out" (exit code 6).
  --json              One JSON object a line for each event: "status",
                      "progress", "message", then "result" (with "mac" once
                      the run has read the modem's MAC address; and "summary"
                      at the end of a bench).
  -h, --help          This text.
  --version           The program's version.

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

Output: the status texts as lines (a transfer's byte counts only first and
last), progress as a live bar on a terminal or as "progress N%" lines at each
tenth otherwise, each closing message on a line of its own (every message is
answered with OK), then "result: OUTCOME (exit N)". In a bench each line
starts with the modem's address, and a summary follows the runs; a modem that
a full image left without its configuration names the copy saved in ./ADDR/.

Exit codes:
  0  success
  1  the run ended without its closing message
  2  usage error: option, address, hosts file, password input
  3  a local file the operation needs is missing (nothing was sent)
  4  failed before anything was written to the modem (connection, login,
     reading the modem)
  5  failed after the modem was written to
  6  timed-out: stopped at the time limit of --timeout (the result says
     whether the modem had been written to)
  129, 130, 143
     stopped by SIGHUP, Ctrl-C (SIGINT) or SIGTERM: 128 + the signal's
     number. Each run stops as closing the window stops it (a transfer
     under way ends with a reset, so the modem never takes a cut-short
     file for a whole one), and its result line says whether anything was
     written to the modem and, for "--firmware image --config keep", where
     the configuration saved before the upgrade is. Modems of a bench not
     yet started are left alone. A second signal ends the program at once.
A bench exits with the largest code among its modems.

Environment:
  ULMARE_PASSWORD     The password (see above).
  ULMARE_TIME_SCALE   Multiplies every wait of a run (e.g. 0.1); for the
                      modem simulator and tests, never for a real modem.
)help");
}
