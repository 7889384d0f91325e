// The installed tree: which files land where, the programs' --version and
// --help without a display, the manual pages, the bash completion and the
// desktop files, the licence and the Ansible collection, all checked where
// cmake --install put them.

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Installs the build tree into a temporary prefix and then examines the result by starting the
// installed programs and the tools that read the installed files. A single helper starts each
// process and hands back its exit code and both output streams, and the test slots judge those.
// The slots share one prefix, which the initialising slot must have filled before another slot
// looks into it. Apart from that they are independent, since what else they need goes into
// temporary directories of their own. Options found in a program's help text serve as the
// reference for its manual page and for the shell completion.
struct Ran {
    // Holds -1 for a process that crashed or was killed, so a caller's comparison with 0 rejects
    // it.
    int exitCode = -1;
    QString out;
    QString err;
};

// An empty environment stands for the one the test itself runs in, and an empty working directory
// leaves the current one in place. The call blocks until the process is done.
Ran run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {},
        const QString &workingDirectory = {})
{
    QProcess p;
    p.setProcessEnvironment(env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, arguments);
    // A process gets 60 seconds. After kill() the second wait lets the process end before its
    // state is read: the exit status is then no longer NormalExit, and the result becomes -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    Ran r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A terminal without any window system.
QProcessEnvironment withoutDisplay()
{
    // Works on a copy of the environment. QT_QPA_PLATFORM goes too, because a value such as
    // offscreen set for the test run would let a program start that otherwise needs a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// The long options a program's --help names.
QSet<QString> longOptions(const QString &helpText)
{
    // The lookbehind refuses a match that begins inside a word or a longer run of hyphens, and the
    // final letter class keeps a trailing hyphen out. From "--ftp-port=PORT" it takes
    // "--ftp-port". Short options such as "-v" do not match.
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*[a-z]"));
    // Being a set, it counts an option once even if the help text mentions it several times.
    QSet<QString> found;
    for (const QRegularExpressionMatch &m : option.globalMatch(helpText))
        found.insert(m.captured());
    return found;
}

QString gunzip(const QString &path)
{
    // With -c the text goes to standard output and the installed file stays compressed where it
    // is.
    return run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path}).out;
}

} // namespace

// Qt Test runs the private slots, initTestCase() first, and calls a slot once per row where a slot
// of the same name ending in _data supplies rows. The prefix belongs to the object and is deleted
// with it.
class InstallTest : public QObject {
    Q_OBJECT

    QTemporaryDir prefix_;

    QString installed(const QString &relative) const { return QDir(prefix_.path()).filePath(relative); }
    QString program(const QString &name) const { return installed(QStringLiteral("bin/") + name); }

private slots:
    // If a check fails here, Qt Test runs none of the other test functions, so they may rely on a
    // filled prefix.
    void initTestCase()
    {
        QVERIFY(prefix_.isValid());
        // --prefix overrides the prefix chosen when the build was configured, so the files land in
        // the temporary directory instead. The cmake program and the build directory are compiled
        // in as string literals.
        const Ran r = run(QStringLiteral(ULMARE_CMAKE),
                          {QStringLiteral("--install"), QStringLiteral(ULMARE_BUILD_DIR),
                           QStringLiteral("--prefix"), prefix_.path()});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    }

    void onlyTheThreeProgramsAreInstalled()
    {
        QStringList programs = QDir(installed(QStringLiteral("bin"))).entryList(QDir::Files);
        // The list comparison below depends on order, so the names are put into plain string
        // order, the order of the expected list.
        programs.sort();
        QCOMPARE(programs, (QStringList{QStringLiteral("ulmare-cli"), QStringLiteral("ulmare-modem-sim"),
                                        QStringLiteral("ulmare-upgrade")}));
        // Libraries are internal: nothing to link against is installed.
        QDirIterator it(prefix_.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(!path.endsWith(QLatin1String(".a")) && !path.endsWith(QLatin1String(".so"))
                         && !path.endsWith(QLatin1String(".h")),
                     qPrintable(path));
        }
    }

    void answersWithoutDisplay_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");
        // For a --version row the whole output is expected: program name, one space, version,
        // newline.
        const QString version = QStringLiteral(ULMARE_VERSION);
        for (const char *name : {"ulmare-upgrade", "ulmare-cli", "ulmare-modem-sim"}) {
            const QString n = QString::fromLatin1(name);
            QTest::addRow("%s --version", name) << n << QStringLiteral("--version") << n + u' ' + version + u'\n';
        }
        // For --help the expected column holds only a fragment that must occur in the output.
        QTest::addRow("ulmare-upgrade --help") << QStringLiteral("ulmare-upgrade") << QStringLiteral("--help")
                                               << QStringLiteral("--telnet-port");
        QTest::addRow("ulmare-upgrade -v") << QStringLiteral("ulmare-upgrade") << QStringLiteral("-v")
                                           << QStringLiteral("ulmare-upgrade ") + version + u'\n';
    }

    void answersWithoutDisplay()
    {
        QFETCH(QString, name);
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        const Ran r = run(program(name), {argument}, withoutDisplay());
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Help text may change its wording, so containing the fragment is enough. A version answer
        // must match to the last character, newline included.
        if (argument == QLatin1String("--help"))
            QVERIFY2(r.out.contains(expected), qPrintable(r.out));
        else
            QCOMPARE(r.out, expected);
    }

    void manPageRendersAndNamesEveryOption_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"ulmare-upgrade", "ulmare-cli", "ulmare-modem-sim"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void manPageRendersAndNamesEveryOption()
    {
        QFETCH(QString, name);
        // For ulmare-cli the pattern gives share/man/man1/ulmare-cli.1.gz.
        const QString page = installed(QStringLiteral("share/man/man1/%1.1.gz").arg(name));
        QVERIFY2(QFileInfo::exists(page), qPrintable(page));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed width makes the rendering independent of the terminal the test runs in.
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        // --warnings makes the formatter report its complaints on standard error, which must stay
        // empty below. -l takes the argument as a file, so a page of the same name elsewhere on
        // the system is not picked up.
        const Ran rendered = run(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"), page}, env);
        QCOMPARE(rendered.exitCode, 0);
        QCOMPARE(rendered.err, QString());
        QVERIFY(rendered.out.contains(name));

        // The source, not the rendering: a long option may be hyphenated there.
        const QString source = gunzip(page).replace(QLatin1String("\\-"), QLatin1String("-"));
        // The source writes a hyphen as a backslash and a hyphen. After the replacement above,
        // "\-\-ftp\-port" reads "--ftp-port" and can be compared with the names found here.
        const Ran help = run(program(name), {QStringLiteral("--help")}, withoutDisplay());
        const QSet<QString> options = longOptions(help.out);
        // Guards the loop below: with no options found it would run zero times and pass without
        // checking anything.
        QVERIFY2(options.size() > 3, qPrintable(help.out));
        // Checks one direction only: the page may name options that the help text lacks.
        for (const QString &option : options)
            QVERIFY2(source.contains(option), qPrintable(QStringLiteral("%1 is not in the manual page").arg(option)));
    }

    void completionOffersEveryOption()
    {
        const QString script = installed(QStringLiteral("share/bash-completion/completions/ulmare-cli"));
        QVERIFY2(QFileInfo::exists(script), qPrintable(script));
        // Plays the part of the shell during completion. The words after the command string become
        // $0 and $1, hence the extra "bash" before the script's path. COMP_CWORD=1 puts the cursor
        // on the second word, "--", and the function leaves its suggestions in COMPREPLY, printed
        // one per line.
        const Ran r = run(QStringLiteral("bash"),
                          {QStringLiteral("-c"),
                           QStringLiteral("source \"$1\"; COMP_WORDS=(ulmare-cli --); COMP_CWORD=1; _ulmare_cli; "
                                          "printf '%s\\n' \"${COMPREPLY[@]}\""),
                           QStringLiteral("bash"), script});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        const QSet<QString> offered(lines.begin(), lines.end());
        const QSet<QString> documented = longOptions(run(program(QStringLiteral("ulmare-cli")),
                                                         {QStringLiteral("--help")}).out);
        // Equality works both ways: an option missing from the completion fails, and so does one
        // offered but absent from the help.
        QCOMPARE(offered, documented);
    }

    void completionOffersValues_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("expected");
        // The words column is bash source, pasted between the parentheses of an array. A final ''
        // is an empty word, as when the user presses Tab after a space.
        QTest::newRow("firmware") << "ulmare-cli --host 127.0.0.1 --firmware ''" << "image no patch";
        QTest::newRow("config") << "ulmare-cli --firmware no --config ''" << "backup default keep restore";
        QTest::newRow("config prefix") << "ulmare-cli --config re" << "restore";
        QTest::newRow("backup file") << "ulmare-cli --firmware no --config backup TE" << "TECfg.bin";
        QTest::newRow("restore file") << "ulmare-cli --config restore ''" << "TECfg.bin hosts.txt";
        QTest::newRow("hosts file") << "ulmare-cli --hosts h" << "hosts.txt";
        // An empty expectation means that nothing may be suggested.
        QTest::newRow("port is the user's") << "ulmare-cli --ftp-port ''" << "";
    }

    void completionOffersValues()
    {
        QFETCH(QString, words);
        QFETCH(QString, expected);
        // The completion runs inside this directory, so the file names it suggests are exactly the
        // two created here. Empty files will do, as only their names matter.
        QTemporaryDir dir;
        for (const char *file : {"TECfg.bin", "hosts.txt"}) {
            QFile f(dir.filePath(QString::fromLatin1(file)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString script = installed(QStringLiteral("share/bash-completion/completions/ulmare-cli"));
        // The cursor is placed on the last word. The firmware row has five words, so COMP_CWORD
        // becomes 4, the index of the empty one.
        const Ran r = run(QStringLiteral("bash"),
                          {QStringLiteral("-c"),
                           QStringLiteral("source \"$1\"; COMP_WORDS=(%1); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                          "_ulmare_cli; printf '%s\\n' \"${COMPREPLY[@]}\" | sort")
                               .arg(words),
                           QStringLiteral("bash"), script},
                          {}, dir.path());
        QCOMPARE(r.exitCode, 0);
        // With no suggestions printf still prints one blank line, which SkipEmptyParts drops,
        // leaving the empty string. Otherwise the lines are joined with spaces, as in the expected
        // column.
        QCOMPARE(r.out.split(u'\n', Qt::SkipEmptyParts).join(u' '), expected);
    }

    void desktopFilesValidate()
    {
        const QStringList desktops = QDir(installed(QStringLiteral("share/applications"))).entryList({QStringLiteral("*.desktop")});
        const QStringList metainfos = QDir(installed(QStringLiteral("share/metainfo"))).entryList({QStringLiteral("*.xml")});
        // Both counts are checked before first() is called, which must not be used on an empty
        // list.
        QCOMPARE(desktops.size(), 1);
        QCOMPARE(metainfos.size(), 1);
        const QString desktop = installed(QStringLiteral("share/applications/") + desktops.first());
        const QString metainfo = installed(QStringLiteral("share/metainfo/") + metainfos.first());

        // Not a hint nor a pedantic remark: a software centre shows the user what they say.
        const Ran entry = run(QStringLiteral("desktop-file-validate"), {desktop});
        QVERIFY2(entry.exitCode == 0 && entry.out.isEmpty() && entry.err.isEmpty(), qPrintable(entry.out + entry.err));
        const Ran meta = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--pedantic"),
                                                              QStringLiteral("--no-net"), QStringLiteral("--no-color"),
                                                              metainfo});
        // Checked offline, so a web address in it would go unchecked: there is none.
        QFile xml(metainfo);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(xml.readAll());
        QVERIFY2(!text.contains(QLatin1String("://")), qPrintable(text));
        const QStringList said = meta.out.split(u'\n', Qt::SkipEmptyParts);
        // Exactly one non-blank line may come out, the success message. A further remark would add
        // lines and fail the test even with exit code 0.
        QVERIFY2(meta.exitCode == 0 && said.size() == 1 && said.first().contains(QLatin1String("Validation was successful"))
                     && meta.err.isEmpty(),
                 qPrintable(meta.out + meta.err));
    }

    // The licence the package states, where each reader of it looks.
    void licenceIsGplThreeOrLater()
    {
        QFile copyright(installed(QStringLiteral("share/doc/ulmare-upgrade/copyright")));
        QVERIFY(copyright.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(copyright.readAll());
        // The newlines on both sides make the licence field match as a whole line, so text added
        // after "GPL-3+" would fail.
        QVERIFY2(text.contains(QLatin1String("\nLicense: GPL-3+\n"))
                     && text.contains(QLatin1String("/usr/share/common-licenses/GPL-3"))
                     && !text.contains(QLatin1String("proprietary"), Qt::CaseInsensitive),
                 qPrintable(text));
        // The one file of another project compiled into the programs, with its licence.
        QVERIFY2(text.contains(QLatin1String("SimpleIni.h")) && text.contains(QLatin1String("Brodie Thiesfield"))
                     && text.contains(QLatin1String(" Permission is hereby granted, free of charge")),
                 qPrintable(text));
        // value(0) gives an empty string when no file matches. The path then names the directory
        // itself, and opening it fails in the check below.
        const QString metainfo = QDir(installed(QStringLiteral("share/metainfo"))).entryList({QStringLiteral("*.xml")}).value(0);
        QFile xml(installed(QStringLiteral("share/metainfo/") + metainfo));
        QVERIFY(xml.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(xml.readAll()).contains(QLatin1String("<project_license>GPL-3.0-or-later</project_license>")));
        QFile galaxy(installed(QStringLiteral("share/ansible/collections/ansible_collections/ulmare/modem/galaxy.yml")));
        QVERIFY(galaxy.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(galaxy.readAll()).contains(QLatin1String("license:\n  - GPL-3.0-or-later\n")));
    }

    // Ansible finds the installed collection where it looks for collections of
    // the whole system (here under the test's prefix), with its module's
    // documentation and the playbooks by their collection names.
    void ansibleFindsTheInstalledCollection()
    {
        // A missing ansible-doc skips this test instead of failing it.
        if (QStandardPaths::findExecutable(QStringLiteral("ansible-doc")).isEmpty())
            QSKIP("ansible-core is not installed (scripts/setup installs it)");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // keys() returns a list of its own, so removing entries does not disturb the loop.
        // Settings left in the caller's environment could otherwise point Ansible to other
        // collections or configuration.
        for (const QString &name : env.keys())
            if (name.startsWith(QLatin1String("ANSIBLE_")))
                env.remove(name);
        // Ansible also reads and writes below the home directory, so it gets an empty one that is
        // deleted after the test.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("ANSIBLE_HOME"), home.filePath(QStringLiteral("ansible")));
        env.insert(QStringLiteral("ANSIBLE_LOCAL_TEMP"), home.filePath(QStringLiteral("ansible/tmp")));
        // The search path names the directory above ansible_collections; Ansible adds that part
        // and the collection's namespace and name itself.
        env.insert(QStringLiteral("ANSIBLE_COLLECTIONS_PATH"), installed(QStringLiteral("share/ansible/collections")));

        // Starting in the empty home also matters because Ansible reads an ansible.cfg from the
        // working directory.
        const Ran doc = run(QStringLiteral("ansible-doc"), {QStringLiteral("ulmare.modem.firmware")}, env, home.path());
        QVERIFY2(doc.exitCode == 0 && doc.out.contains(QLatin1String("> ULMARE.MODEM.FIRMWARE")), qPrintable(doc.out + doc.err));
        for (const char *playbook : {"ulmare.modem.rolling_upgrade", "ulmare.modem.backup_configuration"}) {
            // --syntax-check parses the playbook without running its tasks. The comma in
            // "localhost," marks a list of hosts given in place, where a bare word would be taken
            // for an inventory file.
            const Ran syntax = run(QStringLiteral("ansible-playbook"),
                                   {QStringLiteral("--syntax-check"), QStringLiteral("-i"), QStringLiteral("localhost,"),
                                    QString::fromLatin1(playbook)},
                                   env, home.path());
            QVERIFY2(syntax.exitCode == 0, qPrintable(syntax.out + syntax.err));
        }
    }

    // The names that tie menu entry, icon, software-centre data and program.
    void desktopFilesPointAtInstalledFiles()
    {
        const QString desktopName = QDir(installed(QStringLiteral("share/applications")))
                                        .entryList({QStringLiteral("*.desktop")}).value(0);
        // A desktop entry has groups and key=value lines like an INI file, so QSettings can read
        // it.
        QSettings entry(installed(QStringLiteral("share/applications/") + desktopName), QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        // The whole Exec value is appended to bin/, so it has to be a bare program name without a
        // path or arguments.
        QVERIFY(QFileInfo(program(entry.value(QStringLiteral("Exec")).toString())).isExecutable());
        QCOMPARE(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Ulmare Firmware Upgrade Utility"));
        const QString icon = entry.value(QStringLiteral("Icon")).toString();
        // The application id is the file name without ".desktop": "a.b.desktop" gives "a.b". The
        // metadata file's name and its id element are checked against it below.
        const QString appId = desktopName.chopped(int(qstrlen(".desktop")));

        const QString hicolor = installed(QStringLiteral("share/icons/hicolor/"));
        QVERIFY(QFileInfo::exists(hicolor + QStringLiteral("scalable/apps/%1.svg").arg(icon)));
        int pngs = 0;
        // The pattern picks size directories such as 48x48 and passes over "scalable", which has
        // no x in it.
        for (const QString &size : QDir(hicolor).entryList({QStringLiteral("*x*")}, QDir::Dirs)) {
            // The image is null if the file is missing or cannot be decoded, so each size
            // directory must hold a readable icon.
            const QImage png(hicolor + QStringLiteral("%1/apps/%2.png").arg(size, icon));
            QVERIFY2(!png.isNull(), qPrintable(size));
            // The real pixel size must equal the directory's name: an image 48 wide and 48 high
            // gives "48x48".
            QCOMPARE(QStringLiteral("%1x%2").arg(png.width()).arg(png.height()), size);
            ++pngs;
        }
        // Without a size directory the loop would check nothing, so at least one PNG is required.
        QVERIFY(pngs > 0);

        QFile metainfo(installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(appId)));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(metainfo.readAll());
        QVERIFY(xml.contains(QStringLiteral("<id>%1</id>").arg(appId)));
        // The launchable element carries the full file name with ".desktop", unlike the id above.
        QVERIFY(xml.contains(QStringLiteral("<launchable type=\"desktop-id\">%1</launchable>").arg(desktopName)));
        QVERIFY(xml.contains(QStringLiteral("<release version=\"%1\"").arg(QStringLiteral(ULMARE_VERSION))));
    }
};

// Creates a QCoreApplication, so the test itself runs without a display; QImage can load files
// without a GUI application.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
