#pragma once
// Values from the journal written into the commands the CLI suggests, quoted
// as this system's shell needs them, so that each comes back as the one word
// it is, and nothing in it runs. One source file per system: POSIX sh, and on
// Windows what both cmd and PowerShell read alike.

#include <QString>
#include <QStringList>
#include <optional>

// The word as the shell reads it back: a plain word (letters, digits and a
// few marks no shell treats specially) as it is, any other quoted. Nothing
// when no quoting of this system's shells carries it.
std::optional<QString> shellQuoted(const QString &word);

// The words quoted and joined by blanks; nothing when a word cannot be carried.
inline std::optional<QString> shellCommand(const QStringList &words)
{
    QStringList quoted;
    for (const QString &word : words) {
        const std::optional<QString> one = shellQuoted(word);
        if (!one)
            return std::nullopt;
        quoted << *one;
    }
    return quoted.join(QLatin1Char(' '));
}
