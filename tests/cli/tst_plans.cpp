// Planning the runs of a command line, in process: one plan per modem, the
// login as the window remembers it, and every local file checked first.

#include "base/native_path.h"
#include "cli/event_printer.h"
#include "cli/help_text.h"
#include "cli/history.h"
#include "cli/hosts_file.h"
#include "cli/modem_run.h"
#include "cli/option_table.h"
#include "cli/plans.h"
#include "cli/shell_quote.h"
#include "settings/ini_file_name.h"
#include "shell_words.h"
#include "test_files.h"
#include "upgrade/journal.h"

#include <QtTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOperatingSystemVersion>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Takes the arguments as a user types them after the program's name and puts that name in front,
// because the parser expects a whole command line. A refusal by the parser is thrown straight
// through to the caller, so a test that expects one has to catch it.
CliOptions options(const QStringList &arguments)
{
    return parseCommandLine(QStringList{QStringLiteral("ulmare-cli")} + arguments);
}

// The manual page as a reader sees it: its requests' arguments, fonts and escapes gone.
QString plainText(QString text)
{
    text.replace(QLatin1String("\\-"), QLatin1String("-"))
        .replace(QLatin1String("\\(lq"), QLatin1String("\""))
        .replace(QLatin1String("\\(rq"), QLatin1String("\""));
    // The pattern matches a backslash, an f and one font letter, so "\fBpatch\fR" comes out as
    // "patch". Escapes other than the ones handled here stay in the text and would make a
    // comparison with the option or outcome tables fail.
    return text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
}

// A line of the page: text as it is; a font request (".B", ".BR" ...) its
// arguments, joined by blanks for one font, run together for alternating fonts.
QString manLine(const QString &line)
{
    const QRegularExpressionMatch font = QRegularExpression(QStringLiteral("^\\.([BIR]{1,2}) ?(.*)$")).match(line);
    if (!font.hasMatch())
        return plainText(line);
    // The arguments are split while the escapes are still in place. Were "\(lq" turned into a
    // plain quotation mark first, the split below would take it for the start of a quoted
    // argument.
    QStringList arguments;
    // Quoted arguments are tried first, so "a b" c gives the two arguments a b and c. The null
    // test tells which half of the pattern matched: the first group is null only when the argument
    // stood without quotes.
    for (const QRegularExpressionMatch &m :
         QRegularExpression(QStringLiteral("\"([^\"]*)\"|(\\S+)")).globalMatch(font.captured(2)))
        arguments << (m.captured(1).isNull() ? m.captured(2) : m.captured(1));
    // With one font letter the arguments are words of a phrase: ".B --host ADDR" reads "--host
    // ADDR". With two letters the fonts alternate within one word: ".BR history ," reads
    // "history,".
    return plainText(arguments.join(font.captured(1).size() == 1 ? QStringLiteral(" ") : QString()));
}

// Gives an empty list when the page cannot be read, so a caller has to check for that or compare
// with something that is not empty. The source folder macro must expand to a string literal, since
// it is joined to the file name at compile time.
QStringList manPage()
{
    QFile manual(QStringLiteral(ULMARE_SOURCE_DIR "/cli/ulmare-cli.1"));
    if (!manual.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(manual.readAll()).split(QLatin1Char('\n'));
}

// The lines of a section (".SH NAME") of the manual page.
QStringList manSection(const QStringList &page, const QString &name)
{
    // The whole line has to equal the heading, so a heading with quotation marks or blanks after
    // it is not found, and the caller gets an empty section.
    const qsizetype start = page.indexOf(QStringLiteral(".SH ") + name);
    if (start < 0)
        return {};
    qsizetype end = start + 1;
    while (end < page.size() && !page.at(end).startsWith(QLatin1String(".SH ")))
        ++end;
    return page.mid(start + 1, end - start - 1);
}

// Each ".TP" entry of the lines: its term, then its text on one line.
QList<QPair<QString, QString>> manEntries(const QStringList &lines)
{
    QList<QPair<QString, QString>> entries;
    bool inEntry = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // The line after ".TP" is the term, and ++i consumes it here so that the loop does not add
        // it to the entry's text as well. A ".TP" with an indent after it does not count as the
        // start of an entry.
        if (line == QLatin1String(".TP") && i + 1 < lines.size()) {
            entries.append({manLine(lines.at(++i)).simplified(), QString()});
            inEntry = true;
        } else if (line.startsWith(QLatin1String(".PP")) || line.startsWith(QLatin1String(".SH"))) {
            // Ends the entry, so that a paragraph following the list is not added to the text of
            // its last item. Lines are then dropped until the next ".TP".
            inEntry = false;
        } else if (inEntry) {
            // Folds the source lines of an entry into one, with single blanks between words. Where
            // the page breaks its lines therefore makes no difference to the comparisons;
            // simplified() also drops the blank put before the first piece.
            entries.last().second = (entries.last().second + QLatin1Char(' ') + manLine(line)).simplified();
        }
    }
    return entries;
}

// What the table says of each outcome, as --help and the manual page must say it.
QList<QPair<QString, QString>> outcomeEntries(bool withStops)
{
    QList<QPair<QString, QString>> entries;
    for (const Outcome &outcome : outcomeTable()) {
        // The stops are one row of the table, standing for a range of codes. A caller leaves them
        // out when it compares with a text from which it has removed them too.
        if (outcome.code == ExitCode::StoppedBase && !withStops)
            continue;
        // An outcome without a meaning is listed by its name alone, with no colon after it; the
        // others read "name: meaning". Both --help and the manual page have to use exactly this
        // form.
        entries.append({outcome.codes, outcome.meaning.isEmpty() ? outcome.name
                                                                 : outcome.name + QStringLiteral(": ") + outcome.meaning});
    }
    return entries;
}

// The bash completion's words offered where the pattern (with one capture) matches.
QStringList completionWords(const QString &pattern)
{
    QFile completion(QStringLiteral(ULMARE_SOURCE_DIR "/cli/ulmare-cli.bash"));
    if (!completion.open(QIODevice::ReadOnly))
        return {};
    // The dot matches line breaks too, so a pattern may start at a condition in the script and
    // reach a word list some lines below it.
    const QRegularExpressionMatch offered =
        QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(QString::fromUtf8(completion.readAll()));
    // Without a match the capture is empty and so is the list. A pattern that no longer fits the
    // script thus shows up as missing words in the caller's comparison, not as a test that passes.
    return offered.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Hands on the reference it gets, so cliCommandFor() has to return something that outlives the
// temporary list passed to it. Callers loop over the command's options after this function has
// returned.
const CliCommand &command(const QString &name)
{
    return cliCommandFor({QStringLiteral("ulmare-cli"), name});
}

// The error a command line is refused with, from parsing or planning alike.
std::optional<UserError> refusal(const QStringList &arguments)
{
    // Parsing runs inside the try together with planning, so a caller need not know which of the
    // two refuses. The plans are thrown away. An exception of another type is not caught and fails
    // the test.
    try {
        buildPlans(options(arguments));
    } catch (const UserError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs the private slots: initTestCase() once, then init() and cleanup() around each test
// and around each row of a test with data. Every row therefore starts in a new sandbox whose
// firmware folder is the current one. Environment variables and the name resolver belong to the
// whole process, so what a test changes there has to be set again in init() or undone after the
// test.
class PlansTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> sandbox;
    QString firmware; // the current folder: firmware files and a bench's modem folders
    QString startFolder;

    // The error buildPlans throws, or nothing.
    std::optional<UserError> planningError(const CliOptions &o)
    {
        // The options arrive already parsed, so a refusal by the parser is thrown in the caller
        // before this try is entered. It cannot pass for the planning error a test is waiting for,
        // which is the difference from refusal().
        try {
            buildPlans(o);
        } catch (const UserError &error) {
            return error;
        }
        return std::nullopt;
    }

    // A copy of the resolver the program starts with. Tests assign their own through the reference
    // nameResolver() returns, and cleanup() puts this one back.
    NameResolver defaultResolver;

private slots:
    // The closing table shows what the modem holds now beside its original
    // address when they differ: a modem stopped before writing may hold a
    // factory address, which is never its original one.
    void benchTableShowsTheAddressHeldNow()
    {
        // The printer writes to a C stream, so an unnamed temporary file takes the place of the
        // terminal and can be read back afterwards. The system removes it once it is closed.
        std::FILE *out = std::tmpfile();
        QVERIFY(out);
        {
            // The block ends the printer's life before the stream is read, so nothing can be
            // written to it between the rewind and the reading.
            EventPrinter printer(out, EventPrinter::Style::Table, true);
            BenchRow done{QStringLiteral("127.0.0.2"), QStringLiteral("success"), QStringLiteral("02:1A:2B:3C:4D:5E"),
                          QStringLiteral("02:1A:2B:3C:4D:5E"), QStringLiteral("2.0"), QString(), QString(), true};
            // This modem has no original address, only the one it holds. The table has to print
            // "-" in the first address column and 02:00:00:00:00:01 in the second, as the row
            // pattern below requires.
            BenchRow stopped{QStringLiteral("127.0.0.3"), QStringLiteral("identity-conflict"), QString(),
                             QStringLiteral("02:00:00:00:00:01"), QStringLiteral("1.0"), QString(), QString(), false};
            printer.benchEnds({done, stopped}, QStringLiteral("1 of 2 modems succeeded"));
        }
        // Goes back to the start to read what was written. C also demands a repositioning, or a
        // flush, between writing to a stream and reading from it.
        std::rewind(out);
        QByteArray text;
        char buffer[4096];
        // Reads until fread() returns 0. Each piece is appended with its length, because the
        // buffer has no terminating zero.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, qsizetype(n));
        std::fclose(out);
        const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
        // value(0) gives an empty string when there are no lines, so an empty output fails here
        // with a message and does not index past the end. The printed text is shown with each
        // failure.
        QVERIFY2(lines.value(0).contains(QRegularExpression(QStringLiteral("original MAC +MAC now +seconds"))), text.constData());
        QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.3 +identity-conflict +- +02:00:00:00:00:01 ")))
                      .isEmpty(),
                 text.constData());
    }

    // A bench's exit code is its most harmful modem's, not its largest number.
    void benchExitCodeRanksByHarm_data()
    {
        // Both lists describe the same modems by position and must be equally long: codes.at(i)
        // and written.at(i) belong to one modem.
        QTest::addColumn<QList<int>>("codes");      // each modem's exit code
        QTest::addColumn<QList<bool>>("written");   // ... and whether its run wrote to the modem
        QTest::addColumn<int>("exitCode");
        QTest::newRow("all succeeded") << QList<int>{0, 0} << QList<bool>{true, true} << 0;
        // The largest number is 7, but that modem was not written to. The one with code 5 was left
        // unfinished after a write, so 5 is the bench's code.
        QTest::newRow("a conflict and a modem left unfinished")
            << QList<int>{7, 5, 0} << QList<bool>{false, true, true} << 5;
        // 143 is 128 + 15, the shell's usual code for a process ended by signal 15. Here the stop
        // came after a write.
        QTest::newRow("stopped after a write outranks a conflict")
            << QList<int>{7, 143} << QList<bool>{false, true} << 143;
        // Neither modem was written to, so both rank alike and the larger number decides: 143 over
        // 7.
        QTest::newRow("stopped before a write ranks with a conflict by number")
            << QList<int>{7, 143} << QList<bool>{false, false} << 143;
        QTest::newRow("timed out after a write outranks timed out before")
            << QList<int>{6, 4} << QList<bool>{true, false} << 6;
        QTest::newRow("failed before a write and a missing file") << QList<int>{4, 3} << QList<bool>{false, false} << 4;
    }
    void benchExitCodeRanksByHarm()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QList<bool>, written);
        QFETCH(int, exitCode);
        QList<ModemOutcome> outcomes;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            ModemOutcome o;
            o.exitCode = codes.at(i);
            // One state stands for every run that wrote something, and Untouched for one that did
            // not. The ranking can thus be given a write independently of the exit code.
            o.run.modemState = written.at(i) ? ModemState::ImageFactoryAddress : ModemState::Untouched;
            // The verdict follows from the code: 5 failed after a write, 6 and codes above 128
            // were stopped, and the rest fall to the last case. For the codes 7 and 143 with a
            // write only at the second, this makes an untouched modem with FailedBeforeWrite and a
            // written one with Stopped, and the bench must return 143.
            o.run.verdict = codes.at(i) == 5 ? Verdict::FailedAfterWrite
                            : codes.at(i) > 128 || codes.at(i) == 6 ? Verdict::Stopped
                                                                    : Verdict::FailedBeforeWrite;
            outcomes << o;
        }
        QCOMPARE(benchExitCode(outcomes), exitCode);
    }

    void initTestCase()
    {
        // Has to be noted before the first init() changes the current folder, since cleanup()
        // returns to it after each test.
        startFolder = QDir::currentPath();
        defaultResolver = nameResolver();
    }

    void init()
    {
        // The order matters: the firmware folder is made inside the sandbox, and only a folder
        // that exists can become the current one.
        sandbox = std::make_unique<QTemporaryDir>();
        QVERIFY(sandbox->isValid());
        firmware = sandbox->filePath(QStringLiteral("firmware"));
        QVERIFY(QDir().mkpath(firmware));
        // The tests name their files as "hosts" or "cfg.bin", without a folder, and expect the
        // planner to look for them here.
        QVERIFY(QDir::setCurrent(firmware));
        // The window's settings of this sandbox; the password never from its store.
        qputenv("XDG_CONFIG_HOME", sandbox->filePath(QStringLiteral("config")).toUtf8());
        qputenv("ULMARE_PASSWORD", "from-env");
        // Several tests set the time scale and do not take it back. Without this line the value of
        // one test would still hold in the next.
        qunsetenv("ULMARE_TIME_SCALE");
    }

    void cleanup()
    {
        // A test may have installed a resolver that sleeps or answers with made-up addresses, and
        // the next test must not get it.
        nameResolver() = defaultResolver;
        // Left before the sandbox is deleted, because Windows does not remove a folder that is the
        // current one of a running process.
        QDir::setCurrent(startFolder);
        sandbox.reset();
    }

    void oneModemWorksInCurrentFolderWithRememberedUser()
    {
        // The path depends on the configuration folder that init() has pointed into the sandbox,
        // so the settings of the person running the tests are neither read nor overwritten.
        const QString settings = windowSettingsFilePath();
        // The file holds a password as well as a user name. Only the name may turn up in the plan:
        // the password expected below is the one from the environment, "from-env", not "clear-pw".
        QVERIFY(writeFile(settings, "[Data]\nUserName=bench-user\nPassWord=clear-pw\n"));
        // Written in other capitals than the TEPatch.bin that the planner names in its errors. The
        // plan is accepted all the same, so the file has to be found whatever the case of its
        // letters.
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("tepatch.BIN")), "patch"));
        qputenv("ULMARE_TIME_SCALE", "0.5");

        const QList<RunPlan> plans = buildPlans(options({QStringLiteral("--host"), QStringLiteral("127.1"),
                                                         QStringLiteral("--firmware"), QStringLiteral("patch"),
                                                         QStringLiteral("--config"), QStringLiteral("default"),
                                                         QStringLiteral("--ftp-port"), QStringLiteral("2121")}));
        QCOMPARE(plans.size(), 1);
        const RunPlan &plan = plans.constFirst();
        // The label keeps what was typed and the address is its full form: 127.1 is the short way
        // to write 127.0.0.1.
        QCOMPARE(plan.label, QStringLiteral("127.1"));
        QCOMPARE(plan.address, QStringLiteral("127.0.0.1"));
        QCOMPARE(plan.user, QStringLiteral("bench-user"));
        QCOMPARE(plan.password, QStringLiteral("from-env"));
        QVERIFY(plan.choices.firmware == FirmwareChoice::Patch && plan.choices.configuration == ConfigurationChoice::Default);
        QCOMPARE(plan.ftpPort, std::optional<quint16>(2121));
        QCOMPARE(plan.timeScale, 0.5);
        // With a single modem the folder that files are read from and the one for saved files are
        // the same. A bench keeps them apart.
        QCOMPARE(plan.workingDirectory, QDir::currentPath());
        QCOMPARE(plan.savedDirectory, QDir::currentPath());
        QVERIFY(plan.file.isEmpty());
    }

    // A bench names each modem's folder after it; on Windows some names are devices.
    void windowsDeviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("device");
        // Capitals do not matter, nor do dots or blanks at the end, and only the part before the
        // first dot decides: "nul.lab" is as much the device as "NUL".
        for (const char *name : {"con", "NUL", "Aux", "prn", "com1", "COM9", "lpt1", "nul.lab", "con.", "com3.example.lan "})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // Names that come close: the port number has to be a single digit from 1 to 9, so com0 and
        // com10 are ordinary names, and so is "modem.con", where the device name is not the first
        // part.
        for (const char *name : {"com0", "com10", "console", "null", "lpt", "modem.con", "127.0.0.1", "a-nul"})
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }
    void windowsDeviceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, device);
        QCOMPARE(isWindowsDeviceName(name), device);
    }

    // A bench shares the firmware folder and gives each modem a folder of its
    // own, made before any run starts, for the files it writes.
    void benchGivesEachModemItsOwnFolder()
    {
        // Four lines but two modems: the comment and the empty line are skipped, so exactly two
        // plans are expected, in the order of the file.
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("hosts")), "127.0.0.1\n# a comment\n\n127.0.0.2\n"));
        const QList<RunPlan> plans = buildPlans(options({QStringLiteral("--hosts"), QStringLiteral("hosts"),
                                                         QStringLiteral("--user"), QStringLiteral("given"),
                                                         QStringLiteral("--firmware"), QStringLiteral("no"),
                                                         QStringLiteral("--config"), QStringLiteral("backup"),
                                                         QStringLiteral("cfg.bin")}));
        QCOMPARE(plans.size(), 2);
        for (const RunPlan &plan : plans) {
            // The folder is named after the label, here the address as the hosts file gives it.
            const QString own = QDir(firmware).filePath(plan.label);
            QCOMPARE(plan.user, QStringLiteral("given"));
            QCOMPARE(plan.workingDirectory, firmware);
            QCOMPARE(plan.savedDirectory, own);
            // Nothing in this test creates the folder, so its existence shows that planning has
            // already made it.
            QVERIFY(QFileInfo(own).isDir());
            // The same "cfg.bin" becomes a different path for each modem. Were it left in the
            // shared folder, the backup of the second modem would replace that of the first.
            QCOMPARE(plan.file, QDir(own).filePath(QStringLiteral("cfg.bin")));
        }
        QCOMPARE(plans.at(1).address, QStringLiteral("127.0.0.2"));
    }

    // What the operation needs is checked on this machine before anything is
    // sent, and the error says what is missing where.
    void missingLocalFileRefusedBeforeStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("message"); // %1: the firmware folder; paths in the system's form
        const QStringList patch{QStringLiteral("--firmware"), QStringLiteral("patch"), QStringLiteral("--config"), QStringLiteral("keep")};
        const QStringList image{QStringLiteral("--firmware"), QStringLiteral("image"), QStringLiteral("--config"), QStringLiteral("default")};
        // The file present is the one the other operation needs, so a check content with just any
        // firmware file would let this row through.
        QTest::newRow("patch") << patch << "TEImage.bin" << "missing file: TEPatch.bin in %1";
        QTest::newRow("image") << image << "TEPatch.bin" << "missing file: TEImage.bin in %1";
        // A restore reads its FILE, so the file itself has to exist. The one present has a similar
        // name and must not be taken for it.
        QTest::newRow("restore source")
            << QStringList{QStringLiteral("--firmware"), QStringLiteral("no"), QStringLiteral("--config"),
                           QStringLiteral("restore"), QStringLiteral("cfg.bin")}
            << "TECfg.bin" << "missing file: %1/cfg.bin";
        // A backup creates its FILE, so only the folder has to exist beforehand. The cfg.bin in
        // the current folder is no help, because the path asks for the folder "none".
        QTest::newRow("backup folder")
            << QStringList{QStringLiteral("--firmware"), QStringLiteral("no"), QStringLiteral("--config"),
                           QStringLiteral("backup"), QStringLiteral("none/cfg.bin")}
            << "cfg.bin" << "missing folder for %1/none/cfg.bin";
    }
    void missingLocalFileRefusedBeforeStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, present);
        QFETCH(QString, message);
        QVERIFY(writeFile(QDir(firmware).filePath(present), "x"));
        const std::optional<UserError> error = planningError(options(QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1")} + arguments));
        QVERIFY(error);
        QCOMPARE(error->kind(), UserError::Kind::MissingFile);
        // The expected text is converted as a whole, after the folder is filled in, because the
        // error shows paths with the separators of the system.
        QCOMPARE(error->text(), QDir::toNativeSeparators(message.arg(firmware)));
    }

    // A time limit the operation cannot meet is refused before anything is
    // sent, naming the least time at this scale; the least time itself is accepted.
    void timeLimitBelowTheLeastIsRefused_data()
    {
        QTest::addColumn<QStringList>("operation");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("timeScale");
        const QStringList image{QStringLiteral("--firmware"), QStringLiteral("image"), QStringLiteral("--config")};
        // The number naming each row is the operation's code, which the refusal has to show. The
        // options beside it are what selects that operation.
        QTest::newRow("22") << QStringList{QStringLiteral("--firmware"), QStringLiteral("patch"), QStringLiteral("--config"),
                                           QStringLiteral("default")} << 22 << QByteArray("1");
        QTest::newRow("31") << (image + QStringList{QStringLiteral("keep")}) << 31 << QByteArray("1");
        // The same operation with a scale of 0.5, so the least time named in the refusal has to be
        // worked out from the shortened waits.
        QTest::newRow("31, waits halved") << (image + QStringList{QStringLiteral("keep")}) << 31 << QByteArray("0.5");
        QTest::newRow("32") << (image + QStringList{QStringLiteral("default")}) << 32 << QByteArray("1");
        QTest::newRow("set-mac") << QStringList{QStringLiteral("--set-mac"), QStringLiteral("02:1A:2B:3C:4D:5E")} << 41
                                 << QByteArray("1");
    }
    void timeLimitBelowTheLeastIsRefused()
    {
        QFETCH(QStringList, operation);
        QFETCH(int, code);
        QFETCH(QByteArray, timeScale);
        qputenv("ULMARE_TIME_SCALE", timeScale);
        // Both firmware files exist in every row, so the refusal cannot be about a missing one.
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("TEPatch.bin")), "patch"));
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("TEImage.bin")), "image"));
        // The cast relies on the enumerators of Operation having the numbers used as codes here.
        // The result is in milliseconds and does not yet include the time scale.
        const quint32 ms = leastRunMilliseconds(static_cast<Operation>(code));
        QVERIFY(ms > 0);
        // Rounds up to whole seconds. If ms were 90500 at a scale of 0.5, then 45250 + 999 =
        // 46249, and dividing by 1000 leaves 46 after the cast; plain truncation would give 45,
        // less than the operation needs.
        const int least = int((qint64(ms) * timeScale.toDouble() + 999) / 1000);
        const auto withLimit = [&](int seconds) {
            return options(QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                                       QString::number(seconds)} + operation);
        };
        // One second below the limit. The least time must be at least 2 here, since --timeout 0
        // means no limit at all and would not be refused.
        const std::optional<UserError> error = planningError(withLimit(least - 1));
        QVERIFY(error);
        QCOMPARE(error->kind(), UserError::Kind::Usage);
        QCOMPARE(error->text(), QStringLiteral("--timeout %1 is shorter than operation %2 needs at the least (%3 s)")
                                    .arg(least - 1).arg(code).arg(least));
        // The boundary itself: the least time is accepted and reaches the plan unchanged, so the
        // comparison in the planner has to be a strict one.
        QCOMPARE(buildPlans(withLimit(least)).constFirst().timeoutSeconds, least);
    }

    // --set-mac plans one run that writes the address as the modem reports it
    // (in capitals) and needs no local file.
    void setMacNeedsNoLocalFile()
    {
        const QList<RunPlan> plans = buildPlans(options({QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                                         QStringLiteral("--set-mac"), QStringLiteral("02:1a:2b:3c:4d:5e")}));
        QCOMPARE(plans.size(), 1);
        QCOMPARE(plans.constFirst().operation, Operation::SetMacAddress);
        // Typed in small letters and expected in capitals.
        QCOMPARE(plans.constFirst().setMac, QStringLiteral("02:1A:2B:3C:4D:5E"));
        QVERIFY(!plans.constFirst().anotherModem);
    }

    // The names of a bench are looked up together: a slow name server costs its
    // wait once. No name reaches one: the resolver answers here.
    void benchNamesAreLookedUpTogether()
    {
        // Counts the lookups in progress at the same moment: inside is how many there are now,
        // most the highest number so far. Both are read and changed only with the mutex held while
        // lookups can be running.
        struct Gate {
            std::mutex mutex;
            std::condition_variable changed;
            int inside = 0;
            int most = 0;
        };
        // The resolver holds a share of its own, so a lookup still running when the test function
        // returns early would not be left with a destroyed mutex.
        auto gate = std::make_shared<Gate>();
        nameResolver() = [gate](const QString &name) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            // Counts this caller first and then updates the peak. Three lookups at once give 1, 2,
            // 3; lookups one after the other would leave the peak at 1, as each leaves before the
            // next enters.
            gate->most = std::max(gate->most, ++gate->inside);
            // Wakes the callers already waiting so that they look at the peak again. The wait
            // releases the mutex meanwhile, without which the others could not enter. It tests the
            // peak and not the present number, because that number falls as soon as the first
            // caller leaves, and a slower one would then wait out its time.
            gate->changed.notify_all();
            // Answers once all three ask at once, or after a while if they never do.
            gate->changed.wait_for(lock, std::chrono::seconds(3), [&] { return gate->most == 3; });
            --gate->inside;
            // The last number of the address comes from the first letter of the name: 1 for "one",
            // 2 for "two" and 3 for "free". A result given to the wrong host can therefore be seen
            // in the plans.
            return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.%1").arg(name.front() == u'o' ? 1 : name.front() == u't' ? 2 : 3))};
        };
        // Names under .invalid are reserved and never exist, so they could not be resolved by a
        // real name server either.
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("hosts")), "one.invalid\ntwo.invalid\nfree.invalid\n"));
        QElapsedTimer clock;
        clock.start();
        const QList<RunPlan> plans = buildPlans(options({QStringLiteral("--hosts"), QStringLiteral("hosts"),
                                                         QStringLiteral("--firmware"), QStringLiteral("no"),
                                                         QStringLiteral("--config"), QStringLiteral("backup"),
                                                         QStringLiteral("cfg.bin")}));
        // For information only. The test judges by the number of lookups in progress together, not
        // by a time that varies with the load of the machine.
        qInfo("three names looked up in %lld ms", clock.elapsed());
        QCOMPARE(gate->most, 3);
        QCOMPARE(plans.size(), 3);
        // The plans keep the order of the hosts file, whichever lookup finishes first.
        QCOMPARE(plans.at(0).address, QStringLiteral("127.0.0.1"));
        QCOMPARE(plans.at(1).address, QStringLiteral("127.0.0.2"));
        QCOMPARE(plans.at(2).address, QStringLiteral("127.0.0.3"));
    }

    // A silent name server is bounded by --timeout; the refusal names the name.
    void silentNameServerIsBoundedByTimeout_data()
    {
        QTest::addColumn<QString>("hostOption");
        QTest::addColumn<QString>("message");
        QTest::newRow("one modem") << "--host" << "cannot resolve silent.invalid to an IPv4 address within --timeout 1";
        // On a bench the refusal also says where the name stands. The line is 2, because the file
        // written below begins with an address that needs no lookup.
        QTest::newRow("bench") << "--hosts"
                               << "hosts file hosts, line 2: cannot resolve silent.invalid to an IPv4 address within --timeout 1";
    }
    void silentNameServerIsBoundedByTimeout()
    {
        QFETCH(QString, hostOption);
        QFETCH(QString, message);
        // Answers after 4 seconds, well past the limit of 1 second, and then with a usable
        // address, so only the limit can cause the refusal. The function captures nothing, so a
        // lookup that goes on sleeping after the test uses none of its variables.
        nameResolver() = [](const QString &name) {
            if (name == QLatin1String("silent.invalid"))
                std::this_thread::sleep_for(std::chrono::seconds(4));
            return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
        };
        // Shrinks the least time an operation needs to a hundredth, so that a limit of 1 second is
        // not itself refused as too short.
        qputenv("ULMARE_TIME_SCALE", "0.01");
        // Written for both rows, though only the bench reads it.
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("hosts")), "127.0.0.2\nsilent.invalid\n"));
        const std::optional<UserError> error = planningError(options({hostOption,
                                                                     hostOption == QLatin1String("--host") ? QStringLiteral("silent.invalid") : QStringLiteral("hosts"),
                                                                     QStringLiteral("--timeout"), QStringLiteral("1"),
                                                                     QStringLiteral("--firmware"), QStringLiteral("no"),
                                                                     QStringLiteral("--config"), QStringLiteral("backup"),
                                                                     QStringLiteral("cfg.bin")}));
        QVERIFY(error);
        QCOMPARE(error->kind(), UserError::Kind::Usage);
        QCOMPARE(error->text(), message);
    }

    // The time scale and the host are judged before the local files. Each row asks for a patch
    // that the sandbox does not hold, so a planner checking files first would report the wrong
    // kind of error.
    void unusableInputIsUsageError_data()
    {
        QTest::addColumn<QByteArray>("timeScale");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("message");
        QTest::newRow("time scale not a number") << QByteArray("fast") << "127.0.0.1"
                                                 << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        QTest::newRow("time scale zero") << QByteArray("0") << "127.0.0.1"
                                         << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        // "nan" can be read as a number, but every comparison with it is false. A check that only
        // rejects values that are too small or too large would let it pass.
        QTest::newRow("time scale not finite") << QByteArray("nan") << "127.0.0.1"
                                               << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        // Above 0 in the strict sense, yet refused: a wait multiplied by it is nothing. The
        // message is the same as for a value outside the range.
        QTest::newRow("time scale that makes no wait") << QByteArray("1e-300") << "127.0.0.1"
                                                       << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        // Lies just below the smallest scale accepted, while the 0.01 used in another test is
        // still allowed.
        QTest::newRow("time scale below the floor") << QByteArray("0.0009") << "127.0.0.1"
                                                    << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        // Five numbers joined by dots are reported as a bad address and not looked up as a host
        // name.
        QTest::newRow("dotted, not an address") << QByteArray("1") << "127.0.0.1.5" << "not an IPv4 address: 127.0.0.1.5";
    }
    void unusableInputIsUsageError()
    {
        QFETCH(QByteArray, timeScale);
        QFETCH(QString, host);
        QFETCH(QString, message);
        // Read when the plans are built, not when this file's options() parses, so it has to be
        // set before planningError() is called.
        qputenv("ULMARE_TIME_SCALE", timeScale);
        // The missing patch would be the next refusal: the usage error comes first.
        const std::optional<UserError> error = planningError(options({QStringLiteral("--host"), host,
                                                                     QStringLiteral("--firmware"), QStringLiteral("patch"),
                                                                     QStringLiteral("--config"), QStringLiteral("keep")}));
        QVERIFY(error);
        QCOMPARE(error->kind(), UserError::Kind::Usage);
        QCOMPARE(error->text(), message);
    }

    // One table describes the options of each command: --help prints it, and
    // the manual page and the bash completion must name each option as it does.
    void optionsAreDescribedEverywhere()
    {
        const QString help = helpText();
        const QStringList page = manPage();
        QVERIFY(!page.isEmpty());
        QStringList terms;
        for (const auto &entry : manEntries(manSection(page, QStringLiteral("OPTIONS"))))
            terms << entry.first;
        // The pattern looks for the word list that begins with --host and --hosts, which tells it
        // from the other lists in the script. Reordering that list so that it starts differently
        // leaves nothing to find, and the next check fails.
        const QStringList words = completionWords(QStringLiteral("compgen -W '(--host --hosts[^']*)'"));
        QVERIFY(!words.isEmpty());
        QStringList named;
        for (const CliOption &option : cliOptionTable()) {
            const QString longForm = QStringLiteral("--") + option.name;
            named << longForm;
            // Builds the heading of an option as help and manual print it: the short form and a
            // comma if there is one, the long form, then the value's placeholder. An option "host"
            // with the value ADDR and no short form gives "--host ADDR".
            const QString head = (option.alias.isEmpty() ? QString() : option.alias + QStringLiteral(", ")) + longForm
                + (option.value.isEmpty() ? QString() : QLatin1Char(' ') + option.value);
            // The line break and two blanks tie the heading to the start of a line, so an option
            // merely mentioned in running text does not count as described.
            QVERIFY2(help.contains(QStringLiteral("\n  ") + head), qPrintable(head));
            QVERIFY2(terms.contains(head), qPrintable(QStringLiteral("manual: ") + head));
            QVERIFY2(words.contains(longForm), qPrintable(QStringLiteral("completion: ") + longForm));
        }
        // The other direction: a word left in the completion after its option has gone from the
        // table is found here.
        for (const QString &word : words)
            QVERIFY2(named.contains(word), qPrintable(QStringLiteral("completion offers an unknown option: ") + word));
        // The same for the manual page. The iterators come from separate calls, so
        // cliOptionTable() has to return a reference to one table and not a new copy each time.
        for (const QString &term : terms)
            QVERIFY2(cliOptionTable().end()
                         != std::find_if(cliOptionTable().begin(), cliOptionTable().end(),
                                         [&](const CliOption &option) { return term.contains(QStringLiteral("--") + option.name); }),
                     qPrintable(QStringLiteral("manual describes an unknown option: ") + term));
    }

    // The commands after the program's name: their synopsis in --help and in
    // the manual page from their tables, and the completion offers each
    // command and history's options, no more.
    void commandsAreDescribedEverywhere()
    {
        const QString help = helpText();
        // The manual's synopsis lines, ".br" between them.
        QStringList manSynopses{QString()};
        // Each synopsis may run over several source lines with changing fonts. They are joined
        // with single blanks until ".br" starts the next one.
        for (const QString &line : manSection(manPage(), QStringLiteral("SYNOPSIS"))) {
            if (line == QLatin1String(".br"))
                manSynopses << QString();
            else
                manSynopses.last() = (manSynopses.last() + QLatin1Char(' ') + manLine(line)).simplified();
        }
        QStringList names;
        // Within this loop the variable hides the helper function of the same name. The call of
        // command() further down works because it stands after the loop.
        for (const CliCommand &command : cliCommands()) {
            // An entry with an empty name has no word of its own to type, so there is nothing for
            // the completion to offer in its place.
            if (command.name.isEmpty())
                continue;
            names << command.name;
            const QString synopsis = commandSynopsis(command);
            // The line break at the end makes the synopsis end the line: a help text that goes on
            // after it fails.
            QVERIFY2(help.contains(QStringLiteral("       ") + synopsis + QLatin1Char('\n')), qPrintable(synopsis));
            QVERIFY2(manSynopses.contains(synopsis), qPrintable(manSynopses.join(QLatin1Char('\n'))));
        }
        // Compares whole lists, so the order has to agree with the table and a surplus word fails
        // as well. The pattern accepts only the word list on the line right after the test for the
        // first word.
        QCOMPARE(completionWords(QStringLiteral("COMP_CWORD -eq 1 [^\\n]*\\n\\s*COMPREPLY\\+=\\(\\$\\(compgen -W '([^']*)'")), names);
        QStringList historyWords;
        for (const CliOption &option : command(QStringLiteral("history")).options)
            historyWords << QStringLiteral("--") + option.name;
        // The shortest possible stretch after the condition is skipped, so the list found is the
        // first one in the branch for history.
        QCOMPARE(completionWords(QStringLiteral("== history \\]\\]; then.*?compgen -W '([^']*)'")), historyWords);
    }

    // No option without what it does: a row added without a handler fails
    // here, and within a command no name or short form is written twice.
    void everyOptionHasItsHandler()
    {
        for (const CliCommand &command : cliCommands()) {
            // A new set for each command, because different commands may share an option name;
            // --host, for one, belongs to history as well as to the operations.
            QSet<QString> seen;
            QVERIFY2(command.refuse && command.finish, qPrintable(command.name));
            // The two go together: a command that names an operand must have a function to take
            // it, and one that takes an operand must name it.
            QCOMPARE(bool(command.takeOperand), !command.operand.isEmpty());
            for (const CliOption &option : command.options) {
                QVERIFY2(option.handler, qPrintable(command.name + QStringLiteral(" --") + option.name));
                QVERIFY2(!seen.contains(option.name), qPrintable(option.name));
                seen << option.name;
                if (!option.alias.isEmpty()) {
                    QVERIFY2(!seen.contains(option.alias), qPrintable(option.alias));
                    seen << option.alias;
                }
            }
        }
    }

    // One table of exit codes gives the outcome names, the exit codes of
    // --help and those of the manual page; each says of them what the other
    // says, no more and no less.
    void exitCodesAreDescribedEverywhere()
    {
        QSet<int> codes;
        QSet<QString> names;
        for (const Outcome &outcome : outcomeTable()) {
            // Checked before the two are added to the sets, so the second appearance of a code or
            // a name is the one that fails.
            QVERIFY2(!codes.contains(outcome.code) && !names.contains(outcome.name), qPrintable(outcome.name));
            codes << outcome.code;
            names << outcome.name;
            QCOMPARE(outcomeName(outcome.code), outcome.name);
        }
        // The stops cover a range: the base plus the number of a signal, here 15, has no row of
        // its own and still has to give the one name "stopped".
        QCOMPARE(outcomeName(ExitCode::StoppedBase + 15), QStringLiteral("stopped"));

        // --help: from "Exit codes" to the paragraph after them, an entry a code.
        const QStringList help = helpText().split(QLatin1Char('\n'));
        qsizetype at = 0;
        while (at < help.size() && !help.at(at).startsWith(QLatin1String("Exit codes")))
            ++at;
        QList<QPair<QString, QString>> helpEntries;
        // An entry starts with two blanks and its codes, then two more blanks and the text. "
        // 130, 143  stopped" gives "130, 143" and "stopped". The second alternative is for a code
        // of one digit, as the first needs a digit at both ends.
        static const QRegularExpression entry(QStringLiteral("^  ([0-9][0-9, ]*[0-9]|[0-9])(  (.*))?$"));
        // Steps over the heading first and stops at the first line that is not indented, such as
        // an empty one.
        for (++at; at < help.size() && help.at(at).startsWith(QLatin1String("  ")); ++at) {
            // An indented line that does not start with a code continues the entry before it and
            // is joined to its text, which undoes the line wrapping of --help.
            const QRegularExpressionMatch m = entry.match(help.at(at));
            if (m.hasMatch())
                helpEntries.append({m.captured(1), m.captured(3)});
            else if (!helpEntries.isEmpty())
                helpEntries.last().second = (helpEntries.last().second + QLatin1Char(' ') + help.at(at)).simplified();
        }
        // --help lists the stops on every system, unlike the comparison with the manual page
        // below.
        QCOMPARE(helpEntries, outcomeEntries(true));

        // The manual page is this system's on POSIX; elsewhere its stops are not ours.
        const bool posix = QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows;
        QList<QPair<QString, QString>> manual = manEntries(manSection(manPage(), QStringLiteral("EXIT STATUS")));
        // The entry for the stops is recognised by the comma between its codes. Taking it out here
        // matches the list that outcomeEntries() returns without stops.
        if (!posix)
            manual.removeIf([](const QPair<QString, QString> &e) { return e.first.contains(QLatin1Char(',')); });
        QCOMPARE(manual, outcomeEntries(posix));
    }

    // A failure's result beneath a bench's closing table is cut at words to
    // the terminal's width, except the commands it suggests: each stands whole
    // on a line of its own, however long, without the quotes or brackets
    // around it, so that it can be copied as it is.
    void suggestedCommandsStandWholeOnLinesOfTheirOwn_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("lines");
        // The rows are cut to 40 columns with later lines indented by 4. The first line ends after
        // "set" at 38 characters, as "back" would make it 43. The full stop that followed the
        // bracket moves up to the text before the command, which goes past the limit uncut.
        QTest::newRow("in brackets")
            << "Next: have the modem's MAC address set back to 02:1A:2B:3C:4D:5E (ulmare-cli --host 127.0.0.3 "
               "--ftp-port 2121 --telnet-port 2323 --set-mac 02:1A:2B:3C:4D:5E). Do not run the full image again."
            << QStringList{"Next: have the modem's MAC address set",
                           "    back to 02:1A:2B:3C:4D:5E.",
                           "    ulmare-cli --host 127.0.0.3 --ftp-port 2121 --telnet-port 2323 --set-mac 02:1A:2B:3C:4D:5E",
                           "    Do not run the full image again."};
        // The double quotes around the command go, but the single quotes within it stay, as the
        // shell needs them for the blank in the path. "Restore" starts a new line because the
        // first is 37 characters long and would grow to 45.
        QTest::newRow("in quotes, a path with a blank")
            << "The copy is in ./127.0.0.3/TEcfg.bin. Restore it with \"ulmare-cli --host 127.0.0.3 --firmware no "
               "--config restore '/srv/pc 2/127.0.0.3/TEcfg.bin'\"."
            << QStringList{"The copy is in ./127.0.0.3/TEcfg.bin.",
                           "    Restore it with.",
                           "    ulmare-cli --host 127.0.0.3 --firmware no --config restore '/srv/pc 2/127.0.0.3/TEcfg.bin'"};
        // This bracket opens long before the command, so its closing half stays with the text:
        // "once more)." The colon that led to the command is dropped. The quoted "reboot default"
        // is not a command of this program and stays in its line.
        QTest::newRow("after a colon, in brackets")
            << "(\"reboot default\" on its console, or this operation once more: ulmare-cli --host 127.0.0.3 --firmware "
               "patch --config default)."
            << QStringList{"(\"reboot default\" on its console, or",
                           "    this operation once more).",
                           "    ulmare-cli --host 127.0.0.3 --firmware patch --config default"};
        // Without a command only the wrapping is left: the first line has 37 characters, and
        // "Password!" would bring it to 47.
        QTest::newRow("no command") << "Login modem fail!! Check Username and Password!"
                                    << QStringList{"Login modem fail!! Check Username and", "    Password!"};
    }
    void suggestedCommandsStandWholeOnLinesOfTheirOwn()
    {
        QFETCH(QString, result);
        QFETCH(QStringList, lines);
        QCOMPARE(EventPrinter::wrapKeepingCommands(result, 40, 4), lines);
    }

    // A JSON reader gets the text back whole, and a terminal showing the line
    // meets no control character: every one travels as an escape.
    void jsonEscapesEveryControlCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("CSI (0x9B) in an FTP reply") << QStringLiteral("550 \u009B2J gone");
        QTest::newRow("ST (0x9C) in journal text") << QStringLiteral("a\u009Cb");
        QTest::newRow("OSC (0x9D) in a file name") << QStringLiteral("TE\u009D0;title\u0007.bin");
        QTest::newRow("NEL (0x85), the C1 line break") << QStringLiteral("one\u0085two");
        QTest::newRow("first and last C1 characters") << QStringLiteral("\u0080\u009F");
        // The zero character is part of the text: QStringLiteral takes its length from the literal
        // and does not stop at the first zero.
        QTest::newRow("ESC and NUL") << QStringLiteral("\u001B[31m\u0000");
        QTest::newRow("DEL") << QStringLiteral("x\u007Fy");
        // U+00A0 comes directly after the last C1 character and is not a control character. It and
        // the letters must come back unchanged, while the U+0085 beside them has to be escaped.
        QTest::newRow("letters beside them stay as they are") << QStringLiteral("\u00A0é€\u0085");
    }
    void jsonEscapesEveryControlCharacter()
    {
        QFETCH(QString, text);
        const QByteArray line = jsonLine(QJsonObject{{QStringLiteral("message"), text}});
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line.at(i));
            // This also rules out a line break at the end: the caller of jsonLine() has to add it.
            QVERIFY2(byte >= 0x20 && byte != 0x7f, line.toHex(' ').constData());
            // Zero stands for the byte after the last one, so the check never reads past the end
            // of the line.
            const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line.at(i + 1)) : 0;
            // In UTF-8 the characters U+0080 to U+009F are the byte C2 followed by 80 to 9F. Both
            // bytes have to be tested together, since the euro sign is E2 82 AC and holds an 82
            // that is no control character.
            QVERIFY2(!(byte == 0xc2 && next >= 0x80 && next <= 0x9f), line.toHex(' ').constData());
        }
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(line, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The escapes may change only how the text travels; a reader of the JSON has to get the
        // same characters back.
        QCOMPARE(back.object().value(QStringLiteral("message")).toString(), text);
    }

    // A command line that cannot be run is refused before anything is sent,
    // with a text that names what is wrong.
    void commandLineRefusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QStringList patch{"--firmware", "patch", "--config", "keep"};
        const QStringList host{"--host", "127.0.0.1"};
        QTest::newRow("unknown option") << (host + QStringList{"--fast"} + patch) << "unknown option: --fast";
        QTest::newRow("a word that is no option") << (host + QStringList{"fast"} + patch) << "unexpected argument: fast";
        QTest::newRow("a flag given a value") << (host + QStringList{"--json=yes"} + patch) << "--json takes no value";
        // --host comes last here, so there is no following word that could be taken for its value.
        QTest::newRow("an option without its value") << (patch + QStringList{"--host"}) << "missing value for --host";
        QTest::newRow("neither --host nor --hosts") << patch << "give either --host ADDR or --hosts FILE";
        // The value is present but empty, which is reported differently from an option at the end
        // of the line with no value.
        QTest::newRow("an empty --host") << (QStringList{"--host="} + patch) << "--host needs an address";
        QTest::newRow("pair the window cannot choose") << (host + QStringList{"--firmware", "patch", "--config", "backup", "x.bin"})
                                                       << "--config backup/restore goes only with --firmware no";
        QTest::newRow("no firmware, keep") << (host + QStringList{"--firmware", "no", "--config", "keep"})
                                           << "--firmware no goes only with --config backup FILE or restore FILE";
        // The word after "backup" is an option, so it must not be used as the name of the FILE.
        QTest::newRow("backup without its FILE") << (host + QStringList{"--firmware", "no", "--config", "backup", "--json"})
                                                 << "--config backup needs a FILE";
        QTest::newRow("password on the command line") << (host + QStringList{"--password", "x"} + patch)
                                                      << "a password is never taken from the command line: use "
                                                         "--password-stdin or ULMARE_PASSWORD";
        // The byte FF never occurs in valid UTF-8. It is passed through pathFromNative(), as an
        // argument from the system may contain bytes that are no text.
        QTest::newRow("user name that is not UTF-8") << (host + QStringList{"--user", pathFromNative("adsl\xff")} + patch)
                                                     << "--user: the user name is not valid UTF-8";
        QTest::newRow("address out of range") << (QStringList{"--host", "127.0.0.300"} + patch) << "not an IPv4 address: 127.0.0.300";
        QTest::newRow("address with a path") << (QStringList{"--host", "../etc"} + patch) << "not an IPv4 address or host name: ../etc";
        // This row uses the program's own resolver and not one of the test's. The name ends in
        // .invalid, so no name server may know it.
        QTest::newRow("unresolvable name") << (QStringList{"--host", "no-such-modem.invalid"} + patch)
                                           << "cannot resolve no-such-modem.invalid to an IPv4 address";
        // The system's own wording is taken from a failed attempt to open the same file, as it
        // differs between systems. Qt Test calls this function before init(), so the file must be
        // absent from the folder the tests start in as well as from the sandbox.
        QFile missing(QStringLiteral("missing-hosts.txt"));
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QTest::newRow("unreadable hosts file") << (QStringList{"--hosts", "missing-hosts.txt"} + patch)
                                               << "cannot read hosts file missing-hosts.txt: " + missing.errorString();
        // Ports end at 65535, so 70000 does not fit the 16 bits a plan has for it.
        QTest::newRow("bad port") << (host + QStringList{"--ftp-port", "70000"} + patch) << "invalid port for --ftp-port: 70000";
        // No device may own these: nothing is sent to write them.
        const QStringList setMac = host + QStringList{"--set-mac"};
        QTest::newRow("set-mac broadcast") << (setMac + QStringList{"FF:FF:FF:FF:FF:FF"})
                                           << "--set-mac: FF:FF:FF:FF:FF:FF is the broadcast address: no device may own it.";
        // The lowest bit of the first byte marks a group address, and 01 has it set. The address
        // is typed partly in small letters and repeated in capitals.
        QTest::newRow("set-mac multicast") << (setMac + QStringList{"01:00:5e:00:00:fb"})
                                           << "--set-mac: 01:00:5E:00:00:FB is a multicast address (its first byte is odd): "
                                              "no device may own it.";
        QTest::newRow("set-mac all zero") << (setMac + QStringList{"00:00:00:00:00:00"})
                                          << "--set-mac: 00:00:00:00:00:00 is all zero: no device may own it.";
        // Refused here, as the window refuses it, not during the run.
        QTest::newRow("set-mac whose second address is all zero")
            << (setMac + QStringList{"0E:00:00:00:00:00"})
            << "--set-mac: 0E:00:00:00:00:00 cannot be written: the second address the modem derives from it, "
               "00:00:00:00:00:00, is one no device may own.";
        // An input that is no address is repeated in quotation marks as it was typed, since there
        // is no proper form to show it in.
        QTest::newRow("set-mac five octets") << (setMac + QStringList{"02:1A:2B:3C:4D"})
                                             << "--set-mac: \"02:1A:2B:3C:4D\" is not a MAC address: six pairs of hexadecimal "
                                                "digits joined by colons are expected, such as 00:1A:2B:3C:4D:5E.";
        QTest::newRow("set-mac dashes") << (setMac + QStringList{"02-1A-2B-3C-4D-5E"})
                                        << "--set-mac: \"02-1A-2B-3C-4D-5E\" is not a MAC address: six pairs of hexadecimal "
                                           "digits joined by colons are expected, such as 00:1A:2B:3C:4D:5E.";
        // No hosts.txt exists, so the combination has to be refused before the file is read;
        // otherwise the error would be about the file.
        QTest::newRow("set-mac on a bench") << QStringList{"--hosts", "hosts.txt", "--set-mac", "02:1A:2B:3C:4D:5E"}
                                            << "--set-mac goes only with --host: one modem at a time";
        QTest::newRow("set-mac with firmware") << (setMac + QStringList{"02:1A:2B:3C:4D:5E", "--firmware", "image", "--config", "keep"})
                                               << "--set-mac goes without --firmware and --config";
        QTest::newRow("overwrite-mac without set-mac") << (host + QStringList{"--overwrite-mac"} + patch)
                                                       << "--overwrite-mac goes only with --set-mac";
        QTest::newRow("another modem with a patch") << (host + QStringList{"--another-modem"} + patch)
                                                    << "--another-modem goes only with --firmware image";
        QTest::newRow("unknown configuration with a patch") << (host + QStringList{"--unknown-config"} + patch)
                                                            << "--unknown-config goes only with --config restore FILE";
        QTest::newRow("put-back with firmware") << (host + QStringList{"--put-back"} + patch)
                                                << "--put-back goes without --firmware, --config and --set-mac";
        QTest::newRow("identify with put-back") << (host + QStringList{"--identify", "--put-back"})
                                                << "--identify goes without --firmware, --config, --set-mac and --put-back";
        // The commands after the program's name take their own options only.
        QTest::newRow("history, an option of the operations") << QStringList{"history", "--firmware", "patch"}
                                                              << "history takes only --json and --host ADDR: --firmware";
        QTest::newRow("history, a flag given a value") << QStringList{"history", "--json=1"}
                                                       << "history takes only --json and --host ADDR: --json=1";
        QTest::newRow("history, an empty --host") << QStringList{"history", "--host="} << "--host needs an address";
        // Differs from the row before: there the value is empty, here the word is absent.
        QTest::newRow("history, --host without its value") << QStringList{"history", "--host"} << "missing value for --host";
        QTest::newRow("forget without its address") << QStringList{"forget"}
                                                    << "forget needs the modem's original MAC address (see ulmare-cli history)";
        // The error names the second address, the one that is too many.
        QTest::newRow("forget, two addresses") << QStringList{"forget", "02:1A:2B:3C:4D:5E", "02:1A:2B:3C:4D:5F"}
                                               << "forget takes one MAC address: 02:1A:2B:3C:4D:5F";
        QTest::newRow("forget, an option") << QStringList{"forget", "--json"} << "forget takes one MAC address: --json";
        QTest::newRow("forget, not an address") << QStringList{"forget", "02:1A"}
                                                << "forget 02:1A: not a MAC address (six pairs of hex digits joined by \":\")";
    }
    void commandLineRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        // The sandbox holds no firmware, so the rows asking for a patch also show that these
        // refusals come before the check of the local files, which would be of another kind.
        const std::optional<UserError> refused = refusal(arguments);
        QVERIFY(refused);
        QCOMPARE(refused->kind(), UserError::Kind::Usage);
        QCOMPARE(refused->text(), error);
    }

    // --json asks for the refusal of a command line as JSON too, wherever it
    // stands; a command that prints no JSON takes no --json.
    void refusalsAreReportedAsJsonWhenAsked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("json");
        QTest::newRow("--json before the error") << QStringList{"--json", "--fast"} << true;
        // The parser cannot simply stop at the first wrong word: the --json after it still decides
        // how the refusal is reported.
        QTest::newRow("--json after the error") << QStringList{"--fast", "--json"} << true;
        QTest::newRow("without --json") << QStringList{"--fast"} << false;
        // Every option here is valid by itself, but no operation is chosen. The refusal comes at
        // the end of parsing and still has to know of --json.
        QTest::newRow("options that do not go together") << QStringList{"--host", "127.0.0.1", "--json"} << true;
        QTest::newRow("history, --json after the error") << QStringList{"history", "--fast", "--json"} << true;
        QTest::newRow("forget") << QStringList{"forget", "--json"} << false;
    }
    void refusalsAreReportedAsJsonWhenAsked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, json);
        try {
            // Only the parser runs here, so the exception has to come from it. QFAIL records the
            // failure and returns from the function; it does not throw into the catch below.
            options(arguments);
            QFAIL("accepted");
        } catch (const CommandLineError &error) {
            QCOMPARE(error.json(), json);
        }
    }

    // Values of the journal go into the commands history suggests quoted as
    // the shell needs them: the shell gives each back as the one word it is,
    // runs nothing of it, and a plain address stays as it was.
    void historyQuotesJournalValuesInItsCommands_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("everywhere"); // Windows' shells carry it too
        QTest::addColumn<QString>("command"); // the put-back command, where it is fixed
        // The only row with a fixed text: a value that needs no quoting must not be given any. The
        // other rows are judged by the words the shell makes of them.
        QTest::newRow("a plain address") << "127.0.0.1" << true << "ulmare-cli --host 127.0.0.1 --ftp-port 2121 --put-back";
        QTest::newRow("a blank") << "modem 2.lan" << true << QString();
        QTest::newRow("a single quote") << "o'brien" << true << QString();
        QTest::newRow("double quotes") << "say \"hi\"" << false << QString();
        QTest::newRow("a command substitution") << "$(touch pwned)" << false << QString();
        QTest::newRow("backticks") << "`touch pwned`" << false << QString();
        QTest::newRow("a semicolon and an ampersand") << "a;touch pwned&" << true << QString();
        QTest::newRow("a line break") << "one\ntwo" << false << QString();
        QTest::newRow("a line break at the end") << "one\n" << false << QString();
        QTest::newRow("tab, escape and a C1 control") << QString::fromUtf8("a\tb\x1b[31m\u009b2J") << false << QString();
        QTest::newRow("letters beyond ASCII") << QString::fromUtf8("modem-café-€") << true << QString();
        QTest::newRow("a glob, a tilde and a hash") << "~/* #x" << true << QString();
        // The value looks like an option but has to stay the word after --host.
        QTest::newRow("an option's look") << "--help" << true << QString();
        // In the double quotes of Windows a backslash right before the closing one would escape
        // it, so the value must not end that way unprotected.
        QTest::newRow("a backslash at the end") << "a b\\" << true << QString();
        // cmd replaces %PATH% even within double quotes, and PowerShell replaces $HOME there,
        // which is why this row is not expected to work everywhere.
        QTest::newRow("cmd's and PowerShell's own") << "%PATH% $HOME" << false << QString();
    }
    void historyQuotesJournalValuesInItsCommands()
    {
        QFETCH(QString, value);
        QFETCH(bool, everywhere);
        QFETCH(QString, command);
        const bool posix = QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows;
        OpenItem item;
        // The same value is used for both fields because the two commands draw on different ones:
        // forget names the address, the put-back command the host.
        item.mac = value;
        item.host = value;
        item.address = true;
        // This port appears in the command, while 23, the standard one for Telnet, is left out of
        // it.
        item.ftpPort = 2121;
        item.telnetPort = 23;
        const QStringList lines = openItemLines(item);
        const QString putBackPrefix = QStringLiteral("    put back: ");
        const QString forgetPrefix = QStringLiteral("    or, if nothing is owed any more: ");
        // Exactly one line may begin this way. A value with a line break stays within its entry of
        // the list, and the anchor matches only at the start of an entry.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(putBackPrefix))).size(), 1);
        const QString putBack = lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(putBackPrefix))).first().sliced(putBackPrefix.size());
        const QString forget = lines.last().sliced(forgetPrefix.size());
        QVERIFY2(lines.last().startsWith(forgetPrefix), qPrintable(lines.last()));
        const QJsonObject object = openItemObject(item);
        if (!posix && !everywhere) {
            // No quoting carries it through both of Windows' shells: the
            // command names the value's place and says why.
            QVERIFY2(putBack.startsWith(QStringLiteral("ulmare-cli --host ADDR --ftp-port 2121 --put-back (ADDR: ")), qPrintable(putBack));
            QVERIFY2(forget.startsWith(QStringLiteral("ulmare-cli forget MAC (MAC: ")), qPrintable(forget));
            QVERIFY(!object.contains(QStringLiteral("putBack")));
            return;
        }
        if (!command.isEmpty())
            QCOMPARE(putBack, command);
        // JSON readers get the very command that is printed, with the same quoting.
        QCOMPARE(object.value(QStringLiteral("putBack")).toString(), putBack);
        // Splits the command as a shell would. No result means the quoting cannot be read as plain
        // words, and that fails before the value is used.
        const std::optional<QStringList> putBackWords = wordsOfCommand(putBack);
        QVERIFY(putBackWords);
        // The whole list is compared, so a value that broke into two words or added a command of
        // its own would show as extra words.
        QCOMPARE(*putBackWords, (QStringList{"ulmare-cli", "--host", value, "--ftp-port", "2121", "--put-back"}));
        const std::optional<QStringList> forgetWords = wordsOfCommand(forget);
        QVERIFY(forgetWords);
        QCOMPARE(*forgetWords, (QStringList{"ulmare-cli", "forget", value}));
        // Nothing a terminal takes for a command of its own: a line break is
        // the only control character, and it stands within quotes.
        for (const QString &line : lines) {
            for (const QChar c : line)
                QVERIFY2(c == u'\n' || !(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)), qPrintable(line));
        }
    }

    // What history prints keeps a suggested command whole: a line break
    // within its quotes reaches the terminal as one, so the command pasted
    // from it gives the shell the address the journal holds.
    void historyPrintsSuggestedCommandsWhole()
    {
        if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
            QSKIP("no command line of Windows holds a line break");
        const QString state = sandbox->filePath(QStringLiteral("state"));
        // Has to be set before the journal's default path is asked for, because showHistory() is
        // given no path and must find the same journal.
        qputenv("XDG_STATE_HOME", state.toUtf8());
        // cleanup() does not reset this variable, and a failed check returns from the function
        // early. The guard removes it on every way out.
        const auto restored = qScopeGuard([] { qunsetenv("XDG_STATE_HOME"); });
        // Joins the difficult cases in one host name: a line break, a single quote that would end
        // the quoting, a separator between commands and an escape sequence.
        const QString host = QStringLiteral("modem\n'; touch pwned; \x1b[2J");
        const Journal journal(Journal::defaultPath());
        // Both entries carry the same run name, which makes them one run. No entry ends it, so
        // history has to list it as still open, with a command to put the modem back.
        QVERIFY(journal.append({{"run", "left"}, {"event", "start"}, {"operation", 32}, {"host", host}, {"ftpPort", 21},
                                {"telnetPort", 23}, {"originalMac", "02:1A:2B:3C:4D:5E"}}));
        // Records that the modem was left holding a factory address, the reason something is still
        // owed to it.
        QVERIFY(journal.append({{"run", "left"}, {"event", "state"}, {"state", "image-factory-address"}}));
        std::FILE *out = std::tmpfile();
        QVERIFY(out);
        QCOMPARE(showHistory(options({QStringLiteral("history")}), out), 0);
        std::rewind(out);
        QByteArray printed;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            printed.append(buffer, qsizetype(n));
        std::fclose(out);
        // The raw escape character must not reach the terminal, yet the words compared at the end
        // contain it. The command therefore has to spell it in a form that the shell turns back
        // into the character.
        QVERIFY2(!printed.contains('\x1b'), printed.constData());
        const QString text = QString::fromUtf8(printed);
        // The dot matches line breaks here, as the command itself runs over two lines. The next
        // line of the listing, with its fixed beginning, marks where the command ends.
        const QRegularExpressionMatch command =
            QRegularExpression(QStringLiteral("\n    put back: (.*)\n    or, if nothing"), QRegularExpression::DotMatchesEverythingOption)
                .match(text);
        QVERIFY2(command.hasMatch(), printed.constData());
        const std::optional<QStringList> words = wordsOfCommand(command.captured(1));
        QVERIFY(words);
        // No port is named, since the journal holds 21 and 23, the standard ones for FTP and
        // Telnet.
        QCOMPARE(*words, (QStringList{"ulmare-cli", "--host", host, "--put-back"}));
    }

    // A pasted page in an option's value is not echoed back in full.
    void longValuesAreCutInErrorTexts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("start");
        // 102400 letters, far more than the 200 characters the whole error may have.
        const QString huge(100 * 1024, QLatin1Char('A'));
        QTest::newRow("a 100 KB --set-mac value") << QStringList{"--host", "127.0.0.1", "--set-mac", huge}
                                                  << "--set-mac: \"AAAA";
        QTest::newRow("a 100 KB --timeout value") << QStringList{"--host", "127.0.0.1", "--timeout", huge}
                                                  << "invalid value for --timeout (whole seconds, 0 for none): AAAA";
        QTest::newRow("a 100 KB port") << QStringList{"--host", "127.0.0.1", "--ftp-port", huge}
                                       << "invalid port for --ftp-port: AAAA";
        QTest::newRow("a 100 KB --firmware value") << QStringList{"--host", "127.0.0.1", "--firmware", huge}
                                                   << "invalid value for --firmware (no, patch or image): AAAA";
        QTest::newRow("a 100 KB --config value") << QStringList{"--host", "127.0.0.1", "--config", huge}
                                                 << "invalid value for --config (keep, default, backup FILE or restore FILE): AAAA";
        QTest::newRow("a 100 KB unknown option") << QStringList{"--" + huge} << "unknown option: --AAAA";
        QTest::newRow("a 100 KB stray argument") << QStringList{huge} << "unexpected argument: AAAA";
    }
    void longValuesAreCutInErrorTexts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, start);
        QString text;
        // If the parser accepted the arguments, the text would stay empty and the check of its
        // beginning would fail, so no separate check is needed.
        try {
            options(arguments);
        } catch (const UserError &error) {
            text = error.text();
        }
        // The beginning shows that the option and the first letters of the value are still named.
        // The text printed on a failure is cut too, so that a long one does not fill the log.
        QVERIFY2(text.startsWith(start), qPrintable(text.left(200)));
        QVERIFY2(text.size() < 200, qPrintable(QString::number(text.size())));
    }
};

// Supplies main() with an application object that needs no display, so the tests also run on a
// machine without one.
QTEST_GUILESS_MAIN(PlansTest)
#include "tst_plans.moc"
