#pragma once
// The engine behind Upgrader: the run frame around the configuration, patch and
// full-image flows, from START to the closing message. Private to the engine
// (and to tests that reach into a run); front ends include upgrader.h.

#include "base/timing.h"
#include "console/modem_console.h"
#include "console/telnet_client.h"
#include "ftp/ftp_client.h"
#include "upgrade/checked_file.h"
#include "upgrade/open_items.h"
#include "upgrade/progress_model.h"
#include "upgrade/transfer_progress.h"
#include "upgrade/upgrader.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class RunFrame : public QObject {
    Q_OBJECT
public:
    RunFrame(RunView &view, UpgraderOptions options);
    ~RunFrame() override;

    quint16 ftpPort() const { return NMFTP1.port(); }
    quint16 telnetPort() const { return TnEmulVT1.port(); }
    void setFtpPort(quint16 port) { NMFTP1.setPort(port); }
    void setTelnetPort(quint16 port) { TnEmulVT1.setPort(port); }

    void Button_STARTClick();
    void runSetMacAddress(const QString &mac);
    void runPutBack();
    void runIdentify();
    bool running() const { return running_; }
    const RunResult &lastRun() const { return result_; }
    const QString &journalPath() const { return journalPath_; }
    void stopTransfer();
    void stopRun();

signals:
    void writingToModem();

private:
    friend struct UpgraderTestAccess;

    // Where a run stands for the bar: its flow, or, under 31, the upload of the
    // configuration it saved, during which the bar stays where it is.
    enum class Phase { Flow, PuttingBackConfiguration };

    // One run around a flow: the record, the preamble, the closing steps, the verdict.
    void run(const std::function<void()> &flow);
    void failed(const QString &error);
    void preamble();
    void dispatch();
    void closingSteps();
    // The progress handlers scale the bar by the operation in progress.
    void setOperationMode(Operation operation, Phase phase = Phase::Flow);

    // The FTP client's notices: connection events go to the front end; an
    // upload's first and last byte change what the modem holds. The bar follows
    // the transfer in TransferProgress.
    void NMFTP1Connect();
    void NMFTP1ConnectionFailed();
    void NMFTP1Error(quint16 errnum, const QString &errmsg);
    void NMFTP1HostResolved();
    void NMFTP1PacketSent();

    // The flows, one file each.
    void BackupConfiguration();   // 11
    void RestoreConfiguration();  // 12
    void PatchUpgrade();          // 21, 22
    void ImageUpgradeKeepConfiguration();    // 31
    void ImageUpgradeDefaultConfiguration(); // 32

    // Console loops shared by the flows.
    // What a console loop tries, as its attempts say it on the bar.
    enum class Attempt { Connecting, LoggingIn, Reconnecting };
    bool consoleConnectLoop(Attempt kind, int attempts, quint32 waitAfterFailure);
    bool consoleLoginLoop(int attempts);
    // What a session closed during a login means to a reconnection: the end of the
    // run, or one pass that failed (a read-back's modem may still be settling).
    enum class LostLogin { EndsRun, FailsPass };
    bool reconnectWithLogin(int passes, bool flushArp, LostLogin lost = LostLogin::EndsRun);
    bool reconnectWithoutLogin(int passes);
    void readMacAddressFailed();
    bool imageSendable(const QString &image);
    // Before a patch or an image goes anywhere: refused when the journal knows
    // its bytes as a configuration, else shown to the front end, which may
    // decline. Then, just before the upload, it must still be the file shown.
    bool firmwareConfirmed(const QString &localFile, const QString &remoteName);
    bool firmwareAsConfirmed(const QString &remoteName);
    // 31/32, logged in and the address read: false when the run must end here
    // because the modem is not one the journal's open items at this address
    // name, or is one whose saved configuration 31 would overwrite.
    bool identityGuard();
    // Set-MAC from "logged in, current address read" on: write, reboot, read
    // back. With closingDialog, ends the run with its success message.
    bool setMacAddressSteps(const QString &mac, bool closingDialog = true);
    void SetMacAddress(const QString &mac); // 41
    // Put back what a modem is owed: log in, read its address, match it to the
    // open items, write the address back and restore the saved configuration.
    void PutBack();
    // Logged in and the address read (readNow): the item's address, then its
    // configuration, each confirmed; ends the run with its closing message.
    bool putBackItem(const OpenItem &item, const QString &readNow);
    // Log in, read the modem's address and say what the journal keeps for it; no write.
    void Identify();
    // Connect, log in and read the address the modem holds (upper case); empty,
    // with the run's error shown ending in failure, when a step fails.
    QString logInAndReadAddress(const QString &failure);
    bool putBackConfiguration(const OpenItem &item);
    // The journal's open items, with a warning for what could not be read.
    QList<OpenItem> currentOpenItems();
    // A record about a modem's identity, on its own: this run may write nothing.
    void noteIdentity(QJsonObject record);
    // An address that no device may own, refused with the run's error dialog.
    bool refusedMacAddress(const QString &mac, const QString &failure);
    // After the serialize reboot, on a logged-in session: the address the modem
    // reports must be the one written.
    bool macAddressReadBack();
    void macAddressNotReadBack();
    // The last line of a read-back failure: the full image's or set-MAC's.
    QString macAddressFailure() const;
    // The run's record and the journal.
    void startResult();
    void endResult(Verdict verdict, const QString &message);
    // Before the first write: the run's first journal record. Throws UserError,
    // before anything is sent, when it cannot be put on disk.
    void journalStart();
    // False, with a warning, when the record could not be put on disk.
    bool journal(QJsonObject record);
    // A file about to be sent: its size and SHA-256 go in the record.
    void noteSentFile(const CheckedFile &file, const QString &remoteName);
    // A configuration downloaded from the modem and kept on the PC: its SHA-256
    // goes in the journal, so a later restore knows the file as this program's.
    void noteDownloadedConfiguration(const QString &localPath, const QString &sha256, qint64 size);
    // The success message's lines naming each file sent: path, size, the first
    // digits of its SHA-256 (all of them for digits < 0).
    QStringList sentFileLines(qsizetype digits) const;

    void Delay(quint32 ms) { timing_.delay(ms); }
    // The wait for a reboot, counted down on the bar.
    void waitForRestart(quint32 ms);
    // The bar's text for one attempt of a loop: "Reconnecting: attempt 3 of 10".
    void showAttempt(Attempt kind, int attempt, int attempts);
    // A transfer, its percentage on the bar while it runs. An upload sends the
    // file from the opening that checked it and fails, before the server has
    // it whole, when the bytes read are not the ones checked.
    void upload(CheckedFile &file, const QString &remoteName);
    // The same for a file this run checked by its hash alone (a configuration it
    // downloaded, a copy the journal names): opened here, it must hash to sha256.
    void upload(const QString &localFile, const QString &sha256, const QString &remoteName);
    FtpTransferDigest download(const QString &remoteName, const QString &localFile);
    void FlushArpCache();
    void status(const QString &text) { view_.setStatus(text); }
    void advanceProgress(int steps) { progress_.setPosition(progress_.position() + steps); }
    void progressToMaximum() { progress_.setPosition(progress_.maximum()); }
    // The closing message: a dialog closed with OK sets the bar to 0.
    bool errorDialog(const QString &text);
    bool missingFileDialog(const QString &text);
    bool informationDialog(const QString &text);
    // What the modem holds from now on: the lines every failure message from
    // then on ends with (what it holds, its original address, what to do
    // next), and a journal record, written before the write it announces.
    void enterState(ModemState state);
    QStringList linesFor(ModemState state) const;
    // Lines every closing message from then on ends with, success included.
    void addClosingNote(const QString &lines) { closingNotes_ << lines; }
    QString withNotes(const QString &text, bool failure) const;
    // The error that ended a run, composed once as every front end shows it:
    // the error's line, then the run's lines.
    QString errorText(const QString &message) const;

    RunView &view_;
    Timing timing_;
    ProgressModel progress_;
    FtpClient NMFTP1;         // the FTP client: every file to and from the modem
    TelnetClient TnEmulVT1;   // the Telnet client of the modem console
    ModemConsole console_;
    Operation operationMode_ = Operation::None;
    Phase phase_ = Phase::Flow;
    TransferProgress transferProgress_;
    std::function<void()> arpFlusher_;
    bool running_ = false;
    QStringList closingNotes_;
    RunResult result_;
    std::optional<Verdict> dialogVerdict_; // what the closing message said, once shown
    QString journalPath_;
    CheckedFile checkedFirmware_;      // the patch or image the front end was shown, still open
    QString savedConfigurationSha256_; // 31: of the configuration saved before the image
    qint64 savedConfigurationSize_ = 0;
    QString savedCopy_;                // 31: its copy in the state folder
};
