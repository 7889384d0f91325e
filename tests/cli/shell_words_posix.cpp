#include "shell_words.h"

#include <QProcess>

std::optional<QStringList> wordsOfCommand(const QString &command)
{
    // printf prints each word it is given, then a NUL, which no word can hold.
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\0' ") + command});
    if (!shell.waitForFinished(10000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        return std::nullopt;
    QStringList words;
    const QByteArray out = shell.readAllStandardOutput();
    for (const QByteArray &word : out.split('\0'))
        words << QString::fromUtf8(word);
    words.removeLast(); // after the last NUL
    return words;
}
