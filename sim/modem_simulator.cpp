/*
 * Keeps the simulated modem's state and moves it through start, reboot and stop. start() checks
 * the settings, prepares the folder and opens the ports; the sessions then report lines, uploads
 * and firmware writes back here, where they are logged and recorded. A firmware write or a console
 * command ends in scheduleReboot(), whose timer runs reboot(); that closes the ports and starts a
 * second timer, and finishReboot() opens the same ports again. running_ spans start() to stop(),
 * while up_ is also false during a reboot. The MAC address and the files outlive a reboot unless a
 * full image or a factory reset replaces them.
 */
#include "sim/modem_simulator.h"

#include "sim/ftp_service.h"
#include "sim/telnet_service.h"

#include <build_settings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace {
const QString ConfigName = QStringLiteral("TEcfg.bin");

// Bytes that look like firmware but are the same on every machine (xorshift32).
QByteArray deterministicBytes(const QByteArray &header, qsizetype size, quint32 seed)
{
    // The header counts towards the size and is cut when it is longer, so the result holds exactly
    // size bytes.
    QByteArray bytes = header.left(size);
    bytes.reserve(size);
    // Shifts and XOR turn zero into zero, so a zero seed would give nothing but zero bytes;
    // another start value takes its place.
    quint32 x = seed ? seed : 0x9e3779b9u;
    while (bytes.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.append(static_cast<char>(x & 0xff));
    }
    return bytes;
}

// QSaveFile writes to a temporary file and commit() puts it in place, so after a failure the
// earlier file is still whole. Comparing the count catches a short write. error may be null.
bool writeFile(const QString &path, const QByteArray &contents, QString *error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
}
}

namespace {
// The names must differ, because faultByName() takes the first match. Each entry holds a pointer
// to a member, not to a value, so one table serves whatever ModemFaults object the caller applies
// it to.
const ModemFaultSwitch FaultSwitches[] = {
    {"ftp-login", "FTP refuses every password (530).", &ModemFaults::ftpRejectLogin},
    {"console-login", "The console refuses every login.", &ModemFaults::consoleRejectLogin},
    {"console-closed", "The console port never accepts connections.", &ModemFaults::consoleClosed},
    {"no-login-success", "A good console login is not answered with \"Login Successful\".",
     &ModemFaults::noLoginSuccess},
    {"login-case", "A good console login is answered with \"Login successful\" (other letter case).",
     &ModemFaults::loginSuccessCase},
    {"split-login", "\"Login Successful\" is sent in two TCP writes.", &ModemFaults::splitLoginSuccess},
    {"split-mac-label", "\"Ethernet Mac Address: \" is sent in two TCP writes.", &ModemFaults::splitMacLabel},
    {"no-mac-label", "The answer to \"do getserialize\" lacks the MAC address label.", &ModemFaults::noMacLabel},
    {"stay-down", "After a reboot the modem never comes back.", &ModemFaults::stayDown},
    {"refuse-retr", "FTP refuses every RETR (550).", &ModemFaults::refuseRetr},
    {"drop-after-upload", "FTP closes the control connection after an upload, without a closing reply.",
     &ModemFaults::dropAfterUpload},
    {"close-after-login",
     "FTP closes the control connection right after a good login and the answer to the next command.",
     &ModemFaults::closeAfterLogin},
    {"fail-closing-reply", "Transfers end with a 451 closing reply; uploads are not kept.",
     &ModemFaults::failClosingReply},
    {"console-hang-up", "The console accepts each connection and hangs up at once.", &ModemFaults::consoleHangUp},
    {"login-after-reboot", "The console refuses every login once the modem has rebooted.",
     &ModemFaults::consoleRejectLoginAfterReboot},
    {"ignore-serialize", "\"do serialize\" is answered and reboots the modem, but the MAC address stays.",
     &ModemFaults::ignoreSerialize},
    {"slow-serialize-answer", "Once the modem has rebooted, \"do getserialize\" is answered 700 ms late.",
     &ModemFaults::slowSerializeAnswer},
    {"split-mac-address", "The MAC address in the answer to \"do getserialize\" is sent in two TCP writes, 100 ms apart.",
     &ModemFaults::splitMacAddress},
    {"banner-with-answers",
     "The console's banner holds \"Login Successful\" and \"Ethernet Mac Address: 02:BA:DB:AD:00:01\".",
     &ModemFaults::bannerWithAnswers},
    {"cr-nul", "The console ends its lines with CR NUL instead of CR LF.", &ModemFaults::crNul},
    {"slow-upload", "An upload is taken at about 6 MB/s, as over a real modem's link.", &ModemFaults::slowUpload},
};
}

std::span<const ModemFaultSwitch> modemFaultSwitches()
{
    // The span points into a static table, so callers may keep it.
    return FaultSwitches;
}

// The match is exact and minds letter case: "stay-down" gives &ModemFaults::stayDown, "Stay-Down"
// gives nullptr. Callers strip the option prefix themselves.
bool ModemFaults::*faultByName(QStringView name)
{
    for (const ModemFaultSwitch &fault : FaultSwitches) {
        if (name == QLatin1String(fault.name))
            return fault.flag;
    }
    return nullptr;
}

bool isPlainFileName(const QString &name)
{
    // Refusing a leading dot covers "." and ".." as well as hidden files. The limit of 255 counts
    // UTF-16 units, not bytes on disk.
    if (name.isEmpty() || name.size() > 255 || name.startsWith(QLatin1Char('.')))
        return false;
    // Both kinds of slash are refused whatever the host system, and so is the colon, which Windows
    // uses for drives. "a/b" fails here, while "../a" has already failed on its dot.
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20
            || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// mac_ is read from settings_, not from the parameter, which has been moved from by then. This
// needs settings_ to stay declared before mac_.
ModemSimulator::ModemSimulator(ModemSettings settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), mac_(settings_.macAddress)
{
    ftp_ = new SimFtpService(*this);
    telnet_ = new SimTelnetService(*this);
    // A coarse timer may fire a little early; the down time is a promise to the client.
    downTime_.setTimerType(Qt::PreciseTimer);
    // The two timers form the reboot: the first runs from the request until the ports close, the
    // second until they open again.
    connect(&rebootDelay_, &ClockTimer::timeout, this, &ModemSimulator::reboot);
    connect(&downTime_, &ClockTimer::timeout, this, &ModemSimulator::finishReboot);
    startedNs_ = Clock::nowNs();
}

ModemSimulator::~ModemSimulator()
{
    // Child objects are deleted by the QObject base, after this class's own members are gone.
    // Closing here lets sessions report their end while the records still exist.
    stop();
}

// Checks the settings first, touches the disk next and opens ports last, so a refused address
// leaves nothing behind. Calling it on a running modem changes nothing and returns true.
bool ModemSimulator::start()
{
    if (running_)
        return true;
    error_.clear();
    const QHostAddress &address = settings_.address;
    // The shift below reads the address as a 32-bit IPv4 number, so other protocols must be turned
    // away first.
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        error_ = QStringLiteral("The listen address must be an IPv4 address.");
        return false;
    }
    // 127.0.0.0/8, checked by hand: QHostAddress::isLoopback() also takes ::1 and mapped forms.
    const bool loopback = (address.toIPv4Address() >> 24) == 127;
    if (!loopback && !settings_.allowNonLoopback) {
        error_ = QStringLiteral("Refusing to listen on %1: only loopback addresses (127.0.0.0/8) "
                                "are allowed without --allow-non-loopback.")
                     .arg(address.toString());
        return false;
    }
    if (settings_.directory.isEmpty()) {
        error_ = QStringLiteral("No folder given for the modem's files.");
        return false;
    }
    if (!QDir().mkpath(settings_.directory)) {
        error_ = QStringLiteral("Cannot create the folder %1.").arg(settings_.directory);
        return false;
    }
    // A configuration from an earlier run is kept, whatever the letter case of its name.
    // writeFile() fills error_ itself.
    if (!QFileInfo::exists(filePath(ConfigName))
        && !writeFile(filePath(ConfigName), factoryConfiguration(), &error_))
        return false;
    // These start as the wanted ports and listen() replaces them with the bound ones, so a 0
    // becomes a real number.
    ftpPort_ = settings_.ftpPort;
    telnetPort_ = settings_.telnetPort;
    if (!listen()) {
        // The FTP port may already be open when the console port fails, so both are closed.
        closeServers();
        ftpPort_ = telnetPort_ = 0;
        return false;
    }
    running_ = true;
    up_ = true;
    // Transcript times count from here, not from construction.
    startedNs_ = Clock::nowNs();
    log(QStringLiteral("modem up on %1: FTP port %2, console port %3")
            .arg(address.toString())
            .arg(ftpPort_)
            .arg(settings_.faults.consoleClosed ? QStringLiteral("closed") : QString::number(telnetPort_)));
    return true;
}

// Used by start() and after each reboot. It binds the remembered ports rather than those in the
// settings, so a client finds a modem started with port 0 at the same number again. After false
// one port may still be open, and the caller must call closeServers().
bool ModemSimulator::listen()
{
    if (!ftp_->listen(settings_.address, ftpPort_)) {
        error_ = QStringLiteral("FTP port %1: %2").arg(ftpPort_).arg(ftp_->errorString());
        return false;
    }
    ftpPort_ = ftp_->port();
    // Read at each opening, so a change of this fault takes effect at the next reboot or start.
    if (settings_.faults.consoleClosed)
        return true;
    if (!telnet_->listen(settings_.address, telnetPort_)) {
        error_ = QStringLiteral("Console port %1: %2").arg(telnetPort_).arg(telnet_->errorString());
        return false;
    }
    telnetPort_ = telnet_->port();
    return true;
}

void ModemSimulator::closeServers()
{
    ftp_->close();
    telnet_->close();
}

// The timers go first, so that no pending reboot opens the ports again. Records, MAC address and
// files stay, and a second call does no harm.
void ModemSimulator::stop()
{
    rebootDelay_.stop();
    downTime_.stop();
    closeServers();
    running_ = false;
    up_ = false;
}

QString ModemSimulator::password() const
{
    return settings_.password.isEmpty() ? QString::fromUtf8(BuildSettings::DefaultPassword) : settings_.password;
}

// Returns the path with the spelling found on disk, so writing "tecfg.BIN" replaces "TEcfg.bin"
// instead of adding a second file. The name is joined to the folder unchecked; names from outside
// must pass isPlainFileName() first, as in fileContents().
QString ModemSimulator::filePath(const QString &name) const
{
    // The modem's flash file system ignores letter case: "TECfg.bin" is "TEcfg.bin".
    const QDir dir(settings_.directory);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return dir.filePath(name);
}

// A refused name, an absent or unreadable file and an empty file all give an empty array, so the
// caller cannot tell them apart.
QByteArray ModemSimulator::fileContents(const QString &name) const
{
    if (!isPlainFileName(name))
        return {};
    QFile file(filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ModemSimulator::recordUpload(const QString &name, qint64 size)
{
    uploads_.append({name, size});
}

void ModemSimulator::recordConsoleConnection(const QString &peer)
{
    ++consoleConnections_;
    record(ModemEvent::Kind::ConsoleConnection);
    log(QStringLiteral("console: connection from %1").arg(peer));
}

void ModemSimulator::recordConsoleClosed()
{
    record(ModemEvent::Kind::ConsoleClosed);
    log(QStringLiteral("console: session closed"));
}

// A client that types without end must not make the record grow without end.
void ModemSimulator::recordConsoleLine(const QString &line)
{
    // The transcript entry is tied to the same limit, otherwise the transcript would go on growing
    // after the list has stopped.
    if (consoleLines_.size() < settings_.maxRecordedLines) {
        consoleLines_.append(line);
        record(ModemEvent::Kind::ConsoleLine, line);
    } else {
        ++consoleLinesDropped_;
    }
    // Sent for lines over the limit too, so listeners see the whole dialogue.
    emit consoleLineReceived(line);
}

void ModemSimulator::recordFtpCommand(const QString &line)
{
    // Past the limit a command is only counted; it is not logged either.
    if (ftpCommands_.size() < settings_.maxRecordedLines) {
        ftpCommands_.append(line);
        record(ModemEvent::Kind::FtpCommand, line);
        log(QStringLiteral("ftp: %1").arg(line));
    } else {
        ++ftpCommandsDropped_;
    }
}

void ModemSimulator::record(ModemEvent::Kind kind, const QString &text)
{
    // A scale of zero or less counts as 1, which avoids a division by zero. With a scale of 0.1,
    // 250 ms on the clock are recorded as 2500 ms.
    const double scale = settings_.timeScale > 0 ? settings_.timeScale : 1.0;
    transcript_.append({kind, qRound64(double(Clock::nowNs() - startedNs_) / 1e6 / scale), text});
}

void ModemSimulator::firmwareWritten(const QString &name)
{
    // The file name alone decides, in any letter case: this one is a full image, any other counts
    // as a patch and leaves MAC address and configuration alone. Both lead to a reboot.
    if (name.compare(QLatin1String("TEImage.bin"), Qt::CaseInsensitive) == 0) {
        // A full image wipes the board data and the configuration.
        mac_ = settings_.factoryMacAddress;
        restoreFactoryConfiguration();
        log(QStringLiteral("full image written: MAC address back to %1").arg(mac_));
    } else {
        log(QStringLiteral("patch written"));
    }
    scheduleReboot();
}

// Only sets the address; the caller schedules the reboot, which therefore also happens when the
// fault makes this return early.
void ModemSimulator::serialize(const QString &mac)
{
    if (settings_.faults.ignoreSerialize) {
        log(QStringLiteral("serialize to %1 ignored: MAC address stays %2").arg(mac, mac_));
        return;
    }
    mac_ = mac;
    log(QStringLiteral("MAC address set to %1").arg(mac_));
}

// A failed write is only logged and the reboot goes ahead with the old file.
void ModemSimulator::restoreFactoryConfiguration()
{
    QString error;
    if (writeFile(filePath(ConfigName), factoryConfiguration(), &error))
        log(QStringLiteral("configuration reset to factory"));
    else
        log(QStringLiteral("cannot reset the configuration: %1").arg(error));
}

void ModemSimulator::scheduleReboot()
{
    // The first request fixes the time: more requests before the reboot do not push it back, and
    // while the modem is down they are dropped.
    if (up_ && !rebootDelay_.isActive())
        rebootDelay_.start(qMax(0, settings_.flashMs));
}

void ModemSimulator::reboot()
{
    if (!running_ || !up_)
        return;
    // A direct call may come while a scheduled reboot is pending; stopping the timer keeps that
    // one from following as a second reboot.
    rebootDelay_.stop();
    up_ = false;
    ++reboots_;
    // Recorded before the ports close, so whatever the closing adds to the transcript comes after
    // it.
    record(ModemEvent::Kind::RebootStarted);
    closeServers();
    log(QStringLiteral("rebooting (%1)").arg(reboots_));
    emit rebootStarted();
    // running_ stays true and up_ false, so further reboots are ignored too; only stop() followed
    // by start() brings the modem back.
    if (settings_.faults.stayDown)
        log(QStringLiteral("staying down"));
    else
        downTime_.start(qMax(0, settings_.rebootMs));
}

void ModemSimulator::finishReboot()
{
    if (!running_)
        return;
    // listen() may have opened the FTP port before the console port failed. It is closed again, so
    // the next try starts with both shut and does not meet its own socket. up_ stays false until a
    // try succeeds.
    if (!listen()) {
        // Someone took a port while we were down; try again shortly.
        log(QStringLiteral("cannot listen again: %1").arg(error_));
        closeServers();
        downTime_.start(100);
        return;
    }
    up_ = true;
    record(ModemEvent::Kind::RebootFinished);
    log(QStringLiteral("modem back up"));
    emit rebootFinished();
}

void ModemSimulator::log(const QString &text)
{
    emit logMessage(text);
}

QString ModemSimulator::stateReport() const
{
    QString report;
    QTextStream out(&report);
    out << "Reboots: " << reboots_ << '\n';
    out << "MAC address: " << mac_ << '\n';
    out << "Uploads: " << uploads_.size() << '\n';
    for (const ModemUpload &upload : uploads_)
        out << "  " << upload.name << " (" << upload.size << " bytes)\n";
    out << "FTP connections: " << ftpConnections_ << ", console connections: " << consoleConnections_ << '\n';
    out << "Console lines: " << consoleLines_.size() << '\n';
    for (const QString &line : consoleLines_)
        out << "  " << line << '\n';
    // The notes on dropped lines appear only when there were any, so a short run prints none.
    if (consoleLinesDropped_ > 0)
        out << "  (" << consoleLinesDropped_ << " more console lines not recorded)\n";
    if (ftpCommandsDropped_ > 0)
        out << "FTP commands not recorded: " << ftpCommandsDropped_ << '\n';
    return report;
}

QByteArray ModemSimulator::factoryConfiguration()
{
    // 8192 bytes, of which the header takes 31 and the generator 8161. Every call gives the same
    // bytes, so a downloaded configuration can be compared with them.
    return deterministicBytes("TECFG factory configuration v1\n", 8 * 1024, 0xc0f1u);
}

// Names must match exactly here, unlike in filePath(); an unknown one gives an empty array. The
// odd sizes make a transfer in blocks end on a partial one: 300017 bytes are four blocks of 64 KiB
// and 37873 bytes.
QByteArray ModemSimulator::sampleFile(const QString &name)
{
    if (name == QLatin1String("TEPatch.bin"))
        return deterministicBytes("TEPATCH sample firmware patch\n", 300 * 1000 + 17, 0x9a7c4u);
    if (name == QLatin1String("TEImage.bin"))
        return deterministicBytes("TEIMAGE sample firmware image\n", 700 * 1000 + 41, 0x1a4a6eu);
    return {};
}

bool ModemSimulator::writeDemoFiles(const QString &directory, QString *error)
{
    if (!QDir().mkpath(directory)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1.").arg(directory);
        return false;
    }
    const QDir dir(directory);
    // Replaces files that are already there and stops at the first failure, so the patch may be
    // written without the image.
    for (const QString &name : {QStringLiteral("TEPatch.bin"), QStringLiteral("TEImage.bin")}) {
        if (!writeFile(dir.filePath(name), sampleFile(name), error))
            return false;
    }
    return true;
}
