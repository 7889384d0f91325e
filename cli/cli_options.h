#pragma once
// The command line of ulmare-cli: what to run, on which modems, and how to
// report it. Parsing never touches the network or the password store.

#include "base/user_error.h"
#include "upgrade/operation.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Exit codes, one per outcome; a bench exits with its most harmful modem's (see main.cpp).
namespace ExitCode {
constexpr int Success = 0;
constexpr int Failed = 1;           // the run ended without its closing message
constexpr int Usage = 2;            // bad option, address, hosts file or password input
constexpr int MissingFile = 3;      // a local file the operation needs is missing
constexpr int NotWritten = 4;       // failed before anything was written to the modem
constexpr int FailedAfterWrite = 5; // failed after the modem was written to
constexpr int TimedOut = 6;         // stopped at the time limit (--timeout)
constexpr int IdentityConflict = 7; // stopped before writing: the modem is none of those the journal keeps waiting at its address
constexpr int StoppedBase = 128;    // stopped by a signal: 128 + its number (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP)

// The exit code of an error that ends the program before any run; a run's own
// exit code comes from its verdict.
constexpr int of(UserError::Kind kind)
{
    switch (kind) {
    case UserError::Kind::Usage: return Usage;
    case UserError::Kind::MissingFile: return MissingFile;
    case UserError::Kind::Run: return NotWritten;
    }
    return Failed;
}
}

// A bad command line: the one-line text names the problem.
inline UserError usageError(const QString &text)
{
    return UserError(text, UserError::Kind::Usage);
}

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

// Throws a usage error; "--help" or "--version" sets its flag and skips the other checks.
CliOptions parseCommandLine(const QStringList &arguments);

QString helpText();

struct HostsFileEntry {
    QString host;      // as written
    QString address;   // the IPv4 address it resolves to
    int line = 0;
};

// The modems of a hosts file: one address a line, "#" starts a comment, blank
// lines skipped, each resolved. Throws a usage error when it cannot be read or is
// empty, and after reading it whole when lines are bad, do not resolve or name a
// modem twice (however written): one line of text for each problem. Lines are
// at most 4 KiB, the file at most 1 MiB and 10,000 lines; it may be a pipe.
// Host names are looked up at once, all within timeoutSeconds (0: no limit).
QList<HostsFileEntry> readHostsFile(const QString &path, int timeoutSeconds = 0);

// An address usable as a folder name and resolvable to IPv4: the IPv4 address
// the run talks to. Throws a usage error naming the address otherwise.
QString resolveModemAddress(const QString &address);

// The same for several at once: the host names are looked up concurrently and
// all within timeoutSeconds (0: no limit); a name still unanswered then is
// refused by name. Each result is the address or the usage error's text.
struct ResolvedAddress {
    QString address;
    QString problem;
};
QList<ResolvedAddress> resolveModemAddresses(const QStringList &addresses, int timeoutSeconds);

// Looks a host name up; tests put a resolver of their own here so that no
// test reaches a name server. It may be called from several threads at once.
using NameResolver = std::function<QList<QHostAddress>(const QString &name)>;
NameResolver &nameResolver();
