#include "app/tulmare_upgrade.h"

#include "app/address_text.h"
#include "app/application.h"
#include "app/firmware_folder.h"
#include "console/modem_console.h"
#include "upgrade/file_names.h"
#include "upgrade/journal.h"
#include "upgrade/modem_address.h"
#include "upgrade/open_items.h"
#include "settings/ini_file_name.h"
#include "settings/remembered_folder.h"
#include "settings/remembered_login.h"
#include "base/user_error.h"
#include "ui_tulmare_upgrade.h"

#include <build_settings.h>

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QTextLayout>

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

const QString PasswordStoreMissing = QStringLiteral(
    "The password cannot be remembered on this machine: no secret store is available");
const QString PasswordNotStored = QStringLiteral(
    "The password was not remembered: the secret store refused it (%1). Close the window again to leave without it.");
const QString SetMacTitle = QStringLiteral("Set MAC Address");

// A status text longer than the window is wide is wrapped onto this many
// lines at most (the window grows for them); beyond, the last line is
// elided, and the whole text stays in the tooltip and the line's "Copy".
constexpr int MaxStatusLines = 5;
// Where QStatusBar puts its text: 6 pixels from the left, 12 from the right.
constexpr int StatusTextLeft = 6;
constexpr int StatusTextMargins = 18;

QStringList wrappedLines(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.size() > MaxStatusLines) {
        QString rest = lines.mid(MaxStatusLines - 1).join(QLatin1Char(' '));
        lines = lines.mid(0, MaxStatusLines - 1);
        lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

// When a journal's run began, in the PC's local time.
QString runTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString operationName(int operation)
{
    const OperationFacts *facts = factsOfCode(operation);
    return QString::fromLatin1(facts ? facts->runName : factsOf(Operation::None).runName);
}

// What a firmware folder holds, as the status line says it once chosen.
QString firmwareFound(const QString &folder)
{
    QStringList found, missing;
    for (const QString &name : {FileNames::Patch, FileNames::Image})
        (findLocalFile(folder, name).isEmpty() ? missing : found) << name;
    const QString where = QDir::toNativeSeparators(folder);
    if (missing.isEmpty())
        return QStringLiteral("Firmware folder %1 holds %2 and %3.").arg(where, found.at(0), found.at(1));
    if (found.isEmpty())
        return QStringLiteral("Firmware folder %1 holds neither %2 nor %3.").arg(where, missing.at(0), missing.at(1));
    return QStringLiteral("Firmware folder %1 holds %2, no %3.").arg(where, found.at(0), missing.at(0));
}

// The operation as the window's two groups of choices name it.
QString operationDescription(Operation operation)
{
    switch (operation) {
    case Operation::PatchKeepConfiguration: return QStringLiteral("Patch, Keep Courrent Configuration");
    case Operation::PatchDefaultConfiguration: return QStringLiteral("Patch, Restore Configuration to Default");
    case Operation::ImageKeepConfiguration: return QStringLiteral("Full Image, Keep Courrent Configuration");
    case Operation::ImageDefaultConfiguration: return QStringLiteral("Full Image, Restore Configuration to Default");
    default: break;
    }
    return operationName(static_cast<int>(operation));
}

QString modemAt(const QString &host, int ftpPort, int telnetPort)
{
    return QStringLiteral("%1 (FTP %2, Telnet %3)").arg(host).arg(ftpPort).arg(telnetPort);
}

// As typed or pasted: spaces around it, dashes for colons and letter case do not matter.
QString typedMacAddress(const QString &text)
{
    QString mac = withoutWordJoiners(text).trimmed();
    mac.replace(QLatin1Char('-'), QLatin1Char(':'));
    return mac.toUpper();
}

// A run's closing message over the window; extra, when given, is a second
// button beside OK, and *extraClicked says whether it closed the box.
bool showClosingMessage(QWidget *parent, DialogType type, const QString &text, const QString &extra = {},
                        bool *extraClicked = nullptr)
{
    const bool error = type == DialogType::Error;
    ClosingMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                          error ? QStringLiteral("Error") : QStringLiteral("Information"),
                          withAddressesKeptWhole(text), QMessageBox::Ok, parent);
    // The text may come from the modem: shown as it is, never as markup or links.
    box.setTextFormat(Qt::PlainText);
    QAbstractButton *second = extra.isEmpty() ? nullptr : box.addButton(extra, QMessageBox::ActionRole);
    // Enter and Escape stay OK's.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    const JoinerFreeClipboard clipboard;
    box.exec();
    if (extraClicked)
        *extraClicked = second && box.clickedButton() == second;
    return !box.closedFromTitleBar;
}

// A question of the window's: plain text, addresses kept whole, copies without joiners.
int askQuestion(QMessageBox &box)
{
    box.setText(withAddressesKeptWhole(box.text()));
    box.setTextFormat(Qt::PlainText);
    keepTitleVisible(box);
    const JoinerFreeClipboard clipboard;
    return box.exec();
}

} // namespace

TUlmare_Upgrade::TUlmare_Upgrade(UpgraderOptions engine, QWidget *parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TUlmare_Upgrade>()), upgrader_(*this, std::move(engine))
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Placed and sized as designed; the controls sit at fixed positions, so a
    // larger window would show nothing more and a smaller one would cut them off.
    move(331, 122);
    setFixedSize(size());
    designedHeight_ = height();
    statusBarHeight_ = ui_->StatusBar->sizeHint().height();
    ui_->StatusBar->installEventFilter(this);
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
    connect(ui_->Button_SetMAC, &QPushButton::clicked, this, [this] { guardHandler(this, [this] { Button_SetMACClick(); }); });
    connect(ui_->Button_Folder, &QPushButton::clicked, this, [this] { guardHandler(this, [this] { Button_FolderClick(); }); });
    // The status line may be longer than the window is wide: the whole of it on
    // hover, and to copy (a MAC address to put back into a ticket).
    ui_->StatusBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui_->StatusBar, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) { showStatusMenu(pos); });

    IniFileName = deriveIniFileName(QCoreApplication::applicationFilePath());
    styleProgressBar();
    // Until a remembered folder is read: the folder the program was started
    // in, unless that is no place for the firmware.
    setFirmwareFolder(defaultFirmwareFolder());
    SaveDialog1->setDirectory(firmwareFolder_);
    OpenDialog1->setDirectory(firmwareFolder_);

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
        // Before the settings, which may fail: a modem left half-done comes first.
        const QString notice = journalNotice();
        if (!notice.isEmpty())
            setStatus(notice);
        // Settings an older version kept under a name cut short ("ulmare-upgrini"):
        // moved to the current name, or read where they are when they cannot be.
        QString moveError;
        const bool moved = adoptFormerSettingsFile(QCoreApplication::applicationFilePath(), &moveError);
        if (!moved)
            qWarning("%s", qUtf8Printable(moveError));
        const RememberedLogin login(settingsFilePath(
            moved ? IniFileName : formerIniFileName(QCoreApplication::applicationFilePath())));
        ui_->Edit_IP->setText(login.hostName());
        ui_->Edit_User->setText(login.userName());
        const PasswordStore::Result stored = login.password();
        ui_->Edit_PW->setText(stored.password);
        if (stored.status == PasswordStore::Status::Unavailable) {
            passwordStoreMissing = true;
            setStatus(notice.isEmpty() ? PasswordStoreMissing : notice + QLatin1Char(' ') + PasswordStoreMissing);
        }
        // One that an older version remembered and the user cannot write
        // (Program Files) gives way to the default.
        const QString folder = RememberedFolder(login.settingsFilePath()).folder();
        if (!folder.isEmpty() && firmwareFolderRefusal(folder).isEmpty()) {
            setFirmwareFolder(folder);
            // The file dialogs open there until one of them is used.
            SaveDialog1->setDirectory(folder);
            OpenDialog1->setDirectory(folder);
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
    const PasswordStore::Result stored =
        login.save(ui_->Edit_IP->text(), ui_->Edit_User->text(),
                   passwordStoreMissing ? std::nullopt : std::optional<QString>(ui_->Edit_PW->text()));
    if (firmwareFolderRefusal(firmwareFolder_).isEmpty())
        RememberedFolder(login.settingsFilePath()).save(firmwareFolder_);
    if (!passwordStoreMissing && stored.status == PasswordStore::Status::Unavailable) {
        // Said where it is seen, once: the next close does not ask the store again.
        passwordStoreMissing = true;
        passwordNotStored_ = PasswordNotStored.arg(stored.errorText.isEmpty() ? QStringLiteral("no reason given")
                                                                               : stored.errorText);
    }
}

void TUlmare_Upgrade::Button_STARTClick()
{
    if (upgrader_.running())
        return;
    // The last run's closing words would stand beside this run's dialogs and
    // questions as if they were this run's: the line starts empty.
    setStatus(QString());
    upgrader_.Button_STARTClick();
    afterRun();
}

void TUlmare_Upgrade::Button_FolderClick()
{
    if (upgrader_.running())
        return;
    chooseFirmwareFolder();
}

bool TUlmare_Upgrade::chooseFirmwareFolder()
{
    QFileDialog dialog(this, QStringLiteral("Folder of TEPatch.bin and TEImage.bin"), firmwareFolder_);
    dialog.setFileMode(QFileDialog::Directory);
    // Files are listed too (no ShowDirsOnly): whether a folder holds the firmware decides the choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const QString folder = dialog.selectedFiles().constFirst();
    setFirmwareFolder(folder);
    const QString refusal = firmwareFolderRefusal(firmwareFolder_);
    setStatus(refusal.isEmpty() ? firmwareFound(firmwareFolder_)
                                : firmwareFound(firmwareFolder_) + QStringLiteral(" This folder is not remembered: %1.").arg(refusal));
    SaveDialog1->setDirectory(folder);
    OpenDialog1->setDirectory(folder);
    return true;
}

void TUlmare_Upgrade::setFirmwareFolder(const QString &folder)
{
    firmwareFolder_ = QDir(folder).absolutePath();
    showFirmwareFolder();
}

void TUlmare_Upgrade::showFirmwareFolder()
{
    QLabel *line = ui_->Label_FolderPath;
    const QString path = QDir::toNativeSeparators(firmwareFolder_);
    // The end of a long path names the folder itself: the middle gives way.
    const int room = line->contentsRect().width() - 2 * line->margin() - line->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    line->setText(line->fontMetrics().elidedText(path, Qt::ElideMiddle, room));
    line->setToolTip(path);
}

void TUlmare_Upgrade::Button_SetMACClick()
{
    if (upgrader_.running())
        return;
    const std::optional<QString> mac = askMacAddress();
    // The dialog's event loop may have let a run start.
    if (!mac || upgrader_.running())
        return;
    setStatus(QString());
    upgrader_.runSetMacAddress(*mac);
    afterRun();
}

std::optional<QString> TUlmare_Upgrade::askMacAddress()
{
    const QString host = hostText();
    const QList<OpenItem> waiting = openItemsHere();
    QString label = QStringLiteral("MAC address to write to the modem at %1:")
                        .arg(modemAt(host, upgrader_.ftpPort(), upgrader_.telnetPort()));
    QInputDialog dialog(this);
    dialog.setWindowTitle(SetMacTitle);
    dialog.setInputMode(QInputDialog::TextInput);
    if (!waiting.isEmpty()) {
        label += QStringLiteral("\n(proposed: the address of the modem that waits here since %1)")
                     .arg(runTime(waiting.first().since));
        dialog.setTextValue(waiting.first().mac);
    }
    dialog.setLabelText(label);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QString mac = typedMacAddress(dialog.textValue());
        const QString refusal = macAddressRefusal(mac);
        if (refusal.isEmpty())
            return mac;
        // Asked again, with what was typed, until it is good or cancelled.
        QMessageBox box(QMessageBox::Warning, SetMacTitle, refusal, QMessageBox::Ok, this);
        askQuestion(box);
    }
}

void TUlmare_Upgrade::afterRun()
{
    dropStopQuestion();
    const RunResult &run = upgrader_.lastRun();
    QStringList parts{ui_->StatusBar->currentMessage().trimmed()};
    // What the modem should hold: its own address after an image, the one asked for after set-MAC.
    const bool setMac = run.operation == Operation::SetMacAddress;
    const QString address = run.addressOwed();
    if ((run.verdict == Verdict::FailedAfterWrite || run.verdict == Verdict::Stopped) && !run.originalMac.isEmpty()
        && !address.isEmpty())
        parts << (setMac ? QStringLiteral("MAC address to set: %1.") : QStringLiteral("Original MAC address: %1.")).arg(address);
    // Any later run at that modem (a restore, a backup) keeps the reminder until
    // a run closes the journal's item.
    else if (const QList<OpenItem> waiting = openItemsHere(); !waiting.isEmpty())
        parts << QStringLiteral("Original MAC address: %1.").arg(waiting.first().mac);
    // The run's own status for it is replaced at once by the next step: here it stays.
    if (!run.savedConfiguration.isEmpty())
        parts << QStringLiteral("Configuration saved in %1.")
                     .arg(QDir::toNativeSeparators(QFileInfo(run.savedConfiguration).absoluteFilePath()));
    if (parts.size() > 1) {
        parts.removeAll(QString());
        setStatus(parts.join(QLatin1Char(' ')));
    }
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        reportStoppedRun();
        close();
    }
}

void TUlmare_Upgrade::reportStoppedRun()
{
    const RunResult &run = upgrader_.lastRun();
    // Nothing reached the modem: it holds what it held.
    if (!run.written())
        return;
    QStringList lines{QStringLiteral("The run was stopped.")};
    lines << run.modemLines;
    if (run.modemLines.isEmpty() && !run.files.isEmpty()) {
        const QString sent = run.files.constLast().remoteName;
        lines << (run.modemState == ModemState::UploadInterrupted
                      ? QStringLiteral("%1 was being sent when the run stopped: the modem keeps none of it or a broken copy.")
                      : QStringLiteral("%1 was sent to the modem before the run stopped."))
                     .arg(sent);
    }
    if (run.operation != Operation::SetMacAddress && !run.originalMac.isEmpty()
        && !run.modemLines.join(QLatin1Char('\n')).contains(run.originalMac))
        lines << QStringLiteral("Its original MAC address, read before the upgrade, is %1.").arg(run.originalMac);
    if (!run.runId.isEmpty())
        lines << QStringLiteral("The journal keeps this run: %1").arg(QDir::toNativeSeparators(upgrader_.journalPath()));
    QMessageBox box(QMessageBox::Warning, ApplicationTitle, lines.join(QLatin1Char('\n')), QMessageBox::Ok, this);
    askQuestion(box);
}

QString TUlmare_Upgrade::journalNotice() const
{
    const QList<QJsonObject> records = Journal(upgrader_.journalPath()).records();
    const QList<OpenItem> items = openItems(records);
    if (items.isEmpty()) {
        // Nothing is owed; the last run may still have left something to check,
        // until any later run.
        const QList<JournalRun> runs = journalRuns(records);
        // A full image or set-MAC that owes nothing any more was put back or forgotten.
        if (runs.isEmpty() || !runs.first().needsAttention() || runs.first().unfinished())
            return {};
        const JournalRun &last = runs.first();
        return QStringLiteral("The modem at %1 needs attention: its %2 of %3 did not finish as asked.")
            .arg(modemAt(last.host, last.ftpPort, last.telnetPort), operationName(last.operation), runTime(last.started));
    }
    QStringList lines;
    for (const OpenItem &item : items)
        lines << openItemText(item);
    return QStringLiteral("%1 modem%2 must be put back (\"Put Back...\" in this line's menu): %3")
        .arg(items.size())
        .arg(items.size() == 1 ? QString() : QStringLiteral("s"))
        .arg(lines.join(QStringLiteral("; ")));
}

QString TUlmare_Upgrade::openItemText(const OpenItem &item) const
{
    QStringList owed;
    if (item.address)
        owed << (item.leftOn.isEmpty() ? QStringLiteral("its address") : QStringLiteral("its address (it holds %1)").arg(item.leftOn));
    if (item.configuration)
        owed << QStringLiteral("its configuration");
    return QStringLiteral("%1 at %2 since %3: %4")
        .arg(item.mac, modemAt(item.host, quint16(item.ftpPort), quint16(item.telnetPort)), runTime(item.since),
             owed.join(QStringLiteral(" and ")));
}

QList<OpenItem> TUlmare_Upgrade::openItemsHere() const
{
    return openItemsAt(openItems(Journal(upgrader_.journalPath()).records()), normalizedModemAddress(hostText()),
                       upgrader_.ftpPort(), upgrader_.telnetPort());
}

void TUlmare_Upgrade::putBackClick()
{
    if (upgrader_.running())
        return;
    upgrader_.runPutBack();
    afterRun();
}

void TUlmare_Upgrade::forgetClick()
{
    if (upgrader_.running())
        return;
    const QList<OpenItem> items = openItems(Journal(upgrader_.journalPath()).records());
    if (items.isEmpty()) {
        QMessageBox box(QMessageBox::Information, ApplicationTitle, QStringLiteral("No modem waits to be put back."),
                        QMessageBox::Ok, this);
        askQuestion(box);
        return;
    }
    QStringList texts;
    for (const OpenItem &item : items)
        texts << openItemText(item);
    QInputDialog which(this);
    which.setWindowTitle(ApplicationTitle);
    which.setLabelText(QStringLiteral("Forget the modem (its address and configuration are no longer owed to it):"));
    which.setComboBoxItems(texts);
    which.setComboBoxEditable(false);
    if (which.exec() != QDialog::Accepted || upgrader_.running())
        return;
    const qsizetype index = texts.indexOf(which.textValue());
    if (index < 0)
        return;
    QString error;
    QJsonObject record = OpenItemRecords::forgotten(items.at(index).mac);
    record.insert(QStringLiteral("run"), Journal::newRunId());
    if (!Journal(upgrader_.journalPath()).append(record, &error)) {
        QMessageBox box(QMessageBox::Warning, ApplicationTitle, error, QMessageBox::Ok, this);
        askQuestion(box);
        return;
    }
    setStatus(QStringLiteral("Forgotten: %1.").arg(items.at(index).mac));
}

QList<JournalRun> TUlmare_Upgrade::journalRunsNow() const
{
    return journalRuns(Journal(upgrader_.journalPath()).records());
}

void TUlmare_Upgrade::showStatusMenu(const QPoint &pos)
{
    QMenu menu(this);
    const QString text = ui_->StatusBar->currentMessage();
    QAction *copy = menu.addAction(QStringLiteral("Copy"), this, [text] { QGuiApplication::clipboard()->setText(text); });
    copy->setEnabled(!text.isEmpty());
    QAction *setMac = menu.addAction(ui_->Button_SetMAC->text(), this, [this] { ui_->Button_SetMAC->click(); });
    setMac->setEnabled(ui_->Button_SetMAC->isEnabled());
    QAction *putBack = menu.addAction(QStringLiteral("Put Back..."), this, [this] { guardHandler(this, [this] { putBackClick(); }); });
    putBack->setEnabled(ui_->Button_SetMAC->isEnabled());
    QAction *forget = menu.addAction(QStringLiteral("Forget a Modem..."), this, [this] { guardHandler(this, [this] { forgetClick(); }); });
    forget->setEnabled(ui_->Button_SetMAC->isEnabled());
    menu.exec(ui_->StatusBar->mapToGlobal(pos));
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

void TUlmare_Upgrade::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        styleProgressBar();
}

void TUlmare_Upgrade::styleProgressBar()
{
    // The inside lies between the window's colour and the text's: it reads as a
    // bar, not as an empty field, and its text stands out from it with a light
    // palette and a dark one alike (whose bevel shades are often left light).
    const QColor window = palette().color(QPalette::Window);
    const QColor text = palette().color(QPalette::Text);
    const QColor inside = QColor::fromRgbF((4 * window.redF() + text.redF()) / 5, (4 * window.greenF() + text.greenF()) / 5,
                                           (4 * window.blueF() + text.blueF()) / 5);
    ui_->ProgressBar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid palette(dark); border-radius: 2px; "
                                                   "background: %1; color: %2; }\n"
                                                   "QProgressBar::chunk { background: palette(highlight); }")
                                        .arg(inside.name(), text.name()));
}

void TUlmare_Upgrade::closeEvent(QCloseEvent *event)
{
    // A close the user asks for (title bar, window manager) in the middle of a
    // run is confirmed first; one from the program itself is not.
    if (event->spontaneous() && upgrader_.running()) {
        event->ignore();
        askToStopRun();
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
    if (closed && !passwordNotStored_.isEmpty()) {
        setStatus(passwordNotStored_);
        passwordNotStored_.clear();
        closed = false;
    }
    // A close whose settings could not be saved keeps the window open.
    if (closed) {
        if (stopQuestion_)
            stopQuestion_->close();
        event->accept();
    } else {
        event->ignore();
    }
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
    if (stopQuestion_)
        stopQuestion_->close();
    hide();
}

void TUlmare_Upgrade::askToStopRun()
{
    if (stopQuestion_) {
        stopQuestion_->raise();
        stopQuestion_->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, ApplicationTitle,
                                QStringLiteral("A run is in progress. Stopping now can leave the modem without its "
                                               "MAC address or configuration. Stop anyway?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    keepTitleVisible(*box);
    stopQuestion_ = box;
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->clickedButton() != box->button(QMessageBox::Yes))
            return;
        // The run unwinds first; the window closes after it (afterRun).
        if (upgrader_.running()) {
            closeAfterRun_ = true;
            upgrader_.stopRun();
        } else {
            close();
        }
    });
    // Not exec(): a nested loop here would hold the run where it stands until
    // the answer; open() lets its waits, transfers and logins go on.
    box->open();
}

void TUlmare_Upgrade::dropStopQuestion()
{
    // A "Yes" already given still closes the window once the run is over.
    if (stopQuestion_)
        stopQuestion_->done(QMessageBox::No);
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
    QStatusBar *line = ui_->StatusBar;
    const QStringList lines = wrappedLines(text, line->font(), width() - StatusTextMargins);
    statusLines_ = lines.size() > 1 ? lines : QStringList();
    // A recovery notice is read whole: the window grows by the lines it needs.
    const int extra = qMax(0, int(lines.size()) - 1) * line->fontMetrics().lineSpacing();
    line->setFixedHeight(statusBarHeight_ + extra);
    setFixedHeight(designedHeight_ + extra);
    line->showMessage(text);
    line->setToolTip(text);
}

bool TUlmare_Upgrade::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != ui_->StatusBar || event->type() != QEvent::Paint || statusLines_.isEmpty()
        || ui_->StatusBar->currentMessage().isEmpty())
        return QMainWindow::eventFilter(watched, event);
    QStatusBar *line = ui_->StatusBar;
    QPainter painter(line);
    QStyleOption option;
    option.initFrom(line);
    line->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, line);
    painter.setPen(line->palette().windowText().color());
    const QFontMetrics metrics = line->fontMetrics();
    const int textHeight = int(statusLines_.size() - 1) * metrics.lineSpacing() + metrics.height();
    QRect row(StatusTextLeft, (line->height() - textHeight) / 2, line->width() - StatusTextMargins, metrics.height());
    for (const QString &text : std::as_const(statusLines_)) {
        painter.drawText(row, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text);
        row.translate(0, metrics.lineSpacing());
    }
    return true;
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
    // Set-MAC is a run too: one at a time.
    ui_->Button_SetMAC->setEnabled(enabled);
    // What the run was started with stays in sight, unchanged, until it ends.
    setInputsEnabled(enabled);
}

void TUlmare_Upgrade::setInputsEnabled(bool enabled)
{
    for (QWidget *input : std::initializer_list<QWidget *>{ui_->Edit_IP, ui_->Edit_User, ui_->Edit_PW, ui_->GroupBox_FW,
                                                           ui_->GroupBox_Cfg, ui_->Button_Folder})
        input->setEnabled(enabled);
}

void TUlmare_Upgrade::focusStart()
{
    ui_->Button_START->setFocus();
}

bool TUlmare_Upgrade::messageDialog(DialogType type, const QString &text)
{
    dropStopQuestion();
    return showClosingMessage(this, type, text);
}

bool TUlmare_Upgrade::missingFileDialog(const QString &text)
{
    dropStopQuestion();
    bool choose = false;
    const bool ok = showClosingMessage(this, DialogType::Error, text, QStringLiteral("Choose &Folder..."), &choose);
    if (choose)
        chooseFirmwareFolder();
    return ok;
}

std::optional<QString> TUlmare_Upgrade::runFileDialog(QFileDialog &dialog)
{
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog.selectedFiles().constFirst();
    // The next run proposes the same file. The firmware folder stays: a
    // configuration kept beside an older image must not make that image the next one flashed.
    dialog.selectFile(path);
    return path;
}

std::optional<QString> TUlmare_Upgrade::chooseSaveFile() { return runFileDialog(*SaveDialog1); }
std::optional<QString> TUlmare_Upgrade::chooseOpenFile() { return runFileDialog(*OpenDialog1); }

QString TUlmare_Upgrade::workingDirectory() const
{
    return firmwareFolder_;
}

void TUlmare_Upgrade::showError(const QString &message)
{
    dropStopQuestion();
    showErrorBox(this, message);
}

IdentityChoice TUlmare_Upgrade::identityConflict(IdentityConflict &conflict)
{
    const QString modem = modemAt(hostText(), upgrader_.ftpPort(), upgrader_.telnetPort());
    QStringList waiting;
    for (const OpenItem &item : std::as_const(conflict.candidates))
        waiting << QStringLiteral("  ") + openItemText(item);
    const QString text = conflict.ownConfiguration
        ? QStringLiteral("The modem at %1 reports the MAC address %2. Its own configuration, saved before a full "
                         "image that did not put it back, is still owed to it:\n%3\n\n"
                         "Put Back First: restore that configuration now; run the full image after that.\n"
                         "Go On: the full image goes on; the saved configuration stays kept and owed.\n"
                         "Cancel: nothing is written.")
              .arg(modem, conflict.readNow, waiting.join(QLatin1Char('\n')))
        : QStringLiteral("The modem at %1 reports the MAC address %2, which is not the original address of any "
                         "modem still waiting here:\n%3\n\n"
                         "Put Back First: this is one of those modems; write its address back and restore its "
                         "configuration now; run again after that.\n"
                         "Another Modem: this is none of them; the run goes on and they stay waiting.\n"
                         "Cancel: nothing is written.")
              .arg(modem, conflict.readNow, waiting.join(QLatin1Char('\n')));
    QMessageBox box(QMessageBox::Warning, ApplicationTitle, text, QMessageBox::NoButton, this);
    QPushButton *putBack = box.addButton(QStringLiteral("Put Back First"), QMessageBox::AcceptRole);
    QPushButton *another = box.addButton(conflict.ownConfiguration ? QStringLiteral("Go On") : QStringLiteral("Another Modem"),
                                         QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    askQuestion(box);
    if (box.clickedButton() == another)
        return IdentityChoice::AnotherModem;
    if (box.clickedButton() != putBack)
        return IdentityChoice::Cancel;
    if (conflict.candidates.size() > 1) {
        // Which one it is, the technician says: the label on the modem shows its address.
        QInputDialog which(this);
        which.setWindowTitle(ApplicationTitle);
        which.setLabelText(QStringLiteral("Which modem is it?"));
        which.setComboBoxItems(waiting);
        which.setComboBoxEditable(false);
        if (which.exec() != QDialog::Accepted)
            return IdentityChoice::Cancel;
        conflict.chosen = waiting.indexOf(which.textValue());
    }
    return IdentityChoice::PutBackFirst;
}

bool TUlmare_Upgrade::confirmSetMacAddress(const QString &current, const QString &toWrite, bool owed)
{
    const QString modem = modemAt(hostText(), upgrader_.ftpPort(), upgrader_.telnetPort());
    QString text = QStringLiteral("The modem at %1 holds the MAC address %2.\nWrite %3 in its place? The modem "
                                  "restarts with it.")
                       .arg(modem, current, toWrite);
    if (!owed)
        text += QStringLiteral("\n%1 is not the address of a modem the journal keeps waiting at this address: %2 "
                               "may be another modem's own address.")
                    .arg(toWrite, current);
    QMessageBox box(QMessageBox::Question, SetMacTitle, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return askQuestion(box) == QMessageBox::Yes;
}

bool TUlmare_Upgrade::confirmUnknownConfiguration(const RestoreSource &file)
{
    const QString modem = modemAt(hostText(), upgrader_.ftpPort(), upgrader_.telnetPort());
    const QString text = QStringLiteral("%1 is not a configuration this program saved from a modem.\n"
                                        "Size: %2 bytes\nDate: %3\n\n"
                                        "Send it to the modem at %4 as its configuration?")
                             .arg(QDir::toNativeSeparators(file.path))
                             .arg(file.size)
                             .arg(runTime(file.modified), modem);
    QMessageBox box(QMessageBox::Question, ApplicationTitle, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return askQuestion(box) == QMessageBox::Yes;
}

bool TUlmare_Upgrade::confirmFirmware(const FirmwareFile &file)
{
    const QString modem = modemAt(hostText(), upgrader_.ftpPort(), upgrader_.telnetPort());
    QStringList lines{QStringLiteral("Send this %1 to the modem at %2?").arg(operationName(static_cast<int>(file.operation)), modem),
                      QString()};
    lines << firmwareLines(file);
    lines << QString() << QStringLiteral("Operation: %1").arg(operationDescription(file.operation));
    QMessageBox box(QMessageBox::Question, ApplicationTitle, lines.join(QLatin1Char('\n')),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("firmwareQuestion"));
    // Sending is the step that cannot be taken back: only a deliberate Yes goes on.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return askQuestion(box) == QMessageBox::Yes;
}

QString TUlmare_Upgrade::remedyText(Remedy remedy, const QString &argument) const
{
    switch (remedy) {
    case Remedy::RestoreConfiguration:
        return RunView::remedyText(remedy, argument);
    case Remedy::SetMacAddress:
        return QStringLiteral("with \"%1\"").arg(ui_->Button_SetMAC->text().remove(QLatin1Char('&')));
    case Remedy::RepeatOperation:
        break;
    }
    return {};
}
