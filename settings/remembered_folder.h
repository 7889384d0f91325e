#pragma once
// The folder in which the window looks for the firmware files, remembered
// between starts under a key of its own beside the address and login.

#include "settings/settings_file.h"

#include <QString>

class RememberedFolder {
public:
    // Reads the settings file at path (missing: no folder remembered).
    explicit RememberedFolder(const QString &settingsFilePath);

    // The folder remembered, when it is still a folder; empty otherwise.
    QString folder() const;

    // Writes the folder and saves the file, its other content kept. Throws
    // UserError "Unable to write to <file>".
    void save(const QString &folder);

    // The folder as stored: as it is, or escaped when a line cannot hold it
    // as it is; decode() gives the very same name back.
    static QString encode(const QString &folder);
    static QString decode(const QString &stored);

private:
    SettingsFile settings_;
};
