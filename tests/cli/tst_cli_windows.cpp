// ulmare-cli on Windows, where it differs from the POSIX program that tst_cli
// drives: stopped by a supervisor's stop event or by Ctrl-Break instead of
// signals, its password prompt on a console instead of a terminal, and its
// output bytes whatever the C runtime's text mode does.

#include "simulated_modem.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace {

const QString Cli = QStringLiteral(ULMARE_CLI_PATH);

struct CliRun {
    int exitCode = -1;
    QByteArray out;         // standard output, as written
    QString errors;
    QStringList lines() const { return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

} // namespace

class TestCliWindows : public QObject {
    Q_OBJECT
    CliSandbox box;

    // The program in folder for at most 50 s; onOutput sees its output so far
    // each time more arrives. newGroup: in a process group of its own, as a
    // supervisor starts it to send Ctrl-Break.
    CliRun runProcess(const QString &folder, const QStringList &args, bool newGroup,
                      const std::function<void(QProcess &, const QByteArray &)> &onOutput = {})
    {
        QProcess process;
        process.setProcessEnvironment(box.cliEnvironment());
        process.setWorkingDirectory(folder);
        if (newGroup)
            process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *a) {
                // On this process's console (Qt would give it a hidden one of
                // its own), where Ctrl-Break reaches it.
                a->flags = (a->flags & ~DWORD(CREATE_NO_WINDOW)) | CREATE_NEW_PROCESS_GROUP;
            });
        QEventLoop loop;
        CliRun r;
        connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
            r.out += process.readAllStandardOutput();
            if (onOutput)
                onOutput(process, r.out);
        });
        QTimer::singleShot(50000, &loop, &QEventLoop::quit);
        process.start(Cli, args);
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            r.errors = QStringLiteral("(timed out)");
        }
        r.out += process.readAllStandardOutput();
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? int(process.exitCode()) : -1;
        r.errors += QString::fromUtf8(process.readAllStandardError());
        return r;
    }

private slots:
    void init() { QVERIFY(box.clearPc()); }

    // A supervisor stops a run mid-upload as closing the window would: the
    // upload ends with a reset, the modem keeps no cut-short file, and the
    // last line says what the modem was left with.
    void stopFromOutsideLeavesNoShortFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("result");
        QTest::newRow("stop event") << "event" << 143
            << "result: stopped (exit 143): SIGTERM received: the modem was written to";
        QTest::newRow("Ctrl-Break") << "break" << 130
            << "result: stopped (exit 130): SIGINT received: the modem was written to";
    }
    void stopFromOutsideLeavesNoShortFile()
    {
        QFETCH(QString, how);
        QFETCH(int, exitCode);
        QFETCH(QString, result);
        // Ctrl-Break travels on a console that the sender shares with the program.
        if (how == QLatin1String("break") && ::GetConsoleCP() == 0 && !::AllocConsole())
            QSKIP("no console for Ctrl-Break on this system");
        // Far larger than what the system's buffers hold on loopback.
        QByteArray firmware(48 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < firmware.size(); ++i)
            firmware[i] = char((i * 131) >> 7);
        QVERIFY(writeFile(box.pc.filePath(QStringLiteral("TEPatch.bin")), firmware));
        SimulatedModem modem;
        modem.settings.password = box.password;
        QVERIFY(modem.start());
        QStringList modemLog;
        connect(modem.get(), &ModemSimulator::logMessage, this, [&](const QString &text) { modemLog << text; });

        bool sent = false;
        const CliRun r = runProcess(box.pc.path(),
                                    QStringList{"--host", "127.0.0.1"} + modem.ports()
                                        + QStringList{"--firmware", "patch", "--config", "keep"},
                                    how == QLatin1String("break"), [&](QProcess &process, const QByteArray &out) {
            if (sent || !out.contains("Upload Firmware "))
                return;
            if (how == QLatin1String("event"))
                sent = askToStop(process);
            else
                sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(process.processId()));
        });
        QVERIFY2(sent, r.out.constData());
        QVERIFY2(r.exitCode == exitCode, qPrintable(QString::fromUtf8(r.out) + r.errors));
        QCOMPARE(r.lines().last(), result);

        QTest::qWait(500); // the modem's verdict on the data connection
        const QList<ModemUpload> uploads = modem->uploads();
        const qsizetype resets = modemLog.filter(QStringLiteral("broken off by the client")).size();
        for (const ModemUpload &upload : uploads)
            QCOMPARE(upload.size, qint64(firmware.size()));
        QVERIFY2(uploads.size() + resets == 1, qPrintable(modemLog.join(QLatin1Char('\n'))));
    }

    // --password-stdin on a console: "Password: " shows, what is typed does not,
    // and letters outside ASCII arrive whole (the modem takes nothing else).
    void passwordPromptOnConsoleHidesTheTyping()
    {
        const QString typed = QStringLiteral("Pässwort-€-%1").arg(QCoreApplication::applicationPid());
        SimulatedModem modem;
        modem.settings.password = typed;
        modem.configuration = "configuration";
        QVERIFY(modem.start());
        const QString saved = box.pc.filePath(QStringLiteral("saved.bin"));
        QProcessEnvironment env = box.cliEnvironment();
        env.remove(QStringLiteral("ULMARE_PASSWORD"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(box.pc.path());
        // A console of its own, which this test then types into and reads.
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *a) {
            a->flags |= CREATE_NEW_CONSOLE;
            a->startupInfo->dwFlags &= ~DWORD(STARTF_USESTDHANDLES);
        });
        process.start(Cli, QStringList{"--host", "127.0.0.1"} + modem.ports()
                               + QStringList{"--firmware", "no", "--config", "backup", saved, "--password-stdin"});
        QVERIFY(process.waitForStarted());
        const DWORD pid = DWORD(process.processId());

        HANDLE input = INVALID_HANDLE_VALUE;
        HANDLE screen = INVALID_HANDLE_VALUE;
        const auto screenText = [&] {
            CONSOLE_SCREEN_BUFFER_INFO info{};
            if (!::GetConsoleScreenBufferInfo(screen, &info))
                return QString();
            std::wstring cells(size_t(info.dwSize.X) * size_t(info.dwSize.Y), L' ');
            DWORD read = 0;
            ::ReadConsoleOutputCharacterW(screen, cells.data(), DWORD(cells.size()), COORD{0, 0}, &read);
            cells.resize(read);
            return QString::fromStdWString(cells);
        };
        QElapsedTimer clock;
        clock.start();
        bool attached = false;
        while (!attached && clock.elapsed() < 10000 && process.state() == QProcess::Running) {
            ::FreeConsole();
            attached = ::AttachConsole(pid);
            if (!attached)
                QTest::qWait(50);
        }
        if (!attached) {
            process.kill();
            process.waitForFinished();
            QSKIP("no console to attach to on this system (a console-less wine)");
        }
        input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(screen, &info)) {
            const DWORD error = ::GetLastError();
            ::FreeConsole();
            process.kill();
            process.waitForFinished();
            QSKIP(qPrintable(QStringLiteral("this system's console cannot be read back: %1").arg(qt_error_string(int(error)))));
        }
        while (!screenText().contains(QStringLiteral("Password: ")) && clock.elapsed() < 10000)
            QTest::qWait(50);
        const QString asked = screenText();

        std::vector<INPUT_RECORD> keys;
        for (const wchar_t c : (typed + QLatin1Char('\r')).toStdWString()) {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.uChar.UnicodeChar = c;
            key.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            key.Event.KeyEvent.bKeyDown = TRUE;
            keys.push_back(key);
            key.Event.KeyEvent.bKeyDown = FALSE;
            keys.push_back(key);
        }
        DWORD written = 0;
        const bool typedIn = ::WriteConsoleInputW(input, keys.data(), DWORD(keys.size()), &written);
        const bool ended = process.waitForFinished(30000);
        const QString after = screenText();
        ::CloseHandle(input);
        ::CloseHandle(screen);
        ::FreeConsole();
        if (!ended)
            process.kill();

        QVERIFY2(asked.contains(QStringLiteral("Password: ")), qPrintable(asked.simplified()));
        QVERIFY(typedIn);
        QVERIFY2(ended && process.exitCode() == 0, qPrintable(after.simplified()));
        QVERIFY2(!after.contains(typed.left(4)), qPrintable(after.simplified()));
        QCOMPARE(readFile(saved), QByteArray("configuration"));
    }

    // --json lines end in LF alone, and a path outside ASCII arrives as UTF-8.
    void jsonLinesAreUtf8EndingInLf()
    {
        const QString folder = box.pc.filePath(QStringLiteral("Büro Ω"));
        QVERIFY(QDir().mkpath(folder));
        SimulatedModem modem;
        modem.settings.password = box.password;
        modem.configuration = "configuration";
        QVERIFY(modem.start());
        const QString saved = QDir(folder).filePath(QStringLiteral("saved.bin"));
        const CliRun r = runProcess(folder, QStringList{"--host", "127.0.0.1"} + modem.ports()
                                                + QStringList{"--firmware", "no", "--config", "backup", saved, "--json"},
                                    false);
        QVERIFY2(r.exitCode == 0, qPrintable(QString::fromUtf8(r.out) + r.errors));
        QVERIFY(r.out.endsWith('\n'));
        QVERIFY2(!r.out.contains('\r'), r.out.constData());
        QVERIFY2(r.out.contains(QStringLiteral("Büro Ω").toUtf8()), r.out.constData());
        QCOMPARE(readFile(saved), QByteArray("configuration"));
    }
};

QTEST_GUILESS_MAIN(TestCliWindows)
#include "tst_cli_windows.moc"
