#pragma once
// The fixed file names of the operations. Remote names are sent exactly as
// written; local names are matched without regard to letter case.

#include "upgrade/operation.h"

#include <QDateTime>
#include <QString>

namespace FileNames {
inline const QString Patch = QStringLiteral("TEPatch.bin");
inline const QString Image = QStringLiteral("TEImage.bin");
inline const QString ConfigDownload = QStringLiteral("TEcfg.bin");
inline const QString ConfigUpload = QStringLiteral("TECfg.bin");
}

// Path of the file in folder whose name equals name in any letter case (an
// exact match wins), or an empty string when there is none.
QString findLocalFile(const QString &folder, const QString &name);

// The existing file found as above, or folder/name when there is none.
QString localFilePath(const QString &folder, const QString &name);

// The fixed local file an operation uploads from the working directory (the
// patch for the patch upgrades, the image for the image upgrades), or an empty
// string when it needs none.
QString fixedLocalFile(Operation operation);

// Copies the file beside itself as name-yyyyMMdd-HHmmss.suffix, from when, with
// -2, -3 ... before the suffix when that name is taken: never over another file.
// The copy's path; throws UserError when the copy cannot be made.
QString keepDatedCopy(const QString &path, const QDateTime &when);
