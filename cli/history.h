#pragma once
// "ulmare-cli history": the journal's runs, newest first, for a person or a
// script; which modems were left without their address, and which were put right.

#include "upgrade/journal.h"
#include "upgrade/open_items.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdio>

struct CliOptions;

// One run as lines for a person: the run, then for a modem still waiting for
// its address the command that writes it back.
QStringList historyLines(const JournalRun &run);
// One run as the JSON form prints it, one object a line.
QJsonObject historyObject(const JournalRun &run);

// What a modem is owed, as lines for a person and as a JSON object. The lines
// suggest the commands that settle it, journal values quoted for the shell (a
// line break within quotes is a part of the value); other journal text is
// made printable. The object's "putBack" is that command, when one can carry
// the address.
QStringList openItemLines(const OpenItem &item);
QJsonObject openItemObject(const OpenItem &item);

// Prints the runs of the journal (at options.host only, when given); its exit code.
int showHistory(const CliOptions &options, FILE *out);

// "ulmare-cli forget MAC": the modem's open items closed by the technician; its exit code.
int forgetModem(const CliOptions &options, FILE *out);
