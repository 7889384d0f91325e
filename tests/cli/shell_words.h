#pragma once
// A command line as this system reads it: the words a program started by it
// receives. POSIX: /bin/sh itself; Windows: the C runtime's split, which cmd
// and PowerShell hand a double-quoted word to. One source file per system.

#include <QString>
#include <QStringList>
#include <optional>

// Nothing when the shell could not be run.
std::optional<QStringList> wordsOfCommand(const QString &command);
