// The remembered address and login: the settings file, its name and directory,
// and the password in the secret store (a real one when run by scripts/test).

#include "app/ini_file_name.h"
#include "app/password_store.h"
#include "app/settings_file.h"
#include "app/tulmare_upgrade.h"
#include "test_files.h"
#include "ui_tulmare_upgrade.h"

#include <build_settings.h>

#include <QApplication>
#include <QDirIterator>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstring>

namespace {

const char *const WithoutStoreFlag = "--without-secret-store";

// Files under dir whose bytes hold the text, in UTF-8 or UTF-16.
QStringList filesContaining(const QString &dir, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = readFile(path);
        if (bytes.contains(utf8) || bytes.contains(utf16))
            found << path;
    }
    return found;
}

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
    out << "closed=" << (w.close() ? "yes" : "no") << '\n';
    return 0;
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> sandbox;
    QString configDir;

    QString settingsPath(const TUlmare_Upgrade &w) const { return QDir(configDir).filePath(w.iniFileName()); }
    PasswordStore store(const TUlmare_Upgrade &w) const { return PasswordStore::forSettingsFile(settingsPath(w)); }

private slots:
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

    void iniFileNameDerivedFromExecutableName_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("iniName");
        QTest::newRow("upper-case with extension") << "UPGRADE.EXE" << "upgrade.ini";
        QTest::newRow("no extension") << "upgrade" << "upgrini";
        QTest::newRow("windows path") << "C:\\Tools\\Ulmare_Upgrade.exe" << "ulmare_upgrade.ini";
        QTest::newRow("drive only") << "D:UPG.EXE" << "upg.ini";
        QTest::newRow("colon after backslash") << "C:\\a\\b:c.exe" << "c.ini";
        QTest::newRow("linux path") << "/usr/bin/ulmare-upgrade" << "ulmare-upgrini";
        QTest::newRow("three characters") << "/opt/abc" << "ini";
        QTest::newRow("two characters") << "ab" << "ini";
        QTest::newRow("empty") << "" << "ini";
        QTest::newRow("only a-z lower-cased") << "/x/ÄBÇ-Upgrade.EXE" << "ÄbÇ-upgrade.ini";
        QTest::newRow("last three whatever they are") << "/x/tool.v2" << "toolini";
        QTest::newRow("trailing separator") << "C:\\Tools\\" << "ini";
    }
    void iniFileNameDerivedFromExecutableName()
    {
        QFETCH(QString, executable);
        QFETCH(QString, iniName);
        QCOMPARE(deriveIniFileName(executable), iniName);
    }

    void windowUsesItsOwnExecutableName()
    {
        TUlmare_Upgrade w;
        QCOMPARE(w.iniFileName(), QStringLiteral("tst_settiini"));
        QCOMPARE(settingsFilePath(w.iniFileName()), QDir(configDir).filePath(QStringLiteral("tst_settiini")));
    }

    void settingsDirectoryIgnoresWorkingDirectory()
    {
        const QString before = settingsDirectory();
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(sandbox->path()));
        const QString after = settingsDirectory();
        QDir::setCurrent(cwd);
        QCOMPARE(after, before);
        QCOMPARE(QDir(after).absolutePath(), QDir(configDir).absolutePath());
    }

    void overriddenDirectoryHoldsSettingsAndOwnPassword()
    {
        const QString elsewhere = sandbox->filePath(QStringLiteral("demo"));
        overrideSettingsDirectory(elsewhere);
        {
            TUlmare_Upgrade w;
            w.show();
            w.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
            w.ui().Edit_PW->setText(QStringLiteral("demo-pw"));
            QVERIFY(w.close());
        }
        overrideSettingsDirectory(QString());
        const QString demoFile = QDir(elsewhere).filePath(QStringLiteral("tst_settiini"));
        QVERIFY(readFile(demoFile).contains("HostName=127.0.0.1\n"));
        QVERIFY(!QFile::exists(QDir(configDir).filePath(QStringLiteral("tst_settiini"))));
        const PasswordStore demoStore = PasswordStore::forSettingsFile(demoFile);
        QCOMPARE(demoStore.read().password, QStringLiteral("demo-pw"));
        demoStore.remove();

        // The user's own entry is a different one, untouched.
        TUlmare_Upgrade w;
        QCOMPARE(store(w).read().status, PasswordStore::Status::NotFound);
    }

    void firstStartGivesDefaultsAndCloseWritesHostAndUserOnly()
    {
        TUlmare_Upgrade w;
        QVERIFY(!QFile::exists(settingsPath(w)));
        w.show();
        QCOMPARE(w.ui().Edit_IP->text(), QStringLiteral("192.168.1.1"));
        QCOMPARE(w.ui().Edit_User->text(), QStringLiteral("adsl"));
        QCOMPARE(w.ui().Edit_PW->text(), QString::fromUtf8(BuildSettings::DefaultPassword));
        QVERIFY(w.close());
        QCOMPARE(readFile(settingsPath(w)), QByteArray("[Data]\nHostName=192.168.1.1\nUserName=adsl\n"));

        const PasswordStore::Result stored = store(w).read();
        QCOMPARE(stored.status, PasswordStore::Status::Found);
        QCOMPARE(stored.password, QStringLiteral("qmzt4096"));
    }

    // What the edit boxes hold comes back unchanged after a restart; the
    // password only from the store.
    void valuesSurviveRestartExactly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "127.1.2.3";
        QTest::newRow("blanks around") << "  spaced out \t";
        QTest::newRow("inner blanks") << "a  b";
        QTest::newRow("commas and semicolons") << ";a,b; c,";
        QTest::newRow("comment signs first") << "# not a comment";
        QTest::newRow("equals signs") << "=x=y=";
        QTest::newRow("wrapped in quotes") << "\"quoted\"";
        QTest::newRow("quotes and blank") << "\" q";
        QTest::newRow("two quotes") << "\"\"";
        QTest::newRow("one quote") << "\"";
        QTest::newRow("brackets") << "[Data]";
        QTest::newRow("multi-line tag") << "<<<END";
        QTest::newRow("non-ascii") << "Zürich 路由器 ✓ \U0001F600";
        QTest::newRow("backslashes") << "C:\\tmp\\";
        QTest::newRow("empty") << "";
        QTest::newRow("only blanks") << "   ";
        QTest::newRow("byte order mark first") << "\uFEFF192.168.1.1"; // found by fuzzing
    }
    void valuesSurviveRestartExactly()
    {
        QFETCH(QString, value);
        {
            TUlmare_Upgrade w;
            w.show();
            w.ui().Edit_IP->setText(value);
            w.ui().Edit_User->setText(QStringLiteral("u:") + value);
            w.ui().Edit_PW->setText(QStringLiteral("pw-") + value);
            QVERIFY(w.close());
        }
        TUlmare_Upgrade w;
        w.show();
        QCOMPARE(w.ui().Edit_IP->text(), value);
        QCOMPARE(w.ui().Edit_User->text(), QStringLiteral("u:") + value);
        QCOMPARE(w.ui().Edit_PW->text(), QStringLiteral("pw-") + value);
        QCOMPARE(filesContaining(configDir, QStringLiteral("pw-") + value), QStringList());
    }

    // Someone editing the file by hand: blanks around a value are layout,
    // quotes keep them, nothing else is special.
    void handWrittenValuesRead_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("host");
        QTest::newRow("bare") << QByteArray("HostName=127.0.0.5") << "127.0.0.5";
        QTest::newRow("blanks around ignored") << QByteArray("HostName =  127.0.0.5  ") << "127.0.0.5";
        QTest::newRow("quotes keep blanks") << QByteArray("HostName=\" a b \"") << " a b ";
        QTest::newRow("inner quote kept") << QByteArray("HostName=a\"b") << "a\"b";
        QTest::newRow("semicolon inside") << QByteArray("HostName=a ; b") << "a ; b";
        QTest::newRow("key case ignored") << QByteArray("hostname=lower") << "lower";
        QTest::newRow("crlf line ends") << QByteArray("HostName=dos\r") << "dos";
        QTest::newRow("utf-8") << QByteArray("HostName=m\xC3\xB6""dem") << "mödem";
    }
    void handWrittenValuesRead()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, host);
        TUlmare_Upgrade w;
        QVERIFY(writeFile(settingsPath(w), "[data]\n" + line + "\nUserName=x\n"));
        w.show();
        QCOMPARE(w.ui().Edit_IP->text(), host);
    }

    void emptyValueStaysEmpty_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("host empty") << QByteArray("HostName=\n") << "" << "adsl" << "qmzt4096";
        QTest::newRow("user blank") << QByteArray("UserName=   \n") << "192.168.1.1" << "" << "qmzt4096";
        QTest::newRow("plain password empty") << QByteArray("PassWord=\n") << "192.168.1.1" << "adsl" << "";
        QTest::newRow("quoted empty") << QByteArray("HostName=\"\"\n") << "" << "adsl" << "qmzt4096";
    }
    void emptyValueStaysEmpty()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        TUlmare_Upgrade w;
        QVERIFY(writeFile(settingsPath(w), "[Data]\n" + data));
        w.show();
        QCOMPARE(w.ui().Edit_IP->text(), host);
        QCOMPARE(w.ui().Edit_User->text(), user);
        QCOMPARE(w.ui().Edit_PW->text(), password);
    }

    void legacyPlainPasswordReadOnceThenSupersededByStore()
    {
        {
            TUlmare_Upgrade w;
            QVERIFY(writeFile(settingsPath(w), "[Data]\nHostName=127.0.0.2\nUserName=admin\nPassWord=legacy-pw\n"));
            QCOMPARE(store(w).read().status, PasswordStore::Status::NotFound);
            w.show();
            QCOMPARE(w.ui().Edit_PW->text(), QStringLiteral("legacy-pw"));
            w.ui().Edit_PW->setText(QStringLiteral("newer-pw"));
            QVERIFY(w.close());
            QCOMPARE(store(w).read().password, QStringLiteral("newer-pw"));
            // The clear copy went once the store took the password over.
            const QByteArray text = readFile(settingsPath(w));
            QVERIFY2(!text.contains("legacy-pw") && !text.contains("PassWord"), text.constData());
            QVERIFY(!text.contains("newer-pw"));
        }
        {
            // An old file copied back in does not override the store.
            TUlmare_Upgrade w;
            QVERIFY(writeFile(settingsPath(w), "[Data]\nPassWord=legacy-pw\n"));
            w.show();
            QCOMPARE(w.ui().Edit_PW->text(), QStringLiteral("newer-pw"));
        }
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

    void otherSectionsKeysAndCommentsKept()
    {
        TUlmare_Upgrade w;
        QVERIFY(writeFile(settingsPath(w),
                  "; written by hand\n"
                  "\n"
                  "[Other]\n"
                  "; about a\n"
                  "a = \" one \"\n"
                  "[Data]\n"
                  "Extra=keep;me\n"
                  "HostName=old\n"
                  "; the end\n"
                  "# really\n"));
        w.show();
        w.ui().Edit_IP->setText(QStringLiteral("new"));
        QVERIFY(w.close());
        const QByteArray text = readFile(settingsPath(w));
        for (const char *kept : {"; written by hand\n", "[Other]\n", "; about a\na=\" one \"\n", "Extra=keep;me\n",
                                 "HostName=new\n", "UserName=adsl\n"})
            QVERIFY2(text.contains(kept), text.constData());
        QVERIFY2(text.endsWith("; the end\n# really\n"), text.constData());
        QVERIFY(!text.contains("old"));

        SettingsFile reread(settingsPath(w));
        QCOMPARE(reread.value(QStringLiteral("Other"), QStringLiteral("a")), std::optional<QString>(QStringLiteral(" one ")));
    }

    // Saving our keys leaves the others reading as they did, whatever the file's
    // line ends; the last row was found by fuzzing.
    void untouchedKeysReadTheSameAfterSave_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("lone CR line ends") << QByteArray("; note\r[Data]\rUserName=bob\r; end\r");
        QTest::newRow("zero byte") << QByteArrayLiteral("[Data]\nUserName=bob\n\0\n[Data]\nPassWord=hidden\n; c\n");
        QTest::newRow("comment hiding a CR entry") << QByteArray::fromBase64(
            "YTsAAAAAAAAAAAAAAAAAAGFp7O7s7GkKO2xh7OxbRGF0YV0NVXNlck5hbWU9YWRzbA1pCgo7bGFyZXI9YTsKOwoKO+w=");
    }
    void untouchedKeysReadTheSameAfterSave()
    {
        QFETCH(QByteArray, file);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("u.ini"));
        QVERIFY(writeFile(path, file));
        const QStringList keys{QStringLiteral("UserName"), QStringLiteral("PassWord")};
        QList<std::optional<QString>> before;
        SettingsFile settings(path);
        for (const QString &key : keys)
            before << settings.value(QStringLiteral("Data"), key);
        settings.setValue(QStringLiteral("Data"), QStringLiteral("HostName"), QStringLiteral("x"));
        settings.save();
        SettingsFile reread(path);
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(reread.value(QStringLiteral("Data"), keys[i]), before[i]);
        QCOMPARE(reread.value(QStringLiteral("Data"), QStringLiteral("HostName")), std::optional<QString>(QStringLiteral("x")));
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
        QVERIFY(readFile(path).contains("HostName=127.9.9.9\n"));
        QCOMPARE(catcher.texts.size(), 1);
    }

    // A child without any session bus: the password goes nowhere, the user is
    // told once, and the address is still saved.
    void noSecretStoreKeepsPasswordOutOfFiles()
    {
        const QString home = sandbox->filePath(QStringLiteral("home"));
        const QString run = sandbox->filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(run));
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString path = QDir(configDir).filePath(deriveIniFileName(QCoreApplication::applicationFilePath()));
        QVERIFY(writeFile(path, "[Data]\nPassWord=legacy-only\n"));
        const QString secret = QStringLiteral("S3cret-%1").arg(QCoreApplication::applicationPid());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(WithoutStoreFlag)});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(out + QString::fromUtf8(child.readAllStandardError())));

        const QString told = QStringLiteral("The password cannot be remembered on this machine: no secret store is available");
        QVERIFY2(out.contains(QStringLiteral("password=legacy-only\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("status=") + told + QLatin1Char('\n')), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("closed=yes\n")), qPrintable(out));

        QCOMPARE(filesContaining(sandbox->path(), secret), QStringList());
        const QByteArray text = readFile(path);
        QVERIFY2(text.contains("HostName=127.0.0.9\n"), text.constData());
        // Without a store the older clear value is left as the user had it.
        QVERIFY2(text.contains("PassWord=legacy-only\n"), text.constData());
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], WithoutStoreFlag) == 0)
        return runWithoutSecretStore();
    SettingsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
