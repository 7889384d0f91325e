// ulmare-modem-sim: the modem simulator as a program, for the demo and out-of-process tests.

#include "base/stop_signals.h"
#include "sim/modem_simulator.h"

#include <ulmare_version.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>


namespace {
// Used both to declare the options and to look them up, so the two spellings cannot drift apart. A
// switch named "abc" becomes --fault-abc.
QString faultOption(const ModemFaultSwitch &fault)
{
    return QStringLiteral("fault-") + QLatin1String(fault.name);
}

// Leaves value alone and succeeds when the option is absent, so the caller's default stands. On
// false the message has already been printed and the caller only has to exit.
bool readNumber(const QCommandLineParser &parser, const QString &name, int maximum, int &value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int number = parser.value(name).toInt(&ok);
    // toInt() takes the whole text or nothing, so "21x" fails just as -1 does. Both 0 and maximum
    // itself are allowed.
    if (!ok || number < 0 || number > maximum) {
        QTextStream(stderr) << "ulmare-modem-sim: --" << name << " wants a number from 0 to " << maximum << '\n';
        return false;
    }
    value = number;
    return true;
}

// The first line of the file, without its line end.
bool readPasswordFile(const QString &path, QString &password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "ulmare-modem-sim: --password-file " << path << ": " << file.errorString() << '\n';
        return false;
    }
    QByteArray line = file.readLine(4096);
    // A loop, because a line from Windows ends in two characters. Blanks are not trimmed: "abc
    // \r\n" gives "abc " with its blank.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // An empty first line is an error, not an empty password, even if later lines hold text.
    if (line.isEmpty()) {
        QTextStream(stderr) << "ulmare-modem-sim: --password-file " << path << " holds no password\n";
        return false;
    }
    password = QString::fromUtf8(line);
    return true;
}
}

// Declares and parses the options, fills in the settings, then builds the modem and runs it until
// a stop signal. Returns 2 for arguments refused here, 1 when the modem cannot start or the demo
// files cannot be written, otherwise 0.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ulmare-modem-sim"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildVersion::Version));

    // Only for the help texts, so that the MAC addresses they quote are the ones in ModemSettings.
    const ModemSettings defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates the ADSL modem for the firmware upgrade utility: an FTP server and a Telnet\n"
        "console on a loopback address, with reboots and switchable faults.\n"
        "The modem's files live in DIR; a missing TEcfg.bin is created with factory contents.\n"
        "On exit (Ctrl+C) the uploads, console lines, reboots and MAC address are printed."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("Folder holding the modem's files."));
    parser.addOptions({
        {QStringLiteral("address"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("ADDR")},
        {QStringLiteral("allow-non-loopback"), QStringLiteral("Allow an address outside 127.0.0.0/8.")},
        {QStringLiteral("ftp-port"), QStringLiteral("FTP port (default 2121; 0 picks a free one)."), QStringLiteral("N")},
        {QStringLiteral("telnet-port"), QStringLiteral("Console port (default 2323; 0 picks a free one)."),
         QStringLiteral("N")},
        {QStringLiteral("user"), QStringLiteral("Login user name of both channels (default \"adsl\")."),
         QStringLiteral("NAME")},
        {QStringLiteral("password-file"),
         QStringLiteral("Login password of both channels: the first line of FILE. Without it, the\n"
                        "environment variable ULMARE_SIM_PASSWORD, else the build's factory-default\n"
                        "password."),
         QStringLiteral("FILE")},
        {QStringLiteral("password"),
         QStringLiteral("Login password as an argument, which every user of the machine can read:\n"
                        "prefer --password-file or ULMARE_SIM_PASSWORD."),
         QStringLiteral("TEXT")},
        {QStringLiteral("mac"), QStringLiteral("Current Ethernet MAC address (default %1).").arg(defaults.macAddress),
         QStringLiteral("MAC")},
        {QStringLiteral("factory-mac"),
         QStringLiteral("MAC address after a full image, until serialized (default %1).").arg(defaults.factoryMacAddress),
         QStringLiteral("MAC")},
        {QStringLiteral("reboot-ms"), QStringLiteral("Time both ports stay closed in a reboot (default 3000)."),
         QStringLiteral("MS")},
        {QStringLiteral("flash-ms"),
         QStringLiteral("Time from a firmware upload or console command to its reboot (default 1000).\n"
                        "A firmware upload reboots at once when its FTP session ends."),
         QStringLiteral("MS")},
        {QStringLiteral("login-tries"),
         QStringLiteral("Bad console logins after which the console hangs up (default 0: never)."),
         QStringLiteral("N")},
        {QStringLiteral("make-demo-files"),
         QStringLiteral("Write sample TEPatch.bin and TEImage.bin into DEMO_DIR and exit."),
         QStringLiteral("DEMO_DIR")},
        {QStringLiteral("quiet"), QStringLiteral("Do not log events to standard error.")},
    });
    // The fault options come from the table, so a new switch there needs no change here. They must
    // be added before process(), which ends the program on an option it does not know.
    for (const ModemFaultSwitch &fault : modemFaultSwitches())
        parser.addOption({faultOption(fault), QString::fromLatin1(fault.help)});
    // Answers --help and --version itself and exits; nothing below runs then.
    parser.process(app);

    QTextStream err(stderr);
    // Handled before the folder is asked for, since this mode starts no modem and needs no DIR.
    if (parser.isSet(QStringLiteral("make-demo-files"))) {
        QString error;
        if (!ModemSimulator::writeDemoFiles(parser.value(QStringLiteral("make-demo-files")), &error)) {
            err << "ulmare-modem-sim: " << error << '\n';
            return 1;
        }
        return 0;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        err << "ulmare-modem-sim: give exactly one folder for the modem's files (see --help)\n";
        return 2;
    }

    ModemSettings settings;
    settings.directory = positional.first();
    if (parser.isSet(QStringLiteral("address"))) {
        settings.address = QHostAddress(parser.value(QStringLiteral("address")));
        // QHostAddress only parses and looks nothing up, so a host name such as localhost ends
        // here too.
        if (settings.address.isNull()) {
            err << "ulmare-modem-sim: --address wants a numeric IPv4 address\n";
            return 2;
        }
    }
    settings.allowNonLoopback = parser.isSet(QStringLiteral("allow-non-loopback"));
    // Held as int because readNumber() writes an int. The cast below loses nothing after the check
    // against 65535; unchecked, 65536 would become 0, which means a free port.
    int ftpPort = settings.ftpPort;
    int telnetPort = settings.telnetPort;
    // Stops at the first bad option, so one message is printed. Both times may be at most 3600000
    // ms, one hour.
    if (!readNumber(parser, QStringLiteral("ftp-port"), 65535, ftpPort)
        || !readNumber(parser, QStringLiteral("telnet-port"), 65535, telnetPort)
        || !readNumber(parser, QStringLiteral("reboot-ms"), 3600000, settings.rebootMs)
        || !readNumber(parser, QStringLiteral("flash-ms"), 3600000, settings.flashMs)
        || !readNumber(parser, QStringLiteral("login-tries"), 1000, settings.maxLoginFailures))
        return 2;
    settings.ftpPort = static_cast<quint16>(ftpPort);
    settings.telnetPort = static_cast<quint16>(telnetPort);
    if (parser.isSet(QStringLiteral("user")))
        settings.user = parser.value(QStringLiteral("user"));
    if (parser.isSet(QStringLiteral("password-file")) && parser.isSet(QStringLiteral("password"))) {
        err << "ulmare-modem-sim: give --password-file or --password, not both\n";
        return 2;
    }
    // The first source given wins: file, argument, then environment. With none of them the
    // password already in ModemSettings stays. A file that cannot be used ends the program and
    // does not fall through to the next source.
    if (parser.isSet(QStringLiteral("password-file"))) {
        if (!readPasswordFile(parser.value(QStringLiteral("password-file")), settings.password))
            return 2;
    } else if (parser.isSet(QStringLiteral("password"))) {
        settings.password = parser.value(QStringLiteral("password"));
    } else if (qEnvironmentVariableIsSet("ULMARE_SIM_PASSWORD")) {
        settings.password = qEnvironmentVariable("ULMARE_SIM_PASSWORD");
    }
    if (parser.isSet(QStringLiteral("mac")))
        settings.macAddress = parser.value(QStringLiteral("mac"));
    if (parser.isSet(QStringLiteral("factory-mac")))
        settings.factoryMacAddress = parser.value(QStringLiteral("factory-mac"));
    // fault.flag points to a member of the faults structure. Every switch is written, also with
    // false, so a fault is on only when its option was given.
    for (const ModemFaultSwitch &fault : modemFaultSwitches())
        settings.faults.*fault.flag = parser.isSet(faultOption(fault));

    // All options have to be in settings by now.
    ModemSimulator modem(settings);
    if (!parser.isSet(QStringLiteral("quiet"))) {
        // Each line starts with the modem's address, so a bench of them can share a terminal.
        const QString address = settings.address.toString();
        // Connected before start(), so that messages from starting up are shown too. The lambda
        // holds its own copy of address, because the local one is gone by the time the event loop
        // delivers messages.
        QObject::connect(&modem, &ModemSimulator::logMessage, &app, [address](const QString &text) {
            QTextStream(stderr) << address << " modem: " << text << Qt::endl;
        });
    }
    // Ctrl+C, SIGTERM and SIGHUP (on Windows also Ctrl-Break and the stop
    // event) end the event loop normally, so the state is still printed; a
    // second one ends the simulator at once. Ready before the ports are printed:
    // a supervisor that has read them may stop it.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &app, &QCoreApplication::quit);
    // Has to succeed before the ports are printed: with 0 given, the real numbers are known only
    // once the modem listens.
    if (!modem.start()) {
        err << "ulmare-modem-sim: " << modem.errorString() << '\n';
        return 1;
    }
    // The chosen ports on stdout, so a script that passed 0 can read them.
    QTextStream(stdout) << "FTP port " << modem.ftpPort() << ", console port "
                        << (settings.faults.consoleClosed ? QStringLiteral("closed") : QString::number(modem.telnetPort()))
                        << Qt::endl;

    // Connections and timers are served inside this call, which returns once a stop signal has
    // asked the application to quit. The report then goes to stdout while the log goes to stderr,
    // so a script can read them apart.
    app.exec();
    modem.stop();
    QTextStream(stdout) << modem.stateReport() << Qt::flush;
    // Being stopped by a signal is the normal end and counts as success.
    return 0;
}
