#include "cli/restore_check.h"

#include "base/user_error.h"
#include "cli/event_printer.h"
#include "cli/password_prompt.h"
#include "cli/terminal.h"
#include "upgrade/restore_source.h"

#include <QDir>

#include <cstdio>
#include <string>


namespace {

bool canAsk()
{
    return isTerminal(Stream::Input) && isTerminal(Stream::Error);
}

QString described(const RestoreSource &source)
{
    return QStringLiteral("%1 (%2 bytes, %3) is not a configuration this program saved from a modem")
        .arg(printableText(QDir::toNativeSeparators(source.path)))
        .arg(source.size)
        .arg(source.modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

} // namespace

bool checkRestoreFile(const QString &file, bool unknownAllowed, const QString &journalPath)
{
    if (const QString refusal = restoreRefusal(file); !refusal.isEmpty())
        throw UserError(QStringLiteral("cannot send: %1").arg(refusal), UserError::Kind::MissingFile);
    const RestoreSource source = describeRestoreSource(file);
    if (isDownloadedConfiguration(journalPath, source.sha256))
        return false;
    if (unknownAllowed)
        return true;
    if (!canAsk())
        throw UserError(described(source) + QStringLiteral("; to send it anyway, add --unknown-config"),
                        UserError::Kind::Usage);
    std::fprintf(stderr, "%s.\nSend it to the modem as its configuration? [y/N] ", qUtf8Printable(described(source)));
    std::fflush(stderr);
    std::string answer;
    const bool answered = readBoundedLine(answer, 64);
    const QString reply = QString::fromLocal8Bit(answer).trimmed().toLower();
    if (answered && (reply == QLatin1String("y") || reply == QLatin1String("yes")))
        return true;
    throw UserError(described(source) + QStringLiteral(": not sent"), UserError::Kind::Run);
}
