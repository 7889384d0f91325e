#pragma once
// The options of ulmare-cli, described once: the parser takes their names and
// whether they take a value from here, and --help prints their lines from here.

#include <QList>
#include <QString>

struct CliOption {
    QString name;  // without "--"
    QString value; // the value's syntax in the help ("ADDR"); empty for a flag
    QString help;  // one paragraph, wrapped when printed
    QString alias; // a short form ("-h"), or empty
};

// In the order --help lists them.
const QList<CliOption> &cliOptionTable();

// The option of that name, or nullptr.
const CliOption *findCliOption(const QString &name);

// The "Options:" lines of --help: name and value, then the help wrapped beside them.
QString cliOptionsHelp();
