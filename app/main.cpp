#include "app/application.h"
#include "app/tulmare_upgrade.h"
#include "base/stop_signals.h"
#include "base/user_error.h"
#include "ui_tulmare_upgrade.h"

#include <ulmare_version.h>

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <QDeadlineTimer>
#include <QSessionManager>
#include <csignal>
#include <windows.h>
#endif

namespace {

// A GUI program on Windows has no console: help and version go to the console
// it was started from, or to where its output was redirected (a file, a pipe),
// and only without either to a message box.
void useStartingConsole()
{
#ifdef Q_OS_WIN
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const bool redirected = out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN;
    if (!redirected) {
        if (!::AttachConsole(ATTACH_PARENT_PROCESS))
            return;
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    qputenv("QT_COMMAND_LINE_PARSER_NO_GUI_MESSAGE_BOXES", "1");
#endif
}

std::optional<quint16> portOption(const QCommandLineParser &parser, const QString &name)
{
    if (!parser.isSet(name))
        return std::nullopt;
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        throw UserError(QStringLiteral("Invalid port for --%1: %2").arg(name, parser.value(name)));
    return static_cast<quint16>(port);
}

void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(ApplicationTitle);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("host"),
                      QStringLiteral("Modem address shown at start instead of the remembered one."),
                      QStringLiteral("address")});
    parser.addOption({QStringLiteral("ftp-port"),
                      QStringLiteral("The modem's FTP port (default 21)."), QStringLiteral("port")});
    parser.addOption({QStringLiteral("telnet-port"),
                      QStringLiteral("The modem's Telnet console port (default 23)."), QStringLiteral("port")});
}

// Help and version are answered before a window system is needed, so they work
// on a terminal without a display too.
bool asksForTextOnly(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "-?", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildVersion::Version));
    if (asksForTextOnly(argc, argv)) {
        useStartingConsole();
        QCoreApplication text(argc, argv);
        QCommandLineParser parser;
        describeOptions(parser);
        // Not process(): a window-system option such as -platform is unknown here.
        parser.parse(text.arguments());
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
            parser.showHelp();
    }

    QApplication application(argc, argv);
    QCommandLineParser parser;
    describeOptions(parser);
    parser.process(application);

    try {
        const std::optional<quint16> ftpPort = portOption(parser, QStringLiteral("ftp-port"));
        const std::optional<quint16> telnetPort = portOption(parser, QStringLiteral("telnet-port"));
        TUlmare_Upgrade window;
        if (ftpPort)
            window.upgrader().setFtpPort(*ftpPort);
        if (telnetPort)
            window.upgrader().setTelnetPort(*telnetPort);
        window.show();
        // After the first show, which fills the fields from the settings.
        if (parser.isSet(QStringLiteral("host")))
            window.ui().Edit_IP->setText(parser.value(QStringLiteral("host")));
        // Ctrl-C, SIGTERM, SIGHUP: the window closes as if the user had closed
        // it, and every dialog with it; the program ends with 128 + the signal.
        StopSignals stopSignals;
        QObject::connect(&stopSignals, &StopSignals::received, &window, [&window](int signalNumber) {
            window.closeOnSignal();
            QCoreApplication::exit(128 + signalNumber);
        });
#ifdef Q_OS_WIN
        // Logging off or shutting down: Windows asks before it ends the
        // process, so the run stops here, while it still may (within the 5 s
        // Windows waits), as on SIGTERM.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager &) {
            window.closeOnSignal();
            const QDeadlineTimer deadline(4500);
            while (window.upgrader().running() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            QCoreApplication::exit(128 + SIGTERM);
        });
#endif
        const int code = application.exec();
        return code;
    } catch (const UserError &error) {
        showApplicationError(nullptr, error.text());
    } catch (const std::exception &error) {
        showApplicationError(nullptr, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showApplicationError(nullptr, QString());
    }
    return 0;
}
