#pragma once
// A stand-in for the ADSL modem on loopback: its FTP server, its Telnet console,
// its reboots and a set of switchable faults. Runs on the caller's event loop.

#include "base/clock.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <span>

class QTcpServer;
class SimFtpService;
class SimTelnetService;

// Each switch makes the modem misbehave in one way the utility must survive. Switches are
// read when they matter, so setFaults() works mid-run; consoleClosed when the ports open.
struct ModemFaults {
    bool ftpRejectLogin = false;        // every FTP password is refused with 530
    bool consoleRejectLogin = false;    // every console login is refused
    bool consoleClosed = false;         // the console port never accepts connections
    bool noLoginSuccess = false;        // a good console login is answered without "Login Successful"
    bool loginSuccessCase = false;      // ... or with it in other letter case
    bool splitLoginSuccess = false;     // "Login Successful" arrives in two TCP writes
    bool splitMacLabel = false;         // "Ethernet Mac Address: " arrives in two TCP writes
    bool noMacLabel = false;            // the getserialize answer lacks the MAC label
    bool stayDown = false;              // after a reboot the modem never comes back
    bool refuseRetr = false;            // every RETR is refused with 550
    bool dropAfterUpload = false;       // control connection closed after an upload, no closing reply
    bool closeAfterLogin = false;       // control connection closed once the command after a good login is answered
    bool failClosingReply = false;      // transfers end with 451 instead of 226 (upload not kept)
    bool consoleHangUp = false;         // the console accepts each connection and hangs up at once
    bool consoleRejectLoginAfterReboot = false; // console logins are refused once the modem has rebooted
    bool ignoreSerialize = false;       // "do serialize" is answered and reboots, but the MAC address stays
    bool slowSerializeAnswer = false;   // once the modem has rebooted, "do getserialize" is answered 700 ms late
    bool splitMacAddress = false;       // the MAC address itself arrives in two TCP writes, 100 ms apart
    bool bannerWithAnswers = false;     // the console's banner holds "Login Successful" and a MAC label with an address
    bool crNul = false;                 // the console ends its lines with CR NUL instead of CR LF
    bool slowUpload = false;            // an upload is taken at about 6 MB/s (a pause after each 64 KiB)
};

// A fault switch by name ("console-closed"); the program takes it as --fault-console-closed.
struct ModemFaultSwitch {
    const char *name;
    const char *help;
    bool ModemFaults::*flag;
};

// Every fault switch, in the order the program lists them.
std::span<const ModemFaultSwitch> modemFaultSwitches();
// The switch of that name; nullptr when there is none.
bool ModemFaults::*faultByName(QStringView name);

struct ModemSettings {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    bool allowNonLoopback = false;
    quint16 ftpPort = 2121;             // 0: any free port, read back with ftpPort()
    quint16 telnetPort = 2323;
    QString user = QStringLiteral("adsl");
    QString password;                   // empty: the build's factory-default password
    QString macAddress = QStringLiteral("02:1A:2B:3C:4D:5E");
    QString factoryMacAddress = QStringLiteral("02:00:00:00:00:01");
    QString directory;                  // the modem's file area; must be given
    int rebootMs = 3000;                // how long both ports refuse connections
    int flashMs = 1000;                 // from a firmware write or console command to the reboot
    int maxLoginFailures = 0;           // console hangs up after this many bad logins; 0: never
    int maxRecordedLines = 10000;       // console lines and FTP commands kept each; later ones only counted
    // The client's wait scale, where a test shortens the client's waits on the
    // machine's clock: transcript times are divided by it, and the console's
    // pauses (split and late answers) multiplied, so they stay in step with the client.
    double timeScale = 1.0;
    ModemFaults faults;
};

// One thing the modem saw, and when: milliseconds since start() on the one
// clock, divided by the time scale, so a client's waits read back at their full
// lengths.
struct ModemEvent {
    enum class Kind { ConsoleConnection, ConsoleLine, ConsoleClosed, FtpCommand, RebootStarted, RebootFinished };
    Kind kind;
    qint64 ms = 0;
    QString text;                       // the console line or FTP command, secrets masked
};

struct ModemUpload {
    QString name;                       // as the client sent it
    qint64 size = 0;
};

class ModemSimulator : public QObject {
    Q_OBJECT
public:
    explicit ModemSimulator(ModemSettings settings, QObject *parent = nullptr);
    ~ModemSimulator() override;

    // Binds both ports (unless the console is switched off) and writes the factory
    // configuration when the modem's folder has none. False with errorString() on failure.
    bool start();
    void stop();
    QString errorString() const { return error_; }

    bool isRunning() const { return running_; }
    bool isUp() const { return up_; }           // false while rebooting
    QHostAddress address() const { return settings_.address; }
    quint16 ftpPort() const { return ftpPort_; }
    quint16 telnetPort() const { return telnetPort_; }

    const ModemSettings &settings() const { return settings_; }
    const ModemFaults &faults() const { return settings_.faults; }
    void setFaults(const ModemFaults &faults) { settings_.faults = faults; }

    // What the modem has been through since start().
    QString macAddress() const { return mac_; }
    int rebootCount() const { return reboots_; }
    QStringList consoleLines() const { return consoleLines_; }   // password lines masked
    int consoleLinesNotRecorded() const { return consoleLinesDropped_; }
    QStringList ftpCommands() const { return ftpCommands_; }     // PASS argument masked
    int ftpConnectionCount() const { return ftpConnections_; }
    int consoleConnectionCount() const { return consoleConnections_; }
    QList<ModemUpload> uploads() const { return uploads_; }
    QList<ModemEvent> transcript() const { return transcript_; }
    // Contents of a file in the modem's folder (name matched without regard to case); empty if absent.
    QByteArray fileContents(const QString &name) const;

    // Reboots now, as a power cycle would.
    void reboot();

    // Text the program prints on exit.
    QString stateReport() const;

    static QByteArray factoryConfiguration();
    // Deterministic sample files for the demo: "TEPatch.bin" and "TEImage.bin".
    static QByteArray sampleFile(const QString &name);
    static bool writeDemoFiles(const QString &directory, QString *error);

signals:
    void rebootStarted();
    void rebootFinished();
    void consoleLineReceived(const QString &line);
    void logMessage(const QString &text);

private:
    friend class SimFtpService;
    friend class SimTelnetService;
    friend class SimFtpSession;
    friend class SimTelnetSession;

    bool listen();
    void closeServers();
    void finishReboot();

    // Used by the services.
    QString password() const;
    QString filePath(const QString &name) const;   // existing file of that name in any case, else new
    void recordUpload(const QString &name, qint64 size);
    void recordConsoleConnection(const QString &peer);
    void recordConsoleClosed();
    void recordConsoleLine(const QString &line);
    void recordFtpCommand(const QString &line);
    void record(ModemEvent::Kind kind, const QString &text = {});
    void firmwareWritten(const QString &name);
    void serialize(const QString &mac);
    void restoreFactoryConfiguration();
    void scheduleReboot();
    void log(const QString &text);

    ModemSettings settings_;
    QString error_;
    bool running_ = false;
    bool up_ = false;
    quint16 ftpPort_ = 0;
    quint16 telnetPort_ = 0;
    QString mac_;
    int reboots_ = 0;
    QStringList consoleLines_;
    int consoleLinesDropped_ = 0;
    int ftpCommandsDropped_ = 0;
    QStringList ftpCommands_;
    int ftpConnections_ = 0;
    int consoleConnections_ = 0;
    QList<ModemUpload> uploads_;
    QList<ModemEvent> transcript_;
    qint64 startedNs_ = 0;              // on the one clock, which the client's waits read too
    SimFtpService *ftp_ = nullptr;
    SimTelnetService *telnet_ = nullptr;
    ClockTimer rebootDelay_;
    ClockTimer downTime_;
};

// Names the modem's file area accepts: plain file names, nothing that leaves the folder.
bool isPlainFileName(const QString &name);
