// The window's remembered address and login: read at the first show, written
// at the close (tests/settings covers the rules of the settings themselves).

#include "app/tulmare_upgrade.h"
#include "settings/ini_file_name.h"
#include "settings/password_store.h"
#include "settings/remembered_folder.h"
#include "upgrade/journal.h"
#include "test_files.h"
#include "ui_tulmare_upgrade.h"

#include <QApplication>
#include <QFileDialog>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstring>

namespace {

const char *const WithoutStoreFlag = "--without-secret-store";

// Answers the application's error box that a close raises, keeping its text.
class ErrorBoxCatcher : public QObject {
public:
    QStringList texts;
    ErrorBoxCatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer.start(10);
    }

private:
    QTimer timer;
};

// The window without a reachable secret store, run in a child process whose
// environment has no session bus. Prints what the user saw.
int runWithoutSecretStore()
{
    TUlmare_Upgrade w;
    w.show();
    QTextStream out(stdout);
    out << "password=" << w.ui().Edit_PW->text() << '\n';
    out << "status=" << w.ui().StatusBar->currentMessage() << '\n';
    w.ui().Edit_IP->setText(QStringLiteral("127.0.0.9"));
    w.ui().Edit_PW->setText(qEnvironmentVariable("ULMARE_TEST_PASSWORD"));
    w.hide();
    w.show();
    out << "status after second show=" << w.ui().StatusBar->currentMessage() << '\n';
    const bool closed = w.close();
    out << "closed=" << (closed ? "yes" : "no") << '\n';
    if (!closed) {
        out << "status after close=" << w.ui().StatusBar->currentMessage() << '\n';
        out << "closed again=" << (w.close() ? "yes" : "no") << '\n';
    }
    return 0;
}

} // namespace

class WindowSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> sandbox;
    QString configDir;
    QTemporaryDir state;

    QString settingsPath(const TUlmare_Upgrade &w) const { return QDir(configDir).filePath(w.iniFileName()); }
    PasswordStore store(const TUlmare_Upgrade &w) const { return PasswordStore::forSettingsFile(settingsPath(w)); }

private slots:
    void initTestCase()
    {
        // A journal of this test's own, empty unless a case writes one.
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
    }

    void init()
    {
        sandbox = std::make_unique<QTemporaryDir>();
        QVERIFY(sandbox->isValid());
        configDir = sandbox->filePath(QStringLiteral("config"));
        qputenv("XDG_CONFIG_HOME", configDir.toUtf8());
    }

    void cleanup()
    {
        // The entry is keyed by this test's own settings file: remove it.
        TUlmare_Upgrade w;
        store(w).remove();
        sandbox.reset();
    }

    void windowUsesItsOwnExecutableName()
    {
        TUlmare_Upgrade w;
        // The program's name with its extension made "ini" on Windows, and
        // ".ini" added to a name without one elsewhere.
        const QString expected = QStringLiteral("tst_window_settings.ini");
        QCOMPARE(w.iniFileName(), expected);
        QCOMPARE(settingsFilePath(w.iniFileName()), QDir(configDir).filePath(expected));
    }

    void closeRemembersFieldsForNextStart()
    {
        {
            TUlmare_Upgrade w;
            w.show();
            w.ui().Edit_IP->setText(QStringLiteral("127.1.2.3"));
            w.ui().Edit_User->setText(QStringLiteral("admin"));
            w.ui().Edit_PW->setText(QStringLiteral("pw-kept"));
            QVERIFY(w.close());
        }
        TUlmare_Upgrade w;
        w.show();
        QCOMPARE(w.ui().Edit_IP->text(), QStringLiteral("127.1.2.3"));
        QCOMPARE(w.ui().Edit_User->text(), QStringLiteral("admin"));
        QCOMPARE(w.ui().Edit_PW->text(), QStringLiteral("pw-kept"));
        QCOMPARE(filesContaining(configDir, QStringLiteral("pw-kept")), QStringList());
    }

    void secondShowOnlyMovesFocus()
    {
        TUlmare_Upgrade w;
        QVERIFY(writeFile(settingsPath(w), "[Data]\nHostName=first\nUserName=one\n"));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.settingsLoaded());
        QCOMPARE(w.ui().Edit_IP->text(), QStringLiteral("first"));

        QVERIFY(writeFile(settingsPath(w), "[Data]\nHostName=second\nUserName=two\n"));
        store(w).write(QStringLiteral("changed-in-store"));
        w.ui().Edit_User->setText(QStringLiteral("typed"));
        w.ui().Edit_User->setFocus();
        w.hide();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTRY_COMPARE(w.focusWidget(), w.ui().Button_START);
        QCOMPARE(w.ui().Edit_IP->text(), QStringLiteral("first"));
        QCOMPARE(w.ui().Edit_User->text(), QStringLiteral("typed"));
        QCOMPARE(w.ui().Edit_PW->text(), QStringLiteral("qmzt4096"));
    }

    // The folder of the firmware files chosen in the window is there again at the
    // next start, under a key of its own beside the address and login; one
    // removed since gives way to the folder the program is started in.
    void firmwareFolderIsRememberedBetweenStarts_data()
    {
        QTest::addColumn<bool>("removedSince");
        QTest::newRow("folder still there") << false;
        QTest::newRow("folder removed since") << true;
    }
    void firmwareFolderIsRememberedBetweenStarts()
    {
        QFETCH(bool, removedSince);
        auto chosen = std::make_unique<QTemporaryDir>();
        const QString folder = chosen->path();
        QTemporaryDir startedIn;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(startedIn.path()));
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
        {
            TUlmare_Upgrade w;
            w.show();
            w.ui().Edit_IP->setText(QStringLiteral("127.4.5.6"));
            QTimer answer;
            connect(&answer, &QTimer::timeout, [&] {
                if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                    files->setDirectory(folder);
                    static_cast<QDialog *>(files)->accept();
                }
            });
            answer.start(10);
            w.ui().Button_Folder->click();
            QCOMPARE(w.workingDirectory(), folder);
            QVERIFY(w.close());
        }
        const QByteArray text = readText(QDir(configDir).filePath(deriveIniFileName(QCoreApplication::applicationFilePath())));
        QVERIFY2(text.contains("FirmwareFolder=" + folder.toUtf8() + '\n'), text.constData());
        QVERIFY2(text.contains("HostName=127.4.5.6\n"), text.constData());
        if (removedSince)
            chosen.reset();

        TUlmare_Upgrade w;
        w.show();
        const QString expected = removedSince ? startedIn.path() : folder;
        QCOMPARE(w.workingDirectory(), expected);
        QCOMPARE(w.ui().Label_FolderPath->toolTip(), QDir::toNativeSeparators(expected));
        QCOMPARE(w.ui().Edit_IP->text(), QStringLiteral("127.4.5.6"));
    }

    // Where the window starts looking for the firmware, and what it remembers:
    // a folder the user can write (a full image saves TEcfg.bin there), never
    // the program's own, nor the home folder a menu starts programs in: those
    // give way to the documents folder. A folder remembered that is no such
    // place (written by an older version) gives way too, and is not written back.
    void firmwareFolderIsOneTheUserCanWrite_data()
    {
        QTest::addColumn<QString>("startedIn");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<bool>("startedInServes");
        QTest::newRow("started in a folder of the user's") << "mine" << "" << true;
        QTest::newRow("started in the program's own folder") << "program" << "" << false;
        QTest::newRow("started in the home folder") << "home" << "" << false;
        QTest::newRow("started in a folder nobody can write") << "unwritable" << "" << false;
        QTest::newRow("the program's own folder remembered") << "mine" << "program" << true;
        QTest::newRow("a folder nobody can write remembered") << "mine" << "unwritable" << true;
    }
    void firmwareFolderIsOneTheUserCanWrite()
    {
        QFETCH(QString, startedIn);
        QFETCH(QString, remembered);
        QFETCH(bool, startedInServes);
        QTemporaryDir mine;
        const auto folder = [&](const QString &kind) {
            if (kind == QLatin1String("program"))
                return QCoreApplication::applicationDirPath();
            if (kind == QLatin1String("home"))
                return QDir::homePath();
            // A folder not even root may write to.
            if (kind == QLatin1String("unwritable"))
                return QStringLiteral("/proc");
            return mine.path();
        };
        if ((startedIn == QLatin1String("unwritable") || remembered == QLatin1String("unwritable"))
            && QSysInfo::kernelType() != QLatin1String("linux"))
            QSKIP("no folder here that an administrator cannot write to (/proc)");
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        const QString settings = settingsFilePath(deriveIniFileName(QCoreApplication::applicationFilePath()));
        if (!remembered.isEmpty())
            RememberedFolder(settings).save(folder(remembered));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder(startedIn)));
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

        const QString expected = startedInServes ? folder(startedIn) : documents;
        {
            TUlmare_Upgrade w;
            w.show();
            QCOMPARE(QFileInfo(w.workingDirectory()), QFileInfo(expected));
            QCOMPARE(QFileInfo(w.ui().Label_FolderPath->toolTip()), QFileInfo(expected));
            QVERIFY(w.close());
        }
        QCOMPARE(QFileInfo(RememberedFolder(settings).folder()), QFileInfo(expected));
    }

    // A folder chosen that the user cannot write is used for this session (a
    // patch only reads from it), and said not to be remembered.
    void chosenFolderNobodyCanWriteIsNotRemembered()
    {
        if (QSysInfo::kernelType() != QLatin1String("linux"))
            QSKIP("no folder here that an administrator cannot write to (/proc)");
        QTemporaryDir mine;
        const QString settings = settingsFilePath(deriveIniFileName(QCoreApplication::applicationFilePath()));
        RememberedFolder(settings).save(mine.path());
        {
            TUlmare_Upgrade w;
            w.show();
            QCOMPARE(w.workingDirectory(), mine.path());
            QTimer answer;
            connect(&answer, &QTimer::timeout, [&] {
                if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                    files->setDirectory(QStringLiteral("/proc/self/attr"));
                    static_cast<QDialog *>(files)->accept();
                }
            });
            answer.start(10);
            w.ui().Button_Folder->click();
            QCOMPARE(QFileInfo(w.workingDirectory()).canonicalFilePath(), QFileInfo(QStringLiteral("/proc/self/attr")).canonicalFilePath());
            QVERIFY2(w.ui().StatusBar->currentMessage().endsWith(
                         QStringLiteral(" This folder is not remembered: you cannot write to it.")),
                     qPrintable(w.ui().StatusBar->currentMessage()));
            QVERIFY(w.close());
        }
        QCOMPARE(RememberedFolder(settings).folder(), mine.path());
    }

    // The settings file cannot be written: the error names the file, the window
    // stays open, and a close after the cause is gone saves.
    void unwritableSettingsFileKeepsWindowOpen_data()
    {
        QTest::addColumn<bool>("configIsFile");
        QTest::newRow("a folder where the file should be") << false;
        QTest::newRow("a file where the folder should be") << true;
    }
    void unwritableSettingsFileKeepsWindowOpen()
    {
        QFETCH(bool, configIsFile);
        TUlmare_Upgrade w;
        const QString path = settingsPath(w);
        if (configIsFile)
            QVERIFY(writeFile(configDir, "not a folder"));
        else
            QVERIFY(QDir().mkpath(path));
        w.show();
        w.ui().Edit_IP->setText(QStringLiteral("127.9.9.9"));

        ErrorBoxCatcher catcher;
        QVERIFY(!w.close());
        QCOMPARE(catcher.texts, QStringList{QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(path))});
        QVERIFY(w.isVisible());

        if (configIsFile)
            QVERIFY(QFile::remove(configDir));
        else
            QVERIFY(QDir().rmdir(path));
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QVERIFY(readText(path).contains("HostName=127.9.9.9\n"));
        QCOMPARE(catcher.texts.size(), 1);
    }

    // A child without any session bus: the password goes nowhere, the user is
    // told once, and the address is still saved.
    void noSecretStoreKeepsPasswordOutOfFiles()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows always has its Credential Manager: no machine without a store to try");
#endif
        const QString path = QDir(configDir).filePath(deriveIniFileName(QCoreApplication::applicationFilePath()));
        QVERIFY(writeFile(path, "[Data]\nPassWord=legacy-only\n"));
        const QString secret = QStringLiteral("S3cret-%1").arg(QCoreApplication::applicationPid());

        QProcessEnvironment extra;
        extra.insert(QStringLiteral("ULMARE_TEST_PASSWORD"), secret);
        const std::optional<QString> child = runSelfWithoutSessionBus(sandbox->path(), configDir, WithoutStoreFlag, extra);
        QVERIFY(child);
        const QString &out = *child;

        const QString told = QStringLiteral("The password cannot be remembered on this machine: no secret store is available");
        QVERIFY2(out.contains(QStringLiteral("password=legacy-only\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("status=") + told + QLatin1Char('\n')), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("closed=yes\n")), qPrintable(out));

        QCOMPARE(filesContaining(sandbox->path(), secret), QStringList());
        const QByteArray text = readText(path);
        QVERIFY2(text.contains("HostName=127.0.0.9\n"), text.constData());
        // Without a store the older clear value is left as the user had it.
        QVERIFY2(text.contains("PassWord=legacy-only\n"), text.constData());
    }

    // The secret store answers at the start but refuses the password at the
    // close (its own prompt cannot come up, as when the user cancels it): the
    // window says so on its status line and stays open once; the next close
    // goes, and the password is in no file.
    void refusedPasswordIsSaidOnTheStatusLine()
    {
        const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (bus.isEmpty() || keyring.isEmpty())
            QSKIP("needs dbus-run-session and gnome-keyring-daemon");
        const QString home = sandbox->filePath(QStringLiteral("home"));
        const QString run = sandbox->filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(run));
        QVERIFY(QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString secret = QStringLiteral("S3cret-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No display: the keyring's prompt to create its collection cannot come up.
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
        env.insert(QStringLiteral("XDG_DATA_HOME"), sandbox->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ULMARE_TEST_PASSWORD"), secret);
        QProcess child;
        child.setProcessEnvironment(env);
        // A session of its own with a keyring that is running and never unlocked.
        child.start(bus, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("\"$0\" --start --components=secrets >/dev/null && exec \"$1\" \"$2\""), keyring,
                          QCoreApplication::applicationFilePath(), QString::fromLatin1(WithoutStoreFlag)});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitCode(), 0);
        // The store answered at the start: nothing was said then.
        QVERIFY2(out.contains(QStringLiteral("status=\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("closed=no\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("status after close=The password was not remembered: the secret store "
                                             "refused it (")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral(". Close the window again to leave without it.\nclosed again=yes\n")),
                 qPrintable(out));
        QCOMPARE(filesContaining(sandbox->path(), secret), QStringList());
        QVERIFY(readText(settingsPath(TUlmare_Upgrade())).contains("HostName=127.0.0.9\n"));
    }

    // A full image the journal holds unfinished comes first on the status
    // line; the missing secret store is still told, after it.
    void noSecretStoreFollowsTheJournalsNotice()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows always has its Credential Manager: no machine without a store to try");
#endif
        const QString stateDir = sandbox->filePath(QStringLiteral("state"));
        const Journal journal(QDir(stateDir).filePath(QStringLiteral("ulmare-upgrade/journal.jsonl")));
        const QDateTime time(QDate(2026, 12, 14), QTime(9, 5), Qt::UTC);
        QVERIFY(journal.append({{QStringLiteral("event"), QStringLiteral("start")}, {QStringLiteral("run"), QStringLiteral("img")},
                                {QStringLiteral("time"), time.toString(Qt::ISODateWithMs)},
                                {QStringLiteral("operation"), 31}, {QStringLiteral("host"), QStringLiteral("127.0.0.138")},
                                {QStringLiteral("ftpPort"), 21}, {QStringLiteral("telnetPort"), 23},
                                {QStringLiteral("originalMac"), QStringLiteral("02:1A:2B:3C:4D:5E")}}));
        QVERIFY(journal.append({{QStringLiteral("event"), QStringLiteral("state")}, {QStringLiteral("run"), QStringLiteral("img")},
                                {QStringLiteral("state"), QStringLiteral("image-factory-address")}}));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("XDG_STATE_HOME"), stateDir);
        const std::optional<QString> child = runSelfWithoutSessionBus(sandbox->path(), configDir, WithoutStoreFlag, extra);
        QVERIFY(child);
        const QString expected = QStringLiteral("status=1 modem must be put back (\"Put Back...\" in this line's menu): "
                                                "02:1A:2B:3C:4D:5E at 127.0.0.138 (FTP 21, Telnet 23) since %1: its "
                                                "address The password cannot be remembered on this machine: no secret "
                                                "store is available\n")
                                     .arg(time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        QVERIFY2(child->contains(expected), qPrintable(*child));
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], WithoutStoreFlag) == 0)
        return runWithoutSecretStore();
    WindowSettingsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_settings.moc"
