#include "settings/remembered_folder.h"

#include "base/native_path.h"

#include <QDir>

#include <algorithm>

namespace {

const QString Section = QStringLiteral("Data");
const QString FirmwareFolderKey = QStringLiteral("FirmwareFolder");
// A folder that one line of the file cannot hold as it is (a line break, a
// control character, bytes that are not UTF-8) is written as a file URL: its
// bytes percent-escaped. No absolute folder begins with it, so it cannot be
// taken for one.
const QString EscapedPrefix = QStringLiteral("file://");

bool needsEscape(const QString &folder)
{
    if (folder.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return true;
    return std::any_of(folder.begin(), folder.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate();
    });
}

} // namespace

QString RememberedFolder::encode(const QString &folder)
{
    const QString stored = QDir::fromNativeSeparators(folder);
    if (!needsEscape(stored))
        return stored;
    return EscapedPrefix + QString::fromLatin1(nativePath(stored).toPercentEncoding("/"));
}

QString RememberedFolder::decode(const QString &stored)
{
    if (!stored.startsWith(EscapedPrefix))
        return stored;
    return pathFromNative(QByteArray::fromPercentEncoding(stored.sliced(EscapedPrefix.size()).toLatin1()));
}

RememberedFolder::RememberedFolder(const QString &settingsFilePath)
    : settings_(settingsFilePath)
{
}

QString RememberedFolder::folder() const
{
    const QString stored = decode(settings_.value(Section, FirmwareFolderKey).value_or(QString()));
    // A folder removed or unplugged since is not offered again.
    if (stored.isEmpty() || pathKind(stored) != PathKind::Folder)
        return {};
    return QDir(stored).absolutePath();
}

void RememberedFolder::save(const QString &folder)
{
    settings_.setValue(Section, FirmwareFolderKey, encode(folder));
    settings_.save();
}
