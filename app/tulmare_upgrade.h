#pragma once
// The one main window: address and login fields, the firmware and configuration
// choices, START, the progress bar and the status line. Runs go to the engine.

#include "upgrade/journal.h"
#include "upgrade/run_view.h"
#include "upgrade/upgrader.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

namespace Ui { class TUlmare_Upgrade; }
class QFileDialog;
class QMessageBox;
class QRadioButton;

class TUlmare_Upgrade : public QMainWindow, public RunView {
    Q_OBJECT
public:
    explicit TUlmare_Upgrade(UpgraderOptions engine = {}, QWidget *parent = nullptr);
    ~TUlmare_Upgrade() override;

    Ui::TUlmare_Upgrade &ui() { return *ui_; }
    const QString &iniFileName() const { return IniFileName; }
    bool settingsLoaded() const { return SettingsLoaded; }
    Upgrader &upgrader() { return upgrader_; }

    // RunView
    QString hostText() const override;
    QString userText() const override;
    QString passwordText() const override;
    RadioChoices choices() const override;
    void setStatus(const QString &text) override;
    void showProgress(int position, int maximum) override;
    void showBarText(const QString &text) override;
    void setStartEnabled(bool enabled) override;
    void focusStart() override;
    bool messageDialog(DialogType type, const QString &text) override;
    bool missingFileDialog(const QString &text) override;
    std::optional<QString> chooseSaveFile() override;
    std::optional<QString> chooseOpenFile() override;
    QString workingDirectory() const override;
    void showError(const QString &message) override;
    IdentityChoice identityConflict(IdentityConflict &conflict) override;
    bool confirmSetMacAddress(const QString &current, const QString &toWrite, bool owed) override;
    bool confirmUnknownConfiguration(const RestoreSource &file) override;
    bool confirmFirmware(const FirmwareFile &file) override;
    QString remedyText(Remedy remedy, const QString &argument) const override;

    void FormCreate();
    void FormShow();
    void FormClose();
    // A stop signal from outside (Ctrl-C, SIGTERM, SIGHUP): the same stop as
    // closing the window, without any question or dialog.
    void closeOnSignal();
    void Button_STARTClick();
    // Asks for the address to write (proposing the one the journal keeps for
    // the modem in the fields), then runs set-MAC as START runs an operation.
    void Button_SetMACClick();
    // Asks for the folder in which the firmware files are looked for.
    void Button_FolderClick();
    void Radio_FW_1Click();
    void Radio_FW_2Click();
    void Radio_FW_3Click();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    // Paints a status text that needs more than one line (QStatusBar keeps to one).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A close asked for during a run: the question stays open beside the run,
    // which goes on until it is answered.
    void askToStopRun();
    // After a run the window was asked to close in: what the modem holds now.
    void reportStoppedRun();
    // The run the question was about has reached its end: the question goes.
    void dropStopQuestion();
    // The folder chooser; true when a folder was chosen.
    bool chooseFirmwareFolder();
    // The folder of the firmware files, shown on its line.
    void setFirmwareFolder(const QString &folder);
    void showFirmwareFolder();
    // Address, login, choices and folder: editable between runs only.
    void setInputsEnabled(bool enabled);
    // The bar's colours, from the palette in use.
    void styleProgressBar();
    // After a run: a modem left written and not as asked keeps its address to
    // put back on the status line until the next run starts.
    void afterRun();
    // At the first show: a run in the journal that left a modem to be seen to.
    QString journalNotice() const;
    // A modem's open item in one line: its address, where and since when, what it is owed.
    QString openItemText(const OpenItem &item) const;
    // The open items of modems last seen at the address and ports in the window.
    QList<OpenItem> openItemsHere() const;
    // The status line's menu: put back what the modem here is owed; forget a modem's items.
    void putBackClick();
    void forgetClick();
    std::optional<QString> askMacAddress();
    // The runs of the journal the engine records itself in, newest first.
    QList<JournalRun> journalRunsNow() const;
    void showStatusMenu(const QPoint &pos);
    static bool groupHasCheckedChoice(const QRadioButton *member);
    void setConfigChoices(bool keep, bool toDefault, bool backup, bool restore);
    std::optional<QString> runFileDialog(QFileDialog &dialog);

    std::unique_ptr<Ui::TUlmare_Upgrade> ui_;
    Upgrader upgrader_;
    std::unique_ptr<QFileDialog> SaveDialog1; // asks for a configuration backup's target
    std::unique_ptr<QFileDialog> OpenDialog1; // asks for a configuration restore's source
    QString IniFileName;      // the settings file's bare name, fixed at construction
    bool SettingsLoaded = false; // the settings were read on the first show
    bool passwordStoreMissing = false;
    QString passwordNotStored_;        // why the close could not store the password; said once
    QString firmwareFolder_;           // where TEPatch.bin and TEImage.bin are looked for
    QPointer<QMessageBox> stopQuestion_; // open while the user is asked whether to stop the run
    bool closeAfterRun_ = false;       // "Yes" was the answer: the window closes once the run has ended
    QStringList statusLines_;          // a long status text, wrapped as the line shows it
    int designedHeight_ = 0;           // the window's height with a one-line status
    int statusBarHeight_ = 0;          // the status line's height for one line
};
