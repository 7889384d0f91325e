// The remembered address and login: the settings file, its name and directory,
// and the password in the secret store (a real one when run by scripts/test).
// No window here: tests/window/tst_window_settings covers the window's use of them.

#include "base/user_error.h"
#include "settings/ini_file_name.h"
#include "settings/password_store.h"
#include "settings/remembered_folder.h"
#include "settings/remembered_login.h"
#include "base/native_path.h"
#include "settings/settings_file.h"
#include "test_files.h"

#include <build_settings.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

const char *const WithoutStoreFlag = "--without-secret-store";

// This program's settings file, found as the window finds its own.
QString settingsPath()
{
    // Worked out anew on each call, so it follows the directory in force at that moment.
    // overriddenDirectoryHoldsSettingsAndOwnPassword() relies on this: it calls it once under the
    // override and again after it.
    return settingsFilePath(deriveIniFileName(QCoreApplication::applicationFilePath()));
}

PasswordStore store()
{
    // Each sandbox gives another settings path and so another entry. Call this only after init()
    // has set the directory, or it names an entry outside the test.
    return PasswordStore::forSettingsFile(settingsPath());
}

// The remembered login without a reachable secret store, in a child process
// whose environment has no session bus: loads, prints what it found, saves.
int runWithoutSecretStore()
{
    // Loads before it saves, so the first two lines printed tell what a start without a store
    // finds. The labels and line ends are what the parent test searches for; change both together.
    RememberedLogin login(settingsPath());
    const PasswordStore::Result password = login.password();
    QTextStream out(stdout);
    out << "password=" << password.password << '\n';
    // Only Unavailable is told apart. Found and NotFound both mean that a store answered, so both
    // print "reached".
    out << "store=" << (password.status == PasswordStore::Status::Unavailable ? "unavailable" : "reached") << '\n';
    // The address is new, so the parent can see in the file that the save took place. The password
    // arrives through the environment, and the parent then searches the sandbox for it.
    const PasswordStore::Result saved = login.save(QStringLiteral("127.0.0.9"), login.userName(),
                                                   qEnvironmentVariable("ULMARE_TEST_PASSWORD"));
    out << "saved store=" << (saved.status == PasswordStore::Status::Unavailable ? "unavailable" : "reached") << '\n';
    // Success here means only that the child ran through. The parent judges the printed lines and
    // the files left behind.
    return 0;
}

} // namespace

// init() and cleanup() run around each row of each test, so each starts with no settings file and
// no stored password. Tests that use a second settings file have a second store entry too and must
// remove it themselves.
class SettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> sandbox;
    // Only a path at first: init() does not create the folder. That lets
    // unwritableSettingsFileNamedInError() put a plain file in its place.
    QString configDir;

private slots:
    void init()
    {
        sandbox = std::make_unique<QTemporaryDir>();
        QVERIFY(sandbox->isValid());
        configDir = sandbox->filePath(QStringLiteral("config"));
        // Qt takes the user's configuration directory from this variable on Linux. It has to be
        // set before a test asks for settingsPath(), or the user's own settings would be used.
        qputenv("XDG_CONFIG_HOME", configDir.toUtf8());
    }

    // Qt Test calls this after a failed row as well. A real secret store lies outside the sandbox,
    // so deleting the directory alone would leave the password entry behind.
    void cleanup()
    {
        // The entry is keyed by this test's own settings file: remove it.
        store().remove();
        sandbox.reset();
    }

    // Any name the system allows comes back as it was chosen: the file holds
    // one line for it, escaped where a line could not hold it as it is.
    void firmwareFolderNameSurvivesTheFile_data()
    {
        // Names are held as bytes because a file name on Linux need not be valid text. The second
        // column tells whether these bytes appear unchanged in the stored line; quotes added
        // around them still count as unchanged.
        QTest::addColumn<QByteArray>("name"); // as the system holds it
        QTest::addColumn<bool>("storedAsItIs");
        QTest::newRow("a plain name is written as it is") << QByteArray("firmware 2") << true;
        // Written raw, the line break would end the entry after "pc" and leave "TEPatch" as a line
        // of its own.
        QTest::newRow("a line break") << QByteArray("pc\nTEPatch") << false;
        QTest::newRow("a carriage return and a line break") << QByteArray("pc\r\n") << false;
        QTest::newRow("blanks at both ends") << QByteArray(" pc ") << true;
        QTest::newRow("a tab") << QByteArray("p\tc") << false;
        QTest::newRow("wrapped in quotes") << QByteArray("\"pc\"") << true;
        QTest::newRow("an escape character") << QByteArray("pc\x1b[2J") << false;
        // The bytes FF and FE never occur in UTF-8, so a text file in that encoding cannot hold
        // this name without escaping.
        QTest::newRow("bytes that are not UTF-8") << QByteArray("pc\xff\xfe") << false;
        // This name only looks escaped. If loading took it for percent coding it would come back
        // as "file:", a line break and a slash, so escaped and plain names must be told apart.
        QTest::newRow("percent signs as in an escaped name") << QByteArray("file:%0A%2F") << true;
    }
    void firmwareFolderNameSurvivesTheFile()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, storedAsItIs);
        const QString folder = QDir(sandbox->path()).filePath(pathFromNative(name));
        // Some systems refuse such names, for example a line break on Windows. There is then no
        // folder to remember, so the row is skipped, not failed.
        if (!makeFolders(folder))
            QSKIP("this system does not allow the name");
        // Qt cannot name every such folder to remove it with the sandbox.
        const auto removed = qScopeGuard([&] { std::filesystem::remove(nativePath(folder).toStdString()); });
        const QString ini = QDir(sandbox->path()).filePath(QStringLiteral("folder.ini"));
        RememberedFolder(ini).save(folder);
        // A second object reads the file again, so the name must have survived on disk and not
        // just in memory.
        QCOMPARE(RememberedFolder(ini).folder(), folder);
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        const auto stored = std::find_if(lines.begin(), lines.end(),
                                         [](const QByteArray &line) { return line.startsWith("FirmwareFolder="); });
        QVERIFY(stored != lines.end());
        QCOMPARE(stored->contains(name), storedAsItIs);
    }

    void iniFileNameDerivedFromExecutableName_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("iniName");
        // The rows together give the rule: drop all up to the last slash, backslash or colon, drop
        // an extension of three letters, lower-case A to Z and add ".ini".
        QTest::newRow("upper-case with extension") << "UPGRADE.EXE" << "upgrade.ini";
        QTest::newRow("no extension") << "upgrade" << "upgrade.ini";
        QTest::newRow("windows path") << "C:\\Tools\\Ulmare_Upgrade.exe" << "ulmare_upgrade.ini";
        QTest::newRow("drive only") << "D:UPG.EXE" << "upg.ini";
        // Each kind of separator counts, whichever comes last: after the colon "c.exe" is left,
        // which gives "c.ini".
        QTest::newRow("colon after backslash") << "C:\\a\\b:c.exe" << "c.ini";
        QTest::newRow("linux path") << "/usr/bin/ulmare-upgrade" << "ulmare-upgrade.ini";
        // Three characters without a dot are a name, not an extension, and must not be cut off.
        QTest::newRow("three characters") << "/opt/abc" << "abc.ini";
        QTest::newRow("two characters") << "ab" << "ab.ini";
        QTest::newRow("empty") << "" << ".ini";
        // Only the B and the ASCII letters after the dash change. Ä and Ç stay, so the result does
        // not depend on the system's language.
        QTest::newRow("only a-z lower-cased") << "/x/ÄBÇ-Upgrade.EXE" << "ÄbÇ-upgrade.ini";
        QTest::newRow("a two-letter extension is part of the name") << "/x/tool.v2" << "tool.v2.ini";
        // Nothing follows the last backslash, so the name is empty and only the ending is left, as
        // for an empty path.
        QTest::newRow("trailing separator") << "C:\\Tools\\" << ".ini";
    }
    void iniFileNameDerivedFromExecutableName()
    {
        QFETCH(QString, executable);
        QFETCH(QString, iniName);
        QCOMPARE(deriveIniFileName(executable), iniName);
    }

    void settingsDirectoryIgnoresWorkingDirectory()
    {
        const QString before = settingsDirectory();
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(sandbox->path()));
        const QString after = settingsDirectory();
        // The old working directory is restored before the comparisons, because a failed QCOMPARE
        // leaves the function at once and later tests would run in a deleted directory.
        QDir::setCurrent(cwd);
        QCOMPARE(after, before);
        QCOMPARE(QDir(after).absolutePath(), QDir(configDir).absolutePath());
    }

    void overriddenDirectoryHoldsSettingsAndOwnPassword()
    {
        const QString elsewhere = sandbox->filePath(QStringLiteral("demo"));
        overrideSettingsDirectory(elsewhere);
        RememberedLogin(settingsPath()).save(QStringLiteral("127.0.0.1"), QStringLiteral("adsl"), QStringLiteral("demo-pw"));
        // The override ends before the first check, so a failed check cannot leave it in force for
        // later tests. From here on settingsPath() points into configDir again.
        overrideSettingsDirectory(QString());
        const QString iniName = QFileInfo(settingsPath()).fileName();
        const QString demoFile = QDir(elsewhere).filePath(iniName);
        QVERIFY(readText(demoFile).contains("HostName=127.0.0.1\n"));
        QVERIFY(!QFile::exists(QDir(configDir).filePath(iniName)));
        const PasswordStore demoStore = PasswordStore::forSettingsFile(demoFile);
        QCOMPARE(demoStore.read().password, QStringLiteral("demo-pw"));
        // cleanup() removes only the entry for the usual settings file, so the one made under the
        // override has to go here.
        demoStore.remove();

        // The user's own entry is a different one, untouched.
        QCOMPARE(store().read().status, PasswordStore::Status::NotFound);
    }

    void firstStartGivesDefaultsAndCloseWritesHostAndUserOnly()
    {
        QVERIFY(!QFile::exists(settingsPath()));
        RememberedLogin login(settingsPath());
        QCOMPARE(login.hostName(), QStringLiteral("192.168.1.1"));
        QCOMPARE(login.userName(), QStringLiteral("adsl"));
        const PasswordStore::Result first = login.password();
        // A password can come with the status NotFound: it is then the built-in default. Callers
        // must look at the status to learn whether anything was stored.
        QCOMPARE(first.status, PasswordStore::Status::NotFound);
        QCOMPARE(first.password, QString::fromUtf8(BuildSettings::DefaultPassword));
        login.save(login.hostName(), login.userName(), first.password);
        // The system's own line ends: CRLF on Windows, where Notepad shows the file right.
        QByteArray expected("[Data]\nHostName=192.168.1.1\nUserName=adsl\n");
#ifdef Q_OS_WIN
        expected.replace("\n", "\r\n");
#endif
        // The file is compared whole, so a password line or any other extra key would fail the
        // test.
        QCOMPARE(readFile(settingsPath()), expected);

        const PasswordStore::Result stored = store().read();
        QCOMPARE(stored.status, PasswordStore::Status::Found);
        // The default password went through save() into the store. It is spelled out here and in
        // emptyValueStaysEmpty_data(), so a change of the build setting for tests has to be made
        // in both.
        QCOMPARE(stored.password, QStringLiteral("qmzt4096"));
    }

    // What is saved comes back unchanged after a restart; the password only
    // from the store.
    void valuesSurviveRestartExactly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "127.1.2.3";
        // Blanks around a bare value are dropped on reading, as handWrittenValuesRead_data()
        // shows, so the writer has to protect these.
        QTest::newRow("blanks around") << "  spaced out \t";
        QTest::newRow("inner blanks") << "a  b";
        QTest::newRow("commas and semicolons") << ";a,b; c,";
        QTest::newRow("comment signs first") << "# not a comment";
        QTest::newRow("equals signs") << "=x=y=";
        // Quotes around a value are normally taken off on reading. A value that has its own must
        // be written so that only the added pair is removed.
        QTest::newRow("wrapped in quotes") << "\"quoted\"";
        QTest::newRow("quotes and blank") << "\" q";
        QTest::newRow("two quotes") << "\"\"";
        QTest::newRow("one quote") << "\"";
        QTest::newRow("brackets") << "[Data]";
        QTest::newRow("multi-line tag") << "<<<END";
        // The last character lies beyond U+FFFF: two UTF-16 units in a QString, four bytes in
        // UTF-8.
        QTest::newRow("non-ascii") << "Zürich 路由器 ✓ \U0001F600";
        QTest::newRow("backslashes") << "C:\\tmp\\";
        // An empty host must come back empty and not turn into the default address.
        QTest::newRow("empty") << "";
        QTest::newRow("only blanks") << "   ";
        // A decoder that takes U+FEFF for a byte order mark and drops it would return the address
        // one character short.
        QTest::newRow("byte order mark first") << "\uFEFF192.168.1.1"; // found by fuzzing
    }
    void valuesSurviveRestartExactly()
    {
        QFETCH(QString, value);
        // The prefixes make the three values differ. Only the host begins with the raw value, so
        // it is the one that tries blanks, quotes or comment signs right after the equals sign.
        RememberedLogin(settingsPath()).save(value, QStringLiteral("u:") + value, QStringLiteral("pw-") + value);
        const RememberedLogin login(settingsPath());
        QCOMPARE(login.hostName(), value);
        QCOMPARE(login.userName(), QStringLiteral("u:") + value);
        QCOMPARE(login.password().password, QStringLiteral("pw-") + value);
        // Without the "pw-" prefix this search would hit the host line, which rightly holds the
        // value itself.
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
        // Only a pair of quotes around the whole value is taken off; a single one inside is part
        // of it.
        QTest::newRow("inner quote kept") << QByteArray("HostName=a\"b") << "a\"b";
        QTest::newRow("semicolon inside") << QByteArray("HostName=a ; b") << "a ; b";
        QTest::newRow("key case ignored") << QByteArray("hostname=lower") << "lower";
        // The test adds a line feed after the carriage return, which makes a CRLF line end. The CR
        // must not become part of the value.
        QTest::newRow("crlf line ends") << QByteArray("HostName=dos\r") << "dos";
        // The literal is split after \xB6 because the compiler would otherwise read the "de" of
        // "dem" as more hex digits.
        QTest::newRow("utf-8") << QByteArray("HostName=m\xC3\xB6""dem") << "mödem";
    }
    void handWrittenValuesRead()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, host);
        // The section is written in lower case on purpose of matching: [data] must be found as
        // [Data] is. The line after the value shows that reading stops at the line end.
        QVERIFY(writeFile(settingsPath(), "[data]\n" + line + "\nUserName=x\n"));
        QCOMPARE(RememberedLogin(settingsPath()).hostName(), host);
    }

    void emptyValueStaysEmpty_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // A key that is there without a value means empty; a key that is missing means the
        // default. Here the host is "" while user and password, which the file does not name, get
        // their defaults.
        QTest::newRow("host empty") << QByteArray("HostName=\n") << "" << "adsl" << "qmzt4096";
        QTest::newRow("user blank") << QByteArray("UserName=   \n") << "192.168.1.1" << "" << "qmzt4096";
        // An empty clear password counts as the user's choice. The store has no entry, yet the
        // built-in default must not take its place.
        QTest::newRow("plain password empty") << QByteArray("PassWord=\n") << "192.168.1.1" << "adsl" << "";
        QTest::newRow("quoted empty") << QByteArray("HostName=\"\"\n") << "" << "adsl" << "qmzt4096";
    }
    void emptyValueStaysEmpty()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QVERIFY(writeFile(settingsPath(), "[Data]\n" + data));
        const RememberedLogin login(settingsPath());
        QCOMPARE(login.hostName(), host);
        QCOMPARE(login.userName(), user);
        QCOMPARE(login.password().password, password);
    }

    // The order of the sources is the point: an entry in the store wins, then a clear PassWord in
    // the file, then the built-in default.
    void legacyPlainPasswordReadOnceThenSupersededByStore()
    {
        QVERIFY(writeFile(settingsPath(), "[Data]\nHostName=127.0.0.2\nUserName=admin\nPassWord=legacy-pw\n"));
        // Without an entry in the store the next read has to fall back to the file, which is what
        // this test needs first.
        QCOMPARE(store().read().status, PasswordStore::Status::NotFound);
        {
            RememberedLogin login(settingsPath());
            QCOMPARE(login.password().password, QStringLiteral("legacy-pw"));
            login.save(login.hostName(), login.userName(), QStringLiteral("newer-pw"));
        }
        QCOMPARE(store().read().password, QStringLiteral("newer-pw"));
        // The clear copy went once the store took the password over.
        const QByteArray text = readText(settingsPath());
        QVERIFY2(!text.contains("legacy-pw") && !text.contains("PassWord"), text.constData());
        QVERIFY(!text.contains("newer-pw"));

        // An old file copied back in does not override the store.
        QVERIFY(writeFile(settingsPath(), "[Data]\nPassWord=legacy-pw\n"));
        QCOMPARE(RememberedLogin(settingsPath()).password().password, QStringLiteral("newer-pw"));
    }

    // A settings file an older version left under the name cut short
    // ("tst_setini" here) is moved to the current name with its password, once;
    // a file under the current name is never overwritten by it.
    void formerSettingsFileMovesOnceWithItsPassword_data()
    {
        QTest::addColumn<bool>("currentThere");
        QTest::newRow("only the former") << false;
        QTest::newRow("the current one there too") << true;
    }
    void formerSettingsFileMovesOnceWithItsPassword()
    {
        QFETCH(bool, currentThere);
        // Both names come from the same program path: the current one from deriveIniFileName(),
        // the older one from formerIniFileName().
        const QString program = QCoreApplication::applicationFilePath();
        const QString former = settingsFilePath(formerIniFileName(program));
        // NAME.exe always had NAME.ini: only a name without an extension had another file.
        if (former == settingsPath())
            QSKIP("a program name with a three-letter extension kept its settings file's name");
        const PasswordStore formerStore = PasswordStore::forSettingsFile(former);
        // The former file has a store entry of its own that cleanup() does not know. The guard
        // removes it on each way out, failed checks included.
        const auto forget = qScopeGuard([&] { formerStore.remove(); });
        QVERIFY(writeFile(former, "[Data]\nHostName=127.0.0.7\n"));
        QCOMPARE(formerStore.write(QStringLiteral("remembered")).status, PasswordStore::Status::Found);
        if (currentThere)
            QVERIFY(writeFile(settingsPath(), "[Data]\nHostName=127.0.0.8\n"));

        // True is expected in both rows, so it does not tell whether a file was moved. It must run
        // before RememberedLogin loads, or the login would be read from a file not yet in place.
        QVERIFY(adoptFormerSettingsFile(program));

        RememberedLogin login(settingsPath());
        QCOMPARE(login.hostName(), currentThere ? QStringLiteral("127.0.0.8") : QStringLiteral("127.0.0.7"));
        // The flag serves as the expected value: the former file is still there exactly when a
        // current one stood in its way.
        QCOMPARE(QFileInfo::exists(former), currentThere);
        QCOMPARE(formerStore.read().status, currentThere ? PasswordStore::Status::Found : PasswordStore::Status::NotFound);
        // The password goes with the file. If the file moved, its entry is now under the current
        // name; if not, it stays under the former and the current name has none.
        QCOMPARE(store().read().status, currentThere ? PasswordStore::Status::NotFound : PasswordStore::Status::Found);
        if (!currentThere)
            QCOMPARE(login.password().password, QStringLiteral("remembered"));
    }

    // A save that does not ask the store (the window could not reach it at
    // the start) leaves the password wherever it was.
    void saveWithoutPasswordLeavesStoreAndClearCopy()
    {
        QVERIFY(writeFile(settingsPath(), "[Data]\nPassWord=legacy-pw\n"));
        QCOMPARE(store().write(QStringLiteral("in-store")).status, PasswordStore::Status::Found);
        // std::nullopt means "do not touch the password", unlike an empty string, which would be a
        // password. The answer is Unavailable although the store works, because it was not asked.
        const PasswordStore::Result answer = RememberedLogin(settingsPath()).save(QStringLiteral("h"), QStringLiteral("u"), std::nullopt);
        QCOMPARE(answer.status, PasswordStore::Status::Unavailable);
        QCOMPARE(store().read().password, QStringLiteral("in-store"));
        // The clear password line stays where it was and the new keys follow it. Removing it here
        // could lose the password, as nothing was handed to the store.
        QCOMPARE(readText(settingsPath()), QByteArray("[Data]\nPassWord=legacy-pw\nHostName=h\nUserName=u\n"));
    }

    void otherSectionsKeysAndCommentsKept()
    {
        QVERIFY(writeFile(settingsPath(),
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
        // The file has no UserName and no password, so both values saved below are defaults. That
        // makes UserName a key the save has to add.
        RememberedLogin login(settingsPath());
        login.save(QStringLiteral("new"), login.userName(), login.password().password);
        const QByteArray text = readText(settingsPath());
        // The entry "a" loses the blanks around its equals sign but keeps the quoted ones and the
        // comment above it. Its value must not change, only its layout may.
        for (const char *kept : {"; written by hand\n", "[Other]\n", "; about a\na=\" one \"\n", "Extra=keep;me\n",
                                 "HostName=new\n", "UserName=adsl\n"})
            QVERIFY2(text.contains(kept), text.constData());
        // The added UserName must go above the closing comments, so that these remain the end of
        // the file.
        QVERIFY2(text.endsWith("; the end\n# really\n"), text.constData());
        QVERIFY(!text.contains("old"));

        SettingsFile reread(settingsPath());
        QCOMPARE(reread.value(QStringLiteral("Other"), QStringLiteral("a")), std::optional<QString>(QStringLiteral(" one ")));
    }

    // Saving our keys leaves the others reading as they did, whatever the file's
    // line ends; the last row was found by fuzzing.
    void untouchedKeysReadTheSameAfterSave_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("lone CR line ends") << QByteArray("; note\r[Data]\rUserName=bob\r; end\r");
        // QByteArrayLiteral keeps the full length. A QByteArray made from a plain string would
        // stop at the zero byte and lose the second section.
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
        // An optional keeps a missing key apart from an empty one, so a key that appears or
        // vanishes through the save is noticed too.
        QList<std::optional<QString>> before;
        SettingsFile settings(path);
        for (const QString &key : keys)
            before << settings.value(QStringLiteral("Data"), key);
        settings.setValue(QStringLiteral("Data"), QStringLiteral("HostName"), QStringLiteral("x"));
        settings.save();
        // Read from disk by a new object, as the first one would answer from what it already holds
        // in memory.
        SettingsFile reread(path);
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(reread.value(QStringLiteral("Data"), keys[i]), before[i]);
        // The key just set must be readable as well: keeping the others is no use if the new entry
        // ends up where the reader does not find it.
        QCOMPARE(reread.value(QStringLiteral("Data"), QStringLiteral("HostName")), std::optional<QString>(QStringLiteral("x")));
    }

    // The settings file cannot be written: the error names the file, and a
    // save after the cause is gone writes it.
    void unwritableSettingsFileNamedInError_data()
    {
        QTest::addColumn<bool>("configIsFile");
        QTest::newRow("a folder where the file should be") << false;
        QTest::newRow("a file where the folder should be") << true;
    }
    void unwritableSettingsFileNamedInError()
    {
        QFETCH(bool, configIsFile);
        const QString path = settingsPath();
        // Two ways to block the same path: a file named like the configuration folder, so that the
        // folder cannot be made, or a folder named like the settings file itself. mkpath() creates
        // configDir along the way.
        if (configIsFile)
            QVERIFY(writeFile(configDir, "not a folder"));
        else
            QVERIFY(QDir().mkpath(path));
        try {
            // No password is given, so the store plays no part and the error can only come from
            // the file.
            RememberedLogin(path).save(QStringLiteral("127.9.9.9"), QStringLiteral("adsl"), std::nullopt);
            QFAIL("saved into an unwritable place");
        } catch (const UserError &error) {
            // The same text is expected for both causes, with the path of the settings file even
            // when it is its folder that is in the way.
            QCOMPARE(error.text(), QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(path)));
        }

        // Takes away just the obstacle put up above. rmdir() removes only an empty folder, so it
        // also fails if the save left something inside.
        if (configIsFile)
            QVERIFY(QFile::remove(configDir));
        else
            QVERIFY(QDir().rmdir(path));
        RememberedLogin(path).save(QStringLiteral("127.9.9.9"), QStringLiteral("adsl"), std::nullopt);
        QVERIFY(readText(path).contains("HostName=127.9.9.9\n"));
    }

    // A child without any session bus: the password goes nowhere, the store
    // reports itself unavailable, and the address is still saved.
    void noSecretStoreKeepsPasswordOutOfFiles()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows always has its Credential Manager: no machine without a store to try");
#endif
        const QString path = settingsPath();
        QVERIFY(writeFile(path, "[Data]\nPassWord=legacy-only\n"));
        // The process number makes the text differ between runs, so the search below looks for
        // this run's secret.
        const QString secret = QStringLiteral("S3cret-%1").arg(QCoreApplication::applicationPid());

        QProcessEnvironment extra;
        extra.insert(QStringLiteral("ULMARE_TEST_PASSWORD"), secret);
        // Starts this same program again with the flag, so main() takes the other branch. The
        // child is given configDir and so finds the file written above.
        const std::optional<QString> child = runSelfWithoutSessionBus(sandbox->path(), configDir, WithoutStoreFlag, extra);
        // Has to come before the dereference below, as there is no output to look at if the child
        // gave none.
        QVERIFY(child);
        const QString &out = *child;

        QVERIFY2(out.contains(QStringLiteral("password=legacy-only\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("store=unavailable\n")), qPrintable(out));
        // Printed after the save, so it also shows that save() returned an answer and did not
        // throw for want of a store.
        QVERIFY2(out.contains(QStringLiteral("saved store=unavailable\n")), qPrintable(out));

        // Searches the whole sandbox, not just configDir, so a copy written next to the settings
        // folder would be found too.
        QCOMPARE(filesContaining(sandbox->path(), secret), QStringList());
        const QByteArray text = readText(path);
        QVERIFY2(text.contains("HostName=127.0.0.9\n"), text.constData());
        // Without a store the older clear value is left as the user had it.
        QVERIFY2(text.contains("PassWord=legacy-only\n"), text.constData());
    }
};

// Written out by hand because the program has two roles, and the usual Qt Test macro would leave
// no room to choose between them.
int main(int argc, char *argv[])
{
    // Comes before the choice of role: settingsPath() needs applicationFilePath(), which depends
    // on the application object, in the child as well as in the tests.
    QCoreApplication app(argc, argv);
    // Checked before qExec(), which would reject the flag as an unknown option. The test on argc
    // keeps argv[1] from being read when there is no argument.
    if (argc > 1 && std::strcmp(argv[1], WithoutStoreFlag) == 0)
        return runWithoutSecretStore();
    SettingsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
