#include "cli/help_text.h"

QString journalPlaceHelp()
{
    return QStringLiteral("$XDG_STATE_HOME/ulmare-upgrade/journal.jsonl (~/.local/state/ulmare-upgrade/\n"
                          "when XDG_STATE_HOME is unset)");
}

QString stopCodes()
{
    return QStringLiteral("129, 130, 143");
}

QString stopMeaning()
{
    return QStringLiteral("by SIGHUP, Ctrl-C (SIGINT) or SIGTERM: 128 + the signal's number.");
}
