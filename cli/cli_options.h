#pragma once
// The command line of ulmare-cli: what to run, on which modems, and how to
// report it. Parsing never touches the network or the password store.

#include "base/user_error.h"
#include "cli/exit_codes.h"
#include "upgrade/operation.h"

#include <QString>
#include <QStringList>
#include <optional>

// A bad command line: the one-line text names the problem.
inline UserError usageError(const QString &text)
{
    return UserError(text, UserError::Kind::Usage);
}

// A value of the user's as an error text shows it: its first 60 characters,
// made printable.
QString shortQuote(const QString &text);

struct CliOptions {
    bool history = false;           // "history": the journal's runs, no modem touched
    QString forget;                 // "forget MAC": the technician closes a modem's open items
    QString host;                   // one modem; empty with a hosts file; with history: the modem to show
    QString hostsFile;
    int parallel = 4;
    std::optional<QString> user;    // nothing: as remembered by the window
    FirmwareChoice firmware = FirmwareChoice::None;
    ConfigurationChoice config = ConfigurationChoice::Keep;
    QString file;                   // backup target or restore source
    std::optional<quint16> ftpPort;
    std::optional<quint16> telnetPort;
    QString setMac;                 // --set-mac: the address to write, in capitals; empty: an operation of the window's
    bool anotherModem = false;      // an identity conflict is answered "another modem"
    bool overwriteMac = false;      // --set-mac writes over an address not owed here without asking
    bool putBack = false;           // put back what the journal says each modem is owed
    bool identify = false;          // read each modem's address, write nothing
    bool unknownConfig = false;     // a restore FILE no backup of this program made is sent without a question
    int timeoutSeconds = 15 * 60;   // each modem's run; 0: none
    bool passwordStdin = false;
    bool json = false;
    bool help = false;
    bool version = false;

    // The window's radio buttons for this pair.
    RadioChoices choices() const;
    // What the runs carry out: set-MAC, or the operation of the pair.
    Operation operation() const;
};

// A command line that cannot be run, and whether it asked for JSON (--json,
// wherever it stands), in which form the error is reported too.
class CommandLineError : public UserError {
public:
    CommandLineError(const UserError &error, bool json) : UserError(error), json_(json) {}
    bool json() const { return json_; }

private:
    bool json_;
};

// Throws CommandLineError; "--help" or "--version" sets its flag and skips the other checks.
CliOptions parseCommandLine(const QStringList &arguments);
