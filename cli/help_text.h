#pragma once
// The text of ulmare-cli --help, made of the tables of options and exit codes
// and the prose between them.

#include <QString>

QString helpText();

// A paragraph of the help: head, then text wrapped at words to 78 columns and
// indented to column; a head too wide for the column takes a line of its own.
QString wrappedHelp(const QString &head, const QString &text, qsizetype column);

// What the help says differently on each system (one source file per system):
// where the journal is, and the exit codes of the stops with what they mean.
QString journalPlaceHelp();
QString stopCodes();
QString stopMeaning();
