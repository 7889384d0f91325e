#include "cli/plans.h"

#include "base/file_safety.h"
#include "base/native_path.h"
#include "cli/event_printer.h"
#include "cli/hosts_file.h"
#include "cli/password_prompt.h"
#include "cli/restore_check.h"
#include "settings/ini_file_name.h"
#include "settings/remembered_login.h"
#include "upgrade/file_names.h"
#include "upgrade/journal.h"
#include "upgrade/run_result.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct Login {
    QString user;
    QString password;
};

// A password is one line of text: a binary file or a stream with no line end
// given by mistake must not be sent to the modem as PASS.
constexpr std::size_t MaxPasswordBytes = 4096;

QString passwordFromLine(const std::string &line)
{
    if (line.size() > MaxPasswordBytes)
        throw usageError(QStringLiteral("--password-stdin: the password line is longer than %1 bytes").arg(MaxPasswordBytes));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = utf8(QByteArrayView(line.data(), qsizetype(line.size())));
    if (utf8.hasError())
        throw usageError(QStringLiteral("--password-stdin: the password is not valid UTF-8"));
    for (const QChar c : password) {
        if (c.category() == QChar::Other_Control)
            throw usageError(QStringLiteral("--password-stdin: the password holds a control character"));
    }
    return password;
}

// User and password as the window would fill them in, unless given here.
Login loginFor(const CliOptions &options)
{
    const RememberedLogin remembered(windowSettingsFilePath());
    Login login;
    login.user = options.user.value_or(remembered.userName());

    if (options.passwordStdin) {
        std::string line;
        if (!readPasswordLine(line, MaxPasswordBytes + 1))
            throw usageError(QStringLiteral("--password-stdin: nothing on standard input"));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        login.password = passwordFromLine(line);
        return login;
    }
    if (qEnvironmentVariableIsSet("ULMARE_PASSWORD")) {
        if (!QUtf8StringView(qgetenv("ULMARE_PASSWORD")).isValidUtf8())
            throw usageError(QStringLiteral("ULMARE_PASSWORD is not valid UTF-8"));
        login.password = qEnvironmentVariable("ULMARE_PASSWORD");
        return login;
    }
    const PasswordStore::Result stored = remembered.password();
    if (stored.status == PasswordStore::Status::Unavailable)
        std::fprintf(stderr, "ulmare-cli: no secret store available (%s); using the window's fallback password\n",
                     qUtf8Printable(printableText(stored.errorText)));
    login.password = stored.password;
    return login;
}

// Waits of the engine times this factor: for simulators and tests only.
double timeScale()
{
    if (!qEnvironmentVariableIsSet("ULMARE_TIME_SCALE"))
        return 1.0;
    bool ok = false;
    const double scale = qEnvironmentVariable("ULMARE_TIME_SCALE").toDouble(&ok);
    // NaN passes every comparison and 1e-300 turns each wait into none.
    if (!ok || !std::isfinite(scale) || scale < 0.001 || scale > 10)
        throw usageError(QStringLiteral("ULMARE_TIME_SCALE must be a number above 0 and at most 10"));
    return scale;
}

// A limit below what the operation waits on its way to success could only
// stop it, perhaps after the modem was written to.
void checkTimeLimit(const CliOptions &options, double scale)
{
    if (options.timeoutSeconds <= 0)
        return;
    const Operation operation = options.operation();
    // The small allowance keeps 30000 ms at 0.1 from rounding up to 4 s.
    const auto least = static_cast<qint64>(std::ceil(leastRunMilliseconds(operation) * scale / 1000.0 - 1e-9));
    if (options.timeoutSeconds < least)
        throw usageError(QStringLiteral("--timeout %1 is shorter than operation %2 needs at the least (%3 s)")
                             .arg(options.timeoutSeconds).arg(static_cast<int>(operation)).arg(least));
}

UserError missingFile(const QString &text)
{
    return UserError(text, UserError::Kind::MissingFile);
}

// The local files the plan's operation needs, checked before anything is sent.
void checkLocalFiles(const RunPlan &plan, const CliOptions &options)
{
    const QString fixed = fixedLocalFile(plan.operation);
    if (!fixed.isEmpty()) {
        const QString found = findLocalFile(plan.workingDirectory, fixed);
        if (found.isEmpty())
            throw missingFile(QStringLiteral("missing file: %1 in %2").arg(fixed, QDir::toNativeSeparators(plan.workingDirectory)));
        // An empty file, a FIFO or a device is no firmware.
        if (const QString refusal = unsendableReason(found); !refusal.isEmpty())
            throw missingFile(QStringLiteral("cannot send: %1").arg(refusal));
    }
    if (options.config == ConfigurationChoice::Restore) {
        if (pathKind(plan.file) == PathKind::Missing)
            throw missingFile(QStringLiteral("missing file: %1").arg(QDir::toNativeSeparators(plan.file)));
        if (const QString refusal = unsendableReason(plan.file); !refusal.isEmpty())
            throw missingFile(QStringLiteral("cannot send: %1").arg(refusal));
    }
    if (options.config == ConfigurationChoice::Backup && pathKind(QFileInfo(plan.file).absolutePath()) != PathKind::Folder)
        throw missingFile(QStringLiteral("missing folder for %1").arg(QDir::toNativeSeparators(plan.file)));
}

} // namespace

QList<RunPlan> buildPlans(const CliOptions &options)
{
    const bool bench = !options.hostsFile.isEmpty();
    QList<HostsFileEntry> hosts;
    if (bench) {
        hosts = readHostsFile(options.hostsFile, options.timeoutSeconds);
    } else {
        // A silent name server is bounded by --timeout like the run itself.
        const ResolvedAddress one = resolveModemAddresses({options.host}, options.timeoutSeconds).constFirst();
        if (!one.problem.isEmpty())
            throw usageError(one.problem);
        hosts = {{options.host, one.address, 0}};
    }
    const double scale = timeScale();
    checkTimeLimit(options, scale);
    QList<RunPlan> plans;
    // Everything that can be refused is refused before anything is sent.
    for (const HostsFileEntry &entry : hosts) {
        // Each modem of a bench gets a folder named after it.
        if (const QString refusal = bench ? benchFolderRefusal(entry.host) : QString(); !refusal.isEmpty())
            throw usageError(refusal);
        RunPlan plan;
        plan.label = entry.host;
        plan.address = entry.address;
        plan.choices = options.choices();
        plan.operation = options.operation();
        plan.setMac = options.setMac;
        plan.anotherModem = options.anotherModem;
        plan.putBack = options.putBack;
        plan.identify = options.identify;
        plan.overwriteMac = options.overwriteMac;
        plan.timeoutSeconds = options.timeoutSeconds;
        plan.ftpPort = options.ftpPort;
        plan.telnetPort = options.telnetPort;
        plan.timeScale = scale;
        plan.workingDirectory = currentFolder();
        // One modem keeps its files here, like the window; a bench gives
        // each modem a folder of its own and shares the firmware files.
        plan.savedDirectory = bench ? QDir(plan.workingDirectory).filePath(entry.host) : plan.workingDirectory;
        if (options.config == ConfigurationChoice::Backup || options.config == ConfigurationChoice::Restore)
            plan.file = QDir(plan.savedDirectory).absoluteFilePath(options.file);
        plans << plan;
    }
    const Login login = loginFor(options);
    for (RunPlan &plan : plans) {
        plan.user = login.user;
        plan.password = login.password;
    }
    // The folders a bench writes to exist before its runs start.
    if (bench && (options.config == ConfigurationChoice::Backup || options.firmware == FirmwareChoice::Image)) {
        for (const RunPlan &plan : std::as_const(plans)) {
            if (!makeFolders(plan.savedDirectory))
                throw missingFile(QStringLiteral("cannot create folder %1").arg(plan.savedDirectory));
        }
    }
    for (const RunPlan &plan : std::as_const(plans))
        checkLocalFiles(plan, options);
    // Only a file this program saved goes back without a word; any other is
    // asked about here, once for each file, before any run starts.
    if (options.config == ConfigurationChoice::Restore) {
        for (RunPlan &plan : plans)
            plan.unknownConfiguration = checkRestoreFile(plan.file, options.unknownConfig, Journal::defaultPath());
    }
    return plans;
}
