/*
 * Joins two sources into one login: host and user name come from the settings file, the password
 * from the secret store under a key made from that file's path. Saving changes the settings in
 * memory, offers the password to the store, and writes the file last.
 */
#include "settings/remembered_login.h"

#include <build_settings.h>

namespace {

const QString Section = QStringLiteral("Data");
const QString HostNameKey = QStringLiteral("HostName");
const QString UserNameKey = QStringLiteral("UserName");
const QString PassWordKey = QStringLiteral("PassWord");

} // namespace

RememberedLogin::RememberedLogin(const QString &settingsFilePath)
    : settings_(settingsFilePath)
{
}

QString RememberedLogin::hostName() const
{
    // The fallback serves a missing key only; a stored empty value comes back empty.
    return settings_.value(Section, HostNameKey, QStringLiteral("192.168.1.1"));
}

QString RememberedLogin::userName() const
{
    return settings_.value(Section, UserNameKey, QStringLiteral("adsl"));
}

PasswordStore::Result RememberedLogin::password() const
{
    PasswordStore::Result stored = PasswordStore::forSettingsFile(settingsFilePath()).read();
    // The status stays as the store gave it: with no entry and no clear copy, the caller gets the
    // default password together with NotFound.
    if (stored.status != PasswordStore::Status::Found)
        stored.password = settings_.value(Section, PassWordKey, QString::fromUtf8(BuildSettings::DefaultPassword));
    return stored;
}

PasswordStore::Result RememberedLogin::save(const QString &hostName, const QString &userName,
                                            const std::optional<QString> &password)
{
    settings_.setValue(Section, HostNameKey, hostName);
    settings_.setValue(Section, UserNameKey, userName);

    // Starts as Unavailable with no error text, which is what a caller passing no password gets
    // back.
    PasswordStore::Result stored;
    if (password) {
        stored = PasswordStore::forSettingsFile(settingsFilePath()).write(*password);
        // Once the store holds the password, a clear copy from an older file goes.
        if (stored.status == PasswordStore::Status::Found)
            settings_.remove(Section, PassWordKey);
        else
            qWarning("The password could not be stored: %s", qUtf8Printable(stored.errorText));
    }
    settings_.save();
    return stored;
}
