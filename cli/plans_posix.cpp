#include "cli/plans.h"

QString benchFolderRefusal(const QString &)
{
    // A hosts file's names are plain host names and addresses: any is a folder name here.
    return QString();
}
