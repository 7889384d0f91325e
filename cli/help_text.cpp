#include "cli/cli_options.h"

QString helpText()
{
    return QString::fromUtf8(R"help(Usage: ulmare-cli --host ADDR | --hosts FILE [--parallel N]
                  --firmware no|patch|image
                  --config keep|default|backup FILE|restore FILE
                  [--user NAME] [--password-stdin] [--ftp-port N] [--telnet-port N]
                  [--json]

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
  --password-stdin    Read the password from the first line of standard input.
  --ftp-port N        The modem's FTP port (default 21).
  --telnet-port N     The modem's Telnet console port (default 23).
  --json              One JSON object a line for each event: "status",
                      "progress", "message", then "result" (with "mac" once
                      the run has read the modem's MAC address; and "summary"
                      at the end of a bench).
  -h, --help          This text.

Password: --password-stdin, else the environment variable ULMARE_PASSWORD,
else the window's entry in the secret store, else the window's fallback. It
is never taken from the command line.

Files: TEPatch.bin and TEImage.bin (any letter case) are taken from the
current directory. A relative backup or restore FILE is taken from the
current directory; in a bench, from the modem's folder ./ADDR/, which also
keeps the configuration saved during "--firmware image --config keep".

Output: the status texts as lines (a transfer's byte counts only first and
last), progress as a live bar on a terminal or as "progress N%" lines at each
tenth otherwise, each closing message on a line of its own (every message is
answered with OK), then "result: OUTCOME (exit N)". In a bench each line
starts with the modem's address, and a summary follows the runs.

Exit codes:
  0  success
  1  the run ended without its closing message
  2  usage error: option, address, hosts file, password input
  3  a local file the operation needs is missing (nothing was sent)
  4  failed before anything was written to the modem (connection, login,
     reading the modem)
  5  failed after the modem was written to
A bench exits with the largest code among its modems.

Environment:
  ULMARE_PASSWORD     The password (see above).
  ULMARE_TIME_SCALE   Multiplies every wait of a run (e.g. 0.1); for the
                      modem simulator and tests, never for a real modem.
)help");
}
