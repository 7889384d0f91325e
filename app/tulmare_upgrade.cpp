#include "app/tulmare_upgrade.h"

#include "app/application.h"
#include "settings/ini_file_name.h"
#include "settings/remembered_login.h"
#include "base/user_error.h"
#include "ui_tulmare_upgrade.h"

#include <build_settings.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRadioButton>

#include <algorithm>

namespace {

// A closing message that tells OK (button, Enter, Escape) from a close through
// the title bar, which leaves the progress bar alone.
class ClosingMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedFromTitleBar = false;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (event->spontaneous())
            closedFromTitleBar = true;
        QMessageBox::closeEvent(event);
    }
};

} // namespace

TUlmare_Upgrade::TUlmare_Upgrade(QWidget *parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TUlmare_Upgrade>()), upgrader_(*this)
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Placed and sized as designed; the controls sit at fixed positions, so a
    // larger window would show nothing more and a smaller one would cut them off.
    move(331, 122);
    setFixedSize(size());
    ui_->Edit_PW->setText(QString::fromUtf8(BuildSettings::DefaultPassword));

    const QString filter = QStringLiteral("binary (*.bin)");
    SaveDialog1 = std::make_unique<QFileDialog>(this, QStringLiteral("Backup configuration to file"), QString(), filter);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->selectFile(QStringLiteral("TECfg.bin"));
    OpenDialog1 = std::make_unique<QFileDialog>(this, QStringLiteral("Restore configuration from file"), QString(), filter);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile); // the chosen file need not exist

    // A click handler fires when its button becomes checked, by the user or by code.
    connect(ui_->Radio_FW_1, &QRadioButton::toggled, this, [this](bool on) { if (on) Radio_FW_1Click(); });
    connect(ui_->Radio_FW_2, &QRadioButton::toggled, this, [this](bool on) { if (on) Radio_FW_2Click(); });
    connect(ui_->Radio_FW_3, &QRadioButton::toggled, this, [this](bool on) { if (on) Radio_FW_3Click(); });
    connect(ui_->Button_START, &QPushButton::clicked, this, [this] { Button_STARTClick(); });

    IniFileName = deriveIniFileName(QCoreApplication::applicationFilePath());

    FormCreate();
}

TUlmare_Upgrade::~TUlmare_Upgrade() = default;

void TUlmare_Upgrade::FormCreate()
{
    ui_->Radio_FW_2->setChecked(true);
    ui_->Radio_Cfg_1->setChecked(true);
}

void TUlmare_Upgrade::FormShow()
{
    if (!SettingsLoaded) {
        SettingsLoaded = true;
        const RememberedLogin login(settingsFilePath(IniFileName));
        ui_->Edit_IP->setText(login.hostName());
        ui_->Edit_User->setText(login.userName());
        const PasswordStore::Result stored = login.password();
        ui_->Edit_PW->setText(stored.password);
        if (stored.status == PasswordStore::Status::Unavailable) {
            passwordStoreMissing = true;
            setStatus(QStringLiteral("The password cannot be remembered on this machine: no secret store is available"));
        }
    }
    ui_->Button_START->setFocus();
}

void TUlmare_Upgrade::FormClose()
{
    upgrader_.stopTransfer();

    // Nothing was read, so saving would only put the defaults over the file.
    if (!SettingsLoaded)
        return;

    RememberedLogin login(settingsFilePath(IniFileName));
    // The store that could not be reached at the show is not asked again: the
    // user was told, and a locked store would only prompt once more.
    login.save(ui_->Edit_IP->text(), ui_->Edit_User->text(),
               passwordStoreMissing ? std::nullopt : std::optional<QString>(ui_->Edit_PW->text()));
}

void TUlmare_Upgrade::Button_STARTClick()
{
    upgrader_.Button_STARTClick();
}

void TUlmare_Upgrade::Radio_FW_1Click()
{
    if (!ui_->Radio_FW_1->isChecked())
        return;
    setConfigChoices(false, false, true, true);
    ui_->Radio_Cfg_3->setChecked(true);
}

void TUlmare_Upgrade::Radio_FW_2Click()
{
    if (!ui_->Radio_FW_2->isChecked())
        return;
    setConfigChoices(true, true, false, false);
    ui_->Radio_Cfg_1->setChecked(true);
}

void TUlmare_Upgrade::Radio_FW_3Click()
{
    if (!ui_->Radio_FW_3->isChecked())
        return;
    setConfigChoices(true, true, false, false);
    ui_->Radio_Cfg_1->setChecked(true);
}

void TUlmare_Upgrade::setConfigChoices(bool keep, bool toDefault, bool backup, bool restore)
{
    ui_->Radio_Cfg_1->setEnabled(keep);
    ui_->Radio_Cfg_2->setEnabled(toDefault);
    ui_->Radio_Cfg_3->setEnabled(backup);
    ui_->Radio_Cfg_4->setEnabled(restore);
}

void TUlmare_Upgrade::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        guardHandler(this, [this] { FormShow(); });
}

void TUlmare_Upgrade::closeEvent(QCloseEvent *event)
{
    // A close the user asks for (title bar, window manager) in the middle of a
    // run is confirmed first; one from the program itself is not.
    if (event->spontaneous() && upgrader_.running() && !confirmStopRun()) {
        event->ignore();
        return;
    }
    bool closed = false;
    guardHandler(this, [&] {
        FormClose();
        closed = true;
    });
    // A run still going on ends with the window, silently, at its next wait.
    if (closed)
        upgrader_.stopRun();
    // A close whose settings could not be saved keeps the window open.
    if (closed)
        event->accept();
    else
        event->ignore();
}

void TUlmare_Upgrade::closeOnSignal()
{
    try {
        FormClose();
    } catch (const UserError &error) {
        qWarning("%s", qUtf8Printable(error.text()));
    } catch (const std::exception &error) {
        qWarning("%s", error.what());
    }
    upgrader_.stopRun();
    hide();
}

bool TUlmare_Upgrade::confirmStopRun()
{
    QMessageBox box(QMessageBox::Warning, ApplicationTitle,
                    QStringLiteral("A run is in progress. Stopping now can leave the modem without its MAC address "
                                   "or configuration. Stop anyway?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    keepTitleVisible(box);
    return box.exec() == QMessageBox::Yes;
}

// Tab treats each group of choices as one stop, entered at its checked button;
// the arrow keys move within the group.
bool TUlmare_Upgrade::focusNextPrevChild(bool next)
{
    QWidget *const from = focusWidget();
    if (!from)
        return QMainWindow::focusNextPrevChild(next);
    auto *const fromRadio = qobject_cast<QRadioButton *>(from);
    QWidget *candidate = from;
    while ((candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain()) != from) {
        if (candidate->window() != this || !candidate->isVisibleTo(this) || !candidate->isEnabled())
            continue;
        if (auto *radio = qobject_cast<QRadioButton *>(candidate)) {
            // Qt moves the Tab stop of a group to the button last focused,
            // which need not be the checked one: the choice decides here.
            if (radio->focusPolicy() == Qt::NoFocus
                || (fromRadio && radio->parentWidget() == fromRadio->parentWidget())
                || (!radio->isChecked() && groupHasCheckedChoice(radio)))
                continue;
        } else if (!(candidate->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QMainWindow::focusNextPrevChild(next);
}

bool TUlmare_Upgrade::groupHasCheckedChoice(const QRadioButton *member)
{
    const QList<QRadioButton *> group = member->parentWidget()->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
    return std::any_of(group.begin(), group.end(),
                       [](const QRadioButton *b) { return b->isChecked() && b->isEnabled(); });
}

QString TUlmare_Upgrade::hostText() const { return ui_->Edit_IP->text(); }
QString TUlmare_Upgrade::userText() const { return ui_->Edit_User->text(); }
QString TUlmare_Upgrade::passwordText() const { return ui_->Edit_PW->text(); }

RadioChoices TUlmare_Upgrade::choices() const
{
    // Each group has one checked button from FormCreate on.
    RadioChoices c;
    if (ui_->Radio_FW_2->isChecked())
        c.firmware = FirmwareChoice::Patch;
    else if (ui_->Radio_FW_3->isChecked())
        c.firmware = FirmwareChoice::Image;
    else
        c.firmware = FirmwareChoice::None; // Radio_FW_1
    if (ui_->Radio_Cfg_2->isChecked())
        c.configuration = ConfigurationChoice::Default;
    else if (ui_->Radio_Cfg_3->isChecked())
        c.configuration = ConfigurationChoice::Backup;
    else if (ui_->Radio_Cfg_4->isChecked())
        c.configuration = ConfigurationChoice::Restore;
    else
        c.configuration = ConfigurationChoice::Keep; // Radio_Cfg_1
    return c;
}

void TUlmare_Upgrade::setStatus(const QString &text)
{
    ui_->StatusBar->showMessage(text);
}

void TUlmare_Upgrade::showProgress(int position, int maximum)
{
    // QProgressBar turns a 0..0 range into a busy indicator; an empty bar is meant.
    ui_->ProgressBar->setRange(0, qMax(maximum, 1));
    ui_->ProgressBar->setValue(position);
}

void TUlmare_Upgrade::showBarText(const QString &text)
{
    // None of the engine's texts holds %p, %v or %m, which the format would fill in.
    ui_->ProgressBar->setFormat(text);
    ui_->ProgressBar->setTextVisible(!text.isEmpty());
}

void TUlmare_Upgrade::setStartEnabled(bool enabled)
{
    ui_->Button_START->setEnabled(enabled);
}

void TUlmare_Upgrade::focusStart()
{
    ui_->Button_START->setFocus();
}

bool TUlmare_Upgrade::messageDialog(DialogType type, const QString &text)
{
    const bool error = type == DialogType::Error;
    ClosingMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                          error ? QStringLiteral("Error") : QStringLiteral("Information"),
                          text, QMessageBox::Ok);
    // The text may come from the modem: shown as it is, never as markup or links.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return !box.closedFromTitleBar;
}

std::optional<QString> TUlmare_Upgrade::runFileDialog(QFileDialog &dialog)
{
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog.selectedFiles().constFirst();
    // The next run proposes the same file; its folder becomes the working directory.
    dialog.selectFile(path);
    QDir::setCurrent(QFileInfo(path).absolutePath());
    return path;
}

std::optional<QString> TUlmare_Upgrade::chooseSaveFile() { return runFileDialog(*SaveDialog1); }
std::optional<QString> TUlmare_Upgrade::chooseOpenFile() { return runFileDialog(*OpenDialog1); }

QString TUlmare_Upgrade::workingDirectory() const
{
    return QDir::currentPath();
}

void TUlmare_Upgrade::showError(const QString &message)
{
    showApplicationError(this, message);
}
