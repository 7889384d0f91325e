#include "settings/ini_file_name.h"

#include <QDir>
#include <QStandardPaths>

QString deriveIniFileName(const QString &executablePath)
{
    // "/" is a separator here too: on Linux it is the only one a path holds.
    qsizetype start = 0;
    for (qsizetype i = executablePath.size() - 1; i >= 0; --i) {
        const QChar c = executablePath.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('/')) {
            start = i + 1;
            break;
        }
    }

    // Characters, not UTF-16 units: a name ending in a non-BMP character loses
    // the whole character.
    QList<uint> name = executablePath.mid(start).toUcs4();
    for (uint &c : name)
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
    name.resize(qMax<qsizetype>(0, name.size() - 3));
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(name.constData()), name.size())
           + QStringLiteral("ini");
}

namespace {
QString &directoryOverride()
{
    static QString dir;
    return dir;
}
} // namespace

void overrideSettingsDirectory(const QString &dir)
{
    directoryOverride() = dir;
}

QString settingsDirectory()
{
    if (!directoryOverride().isEmpty())
        return directoryOverride();
#ifdef Q_OS_WIN
    // An absolute $XDG_CONFIG_HOME counts here too, as for other tools ported
    // from Linux: scripts and tests keep their settings apart the same way.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    // Otherwise a folder of its own under the local application data
    // (%LOCALAPPDATA%): the remembered modem belongs to this PC's network, not
    // to a roaming profile.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("ulmare-upgrade"));
#else
    // $XDG_CONFIG_HOME, read anew on each call.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
}

QString settingsFilePath(const QString &iniFileName)
{
    return QDir(settingsDirectory()).filePath(iniFileName);
}

QString windowSettingsFilePath()
{
    return settingsFilePath(deriveIniFileName(QStringLiteral(ULMARE_WINDOW_PROGRAM)));
}
