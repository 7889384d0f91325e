#include "settings/remembered_folder.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString Section = QStringLiteral("Data");
const QString FirmwareFolderKey = QStringLiteral("FirmwareFolder");

} // namespace

RememberedFolder::RememberedFolder(const QString &settingsFilePath)
    : settings_(settingsFilePath)
{
}

QString RememberedFolder::folder() const
{
    const QString stored = settings_.value(Section, FirmwareFolderKey).value_or(QString());
    // A folder removed or unplugged since is not offered again.
    if (stored.isEmpty() || !QFileInfo(stored).isDir())
        return {};
    return QDir(stored).absolutePath();
}

void RememberedFolder::save(const QString &folder)
{
    settings_.setValue(Section, FirmwareFolderKey, QDir::fromNativeSeparators(folder));
    settings_.save();
}
