#pragma once
// Where the settings file lives: its bare name, derived from the executable's
// name, and the one per-user directory in which that name is resolved.

#include <QString>

// The file-name part of the path (after the last "/", "\" or ":"), A-Z
// lower-cased, a three-letter extension replaced by "ini", ".ini" appended to
// a name without one: "C:\Tools\UPGRADE.EXE" gives "upgrade.ini", "upgrade"
// gives "upgrade.ini".
QString deriveIniFileName(const QString &executablePath);

// The name earlier versions gave a program name without a three-letter
// extension (its last three characters replaced by "ini": "upgrini"); the
// current name for every other.
QString formerIniFileName(const QString &executablePath);

// A settings file under the former name is moved to the current one, unless
// the current one exists. False, with *error, when it could not be moved.
bool adoptFormerSettingsFile(const QString &executablePath, QString *error = nullptr);

// The user's configuration directory: XDG_CONFIG_HOME (default ~/.config) on
// Linux, the per-user local application-data folder on Windows. The same
// wherever the program lies and whatever its working directory.
QString settingsDirectory();

// Puts every settings file of this process in dir instead (a test that must
// not touch the user's settings); an empty dir undoes it.
void overrideSettingsDirectory(const QString &dir);

// A bare settings file name resolved in settingsDirectory().
QString settingsFilePath(const QString &iniFileName);

// The installed window's settings file, for the other programs that share its
// login (the window itself derives the name from the path it runs under).
QString windowSettingsFilePath();
