#pragma once
// The remembered password in the user's protected secret store (Secret Service
// on Linux, the Credential Store on Windows), never in a file in the clear.
// Each call waits for the store in a nested event loop that leaves user input
// queued, so no click is handled before the answer is in.

#include <QString>

class PasswordStore {
public:
    enum class Status {
        Found,       // password() holds the stored password
        NotFound,    // the store answered and holds no entry
        Unavailable, // no store reachable, locked or refused; see errorText()
    };
    struct Result {
        Status status = Status::Unavailable;
        QString password;
        QString errorText;
    };

    // One entry: service and key as the store knows them.
    PasswordStore(QString service, QString key);

    // The utility's entry for the user: keyed by the settings file, so that a
    // copy with its own settings file (and each test) has its own password.
    static PasswordStore forSettingsFile(const QString &settingsFilePath);


    Result read() const;
    // Unavailable when it could not be stored; the password then goes nowhere.
    Result write(const QString &password) const;
    Result remove() const;

private:
    QString service_;
    QString key_;
};
