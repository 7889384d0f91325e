#include "settings/ini_file_name.h"

#include "settings/password_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// The file-name part of the path, A-Z lower-cased, as characters (not UTF-16
// units: a name ending in a non-BMP character loses the whole character).
QList<uint> programName(const QString &executablePath)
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
    QList<uint> name = executablePath.mid(start).toUcs4();
    for (uint &c : name)
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
    return name;
}

QString fromCharacters(const QList<uint> &name)
{
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(name.constData()), name.size());
}
} // namespace

QString deriveIniFileName(const QString &executablePath)
{
    QList<uint> name = programName(executablePath);
    // A three-letter extension gives way to "ini"; a name without one keeps
    // all of itself, so that "ulmare-upgrade" is not cut to "ulmare-upgr".
    if (name.size() >= 4 && name.at(name.size() - 4) == '.') {
        name.resize(name.size() - 3);
        return fromCharacters(name) + QStringLiteral("ini");
    }
    return fromCharacters(name) + QStringLiteral(".ini");
}

QString formerIniFileName(const QString &executablePath)
{
    QList<uint> name = programName(executablePath);
    name.resize(qMax<qsizetype>(0, name.size() - 3));
    return fromCharacters(name) + QStringLiteral("ini");
}

bool adoptFormerSettingsFile(const QString &executablePath, QString *error)
{
    const QString current = settingsFilePath(deriveIniFileName(executablePath));
    const QString former = settingsFilePath(formerIniFileName(executablePath));
    if (former == current || QFileInfo::exists(current) || !QFileInfo(former).isFile())
        return true;
    // The password is keyed by the file: it moves first, or nothing moves and
    // a later start tries again.
    const PasswordStore before = PasswordStore::forSettingsFile(former);
    const PasswordStore::Result held = before.read();
    if (held.status == PasswordStore::Status::Unavailable
        || (held.status == PasswordStore::Status::Found
            && PasswordStore::forSettingsFile(current).write(held.password).status != PasswordStore::Status::Found)) {
        if (error)
            *error = QStringLiteral("%1 stays under its old name: the secret store cannot move its password")
                         .arg(QDir::toNativeSeparators(former));
        return false;
    }
    if (!QFile::rename(former, current)) {
        if (error)
            *error = QStringLiteral("%1 cannot be moved to %2")
                         .arg(QDir::toNativeSeparators(former), QDir::toNativeSeparators(current));
        return false;
    }
    if (held.status == PasswordStore::Status::Found)
        before.remove();
    return true;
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
    // The file of an older window is read once under its old name, then moved.
    if (!adoptFormerSettingsFile(QStringLiteral(ULMARE_WINDOW_PROGRAM)))
        return settingsFilePath(formerIniFileName(QStringLiteral(ULMARE_WINDOW_PROGRAM)));
    return settingsFilePath(deriveIniFileName(QStringLiteral(ULMARE_WINDOW_PROGRAM)));
}
