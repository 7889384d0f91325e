#pragma once
// What one run did, as a value: the command line's outcome and exit code, its
// JSON, the window's closing lines and the journal are all made from it.

#include "upgrade/operation.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// How a run ended.
enum class Verdict {
    NothingToDo,       // no operation matched, or a file choice was cancelled
    Success,           // the closing message said so, each step confirmed by the modem
    FailedBeforeWrite, // ended before anything was written to the modem
    FailedAfterWrite,  // ended after the modem was written to
    Stopped,           // stopRun(): the window closed, a signal, a time limit
    IdentityConflict,  // a full image stopped before writing: the modem's address is not
                       // the original address of an unfinished run at the same modem
};

// What the modem holds at the end of a run, as far as the run knows.
enum class ModemState {
    Untouched,              // nothing was written
    UploadInterrupted,      // a file went out in part: the modem kept none of it or a broken one
    FileHandedOver,         // every byte of a file was handed over, the modem did not confirm it
    ConfigurationRestored,  // 12: the modem confirmed the configuration file
    PatchIn,                // 21: the patch is installed
    PatchInNotReset,        // 22: the patch is installed, the reset was not done
    PatchInReset,           // 22: the patch is installed and the reset was sent
    ImageFactoryAddress,    // 31/32: the image is in, the modem has its factory address
    ImageAddressSent,       // the original address was sent, not confirmed
    ImageConfigurationBack, // 31: ... and the configuration is back
    ImageAddressConfirmed,  // the image is in and the modem reports its original address
    AddressSent,            // set-MAC: the address was sent, not confirmed
    AddressConfirmed,       // set-MAC: the modem reports the address written
};

// How many leading hex digits of a sent file's SHA-256 a success message shows.
inline constexpr qsizetype SentFileDigits = 12;

// A file this run sent to the modem.
struct SentFile {
    QString localPath;  // absolute
    QString remoteName; // as sent
    qint64 size = 0;
    QString sha256;     // lower-case hex
};

struct RunResult {
    QString runId;                       // the journal's name for this run; empty when it wrote nothing
    Operation operation = Operation::None; // as asked: 31 stays 31 while its configuration goes back
    QString host;
    quint16 ftpPort = 21;
    quint16 telnetPort = 23;
    QString user;
    Verdict verdict = Verdict::NothingToDo;
    QString message;                     // the closing message or error as shown, with its lines
    QString messageWithWholeDigests;     // a success's message, each file sent named by its whole SHA-256
    ModemState modemState = ModemState::Untouched;
    QStringList modemLines;              // what the modem holds and what to do next (failures)
    QString originalMac;                 // read before the write (31, 32, set-MAC)
    QString requestedMac;                // set-MAC: the address to write; a conflict: the journal's address
    QString readBackMac;                 // what the modem reported after the write
    QString savedConfiguration;          // 31: the modem's configuration saved on the PC
    QStringList keptFiles;               // earlier files of the user kept under a dated name
    QList<SentFile> files;
    QDateTime started;
    QDateTime ended;

    bool written() const { return modemState != ModemState::Untouched; }
    QString addressOwed() const;
};

// The address a modem should hold once a run that wrote to it is done: the one
// set-MAC was asked to write, else its own, read before the write.
QString addressOwed(Operation operation, const QString &originalMac, const QString &requestedMac);

// Stable names, as the journal and the JSON results write them ("failed-after-write", "image-factory-address").
QString verdictName(Verdict verdict);
QString modemStateName(ModemState state);
// ... and back; nullopt-like: false when the name is unknown.
bool modemStateFromName(const QString &name, ModemState *state);

// The least time, in milliseconds at scale 1, that an operation waits on its
// way to success: a time limit below it can only stop the run after a write.
quint32 leastRunMilliseconds(Operation operation);
