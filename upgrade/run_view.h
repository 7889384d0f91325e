#pragma once
// Everything a run may touch of its front end (window, command line, test recorder).

#include "upgrade/firmware_file.h"
#include "upgrade/open_items.h"
#include "upgrade/operation.h"
#include "upgrade/restore_source.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

enum class DialogType { Error, Information };

// A modem that may not be the one the journal expects at this address: the
// address it reports now, and the modems last seen here that still wait for
// their address or configuration (open items, newest first).
struct IdentityConflict {
    QString readNow;            // what the modem reported before this run wrote anything
    QList<OpenItem> candidates; // never empty
    // readNow is the first candidate's own address: only its configuration is
    // owed, and this run would save the factory one over it.
    bool ownConfiguration = false;
    // Which candidate "put back first" means; the front end may set it.
    qsizetype chosen = 0;
};

enum class IdentityChoice {
    PutBackFirst, // this is the chosen candidate: put its address and configuration back; the run's own work waits
    AnotherModem, // a different modem at the same address: go on, every open item stays open
    Cancel,       // nothing is written
};

// Something a user can do after a failure. The engine names it and each front
// end words it as its own controls or commands, so that a message never sends
// the user of one front end to the controls of another.
enum class Remedy {
    RestoreConfiguration, // put a saved configuration file back; argument: the file
    RepeatOperation,      // run the same operation once more
    SetMacAddress,        // write a MAC address to the modem; argument: the address
};

// Where a transfer stands: its direction and byte counts (total: the file's
// size; for a download the size the server announced, 0 when it gave none).
struct TransferStep {
    enum class Direction { Upload, Download };
    Direction direction = Direction::Upload;
    qint64 done = 0;
    qint64 total = 0;
};

class RunView {
public:
    virtual ~RunView() = default;

    // Current texts of the address, user name and password fields.
    virtual QString hostText() const = 0;
    virtual QString userText() const = 0;
    virtual QString passwordText() const = 0;
    virtual RadioChoices choices() const = 0;

    // The single status line; a text stays until the next one replaces it.
    virtual void setStatus(const QString &text) = 0;
    // A transfer's status line, with its numbers beside the text: a front end
    // that folds or counts transfers reads the numbers, never the wording.
    virtual void showTransfer(const TransferStep &step, const QString &text)
    {
        Q_UNUSED(step);
        setStatus(text);
    }
    // Mirrors the progress model after every change.
    virtual void showProgress(int position, int maximum) = 0;
    // The bar's own text during a long wait, a retry loop or a transfer
    // ("Waiting for the modem to restart: 7 s"); empty: the bar shows none.
    virtual void showBarText(const QString &text) { Q_UNUSED(text); }
    virtual void setStartEnabled(bool enabled) = 0;
    virtual void focusStart() = 0;

    // Modal closing message with one OK button; true when it was closed with OK
    // (the button, Enter or Escape), false when closed from its title bar.
    virtual bool messageDialog(DialogType type, const QString &text) = 0;
    // The same error message when the patch or the image is not in the working
    // directory; a front end may offer there to choose another folder.
    virtual bool missingFileDialog(const QString &text) { return messageDialog(DialogType::Error, text); }

    // The file choices of a configuration backup or restore; nothing when cancelled.
    // The folder of the firmware files stays as it was.
    virtual std::optional<QString> chooseSaveFile() = 0;
    virtual std::optional<QString> chooseOpenFile() = 0;

    // Folder in which the fixed local file names are looked up.
    virtual QString workingDirectory() const = 0;
    // Folder for the files a run keeps for itself (the configuration saved across
    // an image upgrade): the working directory, unless the front end keeps each
    // modem's files apart while the firmware files are shared.
    virtual QString savedFilesDirectory() const { return workingDirectory(); }

    // The application's error display: the error that ended a run, composed by
    // the engine (full stop and the run's lines included), shown as it is.
    virtual void showError(const QString &message) = 0;

    // A full image or a put-back has read an address that is not the original
    // address of a modem with open items at this address (or is, and only its
    // configuration is owed): what to do before anything is written. Nothing is
    // asked of a front end that does not answer: the run is cancelled.
    virtual IdentityChoice identityConflict(IdentityConflict &conflict)
    {
        Q_UNUSED(conflict);
        return IdentityChoice::Cancel;
    }
    // How this front end does a remedy, as the message names it; empty when it
    // has no control or command to name there. The window's wording is the default.
    virtual QString remedyText(Remedy remedy, const QString &argument) const
    {
        Q_UNUSED(argument);
        return remedy == Remedy::RestoreConfiguration ? QStringLiteral("\"Restore Configuration from file\"") : QString();
    }
    // A restore of a file that is no configuration this program downloaded:
    // send it as the modem's configuration anyway? Asked before anything is
    // sent; a front end that does not answer sends nothing.
    virtual bool confirmUnknownConfiguration(const RestoreSource &file)
    {
        Q_UNUSED(file);
        return false;
    }
    // A patch or an image, before anything of the run reaches the modem: the
    // file that will be sent. False: nothing is sent. A front end that does not
    // ask sends it.
    virtual bool confirmFirmware(const FirmwareFile &file)
    {
        Q_UNUSED(file);
        return true;
    }
    // Set-MAC, logged in and the current address read: write the new one?
    // owed: toWrite is the original address of a modem with open items last
    // seen at this address, so the write puts a lost address back.
    virtual bool confirmSetMacAddress(const QString &current, const QString &toWrite, bool owed)
    {
        Q_UNUSED(current);
        Q_UNUSED(toWrite);
        Q_UNUSED(owed);
        return true;
    }
};
