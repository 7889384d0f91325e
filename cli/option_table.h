#pragma once
// The command lines of ulmare-cli, described once: each command's options
// with what each does to the options of the run. The parser walks these
// tables, --help prints them, and a test holds the manual page and the bash
// completion to them, so no option name is written twice.

#include "cli/cli_options.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What the options of a command line have said so far, as the parser walks it.
class ParseState {
public:
    ParseState(const QStringList &arguments, qsizetype first) : arguments_(arguments), next_(first) {}

    CliOptions options;
    // Which of the options that name the modems and the operation were given.
    bool hostGiven = false;
    bool hostsGiven = false;
    bool firmwareGiven = false;
    bool configGiven = false;
    bool finished = false; // --help or --version: nothing after it is read

    // The argument after the option's value when it belongs to that value
    // (--config backup FILE); nothing when the command line ends there or an
    // option follows.
    std::optional<QString> takeWordOfTheValue();

    // For the parser: the arguments not read yet.
    bool atEnd() const { return next_ >= arguments_.size(); }
    QString take() { return arguments_.at(next_++); }
    qsizetype position() const { return next_; }
    const QStringList &arguments() const { return arguments_; }

private:
    const QStringList &arguments_;
    qsizetype next_;
};

struct CliOption {
    // What the option does: value is empty for a flag. Throws a usage error.
    using Handler = std::function<void(ParseState &state, const QString &value)>;

    // No row without its handler.
    CliOption(QString name, QString value, QString help, Handler handler)
        : name(std::move(name)), value(std::move(value)), help(std::move(help)), handler(std::move(handler))
    {
    }

    QString name;  // without "--"
    QString value; // the value's syntax in the help ("ADDR"); empty for a flag
    QString help;  // one paragraph, wrapped when printed
    Handler handler;
    QString alias;             // a short form ("-h"), or empty
    bool shapesErrors = false; // read even past a usage error: it says how the error is reported (--json)
};

// Why the parser refuses an argument of a command line.
enum class Refusal {
    NoOption,     // a word that is no option where the command takes none
    Unknown,      // "--name" that the command's table does not hold
    ValueOnAFlag, // "--name=value" for an option that takes no value
};

struct CliCommand {
    QString name;    // the word after the program's name; empty for the operations
    QString operand; // the word it takes that is no option ("MAC"), empty for none
    QList<CliOption> options;
    // Takes the operand; throws a usage error. Empty when the command takes none.
    std::function<void(ParseState &state, const QString &word)> takeOperand;
    // The usage error for an argument the command does not take; name: the option's, without "--".
    std::function<UserError(const QString &argument, const QString &name, Refusal why)> refuse;
    // After the last argument: what the options say together. Throws a usage error.
    std::function<void(ParseState &state)> finish;
};

// The operations' command first, then "history" and "forget".
const QList<CliCommand> &cliCommands();
// The command that the first argument names, else the operations'.
const CliCommand &cliCommandFor(const QStringList &arguments);

// The options of the operations, in the order --help lists them.
const QList<CliOption> &cliOptionTable();

// The "Options:" lines of --help: name and value, then the help wrapped beside them.
QString cliOptionsHelp();
// "ulmare-cli history [--host ADDR] [--json]": the command's name, its
// operand and its options but --help.
QString commandSynopsis(const CliCommand &command);
