#include "cli/help_text.h"

QString journalPlaceHelp()
{
    return QStringLiteral("%LOCALAPPDATA%\\ulmare-upgrade\\journal.jsonl (under an\n"
                          "absolute XDG_STATE_HOME instead when it is set)");
}

QString stopCodes()
{
    return QStringLiteral("130, 143");
}

QString stopMeaning()
{
    return QStringLiteral("by Ctrl-C or Ctrl-Break (130), or by the console's close, a log-off or the stop event "
                          "Local\\ulmare-stop-PID that a supervisor sets (143), as by SIGINT and SIGTERM elsewhere.");
}
