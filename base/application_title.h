#pragma once
// The utility's name as every front end shows it, and as its secret-store entry is filed.

#include <QString>

inline const QString ApplicationTitle = QStringLiteral("Ulmare Firmware Upgrade Utility");
