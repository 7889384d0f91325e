#pragma once
// The address and login remembered between starts: host and user name in the
// settings file, the password in the secret store. Read and written here only,
// so the window and the command line follow the same rules.

#include "settings/password_store.h"
#include "settings/settings_file.h"

#include <QString>
#include <optional>

class RememberedLogin {
public:
    // Reads the settings file at path (missing: every value its default).
    explicit RememberedLogin(const QString &settingsFilePath);

    const QString &settingsFilePath() const { return settings_.path(); }

    QString hostName() const;
    QString userName() const;

    // Asks the store. Its password when it holds one; otherwise the clear
    // "PassWord" of an older settings file, else the factory default. status
    // and errorText say what the store answered.
    PasswordStore::Result password() const;

    // The password goes to the store first (nothing: the store is not asked);
    // once the store holds it, a clear "PassWord" of an older file goes. Then
    // host and user are written and the file saved, its other content kept.
    // Returns the store's answer (Unavailable when not asked); throws UserError
    // "Unable to write to <file>".
    PasswordStore::Result save(const QString &hostName, const QString &userName,
                               const std::optional<QString> &password);

private:
    SettingsFile settings_;
};
