// What a run did: its record, what the modem holds after each step and the
// lines a failure from then on ends with, and the journal on disk.

#include "base/file_safety.h"
#include "base/native_path.h"
#include "base/user_error.h"
#include "upgrade/journal.h"
#include "upgrade/restore_source.h"
#include "upgrade/run_frame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace {
// What the modem holds after a failure once the image is in.
const QString ImageMayBeIn = QStringLiteral(
    "The whole image was handed to the modem, which did not confirm it: the modem may now run the new firmware "
    "image with its factory MAC address and its factory configuration.");
const QString ImageWithFactoryAddress = QStringLiteral(
    "The modem now runs the new firmware image with its factory MAC address and its factory configuration.");
const QString ImageWithAddressSent = QStringLiteral(
    "The modem now runs the new firmware image with its factory configuration; its original MAC address "
    "was sent to it but not confirmed.");
const QString ImageWithConfigurationBack = QStringLiteral(
    "The modem now runs the new firmware image with the configuration saved before the upgrade; its original "
    "MAC address was sent to it but not confirmed.");
const QString OriginalMacAddress = QStringLiteral("Its original MAC address, read before the upgrade, is %1.");
// A new full image run would read whatever the modem holds now as its own address.
const QString NextSetAddressBack = QStringLiteral(
    "Next: have the modem's MAC address set back to %1%2. Do not run the full image again before that: "
    "it would read the factory address instead.");
// %1 is the address and %2 the front end's own remedy, which brings its leading space and brackets
// with it; an empty %2 therefore leaves the sentence intact.
const QString NextCheckAddress = QStringLiteral(
    "Next: check the modem's MAC address and have it set back to %1 if it differs%2. Do not run the full image "
    "again before that: it would read the address the modem holds now.");

// What the modem holds after a failure once the patch is in.
const QString PatchMayBeIn = QStringLiteral(
    "The whole patch was handed to the modem, which did not confirm it: the patch may now be installed on the "
    "modem.");
const QString NextCheckPatch = QStringLiteral(
    "Next: once the modem answers again, check its firmware version, and run this operation once more%1 if the "
    "patch is not installed.");
const QString PatchKeepingConfiguration = QStringLiteral(
    "The patch is installed on the modem, which keeps its configuration.\nNothing more needs to be done.");
// Here %1 stands inside brackets that are already open, so the remedy is put in with ": " before
// it and no brackets of its own.
const QString NextReset = QStringLiteral(
    "Next: once the modem answers again, reset it to its factory configuration (\"reboot default\" on its "
    "console, or this operation once more%1).");
// Ends with a line break because NextReset is appended straight to it.
const QString PatchWithoutReset =
    QStringLiteral("The patch is installed on the modem; the reset to the factory configuration was not done.\n");
const QString PatchWithReset = QStringLiteral(
    "The patch is installed on the modem and the reset to the factory configuration was done.\n"
    "Nothing more needs to be done.");

// %1 is the requested address, %2 the one read before the write.
const QString AddressSentNotConfirmed = QStringLiteral(
    "The MAC address %1 was sent to the modem but not confirmed; before, the modem held %2.");
const QString NextCheckWrittenAddress = QStringLiteral(
    "Next: check the modem's MAC address and set it to %1 again%2 if it differs.");

// A message in the journal is for reading back, not a second copy of a long log.
constexpr qsizetype MaxJournalMessage = 2000;

// In UTC, so records made under different time zones compare: 14:00:00.250 at UTC+2 is written as
// 12:00:00.250Z.
QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}
} // namespace

// An empty runId in the new record means that the journal has not started for this run;
// journalStart(), journal() and endResult() all go by it. The ports are copied now because they
// can be changed between runs, and the record must keep those this run used.
void RunFrame::startResult()
{
    result_ = RunResult();
    // These live outside RunResult and need clearing by hand. Left over, they would make
    // endResult() or journalStart() record the previous modem's configuration as this run's.
    savedConfigurationSha256_.clear();
    savedConfigurationSize_ = 0;
    savedCopy_.clear();
    checkedFirmware_ = CheckedFile{};
    result_.started = QDateTime::currentDateTimeUtc();
    result_.ftpPort = NMFTP1.port();
    result_.telnetPort = TnEmulVT1.port();
    // Otherwise a run that shows no dialog would end with the verdict of the one before.
    dialogVerdict_.reset();
}

// Closes the record however the run ended. The result is complete in memory before the journal is
// touched, and a failed append only logs a warning, so the front end gets its verdict either way.
void RunFrame::endResult(Verdict verdict, const QString &message)
{
    result_.verdict = verdict;
    // After a dialog run() passes result_.message itself, so the texts match and the version with
    // whole digests is kept. An error text or the empty text of a stopped run differs from it, and
    // the longer version, which would no longer belong to it, is dropped.
    if (message != result_.message)
        result_.messageWithWholeDigests.clear();
    result_.message = message;
    result_.ended = QDateTime::currentDateTimeUtc();
    // A full image that saved the configuration and ended before its start record.
    if (result_.runId.isEmpty() && !savedConfigurationSha256_.isEmpty())
        noteDownloadedConfiguration(result_.savedConfiguration, savedConfigurationSha256_, savedConfigurationSize_);
    // A run that never reached its first write has no start record, so it gets no end record
    // either.
    if (result_.runId.isEmpty())
        return;
    // Only the journal's copy is cut: of a message of 2500 characters it keeps the first 2000,
    // while result_.message stays whole.
    QJsonObject end{{QStringLiteral("event"), QStringLiteral("end")},
                     {QStringLiteral("verdict"), verdictName(verdict)},
                     {QStringLiteral("state"), modemStateName(result_.modemState)},
                     {QStringLiteral("message"), message.left(MaxJournalMessage)}};
    // The key is left out when no address was read back, so its absence can be told from a value.
    if (!result_.readBackMac.isEmpty())
        end.insert(QStringLiteral("readBackMac"), result_.readBackMac);
    journal(end);
}

// Works in memory only and is called before the transfer, so result_.files can also name a file
// whose upload then failed.
void RunFrame::noteSentFile(const CheckedFile &checked, const QString &remoteName)
{
    SentFile file;
    file.localPath = checked.path;
    file.remoteName = remoteName;
    // The hash the upload holds the bytes to: a file that reads otherwise never
    // reaches the server whole.
    file.sha256 = checked.sha256;
    file.size = checked.size;
    result_.files << file;
}

// Appends directly instead of through journal(), which drops records while runId is empty. In that
// case a fresh id is used for this one record and not stored, so journalStart() can still write a
// proper start record later. A failed append is only logged, since the file itself is already on
// the PC.
void RunFrame::noteDownloadedConfiguration(const QString &localPath, const QString &sha256, qint64 size)
{
    if (sha256.isEmpty())
        return;
    // Only what identifies the file: its content holds the modem's passwords.
    // A record of its own: the run may not have started its journal yet, and may never.
    QString error;
    if (!Journal(journalPath_).append({{QStringLiteral("run"), result_.runId.isEmpty() ? Journal::newRunId() : result_.runId},
                                       {QStringLiteral("event"), QStringLiteral("configuration")},
                                       {QStringLiteral("host"), result_.host},
                                       {QStringLiteral("ftpPort"), result_.ftpPort},
                                       {QStringLiteral("telnetPort"), result_.telnetPort},
                                       {QStringLiteral("path"), QFileInfo(localPath).absoluteFilePath()},
                                       {QStringLiteral("size"), size},
                                       {QStringLiteral("sha256"), sha256}},
                                      &error))
        qWarning("journal %s: %s", qUtf8Printable(journalPath_), qUtf8Printable(error));
}

// With digits at 8 a line reads "File sent: path (1024 bytes, SHA-256 ...)" with the first 8
// characters of the digest; any negative value gives all of it. The list is empty when nothing was
// sent, and informationDialog() then shows its text alone.
QStringList RunFrame::sentFileLines(qsizetype digits) const
{
    const QString what = result_.operation == Operation::RestoreConfiguration ? QStringLiteral("File restored")
                                                                              : QStringLiteral("File sent");
    QStringList lines;
    // Enough of the digest to tell files apart at a glance; the CLI's result carries it whole.
    for (const SentFile &file : result_.files)
        lines << QStringLiteral("%1: %2 (%3 bytes, SHA-256 %4)")
                     .arg(what, QDir::toNativeSeparators(file.localPath))
                     .arg(file.size)
                     .arg(digits < 0 ? file.sha256 : file.sha256.left(digits));
    return lines;
}

// Can be called before any write: once runId is set it returns at once, so a run has one start
// record however many writes follow.
void RunFrame::journalStart()
{
    if (!result_.runId.isEmpty())
        return;
    const QString runId = Journal::newRunId();
    // Holds the files noted so far. For a run whose first write is a console command the array is
    // empty.
    QJsonArray files;
    for (const SentFile &file : std::as_const(result_.files))
        files.append(QJsonObject{{QStringLiteral("path"), file.localPath},
                                 {QStringLiteral("remote"), file.remoteName},
                                 {QStringLiteral("size"), file.size},
                                 {QStringLiteral("sha256"), file.sha256}});
    // The operation is stored as a number, so renumbering the Operation enum would change the
    // meaning of journals already on disk.
    QJsonObject start{{QStringLiteral("run"), runId},
                      {QStringLiteral("event"), QStringLiteral("start")},
                      {QStringLiteral("operation"), static_cast<int>(result_.operation)},
                      {QStringLiteral("host"), result_.host},
                      {QStringLiteral("ftpPort"), result_.ftpPort},
                      {QStringLiteral("telnetPort"), result_.telnetPort},
                      {QStringLiteral("user"), result_.user},
                      {QStringLiteral("started"), isoTime(result_.started)},
                      {QStringLiteral("files"), files}};
    // The values below are written only when known. They must be in result_ and the
    // saved-configuration members before the first write, because this record is not written
    // again.
    if (!result_.originalMac.isEmpty())
        start.insert(QStringLiteral("originalMac"), result_.originalMac);
    if (!result_.requestedMac.isEmpty())
        start.insert(QStringLiteral("requestedMac"), result_.requestedMac);
    if (!result_.savedConfiguration.isEmpty())
        start.insert(QStringLiteral("savedConfiguration"), result_.savedConfiguration);
    if (!savedConfigurationSha256_.isEmpty())
        start.insert(QStringLiteral("savedConfigurationSha256"), savedConfigurationSha256_);
    if (!savedCopy_.isEmpty())
        start.insert(QStringLiteral("savedCopy"), savedCopy_);
    QString error;
    // Without this record a failure later on could lose the modem's address for good.
    if (!Journal(journalPath_).append(start, &error))
        throw UserError(QStringLiteral("The run cannot be recorded in the journal %1: %2\nNothing was written to the modem.")
                            .arg(QDir::toNativeSeparators(journalPath_), error));
    // Set only after the append succeeded. If it throws, runId stays empty and endResult() writes
    // no end record for a run that has no start.
    result_.runId = runId;
}

// Stamps the record with the run's id, which ties it to the start record. False means either that
// the journal has not started, without a warning, or that the append failed. It does not throw:
// enterState() can be called from a packet signal in the middle of an upload, where the modem is
// already being written to.
bool RunFrame::journal(QJsonObject record)
{
    if (result_.runId.isEmpty())
        return false;
    record.insert(QStringLiteral("run"), result_.runId);
    QString error;
    if (Journal(journalPath_).append(record, &error))
        return true;
    qWarning("journal %s: %s", qUtf8Printable(journalPath_), qUtf8Printable(error));
    return false;
}

// Call it before the console command it announces, with originalMac, requestedMac and
// savedConfiguration already filled in, since the lines are composed from them here and not
// updated later. For the three states that start the journal, a failure throws before modemState
// changes, so the run still counts as not having written. For uploads the journal was started by
// upload().
void RunFrame::enterState(ModemState state)
{
    // A console command is the first write of some runs: it is announced first.
    if (result_.runId.isEmpty() && (state == ModemState::AddressSent || state == ModemState::ImageAddressSent
                                    || state == ModemState::PatchInReset))
        journalStart();
    result_.modemState = state;
    // Replaces the lines of the state before, so a failure message describes only the latest
    // state.
    result_.modemLines = linesFor(state);
    QJsonObject record{{QStringLiteral("event"), QStringLiteral("state")},
                       {QStringLiteral("state"), modemStateName(state)}};
    if (!result_.readBackMac.isEmpty())
        record.insert(QStringLiteral("readBackMac"), result_.readBackMac);
    journal(record);
}

// Builds the end of a failure message from the state and the record. It changes nothing, but the
// remedies come from the view, so the same state can read differently in each front end.
QStringList RunFrame::linesFor(ModemState state) const
{
    const QString mac = result_.originalMac;
    const Operation operation = result_.operation;
    QStringList lines;
    // The front end's own way to a remedy, beside its mention; nothing when it has none to name.
    auto way = [&](Remedy remedy, const QString &argument, const char *before, const char *after) {
        // For a remedy text X, " (" and ")" give " (X)". An empty text gives an empty string,
        // without stray brackets.
        const QString text = view_.remedyText(remedy, argument);
        return text.isEmpty() ? QString() : QLatin1String(before) + text + QLatin1String(after);
    };
    // The image states share one layout: what the modem holds, its original address, where the
    // saved configuration is, if there is one, and the next step. The address comes before the
    // advice because the modem itself may no longer hold it.
    auto imageLines = [&](const QString &holds, const QString &next) {
        lines << holds << OriginalMacAddress.arg(mac);
        const QString saved = QDir::toNativeSeparators(result_.savedConfiguration);
        // Once the configuration is back the copy on the PC is only a copy;
        // before that it is the only one.
        if (!saved.isEmpty())
            lines << (state == ModemState::ImageConfigurationBack
                          ? QStringLiteral("A copy of that configuration stays in:\n%1").arg(saved)
                          : QStringLiteral("The configuration saved before the upgrade is in:\n%1\nRestore it with %2.")
                                .arg(saved, view_.remedyText(Remedy::RestoreConfiguration, saved)));
        lines << next.arg(mac, way(Remedy::SetMacAddress, mac, " (", ")"));
    };
    const QString again = way(Remedy::RepeatOperation, QString(), " (", ")");
    // Without a default branch a compiler can warn when a new ModemState is not handled here.
    switch (state) {
    // No lines for these: a failure message then consists of the error and the closing notes
    // alone.
    case ModemState::Untouched:
    case ModemState::UploadInterrupted:
    case ModemState::ConfigurationRestored:
    case ModemState::ImageAddressConfirmed:
    case ModemState::AddressConfirmed:
        break;
    case ModemState::FileHandedOver:
        // Only images and patches add lines here. Another file handed over whole, such as a
        // restored configuration, leaves the list empty.
        if (isImage(operation))
            imageLines(ImageMayBeIn, NextCheckAddress);
        else if (isPatch(operation))
        {
            lines << PatchMayBeIn;
            // Only this operation includes a reset, so only here is it worth saying that the reset
            // did not happen.
            if (operation == Operation::PatchDefaultConfiguration)
                lines << QStringLiteral("The reset to the factory configuration was not done.");
            lines << NextCheckPatch.arg(again);
        }
        break;
    case ModemState::PatchIn: lines << PatchKeepingConfiguration; break;
    case ModemState::PatchInNotReset:
        lines << PatchWithoutReset + NextReset.arg(way(Remedy::RepeatOperation, QString(), ": ", ""));
        break;
    case ModemState::PatchInReset: lines << PatchWithReset; break;
    case ModemState::ImageFactoryAddress: imageLines(ImageWithFactoryAddress, NextSetAddressBack); break;
    case ModemState::ImageAddressSent: imageLines(ImageWithAddressSent, NextCheckAddress); break;
    case ModemState::ImageConfigurationBack: imageLines(ImageWithConfigurationBack, NextCheckAddress); break;
    // Unlike the image states, the remedy names the requested address, not the original one: the
    // user wanted the new address, and the old one is given only for reference.
    case ModemState::AddressSent:
        lines << AddressSentNotConfirmed.arg(result_.requestedMac, result_.originalMac)
              << NextCheckWrittenAddress.arg(result_.requestedMac, way(Remedy::SetMacAddress, result_.requestedMac, " (", ")"));
        break;
    }
    return lines;
}
