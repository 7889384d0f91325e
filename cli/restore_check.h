#pragma once
// "--config restore FILE": what may go to a modem as its configuration, asked
// about on a terminal before anything is sent.

#include <QString>

// Throws UserError when file must not be restored: MissingFile for a firmware
// file or one larger than any configuration (never sent, whatever the options);
// for a file no backup of this program made (by the SHA-256 values the journal
// at journalPath keeps), Usage without unknownAllowed and a terminal to ask on,
// Run when the user answers no. True when the file was one of those
// unknown ones and the user (or unknownAllowed) let it through.
bool checkRestoreFile(const QString &file, bool unknownAllowed, const QString &journalPath);
