// Runs from the real window: typed address, chosen operation, START, the
// closing message answered as a user would; closing the window mid-transfer.
// The bench's clock is virtual: a run's waits cost no real time, while the
// dialogs are answered in real time as they come.

#include "app/address_text.h"
#include "app/tulmare_upgrade.h"
#include "base/stop_signals.h"
#include "ftp/ftp_client.h"
#include "simulated_modem.h"
#include "test_files.h"
#include "ui_tulmare_upgrade.h"
#include "upgrade/journal.h"
#include "upgrade/open_items.h"
#include "virtual_clock.h"

#include <build_settings.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

// The window's question before a patch or an image goes out; the bench answers it.
bool isFirmwareQuestion(QWidget *dialog)
{
    return qobject_cast<QMessageBox *>(dialog) && dialog->objectName() == QLatin1String("firmwareQuestion");
}

// A modem on loopback, a PC folder with the patch as the working directory,
// and the window pointed at both, with a journal of its own: start() it, or
// startModem(), write the journal, then startWindow().
struct WindowBench {
    VirtualClock::Scope virtualClock; // first: in place before the modem's timers
    QTemporaryDir pc;
    QTemporaryDir state;
    SimulatedModem modem;
    QByteArray patch;
    std::unique_ptr<TUlmare_Upgrade> window;
    QString previousDir = QDir::currentPath();

    // The question before a patch or an image is sent: what it said, and the
    // answer given ("Yes", "No", or the key "Enter" or "Escape").
    QStringList firmwareQuestions;
    QString firmwareAnswer = QStringLiteral("Yes");
    std::function<void()> beforeFirmwareAnswer; // what happens while the question is open
    QTimer firmwareAnswerer;

    explicit WindowBench(const QByteArray &patch, const ModemFaults &faults = {}) : modem(faults), patch(patch)
    {
        firmwareAnswerer.setInterval(10);
        QObject::connect(&firmwareAnswerer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!isFirmwareQuestion(box))
                return;
            firmwareQuestions << box->windowTitle() + QStringLiteral(": ") + withoutWordJoiners(box->text());
            if (beforeFirmwareAnswer)
                beforeFirmwareAnswer();
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == firmwareAnswer) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    return;
                }
            }
            QTest::keyClick(box, firmwareAnswer == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
        });
        firmwareAnswerer.start();
    }
    ~WindowBench() { QDir::setCurrent(previousDir); }

    // False, with a warning saying why, on failure.
    [[nodiscard]] bool start() { return startModem() && startWindow(); }
    [[nodiscard]] bool startModem() { return modem.start(); }
    [[nodiscard]] bool startWindow()
    {
        if (!writeFile(pc.filePath(QStringLiteral("TEPatch.bin")), patch))
            return false;
        if (!QDir::setCurrent(pc.path())) {
            qWarning("cannot change to %s", qPrintable(pc.path()));
            return false;
        }
        UpgraderOptions engine;
        engine.arpFlusher = [] {};
        engine.journalPath = journal().path();
        window = std::make_unique<TUlmare_Upgrade>(engine);
        window->upgrader().setFtpPort(modem->ftpPort());
        window->upgrader().setTelnetPort(modem->telnetPort());
        window->show();
        return true;
    }

    Ui::TUlmare_Upgrade &ui() { return window->ui(); }
    Journal journal() const { return Journal(state.filePath(QStringLiteral("journal.jsonl"))); }

    // A full image at this modem that wrote and never finished, from the run's
    // own records: its start, with the original address, and where it stopped.
    [[nodiscard]] bool journalUnfinishedImage(const QString &run, const QString &originalMac, const QDateTime &time)
    {
        const QString at = time.toString(Qt::ISODateWithMs);
        return journal().append({{QStringLiteral("event"), QStringLiteral("start")}, {QStringLiteral("run"), run},
                                 {QStringLiteral("time"), at}, {QStringLiteral("operation"), 31},
                                 {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                 {QStringLiteral("ftpPort"), modem->ftpPort()},
                                 {QStringLiteral("telnetPort"), modem->telnetPort()},
                                 {QStringLiteral("user"), QStringLiteral("adsl")},
                                 {QStringLiteral("originalMac"), originalMac}})
            && journal().append({{QStringLiteral("event"), QStringLiteral("state")}, {QStringLiteral("run"), run},
                                 {QStringLiteral("time"), at},
                                 {QStringLiteral("state"), QStringLiteral("image-factory-address")}});
    }
    // The run that left the modem waiting at this address; empty when none waits.
    QString unfinishedRun() const
    {
        const QList<OpenItem> items =
            openItemsAt(openItems(journal().records()), QStringLiteral("127.0.0.1"), modem->ftpPort(), modem->telnetPort());
        return items.isEmpty() ? QString() : items.first().runId;
    }
};

// Answers every message box with OK, a question with the button of that
// caption (or with the Enter or Escape key; "leave": not at all), and keeps what they said, as
// read (without the joiners that keep an address on one line). An address
// asked for is answered with macAnswer (empty: the one proposed), and
// proposed keeps what was proposed.
struct BoxAnswerer {
    QStringList messages;
    QString macAnswer;
    QString openFile; // what the file dialog is answered with
    QStringList proposed;
    QTimer timer;
    explicit BoxAnswerer(const QString &questionAnswer = QStringLiteral("Escape"))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, questionAnswer] {
            // The path typed into the file name field, then the dialog's Open.
            if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(openFile);
                else
                    files->selectFile(openFile);
                static_cast<QDialog *>(files)->accept();
                return;
            }
            if (auto *input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                proposed << input->textValue();
                // Asked again: the answer was refused; no more tries.
                if (proposed.size() > 1) {
                    input->reject();
                    return;
                }
                if (!macAnswer.isEmpty())
                    input->setTextValue(macAnswer);
                input->accept();
                return;
            }
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || isFirmwareQuestion(box))
                return;
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            if (!ok && questionAnswer == QLatin1String("leave"))
                return;
            messages << box->windowTitle() + QStringLiteral(": ") + withoutWordJoiners(box->text());
            if (ok) {
                QTest::mouseClick(ok, Qt::LeftButton);
                return;
            }
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == questionAnswer) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    return;
                }
            }
            QTest::keyClick(box, questionAnswer == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
        });
        timer.start();
    }
};

// What the window manager does when the user closes the window from its title bar.
void closeFromTitleBar(QWidget *window)
{
    QCloseEvent close;
    QCoreApplication::sendEvent(window->windowHandle(), &close);
}

const QString StopQuestion = QStringLiteral(
    "Ulmare Firmware Upgrade Utility: A run is in progress. Stopping now can leave the modem without its MAC "
    "address or configuration. Stop anyway?");

// Answers the question box open now, as BoxAnswerer would, and says what it asked.
QString answerQuestionNow(const QString &answer)
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return QString();
    const QString asked = box->windowTitle() + QStringLiteral(": ") + withoutWordJoiners(box->text());
    for (QAbstractButton *button : box->buttons()) {
        if (button->text().remove(QLatin1Char('&')) == answer) {
            QTest::mouseClick(button, Qt::LeftButton);
            return asked;
        }
    }
    QTest::keyClick(box, answer == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
    return asked;
}

// The texts of the message boxes shown now.
QStringList openMessageBoxes()
{
    QStringList open;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            open << withoutWordJoiners(box->text());
    return open;
}

// Every control a run is started with, as the user set them.
QList<QWidget *> runInputs(Ui::TUlmare_Upgrade &ui)
{
    return {ui.Edit_IP, ui.Edit_User, ui.Edit_PW, ui.Radio_FW_1, ui.Radio_FW_2, ui.Radio_FW_3, ui.Radio_Cfg_1,
            ui.Radio_Cfg_2, ui.Radio_Cfg_3, ui.Radio_Cfg_4, ui.Button_Folder};
}

// The names of those among them that take input now.
QStringList enabledInputs(Ui::TUlmare_Upgrade &ui)
{
    QStringList names;
    for (QWidget *input : runInputs(ui))
        if (input->isEnabled())
            names << input->objectName();
    return names;
}

} // namespace

const QString Original = QStringLiteral("02:1A:2B:3C:4D:5E");
const QString Factory = QStringLiteral("02:00:00:00:00:01");
// The original address of another modem, once at the same address and ports.
const QString Elsewhere = QStringLiteral("02:AA:BB:CC:DD:E0");

class WindowRunTest : public QObject {
    Q_OBJECT
    QTemporaryDir config;
    QTemporaryDir state;

private slots:
    void initTestCase()
    {
        // The window remembers its fields in a settings folder of this test's
        // own, and its journal (each bench names one of its own) in another.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
    }

    void patchWithFactoryConfigurationFromTheWindow()
    {
        const QByteArray patch = ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin"));
        WindowBench b(patch);
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->clear();
        QTest::keyClicks(b.ui().Edit_IP, QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_2->click();
        b.ui().Radio_Cfg_2->click();

        BoxAnswerer answerer;
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        // The success names the patch sent: its path, size and 12 digits of its SHA-256.
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(patch, QCryptographicHash::Sha256).toHex().left(12));
        QCOMPARE(answerer.messages,
                 QStringList{QStringLiteral("Information: Upgrade Firmware Successfully\nFile sent: %1 (%2 bytes, SHA-256 %3)\n"
                                            "The modem was reset to its factory configuration.")
                                 .arg(QDir::toNativeSeparators(QDir::current().filePath(QStringLiteral("TEPatch.bin"))))
                                 .arg(patch.size())
                                 .arg(digest)});
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEPatch.bin")), patch);
        QVERIFY(b.modem->consoleLines().contains(QStringLiteral("reboot default")));
        QCOMPARE(b.ui().StatusBar->currentMessage(), QStringLiteral("Restore Complete."));
        QCOMPARE(b.ui().ProgressBar->value(), 0);
        QVERIFY(b.ui().Button_START->isEnabled());
        QCOMPARE(b.window->focusWidget(), b.ui().Button_START);
    }

    // The bar itself says what the run waits for: the reboot counted down, each
    // attempt to reach the console, the patch's percentage; idle, and behind
    // the closing message, it shows no text.
    void barShowsWaitsAttemptsAndPercentage()
    {
        ModemFaults faults;
        QVERIFY(switchOn(faults, QStringLiteral("console-closed")));
        WindowBench b(QByteArray(4 * 1024 * 1024, 'q'), faults);
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_2->click();
        b.ui().Radio_Cfg_2->click();
        QVERIFY(!b.ui().ProgressBar->isTextVisible());

        // Looks at the bar every few milliseconds, and each time the clock is
        // about to move on (as a user would see it through a wait); answers
        // the closing message once it has seen the bar behind it.
        QStringList seen;
        QStringList messages;
        QTimer watch;
        watch.setInterval(5);
        const auto look = [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (isFirmwareQuestion(box))
                return;
            const QString shown = b.ui().ProgressBar->isTextVisible() ? b.ui().ProgressBar->text() : QString();
            const QString entry = box ? QStringLiteral("dialog, bar: ") + shown : shown;
            if (seen.isEmpty() || seen.last() != entry)
                seen << entry;
            if (box) {
                messages << box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        };
        connect(&watch, &QTimer::timeout, look);
        connect(VirtualClock::current(), &VirtualClock::settled, &watch, look);
        watch.start();
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
        watch.stop();

        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(QStringLiteral("Connection Timeout!! \nRestore to default fail!\nThe patch is installed")),
                 qPrintable(messages.first()));
        // The percentages of the patch, however many the sockets made, in one;
        // the moments without text are left out, as a look may fall between them.
        QStringList folded;
        for (const QString &text : std::as_const(seen)) {
            const QString entry = text.startsWith(QLatin1String("Uploading: ")) ? QStringLiteral("Uploading") : text;
            if (!entry.isEmpty() && (folded.isEmpty() || folded.last() != entry))
                folded << entry;
        }
        QStringList expected{QStringLiteral("Uploading")};
        for (int left = 10; left >= 1; --left)
            expected << QStringLiteral("Waiting for the modem to restart: %1 s").arg(left);
        for (int attempt = 1; attempt <= 5; ++attempt)
            expected << QStringLiteral("Reconnecting: attempt %1 of 5").arg(attempt);
        expected << QStringLiteral("dialog, bar: ");
        QCOMPARE(folded, expected);
        QVERIFY(!b.ui().ProgressBar->isTextVisible());
    }

    // An error shown by the application's display (a refused RETR here) ends
    // the run with START enabled and focused once the box is closed.
    void startIsEnabledAgainAfterTheErrorDisplay()
    {
        ModemFaults faults;
        faults.refuseRetr = true;
        WindowBench b(ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")), faults);
        QVERIFY(b.start());
        QVERIFY(writeFile(b.pc.filePath(QStringLiteral("TEImage.bin")), ModemSimulator::sampleFile(QStringLiteral("TEImage.bin"))));
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_3->click();
        b.ui().Radio_Cfg_1->click();

        BoxAnswerer answerer;
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        QCOMPARE(answerer.messages.size(), 1);
        QVERIFY2(answerer.messages.first().contains(QStringLiteral(": 550 ")), qPrintable(answerer.messages.first()));
        QVERIFY(b.ui().Button_START->isEnabled());
        QCOMPARE(b.window->focusWidget(), b.ui().Button_START);
        QVERIFY(b.modem->uploads().isEmpty());
    }

    // Closing from the title bar during a run asks first; only Yes stops it,
    // and then says what the modem was left with before the window closes.
    // Enter and Escape take the default, No.
    void closingDuringRunAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("stops");
        QTest::newRow("Yes") << "Yes" << true;
        QTest::newRow("No") << "No" << false;
        QTest::newRow("Enter") << "Enter" << false;
        QTest::newRow("Escape") << "Escape" << false;
    }
    void closingDuringRunAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, stops);
        const QByteArray patch(4 * 1024 * 1024, 'q');
        WindowBench b(patch);
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));

        // The first byte of the patch has gone out; the answer comes while the
        // rest of it is still to go.
        QString asked;
        connect(&b.window->upgrader(), &Upgrader::writingToModem, b.window.get(), [&] {
            closeFromTitleBar(b.window.get());
            asked = answerQuestionNow(answer);
        });
        BoxAnswerer answerer;
        b.ui().Button_START->click();

        QVERIFY(!b.window->upgrader().running());
        QCOMPARE(asked, StopQuestion);
        QCOMPARE(b.window->isVisible(), !stops);
        if (stops) {
            QCOMPARE(answerer.messages,
                     QStringList{QStringLiteral("Ulmare Firmware Upgrade Utility: The run was stopped.\n"
                                                "TEPatch.bin was being sent when the run stopped: the modem keeps none "
                                                "of it or a broken copy.\nThe journal keeps this run: ")
                                 + QDir::toNativeSeparators(b.journal().path())});
            QTest::qWait(300); // the modem's verdict on the broken data connection
            QVERIFY(b.modem->uploads().isEmpty());
        } else {
            // The run went on to its end.
            QCOMPARE(answerer.messages.value(0).section(QLatin1Char('\n'), 0, 0),
                     QStringLiteral("Information: Upgrade Firmware Successfully"));
            QCOMPARE(b.modem->fileContents(QStringLiteral("TEPatch.bin")), patch);
            QVERIFY(b.ui().Button_START->isEnabled());
        }
    }

    // Between runs the window closes without a question.
    void closingWhenIdleDoesNotAsk()
    {
        WindowBench b(QByteArray("p"));
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        BoxAnswerer answerer;
        closeFromTitleBar(b.window.get());
        QVERIFY(!b.window->isVisible());
        QCOMPARE(answerer.messages, QStringList());
    }

    // The close question does not hold the run: with it open, the patch's
    // reboot wait ends and the modem sees the console login. Yes then stops
    // the run and the window says what the modem holds and where the journal
    // is before it closes; No lets the run finish.
    void runGoesOnWhileTheCloseQuestionIsOpen_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Yes") << "Yes";
        QTest::newRow("No") << "No";
    }
    void runGoesOnWhileTheCloseQuestionIsOpen()
    {
        QFETCH(QString, answer);
        WindowBench b(ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_2->click();
        b.ui().Radio_Cfg_2->click();

        // A question that held the run would never be answered below: No, at last.
        QTimer unheld;
        unheld.setSingleShot(true);
        connect(&unheld, &QTimer::timeout, [] { answerQuestionNow(QStringLiteral("No")); });
        // The patch is in and the modem restarts: the user closes the window.
        connect(b.modem.get(), &ModemSimulator::rebootStarted, b.window.get(), [&] {
            unheld.start(20000);
            closeFromTitleBar(b.window.get());
        });
        // The first console line after the reboot, typed by the run: answered
        // then, if the question is still open.
        QString askedWhileLoggingIn;
        connect(b.modem.get(), &ModemSimulator::consoleLineReceived, b.window.get(), [&] {
            if (askedWhileLoggingIn.isEmpty() && qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                askedWhileLoggingIn = answerQuestionNow(answer);
        });
        BoxAnswerer answerer; // every later box: OK
        answerer.timer.stop();
        connect(b.modem.get(), &ModemSimulator::consoleLineReceived, &answerer.timer, [&] { answerer.timer.start(); });
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
        QTRY_VERIFY(!b.window->upgrader().running());

        QCOMPARE(askedWhileLoggingIn, StopQuestion);
        if (answer == QLatin1String("Yes")) {
            QCOMPARE(answerer.messages,
                     QStringList{QStringLiteral("Ulmare Firmware Upgrade Utility: The run was stopped.\n"
                                                "The patch is installed on the modem; the reset to the factory "
                                                "configuration was not done.\nNext: once the modem answers again, "
                                                "reset it to its factory configuration (\"reboot default\" on its "
                                                "console, or this operation once more).\nThe journal keeps this run: ")
                                 + QDir::toNativeSeparators(b.journal().path())});
            QVERIFY(!b.window->isVisible());
            QVERIFY(!b.modem->consoleLines().contains(QStringLiteral("reboot default")));
            QCOMPARE(b.window->upgrader().lastRun().verdict, Verdict::Stopped);
        } else {
            QCOMPARE(answerer.messages.size(), 1);
            QVERIFY2(answerer.messages.first().startsWith(QStringLiteral("Information: Upgrade Firmware Successfully")),
                     qPrintable(answerer.messages.first()));
            QVERIFY(b.window->isVisible());
            QVERIFY(b.modem->consoleLines().contains(QStringLiteral("reboot default")));
        }
    }

    // Address, login, both groups of choices and the folder hold still for
    // the length of a run, as START does, and come back with it, the choices
    // coupled as before.
    void inputsHoldStillDuringARun_data()
    {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<int>("configuration");
        QTest::addColumn<QStringList>("enabledAfter");
        const QStringList fields{"Edit_IP", "Edit_User", "Edit_PW", "Radio_FW_1", "Radio_FW_2", "Radio_FW_3"};
        QTest::newRow("patch, restore to default: during the console login")
            << 2 << 2 << fields + QStringList{"Radio_Cfg_1", "Radio_Cfg_2", "Button_Folder"};
        QTest::newRow("no, backup: while the file is asked for")
            << 1 << 3 << fields + QStringList{"Radio_Cfg_3", "Radio_Cfg_4", "Button_Folder"};
    }
    void inputsHoldStillDuringARun()
    {
        QFETCH(int, firmware);
        QFETCH(int, configuration);
        QFETCH(QStringList, enabledAfter);
        WindowBench b(ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        auto &ui = b.ui();
        ui.Edit_IP->setText(QStringLiteral("127.0.0.1"));
        QList<QRadioButton *>{ui.Radio_FW_1, ui.Radio_FW_2, ui.Radio_FW_3}.at(firmware - 1)->click();
        QList<QRadioButton *>{ui.Radio_Cfg_1, ui.Radio_Cfg_2, ui.Radio_Cfg_3, ui.Radio_Cfg_4}.at(configuration - 1)->click();

        // Looked at, and tried with keys and clicks, in the middle of the run.
        QStringList enabledDuring{QStringLiteral("not looked at")};
        auto tryToChange = [&] {
            enabledDuring = enabledInputs(ui);
            QTest::keyClicks(ui.Edit_IP, QStringLiteral("9"));
            QTest::keyClicks(ui.Edit_PW, QStringLiteral("9"));
            for (QWidget *input : runInputs(ui))
                if (auto *radio = qobject_cast<QRadioButton *>(input))
                    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
        };
        QStringList messages;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
                tryToChange();
                files->reject();
            } else if (auto *box = qobject_cast<QMessageBox *>(dialog); box && box->button(QMessageBox::Ok)) {
                messages << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start();
        connect(b.modem.get(), &ModemSimulator::consoleLineReceived, b.window.get(), [&] {
            if (enabledDuring.value(0) == QLatin1String("not looked at"))
                tryToChange();
        });
        QTest::mouseClick(ui.Button_START, Qt::LeftButton);

        QCOMPARE(enabledDuring, QStringList());
        QCOMPARE(ui.Edit_IP->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(ui.Edit_PW->text(), QString::fromUtf8(BuildSettings::DefaultPassword));
        QVERIFY(QList<QRadioButton *>({ui.Radio_FW_1, ui.Radio_FW_2, ui.Radio_FW_3}).at(firmware - 1)->isChecked());
        QVERIFY(QList<QRadioButton *>({ui.Radio_Cfg_1, ui.Radio_Cfg_2, ui.Radio_Cfg_3, ui.Radio_Cfg_4}).at(configuration - 1)->isChecked());
        QCOMPARE(enabledInputs(ui), enabledAfter);
        QVERIFY(ui.Button_START->isEnabled());
        if (firmware == 2) {
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages.first().startsWith(QStringLiteral("Upgrade Firmware Successfully")), qPrintable(messages.first()));
        }
    }

    // A backup or restore from another folder leaves the folder of the
    // firmware files where it was, on its line too: the next patch is the one
    // from there, and the question before it names that file.
    void fileDialogsLeaveTheFirmwareFolderAlone_data()
    {
        QTest::addColumn<int>("configuration");
        QTest::newRow("backup") << 3;
        QTest::newRow("restore") << 4;
    }
    void fileDialogsLeaveTheFirmwareFolderAlone()
    {
        QFETCH(int, configuration);
        const QByteArray patch("the patch of the folder started in");
        WindowBench b(patch);
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        QTemporaryDir elsewhere;
        QVERIFY(writeFile(elsewhere.filePath(QStringLiteral("TEPatch.bin")), QByteArray("the patch beside the configuration")));
        const QString file = elsewhere.filePath(QStringLiteral("modem.bin"));
        if (configuration == 4)
            QVERIFY(writeFile(file, ModemSimulator::factoryConfiguration()));
        auto &ui = b.ui();
        const QString folder = QDir::toNativeSeparators(b.pc.path());
        const QString shown = ui.Label_FolderPath->text();
        QCOMPARE(ui.Label_FolderPath->toolTip(), folder);
        ui.Edit_IP->setText(QStringLiteral("127.0.0.1"));
        ui.Radio_FW_1->click();
        (configuration == 3 ? ui.Radio_Cfg_3 : ui.Radio_Cfg_4)->click();

        QStringList messages;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
                // Typed into the name field, as a user does: selectFile() leaves
                // a field that has the focus as it is.
                auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(file);
                static_cast<QDialog *>(files)->accept();
            } else if (auto *box = qobject_cast<QMessageBox *>(dialog); box && !isFirmwareQuestion(box)) {
                // A closing message is answered with OK, a question about the file with going on.
                if (QAbstractButton *ok = box->button(QMessageBox::Ok)) {
                    messages << box->text();
                    ok->click();
                    return;
                }
                for (QAbstractButton *button : box->buttons()) {
                    const QMessageBox::ButtonRole role = box->buttonRole(button);
                    if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                        button->click();
                        return;
                    }
                }
            }
        });
        answer.start();
        QTest::mouseClick(ui.Button_START, Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QStringLiteral("Configuration Successfully")), qPrintable(messages.first()));
        QCOMPARE(ui.Label_FolderPath->toolTip(), folder);
        QCOMPARE(ui.Label_FolderPath->text(), shown);
        QCOMPARE(b.window->workingDirectory(), b.pc.path());

        ui.Radio_FW_2->click();
        QTest::mouseClick(ui.Button_START, Qt::LeftButton);
        QVERIFY2(messages.value(1).startsWith(QStringLiteral("Upgrade Firmware Successfully")), qPrintable(messages.value(1)));
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEPatch.bin")), patch);
        QCOMPARE(b.firmwareQuestions.size(), 1);
        QVERIFY2(b.firmwareQuestions.first().contains(QStringLiteral("File: ")
                                                      + QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TEPatch.bin")))),
                 qPrintable(b.firmwareQuestions.first()));
    }

    // A run's status line starts empty: the last run's closing words are not
    // shown beside this run's file dialog as if they were this run's.
    void runStartsWithoutTheLastRunsStatus()
    {
        WindowBench b(QByteArray("p"));
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_1->click();
        BoxAnswerer answerer;
        answerer.openFile = b.pc.filePath(QStringLiteral("backup.bin"));
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
        QCOMPARE(b.ui().StatusBar->currentMessage(), QStringLiteral("Backup configuration complete."));

        // The restore's file dialog, looked at and cancelled.
        answerer.timer.stop();
        QString shownAtTheDialog = QStringLiteral("no dialog");
        QTimer look;
        look.setInterval(10);
        connect(&look, &QTimer::timeout, [&] {
            if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                shownAtTheDialog = b.ui().StatusBar->currentMessage();
                files->reject();
            }
        });
        look.start();
        b.ui().Radio_Cfg_4->click();
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
        QCOMPARE(shownAtTheDialog, QString());
    }

    // Before the patch goes out the window shows the file as it will be sent,
    // and what this PC's journal knows of it; only Yes sends it, No, Enter and
    // Escape end the run with nothing sent.
    void questionShowsTheFirmwareBeforeItIsSent_data()
    {
        QTest::addColumn<QString>("before"); // an earlier run of the same patch: none, "sent" or "failed"
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("journal"); // %1: when the earlier run began
        QTest::newRow("new file, Yes") << "" << "Yes" << "never flashed from this PC";
        QTest::newRow("new file, No") << "" << "No" << "never flashed from this PC";
        QTest::newRow("new file, Enter") << "" << "Enter" << "never flashed from this PC";
        QTest::newRow("new file, Escape") << "" << "Escape" << "never flashed from this PC";
        QTest::newRow("flashed before") << "sent" << "Yes" << "flashed to 1 modem, last on %1, all confirmed";
        QTest::newRow("failed before") << "failed" << "Yes" << "flashed to 1 modem, which failed";
    }
    void questionShowsTheFirmwareBeforeItIsSent()
    {
        QFETCH(QString, before);
        QFETCH(QString, answer);
        QFETCH(QString, journal);
        ModemFaults faults;
        // The earlier run's reset finds no console: it fails with the patch in.
        if (before == QLatin1String("failed"))
            QVERIFY(switchOn(faults, QStringLiteral("console-closed")));
        const QByteArray patch = ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin"));
        WindowBench b(patch, faults);
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        BoxAnswerer answerer;
        if (!before.isEmpty()) {
            (before == QLatin1String("sent") ? b.ui().Radio_Cfg_1 : b.ui().Radio_Cfg_2)->click();
            QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
            const RunResult &earlier = b.window->upgrader().lastRun();
            QCOMPARE(earlier.verdict, before == QLatin1String("sent") ? Verdict::Success : Verdict::FailedAfterWrite);
            journal = journal.arg(earlier.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
            QTRY_VERIFY(b.modem->isUp()); // back from the patch's reboot
            b.firmwareQuestions.clear();
            answerer.messages.clear();
        }
        b.ui().Radio_Cfg_1->click();
        b.firmwareAnswer = answer;
        const int connections = b.modem.connections();
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        const QString digest = QString::fromLatin1(QCryptographicHash::hash(patch, QCryptographicHash::Sha256).toHex());
        QCOMPARE(b.firmwareQuestions,
                 QStringList{QStringLiteral("Ulmare Firmware Upgrade Utility: Send this patch to the modem at 127.0.0.1 "
                                            "(FTP %1, Telnet %2)?\n\nFile: %3\nSize: %4 bytes\nSHA-256: %5\n"
                                            "SHA-256 in full: %6\nThis PC's journal: %7\n\n"
                                            "Operation: Patch, Keep Courrent Configuration")
                                 .arg(b.modem->ftpPort())
                                 .arg(b.modem->telnetPort())
                                 .arg(QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TEPatch.bin"))))
                                 .arg(patch.size())
                                 .arg(digest.left(12), digest, journal)});
        const RunResult &run = b.window->upgrader().lastRun();
        if (answer == QLatin1String("Yes")) {
            QCOMPARE(run.verdict, Verdict::Success);
            QCOMPARE(answerer.messages.size(), 1);
            QVERIFY2(answerer.messages.first().startsWith(QStringLiteral("Information: Upgrade Firmware Successfully")),
                     qPrintable(answerer.messages.first()));
        } else {
            QCOMPARE(run.verdict, Verdict::NothingToDo);
            QCOMPARE(answerer.messages, QStringList());
            QCOMPARE(b.modem.connections(), connections);
            QCOMPARE(b.ui().StatusBar->currentMessage(), QStringLiteral("Nothing was sent: TEPatch.bin was not confirmed."));
            QVERIFY(b.ui().Button_START->isEnabled());
        }
    }

    // A file changed while the question was open is not the one shown: it is
    // not sent, whatever it now holds.
    void fileChangedAfterTheQuestionIsNotSent_data()
    {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("patch") << 2 << "TEPatch.bin" << "Patch";
        QTest::newRow("image") << 3 << "TEImage.bin" << "Image";
    }
    void fileChangedAfterTheQuestionIsNotSent()
    {
        QFETCH(int, firmware);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        WindowBench b(QByteArray("the patch shown"));
        QVERIFY(b.start());
        QVERIFY(writeFile(b.pc.filePath(QStringLiteral("TEImage.bin")), QByteArray("the image shown")));
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        (firmware == 2 ? b.ui().Radio_FW_2 : b.ui().Radio_FW_3)->click();
        b.ui().Radio_Cfg_2->click();
        const QString file = b.pc.filePath(name);
        b.beforeFirmwareAnswer = [&] { QVERIFY(writeFile(file, QByteArray("another file under the same name"))); };
        BoxAnswerer answerer;
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        QCOMPARE(b.firmwareQuestions.size(), 1);
        QCOMPARE(answerer.messages,
                 QStringList{QStringLiteral("Error: The %1 file has changed since it was confirmed!!\n%2\nNothing was "
                                            "sent to the modem; START again shows the file as it is now.")
                                 .arg(kind, QDir::toNativeSeparators(file))});
        QVERIFY(!b.modem->ftpCommands().contains(QStringLiteral("STOR ") + name));
        QCOMPARE(b.window->upgrader().lastRun().verdict, Verdict::FailedBeforeWrite);
    }

    // A backup of the modem's configuration put in the firmware's place is
    // never sent as firmware: the journal knows its SHA-256 as a configuration.
    // Nothing is asked and nothing reaches the modem.
    void configurationIsNeverSentAsFirmware_data()
    {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("patch") << 2 << "TEPatch.bin" << "Patch";
        QTest::newRow("image") << 3 << "TEImage.bin" << "Image";
    }
    void configurationIsNeverSentAsFirmware()
    {
        QFETCH(int, firmware);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        WindowBench b(QByteArray("p"));
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        // A backup, which the technician then renames.
        BoxAnswerer answerer;
        answerer.openFile = b.pc.filePath(QStringLiteral("backup.bin"));
        b.ui().Radio_FW_1->click();
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
        QCOMPARE(b.window->upgrader().lastRun().verdict, Verdict::Success);
        const QString renamed = b.pc.filePath(name);
        QFile::remove(renamed);
        QVERIFY(QFile::rename(answerer.openFile, renamed));
        QFile file(renamed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        answerer.messages.clear();
        const int connections = b.modem.connections();

        (firmware == 2 ? b.ui().Radio_FW_2 : b.ui().Radio_FW_3)->click();
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        QCOMPARE(answerer.messages,
                 QStringList{QStringLiteral("Error: The %1 file cannot be sent!!\n%2 is a configuration saved from a "
                                            "modem, not firmware: this PC's journal knows its SHA-256 (%3) as one.")
                                 .arg(kind, QDir::toNativeSeparators(renamed), digest.left(12))});
        QCOMPARE(b.firmwareQuestions, QStringList());
        QCOMPARE(b.modem.connections(), connections);
        QCOMPARE(b.window->upgrader().lastRun().verdict, Verdict::FailedBeforeWrite);
        QCOMPARE(b.ui().StatusBar->currentMessage(), QStringLiteral("Upgrade Firmware Fail!"));
    }

    // The close question left open until its run ends goes with the run: the
    // closing message is not shown over it, nothing is left that claims a run
    // is in progress, the window stays, and the next START runs.
    void stopQuestionEndsWithItsRun()
    {
        WindowBench b(QByteArray(4 * 1024 * 1024, 'q'));
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        QString asked;
        connect(&b.window->upgrader(), &Upgrader::writingToModem, b.window.get(), [&] {
            if (!asked.isEmpty())
                return;
            closeFromTitleBar(b.window.get());
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            asked = box ? box->windowTitle() + QStringLiteral(": ") + withoutWordJoiners(box->text()) : QStringLiteral("nothing");
        });
        // The closing messages, each with the boxes open beside it; OK to each.
        QStringList messages;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->button(QMessageBox::Ok))
                return;
            messages << box->text().section(QLatin1Char('\n'), 0, 0) + QStringLiteral(" | beside: ")
                    + QString::number(openMessageBoxes().size() - 1);
            box->button(QMessageBox::Ok)->click();
        });
        answer.start();
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        QCOMPARE(asked, StopQuestion);
        QCOMPARE(messages, QStringList{QStringLiteral("Upgrade Firmware Successfully | beside: 0")});
        QCOMPARE(openMessageBoxes(), QStringList());
        QVERIFY(b.window->isVisible());
        QVERIFY(b.ui().Button_START->isEnabled());
        QTRY_VERIFY(b.modem->isUp()); // back from the patch's reboot
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last(), QStringLiteral("Upgrade Firmware Successfully | beside: 0"));
    }

    // Once the first byte of the patch has gone out, the window closed or a stop
    // signal (what closing does, without a word): the modem sees the transfer
    // broken off, not a short firmware file, and the settings are saved.
    void stoppingDuringUploadStopsItAndSaves_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("window closed") << false;
        QTest::newRow("stop signal") << true;
    }
    void stoppingDuringUploadStopsItAndSaves()
    {
        QFETCH(bool, bySignal);
        WindowBench b(QByteArray(32 * 1024 * 1024, 'p'));
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        StopSignals stopSignals;
        connect(&stopSignals, &StopSignals::received, b.window.get(), [&](int) { b.window->closeOnSignal(); });
        connect(&b.window->upgrader(), &Upgrader::writingToModem, b.window.get(), [&] {
            if (bySignal)
                std::raise(SIGTERM);
            else
                b.window->close();
        });
        BoxAnswerer answerer;
        b.ui().Button_START->click();

        QVERIFY(!b.window->upgrader().running());
        QVERIFY(!b.window->isVisible());
        QVERIFY2(answerer.messages.isEmpty(), qPrintable(answerer.messages.join(QLatin1Char('|'))));
        QVERIFY(b.modem->ftpCommands().contains(QStringLiteral("STOR TEPatch.bin")));
        QTest::qWait(300); // the modem's verdict on the broken data connection
        QVERIFY(b.modem->uploads().isEmpty());
        QCOMPARE(b.modem->rebootCount(), 0);
        QFile ini(QDir(config.path()).filePath(QStringLiteral("tst_window_run.ini")));
        QVERIFY2(ini.open(QIODevice::ReadOnly), qPrintable(ini.fileName()));
        QVERIFY(ini.readAll().contains("HostName=127.0.0.1"));
    }

    // The program itself: SIGTERM closes the window, saves, and ends with 128 + 15.
    void programEndsOnStopSignal()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ULMARE_UPGRADE_PATH), {QStringLiteral("--host"), QStringLiteral("127.0.0.9")});
        QVERIFY(program.waitForStarted());
        // Ready once it catches the signal (its handler shows in /proc).
        const QString status = QStringLiteral("/proc/%1/status").arg(program.processId());
        auto catchesTerm = [&] {
            QFile file(status);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (line.startsWith("SigCgt:"))
                    return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(), 20000);
        QVERIFY(::kill(pid_t(program.processId()), SIGTERM) == 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 128 + SIGTERM);
        // The settings were saved, as a close saves them.
        QByteArray saved;
        for (const QString &name : QDir(home.path()).entryList(QDir::Files)) {
            QFile file(QDir(home.path()).filePath(name));
            if (file.open(QIODevice::ReadOnly))
                saved += file.readAll();
        }
        QVERIFY2(saved.contains("HostName=127.0.0.9"), saved.constData());
    }

    // Set-MAC from the window: the address the journal keeps for this modem is
    // proposed (or one is typed), the modem's current one shown beside it, and
    // only Yes writes it. Written and read back, the journal's run is over.
    void setMacAddressFromTheWindow_data()
    {
        QTest::addColumn<bool>("journalled");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("written");
        QTest::newRow("journal's address, Yes") << true << "" << "Yes" << Elsewhere;
        QTest::newRow("journal's address, No") << true << "" << "No" << "";
        QTest::newRow("journal's address, Escape") << true << "" << "Escape" << "";
        QTest::newRow("journal's address, Enter") << true << "" << "Enter" << "";
        QTest::newRow("typed with dashes in lower case, Yes") << false << "02-aa-bb-cc-dd-e0" << "Yes" << Elsewhere;
    }
    void setMacAddressFromTheWindow()
    {
        QFETCH(bool, journalled);
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QFETCH(QString, written);
        WindowBench b(QByteArray("p"));
        b.modem.settings.macAddress = Factory; // as a full image leaves it
        QVERIFY(b.startModem());
        const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-600);
        if (journalled)
            QVERIFY(b.journalUnfinishedImage(QStringLiteral("image-run"), Elsewhere, started));
        QVERIFY(b.startWindow());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));

        BoxAnswerer answerer{answer};
        answerer.macAnswer = typed;
        bool startWasDisabled = false;
        connect(b.modem.get(), &ModemSimulator::consoleLineReceived, b.window.get(), [&] {
            startWasDisabled = !b.ui().Button_START->isEnabled() && !b.ui().Button_SetMAC->isEnabled();
        });
        QTest::mouseClick(b.ui().Button_SetMAC, Qt::LeftButton);

        QCOMPARE(answerer.proposed, QStringList{journalled ? Elsewhere : QString()});
        const QString modem = QStringLiteral("127.0.0.1 (FTP %1, Telnet %2)").arg(b.modem->ftpPort()).arg(b.modem->telnetPort());
        // Over an address no modem waiting here is owed, the question says so.
        QCOMPARE(answerer.messages.value(0), QStringLiteral("Set MAC Address: The modem at %1 holds the MAC address %2.\n"
                                                            "Write %3 in its place? The modem restarts with it.")
                                                     .arg(modem, Factory, Elsewhere)
                                                 + (journalled ? QString()
                                                               : QStringLiteral("\n%1 is not the address of a modem the journal "
                                                                                "keeps waiting at this address: %2 may be "
                                                                                "another modem's own address.")
                                                                     .arg(Elsewhere, Factory)));
        QVERIFY(startWasDisabled);
        QVERIFY(b.ui().Button_START->isEnabled());
        QVERIFY(b.ui().Button_SetMAC->isEnabled());
        if (written.isEmpty()) {
            QCOMPARE(answerer.messages.size(), 1);
            QCOMPARE(b.modem->macAddress(), Factory);
            QVERIFY(!b.modem->consoleLines().join(QLatin1Char('\n')).contains(QStringLiteral("serialize ")));
            QCOMPARE(b.unfinishedRun(), journalled ? QStringLiteral("image-run") : QString());
        } else {
            QCOMPARE(answerer.messages.value(1), QStringLiteral("Information: Set MAC Address Successfully\n"
                                                                "The modem's MAC address is %1.").arg(written));
            QCOMPARE(b.modem->macAddress(), written);
            QCOMPARE(b.unfinishedRun(), QString());
        }
    }

    // Two modems at two addresses with the same ports: a restore at the first
    // that found no file, then the address changed and a full image started.
    // The image goes to the second, never through a session the first run left.
    void eachRunTalksToTheAddressInTheWindow()
    {
        WindowBench b(QByteArray("p"));
        b.modem.settings.address = QHostAddress(QStringLiteral("127.77.6.1"));
        QVERIFY(b.startModem());
        SimulatedModem second;
        second.settings.address = QHostAddress(QStringLiteral("127.77.6.2"));
        second.settings.macAddress = QStringLiteral("02:C3:00:00:00:02");
        second.settings.ftpPort = b.modem->ftpPort();
        second.settings.telnetPort = b.modem->telnetPort();
        QVERIFY(second.start());
        QVERIFY(b.startWindow());
        QVERIFY(writeFile(b.pc.filePath(QStringLiteral("TEImage.bin")), ModemSimulator::sampleFile(QStringLiteral("TEImage.bin"))));
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));

        b.ui().Edit_IP->setText(QStringLiteral("127.77.6.1"));
        b.ui().Radio_FW_1->click();
        b.ui().Radio_Cfg_4->click();
        BoxAnswerer answerer{QStringLiteral("Yes")};
        answerer.openFile = b.pc.filePath(QStringLiteral("no-such-file.bin"));
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
        QCOMPARE(b.window->upgrader().lastRun().verdict, Verdict::FailedBeforeWrite);

        b.ui().Edit_IP->setText(QStringLiteral("127.77.6.2"));
        b.ui().Radio_FW_3->click();
        b.ui().Radio_Cfg_2->click();
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);
        QCOMPARE(b.window->upgrader().lastRun().verdict, Verdict::Success);
        int firstImages = 0, secondImages = 0;
        for (const ModemUpload &upload : b.modem->uploads())
            firstImages += upload.name == QLatin1String("TEImage.bin");
        for (const ModemUpload &upload : second->uploads())
            secondImages += upload.name == QLatin1String("TEImage.bin");
        QCOMPARE(firstImages, 0);
        QCOMPARE(secondImages, 1);
        QCOMPARE(b.modem->macAddress(), b.modem.settings.macAddress);
        QCOMPARE(b.window->upgrader().lastRun().host, QStringLiteral("127.77.6.2"));
    }

    // "Restore Configuration from file" refuses a firmware file outright and
    // asks about a file no backup of this program made, naming it, its size and
    // date; only "Yes" sends it, and the success names the file restored.
    void restoreFromTheWindowKnowsItsFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("sent");
        QTest::newRow("the firmware image") << "TEImage.bin" << "Yes" << false;
        QTest::newRow("unknown, answered No") << "mine.bin" << "No" << false;
        QTest::newRow("unknown, answered Yes") << "mine.bin" << "Yes" << true;
    }
    void restoreFromTheWindowKnowsItsFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, answer);
        QFETCH(bool, sent);
        WindowBench b(QByteArray("p"));
        QVERIFY(b.start());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        const QString path = QDir(QDir(b.pc.path()).canonicalPath()).filePath(file);
        if (file == QLatin1String("TEImage.bin"))
            QVERIFY(writeSampleFirmware(b.pc.path(), file));
        else
            QVERIFY(writeFile(path, "a configuration from elsewhere"));
        const QByteArray content = readFile(path);
        const QByteArray before = b.modem->fileContents(QStringLiteral("TEcfg.bin"));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_1->click();
        b.ui().Radio_Cfg_4->click();

        BoxAnswerer answerer{answer};
        answerer.openFile = path;
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        const QString native = QDir::toNativeSeparators(path);
        if (file == QLatin1String("TEImage.bin")) {
            QCOMPARE(answerer.messages, QStringList{"Error: The configuration file cannot be sent!!\n" + native
                                                    + " is a firmware file, not a configuration."});
        } else {
            const QString modem = QStringLiteral("127.0.0.1 (FTP %1, Telnet %2)").arg(b.modem->ftpPort()).arg(b.modem->telnetPort());
            const QString date = QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            QCOMPARE(answerer.messages.value(0),
                     QStringLiteral("Ulmare Firmware Upgrade Utility: %1 is not a configuration this program saved from a "
                                    "modem.\nSize: %2 bytes\nDate: %3\n\nSend it to the modem at %4 as its configuration?")
                         .arg(native).arg(content.size()).arg(date, modem));
        }
        if (sent) {
            const QString digest = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(12));
            QCOMPARE(answerer.messages.value(1), QStringLiteral("Information: Restore Configuration Successfully\n"
                                                                "File restored: %1 (%2 bytes, SHA-256 %3)")
                                                     .arg(native).arg(content.size()).arg(digest));
            QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), content);
        } else {
            QCOMPARE(answerer.messages.size(), 1);
            QCOMPARE(b.modem->ftpConnectionCount(), 0);
            QVERIFY(b.modem->uploads().isEmpty());
            QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), before);
        }
        QVERIFY(b.ui().Button_START->isEnabled());
    }

    // The address an unfinished full image left to put back stays on the
    // status line after any later run at that modem, until it is put back.
    void reminderOfAnUnfinishedImageOutlivesLaterRuns_data()
    {
        QTest::addColumn<int>("configuration");
        QTest::addColumn<QString>("flowStatus");
        QTest::newRow("backup") << 3 << "Backup configuration complete.";
        QTest::newRow("restore") << 4 << "Restore configuration complete.";
    }
    void reminderOfAnUnfinishedImageOutlivesLaterRuns()
    {
        QFETCH(int, configuration);
        QFETCH(QString, flowStatus);
        WindowBench b(QByteArray("p"));
        QVERIFY(b.startModem());
        QVERIFY(b.journalUnfinishedImage(QStringLiteral("image-run"), Original, QDateTime::currentDateTimeUtc().addSecs(-600)));
        QVERIFY(b.startWindow());
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        const QString file = b.pc.filePath(QStringLiteral("modem.bin"));
        if (configuration == 4)
            QVERIFY(writeFile(file, "a configuration from elsewhere"));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_1->click();
        (configuration == 3 ? b.ui().Radio_Cfg_3 : b.ui().Radio_Cfg_4)->click();

        BoxAnswerer answerer{QStringLiteral("Yes")};
        answerer.openFile = file;
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        QCOMPARE(b.window->upgrader().lastRun().verdict, Verdict::Success);
        QCOMPARE(b.ui().StatusBar->currentMessage(), flowStatus + QStringLiteral(" Original MAC address: %1.").arg(Original));
    }

    // A full image whose modem reports another address than the original one
    // the journal keeps for an unfinished run at it: the window asks, naming
    // both addresses and that run's time, and each answer does what it says.
    void identityQuestionAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("imageSent");
        QTest::addColumn<QString>("macAfter");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("stillUnfinished");
        QTest::newRow("Cancel") << "Cancel" << false << Original << Verdict::IdentityConflict << "image-run";
        QTest::newRow("Escape") << "Escape" << false << Original << Verdict::IdentityConflict << "image-run";
        QTest::newRow("Enter takes Cancel") << "Enter" << false << Original << Verdict::IdentityConflict << "image-run";
        // Another modem closes nothing: the one waiting here still waits.
        QTest::newRow("Another Modem") << "Another Modem" << true << Original << Verdict::Success << "image-run";
        QTest::newRow("Put Back First") << "Put Back First" << false << Elsewhere << Verdict::Success << "";
    }
    void identityQuestionAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, imageSent);
        QFETCH(QString, macAfter);
        QFETCH(Verdict, verdict);
        QFETCH(QString, stillUnfinished);
        WindowBench b(QByteArray("p"));
        QVERIFY(b.startModem());
        const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QVERIFY(b.journalUnfinishedImage(QStringLiteral("image-run"), Elsewhere, started));
        QVERIFY(b.startWindow());
        QVERIFY(writeFile(b.pc.filePath(QStringLiteral("TEImage.bin")), ModemSimulator::sampleFile(QStringLiteral("TEImage.bin"))));
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_3->click();
        b.ui().Radio_Cfg_1->click();

        BoxAnswerer answerer{answer};
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        const QString question = answerer.messages.value(0);
        const QString modem = QStringLiteral("127.0.0.1 (FTP %1, Telnet %2)").arg(b.modem->ftpPort()).arg(b.modem->telnetPort());
        QVERIFY2(question.startsWith(QStringLiteral("Ulmare Firmware Upgrade Utility: The modem at %1 reports the MAC "
                                                    "address %2, which is not the original address of any modem still "
                                                    "waiting here:\n  %3 at %1 since %4: its address\n")
                                         .arg(modem, Original, Elsewhere,
                                              started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")))),
                 qPrintable(question));
        QCOMPARE(b.window->upgrader().lastRun().verdict, verdict);
        bool sent = false;
        for (const ModemUpload &upload : b.modem->uploads())
            sent = sent || upload.name == QLatin1String("TEImage.bin");
        QCOMPARE(sent, imageSent);
        if (verdict == Verdict::IdentityConflict)
            QVERIFY(b.modem->uploads().isEmpty());
        QCOMPARE(b.modem->macAddress(), macAfter);
        QCOMPARE(b.unfinishedRun(), stillUnfinished);
        QVERIFY(b.ui().Button_START->isEnabled());
    }

    // The configuration a full image saves on the way is named on the status
    // line once the run is over, where it stays, and not only in a step the
    // next one replaces at once.
    void savedConfigurationStaysOnTheStatusLine()
    {
        WindowBench b(QByteArray("p"));
        QVERIFY(b.start());
        QVERIFY(writeFile(b.pc.filePath(QStringLiteral("TEImage.bin")), ModemSimulator::sampleFile(QStringLiteral("TEImage.bin"))));
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_3->click();
        b.ui().Radio_Cfg_1->click();

        BoxAnswerer answerer;
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        QCOMPARE(b.window->upgrader().lastRun().verdict, Verdict::Success);
        QCOMPARE(b.ui().StatusBar->currentMessage(),
                 QStringLiteral("Restore configuration complete. Configuration saved in %1.")
                     .arg(QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TEcfg.bin")))));
    }

    // A full image that ends with the modem written and not as asked: once
    // the closing message is answered, the status line keeps the address to
    // put back (and where the configuration was saved) after the flow's own
    // text, the address within what the line shows.
    void failedImageKeepsTheOriginalAddressOnTheStatusLine_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("configuration");
        QTest::addColumn<QString>("flowStatus");
        QTest::newRow("31, the modem stays down") << "stay-down" << 1 << "Restore MAC Address Fail!";
        QTest::newRow("31, serialize ignored") << "ignore-serialize" << 1 << "Restore MAC Address Fail!";
        QTest::newRow("32, the modem stays down") << "stay-down" << 2 << "Restore MAC Address Fail!";
    }
    void failedImageKeepsTheOriginalAddressOnTheStatusLine()
    {
        QFETCH(QString, fault);
        QFETCH(int, configuration);
        QFETCH(QString, flowStatus);
        ModemFaults faults;
        QVERIFY(switchOn(faults, fault));
        WindowBench b(QByteArray("p"), faults);
        QVERIFY(b.start());
        QVERIFY(writeFile(b.pc.filePath(QStringLiteral("TEImage.bin")), ModemSimulator::sampleFile(QStringLiteral("TEImage.bin"))));
        QVERIFY(QTest::qWaitForWindowExposed(b.window.get()));
        b.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        b.ui().Radio_FW_3->click();
        (configuration == 1 ? b.ui().Radio_Cfg_1 : b.ui().Radio_Cfg_2)->click();

        BoxAnswerer answerer;
        QTest::mouseClick(b.ui().Button_START, Qt::LeftButton);

        const RunResult &run = b.window->upgrader().lastRun();
        QCOMPARE(run.verdict, Verdict::FailedAfterWrite);
        QCOMPARE(answerer.messages.size(), 1);
        // The closing message is the engine's, as it was; its next step names the window's own button.
        QVERIFY2(answerer.messages.first().startsWith(QStringLiteral("Error: ") + run.message.section(QLatin1Char('\n'), 0, 0)),
                 qPrintable(answerer.messages.first()));
        QVERIFY2(answerer.messages.first().contains(QStringLiteral("set back to %1").arg(Original))
                     && answerer.messages.first().contains(QStringLiteral(" (with \"Set MAC Address...\"). Do not run")),
                 qPrintable(answerer.messages.first()));
        QString expected = flowStatus + QStringLiteral(" Original MAC address: %1.").arg(Original);
        if (configuration == 1)
            expected += QStringLiteral(" Configuration saved in %1.")
                            .arg(QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TEcfg.bin"))));
        QStatusBar *line = b.ui().StatusBar;
        QCOMPARE(line->currentMessage(), expected);
        QCOMPARE(line->toolTip(), expected);
        const QString upToAddress = expected.left(expected.indexOf(Original) + Original.size());
        QVERIFY2(line->fontMetrics().horizontalAdvance(upToAddress) <= line->contentsRect().width() - 18,
                 qPrintable(QStringLiteral("%1 > %2").arg(line->fontMetrics().horizontalAdvance(upToAddress))
                                .arg(line->contentsRect().width() - 18)));
    }
};

QTEST_MAIN(WindowRunTest)
#include "tst_window_run.moc"
