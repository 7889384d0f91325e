// ulmare-cli as a user runs it: the real program in a child process against
// simulated modems on loopback, its lines, JSON events and exit codes.

#include "settings/ini_file_name.h"
#include "settings/password_store.h"
#include "simulated_modem.h"
#include "test_files.h"
#include "upgrade/journal.h"
#include "upgrade/open_items.h"
#include "upgrade/run_result.h"

#include <build_settings.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QSocketNotifier>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The path comes from the build as a macro. Both ways of starting the program, QProcess and the
// pseudo-terminal, use this one value, so every test runs the same binary.
const QString Cli = QStringLiteral(ULMARE_CLI_PATH);
// Handed to the program through cliEnvironment(). timeLimitAfterTheWriteNamesWhatToPutBack
// multiplies the least run time by the same value, so a change here moves the limit that test asks
// for. liveBarSaysWhatTheRunAwaits passes 0.3 instead.
const QString Scale = QStringLiteral("0.1");

// What one run left behind. exitCode is -1 when a signal ended the program or the 50 s limit had
// it killed. lines holds no empty lines. errors starts with "(timed out)" after a time-out, and
// run() adds "(password printed)" at its end, so a test that compares errors with a known text
// fails on either mark.
struct CliRun {
    int exitCode = -1;
    QStringList lines;      // standard output
    QString errors;         // standard error
};

// Lines a run prints whatever the sockets do: no bar positions, no byte counts.
QStringList steps(const QStringList &lines)
{
    static const QRegularExpression noise(QStringLiteral("^(\\S+: )?(progress \\d+%|Upload Firmware \\d+ bytes of \\d+ bytes|Download \\d+ bytes )$"));
    QStringList out;
    for (const QString &line : lines)
        if (!noise.match(line).hasMatch())
            out << line;
    return out;
}

// A modem on loopback with a configuration of its own and a known password.
struct Modem : SimulatedModem {
    // Ports left at 0 let the system pick free ones; modemBench() passes the first modem's ports
    // on to the others. The test may still change settings between this constructor and start(),
    // as the MAC address tests do.
    Modem(const QString &password, const ModemFaults &faults = {}, const QString &address = QStringLiteral("127.0.0.1"),
          quint16 ftpPort = 0, quint16 telnetPort = 0)
        : SimulatedModem(faults)
    {
        configuration = "configuration of " + address.toUtf8();
        settings.address = QHostAddress(address);
        settings.ftpPort = ftpPort;
        settings.telnetPort = telnetPort;
        settings.password = password;
        settings.flashMs = 200;
    }
};

// A terminal has one stream, so standard output and standard error arrive mixed in output, with
// "\r\n" where the program wrote a newline. exitCode stays -1 when the fork or the write of the
// typed text fails, when a signal ended the program, and after a time-out.
struct TerminalRun {
    int exitCode = -1;
    QByteArray output;
};

// The program on a pseudo-terminal of the given width, as a user runs it in a
// terminal window, while this thread's simulators answer it.
// typed: what the user types, read by the program as it asks for it.
TerminalRun runInTerminal(const QString &folder, const QStringList &args, int columns, const QProcessEnvironment &env,
                          int rows = 24, const QByteArray &typed = {})
{
    // Everything exec needs is made before the fork.
    QList<QByteArray> argBytes{Cli.toLocal8Bit()};
    for (const QString &a : args)
        argBytes << a.toLocal8Bit();
    // argv only points into argBytes, so the byte arrays have to live until the fork. The pointers
    // are taken in a second loop, once the list has stopped growing.
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    // execve finds the end of an array by its null pointer; without this one it would read on past
    // the vector.
    argv.push_back(nullptr);
    QList<QByteArray> envBytes;
    // execve puts this list in place of the test's own environment, so the program sees the
    // variables of env and no others. Each entry is one "KEY=value" text.
    for (const QString &key : env.keys())
        envBytes << (key + QLatin1Char('=') + env.value(key)).toLocal8Bit();
    std::vector<char *> envp;
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Converted here because the child may not allocate safely: if another thread held the
    // allocator's lock at the fork, it stays held in the child, and a conversion there could wait
    // for it without end.
    const QByteArray directory = folder.toLocal8Bit();

    // The size is given to forkpty, so the terminal already has it when the program first asks.
    // The pixel fields stay 0.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    // forkpty returns twice. The child gets 0, with the new terminal as its controlling terminal
    // and its standard input, output and error. The parent gets the child's pid and, in master,
    // the other end: it reads there what the program prints and writes there what the user types.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    // The child has to leave by execve or _exit. Returning from here would carry on with a second
    // copy of the test, and exit() would run the parent's cleanup in it. 127 is what a shell
    // reports for a command it cannot start, so a failed chdir or execve shows as exit code 127.
    if (pid == 0) {
        if (::chdir(directory.constData()) == 0)
            ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    TerminalRun r;
    if (pid < 0)
        return r;
    // The terminal keeps the line until the program reads it.
    if (!typed.isEmpty() && ::write(master, typed.constData(), size_t(typed.size())) != typed.size())
        return r;
    // The simulators live in this thread and answer only while its event loop turns. The output is
    // therefore read through a notifier on that loop; a blocking read would leave the program
    // waiting for a modem that cannot answer.
    QEventLoop loop;
    QSocketNotifier notifier(master, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        char buffer[4096];
        // On Linux this read fails with EIO once nobody holds the terminal side open any more,
        // where a pipe would give 0. That is why any error but EINTR counts as the end. After
        // EINTR the notifier stays on and fires again.
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            r.output.append(buffer, n);
        } else if (n == 0 || errno != EINTR) { // the program has ended
            // Switched off before the loop quits, because a terminal whose other side is gone
            // stays readable and the notifier would keep firing.
            notifier.setEnabled(false);
            loop.quit();
        }
    });
    // Tells the two ways out of the loop apart. After the end of the output the child is gone or
    // about to go; after a time-out it may run on, and waitpid would wait for it.
    bool timedOut = false;
    // loop is the timer's context object, so a timer still pending when this function returns dies
    // with the loop and its lambda never touches the locals it refers to.
    QTimer::singleShot(50000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    ::close(master);
    // Closing the master hangs up the terminal, which normally ends the program with SIGHUP. This
    // program handles SIGHUP, so after a time-out SIGKILL, which no process can catch, makes sure
    // that waitpid returns.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only when WIFEXITED holds, so an end by a signal gives -1. A run
    // that hit the limit gives -1 too, even if it managed to exit with a code of its own before
    // the signal reached it.
    r.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What a terminal of the given width shows of the output: the lines left on
// screen (a line that ran past the right edge wrapped onto the next) and
// every state of a line as it was redrawn.
struct Screen {
    // Rows ended by a newline or by a wrap, and the unfinished last row when it is not empty.
    QStringList lines;
    // The text of the current line at each carriage return. A bar drawn at 10% and then at 20%
    // leaves both here. The terminal ends lines with "\r\n", so ordinary printed lines are among
    // them as well.
    QStringList drawn;
};

// Lines as a terminal of the given width shows them.
QStringList wrapped(const QStringList &lines, int columns)
{
    // The test at == 0 lets an empty line through as one empty row. At 80 columns a line of 200
    // characters gives rows of 80, 80 and 40, and one of exactly 80 gives a single row. render()
    // agrees, as it wraps only when one more character follows.
    QStringList out;
    for (const QString &line : lines)
        for (qsizetype at = 0; at == 0 || at < line.size(); at += columns)
            out << line.mid(at, columns);
    return out;
}

// Follows a single current line: carriage return, newline and the erasing of a line's end take
// effect, and other escape sequences are read over. Output that moves the cursor between rows
// needs Terminal instead.
Screen render(const QByteArray &output, int columns)
{
    Screen screen;
    QString line;
    // A carriage return sets only this back to 0 and leaves the text in line, so what follows
    // overwrites it: "progress 10%", a return and "Done" give "Doneress 10%". Remains of a longer
    // bar that the program did not erase therefore show up in the lines compared.
    int column = 0;
    for (qsizetype i = 0; i < output.size(); ++i) {
        const char c = output.at(i);
        if (c == '\r') {
            if (!line.isEmpty())
                screen.drawn << line;
            column = 0;
        } else if (c == '\n') {
            screen.lines << line;
            line.clear();
            column = 0;
        } else if (c == '\x1b' && i + 1 < output.size() && output.at(i + 1) == '[') {
            // Steps over ESC and "[", then over the parameters to the final byte, which lies
            // between 0x40 and 0x7e. i is left on that byte and the loop's own increment passes
            // it. A sequence cut short by the end of the output has no effect.
            i += 2;
            while (i < output.size() && !(output.at(i) >= 0x40 && output.at(i) <= 0x7e))
                ++i;
            // Erases from the cursor to the end of the line. Straight after a carriage return the
            // column is 0, so the whole line goes.
            if (i < output.size() && output.at(i) == 'K')
                line.truncate(column);
        } else if (static_cast<unsigned char>(c) >= 0x20 && (static_cast<unsigned char>(c) & 0xc0) != 0x80) {
            // Control bytes and UTF-8 continuation bytes (binary 10xxxxxx) do not get here, so a
            // character of several bytes takes one cell. The wrap waits until a character needs
            // the next row: 80 characters in 80 columns stay on one line, and the 81st starts
            // another.
            if (column == columns) {
                screen.lines << line;
                line.clear();
                column = 0;
            }
            // Only the first byte of a longer character is kept, read as Latin-1. The width stays
            // right, but the text of such a character does not, so comparisons through this
            // function are for ASCII output.
            if (column < line.size())
                line[column] = QLatin1Char(c);
            else
                line += QLatin1Char(c);
            ++column;
        }
    }
    // Output that stops without a newline still leaves its last line on the screen.
    if (!line.isEmpty())
        screen.lines << line;
    return screen;
}

// A terminal of fixed width that keeps every line it scrolled: the cursor
// moves, erasures and redraws of the program's output played back, with each
// row's contents as they were drawn one after the other.
struct Terminal {
    explicit Terminal(int columns) : columns(columns) {}

    // Rows are numbered from the first line of output and keep their number after scrolling away.
    // settle() runs whenever the cursor goes back to the start of a row or leaves it, as a redrawn
    // text is complete at that moment; drawn thus gets each row's states in their order.
    void play(const QByteArray &output)
    {
        for (qsizetype i = 0; i < output.size(); ++i) {
            const char c = output.at(i);
            if (c == '\r') {
                settle();
                column = 0;
            } else if (c == '\n') {
                settle();
                // Only the row changes. The column goes back to 0 with the carriage return, which
                // the terminal puts before each newline.
                ++row;
            } else if (c == '\x1b' && i + 1 < output.size() && output.at(i + 1) == '[') {
                i += 2;
                // The bytes between "[" and the final byte, such as "12" in the sequence that
                // moves the cursor up 12 rows.
                QByteArray parameter;
                while (i < output.size() && !(output.at(i) >= 0x40 && output.at(i) <= 0x7e))
                    parameter += output.at(i++);
                // 0 when the output ends inside a sequence. It matches none of the commands below,
                // so the remainder ends up in unknown.
                const char command = i < output.size() ? output.at(i) : 0;
                if (command == 'A') {
                    settle();
                    // A missing or zero count means one row, as on a real terminal: toInt() gives
                    // 0 for an empty text and the inner qMax makes that 1. The outer qMax stops at
                    // the first row. From row 5, a count of 3 leads to row 2 and a count of 9 to
                    // row 0.
                    row = qMax(0, row - qMax(1, parameter.toInt()));
                } else if (command == 'K') {
                    line().truncate(column);
                } else if (command == 'J') {
                    // Erases the rest of this row and every row below it. line() has already made
                    // sure that the row exists, so the resize can only shorten the list. The
                    // history in drawn stays, which lets the bench test look at live lines that
                    // have since made way for the table.
                    line().truncate(column);
                    lines.resize(row + 1);
                } else {
                    // A sequence this replay does not model is kept, not passed over. A test that
                    // expects unknown to be empty then fails as soon as the program uses a new
                    // one, instead of judging a screen that was played back wrongly.
                    unknown << QString::fromLatin1(parameter + command);
                }
            } else if (static_cast<unsigned char>(c) >= 0x20 && (static_cast<unsigned char>(c) & 0xc0) != 0x80) {
                if (column == columns) { // the terminal wraps: a line ran past its edge
                    // Counted so that a test can ask for none. A live line that wrapped would take
                    // two rows, and the program's next move up, counted in lines, would end one
                    // row too low.
                    ++wraps;
                    settle();
                    ++row;
                    column = 0;
                }
                QString &text = line();
                // Moving up or down keeps the column, so the cursor can stand beyond the text of
                // its new row. The gap becomes spaces, as a terminal shows it.
                while (text.size() < column)
                    text += QLatin1Char(' ');
                if (column < text.size())
                    text[column] = QLatin1Char(c);
                else
                    text += QLatin1Char(c);
                ++column;
            }
        }
        // No return or newline follows the last text, so its state has to be recorded here.
        settle();
    }

    // Adds empty rows until the cursor's row exists. The reference points into lines and holds
    // only until that list changes its size again.
    QString &line()
    {
        while (lines.size() <= row)
            lines << QString();
        return lines[row];
    }
    // The row's contents as they stand now join its history.
    void settle()
    {
        // Empty rows and repeats of the last state are left out, so a bar drawn at 10%, 10% and
        // 20% gives two entries. A state that comes back after a different one is listed again.
        const QString now = line();
        QStringList &seen = drawn[row];
        if (!now.isEmpty() && (seen.isEmpty() || seen.last() != now))
            seen << now;
    }

    int columns;
    int row = 0;
    // From 0 to columns. The value columns itself means that the row is full and the next
    // printable character wraps.
    int column = 0;
    int wraps = 0;
    QStringList lines;
    // The states of each row under its row number. A modem whose line moved to another row would
    // appear under two keys, which is how the bench test checks that each modem keeps one row.
    QMap<int, QStringList> drawn;
    QStringList unknown;
};

} // namespace

// Each slot starts simulated modems in this thread, runs the program against them and then
// compares four things as needed: exit code, printed text, what the modems received, and what the
// journal holds. A slot whose name ends in _data fills the table of rows for the slot named like
// it, and QtTest runs that slot once for each row.
class CliTest : public QObject, CliSandbox {
    Q_OBJECT

    // Runs the program while this thread's simulators answer it. extra: variables
    // to set, or with an empty value to remove; input: its standard input.
    CliRun run(const QStringList &args, const QProcessEnvironment &extra = {}, const QByteArray &input = {})
    {
        QProcessEnvironment env = cliEnvironment(Scale);
        // The removal matters for the password tests: with ULMARE_PASSWORD gone from the
        // environment, the program has to get the password from its standard input or from the
        // secret store.
        for (const QString &key : extra.keys()) {
            if (extra.value(key).isEmpty())
                env.remove(key);
            else
                env.insert(key, extra.value(key));
        }
        CliRun r = runProcess(args, env, input, {});
        // The password never shows, whatever happened.
        if (r.lines.join(QLatin1Char('\n')).contains(password) || r.errors.contains(password))
            r.errors += QStringLiteral("(password printed)");
        return r;
    }

    // A bench has taken its first stop request once it says so on standard
    // error; read without taking it from the run's record.
    static bool firstTaken(QProcess &process)
    {
        // peek() looks at the current read channel, so standard error is selected for the look and
        // standard output put back afterwards.
        process.setReadChannel(QProcess::StandardError);
        // Looks at up to 65536 bytes from the first unread one. runProcess() reads standard error
        // only after the program has ended, so the message is still in the buffer however often
        // this is asked.
        const bool taken = process.peek(1 << 16).contains("received: no further modem starts");
        process.setReadChannel(QProcess::StandardOutput);
        return taken;
    }

    // Runs the program and sends it a signal once it has printed trigger; a
    // trigger of several lines is their texts in that order, other lines between
    // them. The simulators here answer it meanwhile.
    CliRun runAndSignal(const QStringList &args, const QString &trigger, int signalNumber, bool *sent)
    {
        *sent = false;
        // Each piece is searched from the end of the one before, so the order counts. With
        // "Restore MAC address.\nReboot modem.\nReconnecting", the reboot printed before the
        // address went back does not match; the one after it does.
        const QStringList pieces = trigger.split(QLatin1Char('\n'));
        return runProcess(args, cliEnvironment(Scale), {}, [&](QProcess &process, const QString &out) {
            // Every arrival searches the whole output again, so without this check the signal
            // would go out again with each later line.
            if (*sent)
                return;
            qsizetype at = 0;
            for (const QString &piece : pieces) {
                at = out.indexOf(piece, at);
                // One piece is not there yet. The next arrival starts over from the first piece.
                if (at < 0)
                    return;
                at += piece.size();
            }
            ::kill(pid_t(process.processId()), signalNumber);
            *sent = true;
        });
    }

    // The program in the current folder, for at most 50 s; onOutput sees the
    // standard output so far each time more arrives.
    CliRun runProcess(const QStringList &args, const QProcessEnvironment &env, const QByteArray &input,
                      const std::function<void(QProcess &, const QString &)> &onOutput)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(pc.path());
        // One loop serves the child process and the simulators. While it runs, the modems accept
        // connections and answer, which is what lets the program get anywhere.
        QEventLoop loop;
        QString out;
        connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        if (onOutput)
            connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
                // Collects everything since the start, so a trigger that arrives in two parts is
                // still found. Each callback gets the whole text, not just the new part.
                out += QString::fromUtf8(process.readAllStandardOutput());
                onOutput(process, out);
            });
        // Only ends the loop. Whether the time ran out is decided below, by whether the process is
        // still running.
        QTimer::singleShot(50000, &loop, &QEventLoop::quit);
        process.start(Cli, args);
        // Closing the write channel gives the program the end of its input. With --password-stdin
        // that happens even for empty input, as a program reading to the end would otherwise wait
        // for the 50 s. Other runs without input keep the channel open.
        if (!input.isEmpty() || args.contains(QStringLiteral("--password-stdin"))) {
            process.write(input);
            process.closeWriteChannel();
        }
        // A process that is already at rest sends no finished signal any more, and the loop would
        // then wait out its full time.
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        CliRun r;
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            // The process has to be gone before its exit status and the rest of its output are
            // read below.
            process.waitForFinished();
            r.errors = QStringLiteral("(timed out)");
        }
        // Without a watcher this is all of the output; with one it is what arrived after its last
        // call.
        out += QString::fromUtf8(process.readAllStandardOutput());
        // A process ended by a signal has no exit code. The rows that send SIGKILL expect the -1
        // given here.
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        r.errors += QString::fromUtf8(process.readAllStandardError());
        return r;
    }

    // count modems from 127.0.0.2 on, all on the same two ports as a bench
    // takes them, the ith with faults(i) and set up by setUp(modem, i) before it
    // starts; fewer when no such ports were free.
    std::vector<std::unique_ptr<Modem>> modemBench(int count, const std::function<ModemFaults(int)> &faults = {},
                                                   const std::function<void(Modem &, int)> &setUp = {})
    {
        // A bench run takes one FTP port and one Telnet port for all its modems, so every
        // simulator must listen on the same two numbers, each at its own address. Callers compare
        // the size of the result with the count they asked for.
        std::vector<std::unique_ptr<Modem>> modems;
        for (int attempt = 0; attempt < 5 && int(modems.size()) < count; ++attempt) {
            // Ends the modems of the attempt before, which frees their ports, and starts over with
            // all of them.
            modems.clear();
            quint16 ftpPort = 0, telnetPort = 0;
            for (int i = 0; i < count; ++i) {
                auto modem = std::make_unique<Modem>(password, faults ? faults(i) : ModemFaults{},
                                                     QStringLiteral("127.0.0.%1").arg(i + 2), ftpPort, telnetPort);
                // Each modem its own address, as on a real bench: 02:1A:2B:3C:4D:5E, ...:5F, ...
                modem->settings.macAddress = QStringLiteral("02:1A:2B:3C:4D:%1").arg(0x5E + i, 2, 16, QLatin1Char('0')).toUpper();
                // Comes after the address set above, so a test can give its modems addresses of
                // its own, as benchJournalsEveryRunWhole does.
                if (setUp)
                    setUp(*modem, i);
                if (!modem->start())
                    break; // a port taken on one address: try other ports
                ftpPort = modem->sim->ftpPort();
                telnetPort = modem->sim->telnetPort();
                modems.push_back(std::move(modem));
            }
        }
        return modems;
    }

    // Three runs as the engine records them: a full image that failed after the
    // write, one cut off after it, and a patch that succeeded.
    [[nodiscard]] bool writeSampleJournal() const
    {
        const Journal journal(journalPath());
        // Takes the fields by value and adds the three that every record has, so the list below
        // only spells out what differs.
        const auto record = [](const char *event, const char *run, const char *time, QJsonObject fields) {
            fields.insert(QStringLiteral("event"), QLatin1String(event));
            fields.insert(QStringLiteral("run"), QLatin1String(run));
            fields.insert(QStringLiteral("time"), QLatin1String(time));
            return fields;
        };
        const auto start = [&](const char *run, const char *time, int operation, const char *host, int ftp, int telnet,
                               const char *mac) {
            QJsonObject fields{{"operation", operation}, {"host", QLatin1String(host)}, {"ftpPort", ftp},
                               {"telnetPort", telnet}, {"user", "adsl"}};
            // A run that read no address has no originalMac field at all, not an empty one. The
            // two patch runs below are of this kind.
            if (*mac)
                fields.insert(QStringLiteral("originalMac"), QLatin1String(mac));
            return record("start", run, time, fields);
        };
        // The times rise in the file's order, so a list with the newest first is the reverse of
        // this one. "cut" has no end record, as after a kill or a power cut. "failed" and "cut"
        // each leave an address to put back, which makes two open items; "patch-cut" has no
        // address and only asks for a check of the modem.
        const QList<QJsonObject> records{
            start("failed", "2026-03-01T09:00:00.000Z", 32, "127.0.0.1", 2121, 2323, "02:1A:2B:3C:4D:5E"),
            record("state", "failed", "2026-03-01T09:00:05.000Z", {{"state", "image-factory-address"}}),
            record("end", "failed", "2026-03-01T09:00:09.000Z",
                   {{"verdict", "failed-after-write"}, {"state", "image-factory-address"}, {"message", "Connection Timeout!!"}}),
            start("cut", "2026-03-02T10:00:00.000Z", 31, "127.0.0.2", 21, 23, "02:5C:41:0D:77:E3"),
            record("state", "cut", "2026-03-02T10:00:07.000Z", {{"state", "image-factory-address"}}),
            start("patch", "2026-03-03T11:00:00.000Z", 21, "127.0.0.3", 21, 23, ""),
            record("end", "patch", "2026-03-03T11:00:01.000Z", {{"verdict", "success"}, {"state", "patch-in"}}),
            start("patch-cut", "2026-03-04T12:00:00.000Z", 22, "127.0.0.4", 21, 23, ""),
            record("state", "patch-cut", "2026-03-04T12:00:03.000Z", {{"state", "file-handed-over"}}),
            record("end", "patch-cut", "2026-03-04T12:00:04.000Z",
                   {{"verdict", "failed-after-write"}, {"state", "file-handed-over"}, {"message", "Connection Timeout!!"}}),
        };
        // Appended through the Journal class itself, so the file has the form the program writes.
        // The first record refused ends the function with false, and the caller's QVERIFY ends the
        // test.
        for (const QJsonObject &r : records) {
            QString error;
            if (!journal.append(r, &error)) {
                qWarning("journal record not written: %s", qPrintable(error));
                return false;
            }
        }
        return true;
    }

    // "%SHORT:NAME%" and "%WHOLE:NAME%" as a success names the file NAME of the
    // current folder: its path, size and SHA-256, the first 12 digits or all.
    QString withSentFiles(QString text) const
    {
        static const QRegularExpression placeholder(QStringLiteral("%(SHORT|WHOLE):([^%]+)%"));
        // Replaces the first placeholder and searches the changed text again, since each
        // replacement moves whatever follows it. The loop ends because the text put in has no
        // placeholder of its own.
        for (QRegularExpressionMatch m = placeholder.match(text); m.hasMatch(); m = placeholder.match(text)) {
            // The program prints paths with symbolic links resolved, so the expected path starts
            // from canonicalPath(). Where the temporary folder is reached through a link, the
            // plain path would not match.
            const QString path = QDir(QDir(pc.path()).canonicalPath()).filePath(m.captured(2));
            // Read when the expected text is built, which the callers do after the run. A backup
            // made by that run does not exist any earlier.
            const QByteArray bytes = readFile(path);
            QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            if (m.captured(1) == QLatin1String("SHORT"))
                digest.truncate(12);
            // "%SHORT:TEPatch.bin%" turns into the path, the size in bytes and the first 12 of the
            // 64 hexadecimal digits; with WHOLE all 64 stay.
            text.replace(m.capturedStart(), m.capturedLength(),
                         QStringLiteral("%1 (%2 bytes, SHA-256 %3)").arg(path).arg(bytes.size()).arg(digest));
        }
        return text;
    }

    // What the program prints before it sends the firmware file NAME of the
    // current folder, which this PC's journal has not seen sent.
    QStringList firmwareLines(const QString &name) const
    {
        const QString path = QDir(QDir(pc.path()).canonicalPath()).filePath(name);
        const QByteArray bytes = readFile(path);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // The short and the full digest come from one hash over the file in the test folder, so a
        // program that hashed other bytes, or only some of them, would not match. The last line
        // holds only for a file that no recorded run has sent.
        return {QStringLiteral("File: ") + path, QStringLiteral("Size: %1 bytes").arg(bytes.size()),
                QStringLiteral("SHA-256: ") + digest.left(12), QStringLiteral("SHA-256 in full: ") + digest,
                QStringLiteral("This PC's journal: never flashed from this PC")};
    }

    static QString localTime(const char *utc)
    {
        // The journal keeps UTC and the program prints local time, so the expected texts go
        // through this machine's time zone. One hour east of UTC, "2026-03-01T09:00:00.000Z"
        // becomes "2026-03-01 10:00:00".
        return QDateTime::fromString(QLatin1String(utc), Qt::ISODateWithMs).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

private slots:
    // QtTest calls this before every row of a table, not once for each slot, so files made by one
    // row do not reach the next.
    void init()
    {
        // Each case starts from an empty current directory.
        QVERIFY(clearPc());
    }

    // The number at the start of a row's name is the operation's own, as the JSON events and the
    // journal carry it. Its first digit follows the firmware choice: 1 for no, 2 for patch, 3 for
    // image. The second follows the configuration choice. The placeholders are filled in after the
    // run, and the program's texts are compared letter for letter, with their spelling as printed.
    void operationSucceeds_data()
    {
        QTest::addColumn<QStringList>("choice");
        QTest::addColumn<QStringList>("expected");
        // The closing message names each file sent with the first 12 digits of
        // its SHA-256, the result line with all of them.
        const QString patchOk = QStringLiteral("Information: Upgrade Firmware Successfully File sent: %SHORT:TEPatch.bin%");
        const QString patchResult = QStringLiteral("result: success (exit 0): Upgrade Firmware Successfully File sent: %WHOLE:TEPatch.bin%");
        const QString imageOk = QStringLiteral("Information: Upgrade Firmware Successfully File sent: %SHORT:TEImage.bin%");
        const QString imageResult = QStringLiteral("result: success (exit 0): Upgrade Firmware Successfully File sent: %WHOLE:TEImage.bin%");
        QTest::newRow("21 patch, keep") << QStringList{"--firmware", "patch", "--config", "keep"}
            << QStringList{"%FIRMWARE:TEPatch.bin%", "Connecting .....", "Connected.", "Upgrade firmware complete.", patchOk, patchResult};
        // The reset needs the modem back after its restart, so this row has a reboot and a
        // reconnection that row 21 does without, and its message gains a second sentence.
        QTest::newRow("22 patch, default") << QStringList{"--firmware", "patch", "--config", "default"}
            << QStringList{"%FIRMWARE:TEPatch.bin%", "Connecting .....", "Connected.", "Upgrade firmware successfully.", "Reboot modem.",
                           "Reconnting .....", "Connected.", "Restore configuration to default.", "Restore Complete.",
                           patchOk + " The modem was reset to its factory configuration.",
                           patchResult + " The modem was reset to its factory configuration."};
        // The longest sequence: the configuration is saved before the image goes in, the MAC
        // address goes back between two reboots, and the configuration follows after the second
        // one. Two files are sent, so the message names both.
        QTest::newRow("31 image, keep") << QStringList{"--firmware", "image", "--config", "keep"}
            << QStringList{"%FIRMWARE:TEImage.bin%", "Connecting .....", "Connected.", "Read modem infomation.", "Connected.",
                           "Backup configuration.", "Configuration saved as %PC%/TEcfg.bin.", "Upgrade firmware.", "Upgrade firmware successfully.",
                           "Reboot modem.", "Reconnecting .....", "Restore MAC address.", "Reboot modem.",
                           "Reconnecting .....", "Connected.", "Restore configuration.", "Check MAC address.",
                           "Restore configuration complete.", imageOk + " File sent: %SHORT:TEcfg.bin%",
                           imageResult + " File sent: %WHOLE:TEcfg.bin%"};
        // No configuration is saved or sent back here, so the message names the image alone.
        QTest::newRow("32 image, default") << QStringList{"--firmware", "image", "--config", "default"}
            << QStringList{"%FIRMWARE:TEImage.bin%", "Connecting .....", "Read modem information.", "Connected.", "Reboot modem.",
                           "Reconnecting .....", "Restore MAC Address.", "Reboot modem.", "Reconnecting .....",
                           "Check MAC address.", "Restore Configuration Complete.", imageOk, imageResult};
        // A backup sends nothing to the modem. Its file stands with 12 digits in the message and
        // in the result line alike, whereas a file sent has all 64 in the result.
        QTest::newRow("11 backup") << QStringList{"--firmware", "no", "--config", "backup", "saved/modem.bin"}
            << QStringList{"Connecting .....", "Connected.", "Backup configuration.", "Backup configuration complete.",
                           "Information: Backup Configuration Successfully The backup is in: %SHORT:saved/modem.bin%",
                           "result: success (exit 0): Backup Configuration Successfully The backup is in: "
                           "%SHORT:saved/modem.bin%"};
        // A file of the user's own, not a backup of this program's: sent as asked.
        QTest::newRow("12 restore") << QStringList{"--firmware", "no", "--config", "restore", "mine.bin", "--unknown-config"}
            << QStringList{"Connecting .....", "Connected.", "Restore configuration complete.",
                           "Information: Restore Configuration Successfully File restored: %SHORT:mine.bin%",
                           "result: success (exit 0): Restore Configuration Successfully File restored: %WHOLE:mine.bin%"};
    }
    void operationSucceeds()
    {
        QFETCH(QStringList, choice);
        QFETCH(QStringList, expected);
        QVERIFY(addFirmware());
        // Row 11 writes its backup to saved/modem.bin, so that folder has to exist before the run.
        QVERIFY(QDir(pc.path()).mkpath(QStringLiteral("saved")));
        QVERIFY(writeFile(pc.filePath(QStringLiteral("mine.bin")), "my configuration"));
        Modem modem(password);
        QVERIFY(modem.start());

        const CliRun r = run(QStringList{"--host", "127.0.0.1"} + modem.ports() + choice);
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
        // A "%FIRMWARE:NAME%" entry becomes the five lines of firmwareLines(): mid(10) drops the
        // ten characters "%FIRMWARE:" and chopped(1) the closing percent sign. Any other entry
        // stays one line. This waits until after the run because row 31 needs the TEcfg.bin that
        // the run saves.
        QStringList lines;
        for (const QString &line : std::as_const(expected))
            lines << (line.startsWith(QLatin1String("%FIRMWARE:")) ? firmwareLines(line.mid(10).chopped(1))
                                                                  : QStringList{withSentFiles(line).replace(
                                                                        QStringLiteral("%PC%"), QDir(pc.path()).canonicalPath())});
        // steps() takes out progress and byte counts, whose number depends on how the sockets
        // deliver the data. Every other line has to match in text and order.
        QCOMPARE(steps(r.lines), lines);
        QCOMPARE(r.errors, QString());

        // What the modem got, for the operations that change it.
        const QString op = choice.at(1) + QLatin1Char(' ') + choice.at(3);
        // op joins the values after --firmware and --config, "patch keep" for row 21. The content
        // is compared as well, since a success message alone would not show that the bytes arrived
        // unchanged.
        if (op == QLatin1String("patch keep") || op == QLatin1String("patch default"))
            QCOMPARE(modem->fileContents(QStringLiteral("TEPatch.bin")), ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
        if (op.startsWith(QLatin1String("image")))
            QCOMPARE(modem->fileContents(QStringLiteral("TEImage.bin")), ModemSimulator::sampleFile(QStringLiteral("TEImage.bin")));
        // The file must hold what the modem had before the upgrade; the simulator's text names its
        // address, so it is easy to tell.
        if (op == QLatin1String("image keep"))
            QCOMPARE(readFile(pc.filePath(QStringLiteral("TEcfg.bin"))), QByteArray("configuration of 127.0.0.1"));
        if (op == QLatin1String("no backup"))
            QCOMPARE(readFile(pc.filePath(QStringLiteral("saved/modem.bin"))), QByteArray("configuration of 127.0.0.1"));
        if (op == QLatin1String("no restore"))
            QCOMPARE(modem->fileContents(QStringLiteral("TEcfg.bin")), QByteArray("my configuration"));
    }

    // A row lists only the last lines of the output, as many as it cares about. Exit code 4 goes
    // with failed-before-write and 5 with failed-after-write, so the code alone tells whether the
    // modem may hold something new.
    void operationFails_data()
    {
        QTest::addColumn<QStringList>("choice");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lastLines");
        QTest::newRow("21, FTP login refused") << QStringList{"--firmware", "patch", "--config", "keep"}
            << "ftp-login" << 4
            << QStringList{"Connecting .....", "Connection Fail!!", "Error: 530 Login incorrect.",
                           "result: failed-before-write (exit 4): 530 Login incorrect."};
        // What the modem holds once it has been written to, the dialog's lines on one line.
        const QString patchNoReset = QStringLiteral(
            "The patch is installed on the modem; the reset to the factory configuration was not done. "
            "Next: once the modem answers again, reset it to its factory configuration (\"reboot default\" on its "
            "console, or this operation once more: ulmare-cli --host 127.0.0.1 %PORTS% --firmware patch --config default).");
        // "%1" takes the sentence about the saved copy, or nothing for operation 32, which saves
        // none. arg() fills only a percent sign followed by a number, so %PORTS% and %PC% pass
        // through it and are replaced in the test, once the modem has its ports.
        const QString imageNotes = QStringLiteral(
            " Its original MAC address, read before the upgrade, is 02:1A:2B:3C:4D:5E.%1 Next: check the modem's MAC "
            "address and have it set back to 02:1A:2B:3C:4D:5E if it differs (ulmare-cli --host 127.0.0.1 %PORTS% "
            "--set-mac 02:1A:2B:3C:4D:5E). Do not run the full image again before that: it would read the address "
            "the modem holds now.");
        // The patch went in before the modem stayed away, so this counts as after the write
        // although only the reset is missing. The message says both what is done and what is left
        // to do.
        QTest::newRow("22, modem stays down") << QStringList{"--firmware", "patch", "--config", "default"}
            << "stay-down" << 5
            << QStringList{"Error: Connection Timeout!! Restore to default fail! " + patchNoReset, "Restore to default fail !",
                           "result: failed-after-write (exit 5): Connection Timeout!! Restore to default fail! "
                               + patchNoReset};
        // The console is needed to read the MAC address before the image is sent. A refused login
        // therefore ends the run with nothing written, hence code 4.
        QTest::newRow("31, console login refused") << QStringList{"--firmware", "image", "--config", "keep"}
            << "console-login" << 4
            << QStringList{"Connected.", "Login modem fail!", "Error: Login modem fail!! Check Username and Password!",
                           "result: failed-before-write (exit 4): Login modem fail!! Check Username and Password!"};
        // Without the label the address cannot be read. The run stops before the image, as nothing
        // could be put back afterwards.
        QTest::newRow("32, no MAC address") << QStringList{"--firmware", "image", "--config", "default"}
            << "no-mac-label" << 4
            << QStringList{"Read modem information.", "Error: Read modem information fail!! Upgrade Firmware Fail!",
                           "Upgrade Firmware Fail!",
                           "result: failed-before-write (exit 4): Read modem information fail!! Upgrade Firmware Fail!"};
        // The address read back after the serialize reboot is not the one written.
        const QString mismatch = QStringLiteral("MAC address mismatch!! Written: 02:1A:2B:3C:4D:5E "
                                                "Read back: 02:00:00:00:00:01 Restore MAC Address Fail!");
        // The configuration is back: the saved file is only named, not to be restored.
        const QString copyNote = QStringLiteral(" A copy of that configuration stays in: %PC%/TEcfg.bin");
        const QString keepNotes = QStringLiteral(
            " The modem now runs the new firmware image with the configuration saved before the upgrade; its original "
            "MAC address was sent to it but not confirmed.") + imageNotes.arg(copyNote);
        const QString defaultNotes = QStringLiteral(
            " The modem now runs the new firmware image with its factory configuration; its original MAC address "
            "was sent to it but not confirmed.") + imageNotes.arg(QString());
        // The result line ends with what to put back, whatever the message says.
        QTest::newRow("31, serialize ignored") << QStringList{"--firmware", "image", "--config", "keep"}
            << "ignore-serialize" << 5
            << QStringList{"Check MAC address.", "Error: " + mismatch + keepNotes, "Restore MAC Address Fail!",
                           "result: failed-after-write (exit 5): " + mismatch + keepNotes
                               + " (original MAC address: 02:1A:2B:3C:4D:5E; saved configuration: %PC%/TEcfg.bin)"};
        QTest::newRow("32, serialize ignored") << QStringList{"--firmware", "image", "--config", "default"}
            << "ignore-serialize" << 5
            << QStringList{"Check MAC address.", "Error: " + mismatch + defaultNotes, "Restore MAC Address Fail!",
                           "result: failed-after-write (exit 5): " + mismatch + defaultNotes
                               + " (original MAC address: 02:1A:2B:3C:4D:5E)"};
        // A backup only reads from the modem, so a refusal here is a failure before any write.
        QTest::newRow("11, RETR refused") << QStringList{"--firmware", "no", "--config", "backup", "b.bin"}
            << "refuse-retr" << 4
            << QStringList{"Backup configuration.", "Error: 550 TEcfg.bin: Permission denied.",
                           "result: failed-before-write (exit 4): 550 TEcfg.bin: Permission denied."};
        // The file had already gone out when the connection dropped. Whether the modem kept it is
        // not known, so the run counts as having written.
        QTest::newRow("12, connection dropped after the upload") << QStringList{"--firmware", "no", "--config", "restore", "mine.bin", "--unknown-config"}
            << "drop-after-upload" << 5
            << QStringList{"Connected.", "Error: Connection closed by the server.",
                           "result: failed-after-write (exit 5): Connection closed by the server."};
    }
    void operationFails()
    {
        QFETCH(QStringList, choice);
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lastLines);
        QVERIFY(addFirmware());
        QVERIFY(writeFile(pc.filePath(QStringLiteral("mine.bin")), "my configuration"));
        ModemFaults faults;
        // A fault that could not be switched on ends the row here, before the program runs against
        // a modem that works.
        QVERIFY(switchOn(faults, fault));
        Modem modem(password, faults);
        QVERIFY(modem.start());

        const CliRun r = run(QStringList{"--host", "127.0.0.1"} + modem.ports() + choice);
        const QStringList lines = steps(r.lines);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.lines.join('\n') + r.errors));
        // The ports are known only now that the modem listens, and the failure texts repeat them
        // inside the commands they suggest.
        for (QString &line : lastLines)
            line.replace(QStringLiteral("%PC%"), QDir(pc.path()).canonicalPath())
                .replace(QStringLiteral("%PORTS%"), modem.ports().join(QLatin1Char(' ')));
        // Compares the end of the output only: with nine lines printed and four expected, those
        // from index 5 on.
        QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
        // What to do next is said in this program's commands, never in the window's choices.
        for (const char *choice : {"No", "Patch", "Full Image", "Keep Courrent Configuration",
                                      "Restore Configuration to Default ", "Backup Configuration to file",
                                      "Restore Configuration from file", "Set MAC Address..."})
            QVERIFY2(!r.lines.join(QLatin1Char('\n')).contains(QLatin1Char('"') + QLatin1String(choice) + QLatin1Char('"')), choice);
    }

    // The command a failure names for putting the saved configuration back
    // does it, as the user would paste it.
    void failureNamesTheCommandThatRestores()
    {
        QVERIFY(addFirmware());
        ModemFaults faults;
        // The image went in but the configuration never went back.
        QVERIFY(switchOn(faults, QStringLiteral("login-after-reboot")));
        Modem modem(password, faults);
        QVERIFY(modem.start());
        // The fault leaves the image installed and the console out of reach after the reboot, so
        // the saved configuration stays on the PC and the result has to say how to send it.
        const CliRun failed = run(QStringList{"--host", "127.0.0.1", "--firmware", "image", "--config", "keep"} + modem.ports());
        QVERIFY2(failed.exitCode == 5, qPrintable(failed.lines.join('\n') + failed.errors));
        // Takes the command out of the printed sentence. The capture runs up to the next quotation
        // mark, and a sentence in any other form gives an empty text, which the check below
        // reports.
        const QString command = QRegularExpression(QStringLiteral("Restore it with \"(ulmare-cli [^\"]*)\"\\."))
                                    .match(failed.lines.last()).captured(1);
        QVERIFY2(!command.isEmpty(), qPrintable(failed.lines.last()));
        // Splits the line into words as Qt does for a command, double quotes included. The first
        // word is the program's name and is dropped, because run() starts the binary by its own
        // path.
        QStringList args = QProcess::splitCommand(command);
        args.removeFirst();
        const auto configurationsSent = [&] {
            qsizetype n = 0;
            for (const ModemUpload &upload : modem->uploads())
                n += upload.name == QLatin1String("TEcfg.bin") ? 1 : 0;
            return n;
        };
        // The second run is judged by the increase, so anything the first run sent does not
        // matter.
        const qsizetype before = configurationsSent();
        const CliRun restored = run(args);
        QVERIFY2(restored.exitCode == 0, qPrintable(restored.lines.join('\n') + restored.errors));
        QVERIFY2(restored.lines.last().startsWith(QStringLiteral("result: success (exit 0): Restore Configuration Successfully")),
                 qPrintable(restored.lines.last()));
        QCOMPARE(configurationsSent(), before + 1);
        QCOMPARE(modem->fileContents(QStringLiteral("TEcfg.bin")), readFile(pc.filePath(QStringLiteral("TEcfg.bin"))));
    }

    // Only what may be a modem's configuration is restored: a firmware file or
    // one larger than any download is refused whatever the options, and a file
    // no backup of this program made needs --unknown-config without a terminal
    // to ask on. Nothing reaches the modem.
    void restoreRefusesWhatIsNoConfiguration_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        // The first three rows end with code 3, and --unknown-config, given in two of them, does
        // not help. Only the last row, code 2, is a refusal that the option lifts.
        const QString firmware = QStringLiteral("cannot send: %PATH% is a firmware file, not a configuration.");
        QTest::newRow("the image") << "TEImage.bin" << QStringList{} << 3 << firmware;
        QTest::newRow("the patch in other letter case, unknown allowed") << "tepatch.BIN" << QStringList{"--unknown-config"}
            << 3 << firmware;
        QTest::newRow("larger than any download") << "huge.cfg" << QStringList{"--unknown-config"} << 3
            << QStringLiteral("cannot send: %PATH% holds %SIZE% bytes, more than any configuration this program downloads "
                              "(%MAX% bytes).");
        QTest::newRow("unknown, without a terminal") << "mine.bin" << QStringList{} << 2
            << QStringLiteral("%PATH% (%SIZE% bytes, %DATE%) is not a configuration this program saved from a modem; "
                              "to send it anyway, add --unknown-config");
    }
    void restoreRefusesWhatIsNoConfiguration()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        const QString path = QDir(QDir(pc.path()).canonicalPath()).filePath(file);
        if (file == QLatin1String("huge.cfg")) {
            QFile huge(path); // sparse: no disk is spent on it
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // One byte above the limit, the smallest size that has to be refused.
            QVERIFY(huge.resize(BuildSettings::MaxDownloadBytes + 1));
        } else if (file.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive) && file != QLatin1String("mine.bin")) {
            // mine.bin ends in .bin too but is left out of this branch, because its row needs a
            // file that is neither firmware nor a known backup.
            QVERIFY(writeSampleFirmware(pc.path(), file));
        } else {
            QVERIFY(writeFile(path, "my configuration"));
        }
        Modem modem(password);
        QVERIFY(modem.start());
        const CliRun r = run(QStringList{"--host", "127.0.0.1", "--firmware", "no", "--config", "restore", file}
                             + options + modem.ports());
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.lines.join('\n') + r.errors));
        // Size and date are taken from the file itself, so the expected text fits whatever the
        // branch above has written.
        const QFileInfo info(path);
        const QString named = QString(error)
                                  .replace(QStringLiteral("%PATH%"), path)
                                  .replace(QStringLiteral("%SIZE%"), QString::number(info.size()))
                                  .replace(QStringLiteral("%MAX%"), QString::number(BuildSettings::MaxDownloadBytes))
                                  .replace(QStringLiteral("%DATE%"), info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        QCOMPARE(r.errors, QStringLiteral("ulmare-cli: ") + named + QLatin1Char('\n'));
        // There was not even a connection, so the file was judged on the PC before the program
        // turned to the modem.
        QCOMPARE(modem->ftpConnectionCount(), 0);
        QVERIFY(modem->uploads().isEmpty());
    }

    // A backup this program made goes back without a question or an option;
    // the same file changed since is no longer one of its backups.
    void restoreKnowsItsOwnBackup()
    {
        Modem modem(password);
        QVERIFY(modem.start());
        const QStringList restore{"--host", "127.0.0.1", "--firmware", "no", "--config", "restore", "kept.bin"};
        CliRun r = run(QStringList{"--host", "127.0.0.1", "--firmware", "no", "--config", "backup", "kept.bin"} + modem.ports());
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
        const QByteArray backup = readFile(pc.filePath(QStringLiteral("kept.bin")));
        // Changes the modem's copy after the backup. Otherwise the modem would hold the expected
        // bytes anyway, and a restore that sent nothing would pass.
        QVERIFY(writeFile(modem.dir.filePath(QStringLiteral("TEcfg.bin")), "changed on the modem since"));

        r = run(restore + modem.ports());
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
        QCOMPARE(modem->fileContents(QStringLiteral("TEcfg.bin")), backup);

        // The name stays and the bytes change, and with them the digest by which the journal knows
        // the file.
        QVERIFY(writeFile(pc.filePath(QStringLiteral("kept.bin")), backup + " and an edit"));
        r = run(restore + modem.ports());
        QVERIFY2(r.exitCode == 2, qPrintable(r.lines.join('\n') + r.errors));
        QVERIFY2(r.errors.contains(QStringLiteral("add --unknown-config")), qPrintable(r.errors));
        // The one upload is the first restore. The backup only downloaded, and the refused restore
        // sent nothing.
        QCOMPARE(modem->uploads().size(), 1);
        // The journal knows the backup by its digest, never by its content.
        const QByteArray journal = readFile(journalPath());
        QVERIFY(journal.contains(QCryptographicHash::hash(backup, QCryptographicHash::Sha256).toHex()));
        QVERIFY(!journal.contains(backup));
    }

    // On a terminal an unknown file is asked about, naming it, its size and
    // date; only "y" sends it.
    void restoreAsksAboutAnUnknownFileOnATerminal_data()
    {
        // The typed text waits in the terminal before the question is asked. Code 4 for "n" and
        // for Enter alone says that nothing was written; the capital N in "[y/N]" marks that
        // default.
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("yes") << QByteArray("y\n") << 0;
        QTest::newRow("no") << QByteArray("n\n") << 4;
        QTest::newRow("just Enter") << QByteArray("\n") << 4;
    }
    void restoreAsksAboutAnUnknownFileOnATerminal()
    {
        QFETCH(QByteArray, typed);
        QFETCH(int, exitCode);
        const QString path = QDir(QDir(pc.path()).canonicalPath()).filePath(QStringLiteral("mine.bin"));
        QVERIFY(writeFile(path, "my configuration"));
        Modem modem(password);
        QVERIFY(modem.start());
        const TerminalRun r = runInTerminal(pc.path(), QStringList{"--host", "127.0.0.1", "--firmware", "no", "--config",
                                                                   "restore", "mine.bin"} + modem.ports(),
                                            200, cliEnvironment(Scale), 24, typed);
        QVERIFY2(r.exitCode == exitCode, r.output.constData());
        // "my configuration" is 16 characters long, hence the 16 bytes. The text goes on after
        // "\r\n", which is the program's newline as it comes out of the terminal.
        const QString asked = QStringLiteral("%1 (16 bytes, %2) is not a configuration this program saved from a modem.\r\n"
                                             "Send it to the modem as its configuration? [y/N] ")
                                  .arg(path, QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        QVERIFY2(QString::fromUtf8(r.output).contains(asked), r.output.constData());
        // Both sides are truth values: the modem must hold the file exactly when the expected code
        // is 0. This catches a file sent after "n" as well as one not sent after "y".
        QCOMPARE(modem->fileContents(QStringLiteral("TEcfg.bin")) == "my configuration", exitCode == 0);
        QCOMPARE(modem->uploads().size(), exitCode == 0 ? 1 : 0);
    }

    // A backup renamed as the image is not sent as firmware: the journal knows
    // its SHA-256 as a configuration saved from a modem.
    void configurationIsNeverSentAsFirmware()
    {
        Modem modem(password);
        QVERIFY(modem.start());
        CliRun r = run(QStringList{"--host", "127.0.0.1", "--firmware", "no", "--config", "backup", "backup.bin"} + modem.ports());
        QCOMPARE(r.exitCode, 0);
        // The bytes stay the same and only the name changes, so nothing but the digest in the
        // journal can give the file away.
        QVERIFY(QFile::rename(pc.filePath(QStringLiteral("backup.bin")), pc.filePath(QStringLiteral("TEImage.bin"))));
        const QString image = QDir(QDir(pc.path()).canonicalPath()).filePath(QStringLiteral("TEImage.bin"));
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(readFile(image), QCryptographicHash::Sha256).toHex());

        r = run(QStringList{"--host", "127.0.0.1", "--firmware", "image", "--config", "default"} + modem.ports());

        QCOMPARE(r.exitCode, 4);
        const QString refusal = QStringLiteral("The Image file cannot be sent!! %1 is a configuration saved from a modem, "
                                               "not firmware: this PC's journal knows its SHA-256 (%2) as one.")
                                    .arg(image, digest.left(12));
        // These three lines are the whole output; no line about connecting is among them. The
        // extra parentheses keep the commas inside the braces from being taken for further macro
        // arguments.
        QCOMPARE(steps(r.lines), (QStringList{QStringLiteral("Error: ") + refusal, QStringLiteral("Upgrade Firmware Fail!"),
                                              QStringLiteral("result: failed-before-write (exit 4): ") + refusal}));
        QVERIFY(modem->uploads().isEmpty());
    }

    void jsonEventsParseAndEndWithResult_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("success") << QString() << "success";
        QTest::newRow("failure") << "ftp-login" << "failed-before-write";
    }
    void jsonEventsParseAndEndWithResult()
    {
        QFETCH(QString, fault);
        QFETCH(QString, outcome);
        QVERIFY(addFirmware());
        ModemFaults faults;
        // The success row passes an empty name, which stands for no fault.
        QVERIFY(switchOn(faults, fault));
        Modem modem(password, faults);
        QVERIFY(modem.start());
        // Whole milliseconds, as the events carry them.
        const QDateTime before = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
        const CliRun r = run(QStringList{"--host", "127.0.0.1", "--json", "--firmware", "patch", "--config", "keep"}
                             + modem.ports());
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QVERIFY2(!r.lines.isEmpty(), qPrintable(r.errors));
        QList<QJsonObject> events;
        // Starting from the time before the run, the first event is held to the same rule as the
        // others: not earlier than the one before it.
        QDateTime previous = before;
        for (const QString &line : r.lines) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(line));
            events << doc.object();
            // Each event says when it happened: UTC to the millisecond, in the order printed, within the run.
            const QString stamp = doc.object().value("time").toString();
            // The form is checked by pattern first, because fromString() would also accept other
            // ISO forms, such as one with a zone offset in place of the Z.
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")).match(stamp).hasMatch(),
                     qPrintable(line));
            const QDateTime time = QDateTime::fromString(stamp, Qt::ISODateWithMs);
            // Equal times are allowed, since two events can fall into the same millisecond.
            QVERIFY2(time >= previous && time <= after, qPrintable(line));
            previous = time;
        }
        // Each kind once, in the order of first appearance. The list is the same for both rows:
        // the file is shown before the login is tried, so a refused login still has a firmware
        // event.
        QStringList kinds;
        for (const QJsonObject &e : events)
            if (!kinds.contains(e.value("event").toString()))
                kinds << e.value("event").toString();
        QCOMPARE(kinds, (QStringList{"progress", "firmware", "status", "message", "result"}));
        // The file about to be sent, before anything of it goes out.
        const auto firmware = std::find_if(events.cbegin(), events.cend(),
                                           [](const QJsonObject &e) { return e.value("event").toString() == "firmware"; });
        const QByteArray shown = readFile(pc.filePath(QStringLiteral("TEPatch.bin")));
        QCOMPARE(firmware->value("name").toString(), QStringLiteral("TEPatch.bin"));
        QCOMPARE(firmware->value("path").toString(), QDir(QDir(pc.path()).canonicalPath()).filePath(QStringLiteral("TEPatch.bin")));
        QCOMPARE(firmware->value("size").toInteger(), shown.size());
        QCOMPARE(firmware->value("sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(shown, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(firmware->value("journal").toString(), QStringLiteral("never flashed from this PC"));
        const QJsonObject last = events.last();
        QCOMPARE(last.value("event").toString(), QStringLiteral("result"));
        QCOMPARE(last.value("outcome").toString(), outcome);
        // The number in the JSON and the code the process ended with have to agree, so a script
        // can use either.
        QCOMPARE(last.value("exitCode").toInt(), r.exitCode);
        QCOMPARE(last.value("operation").toInt(), 21);
        // The closing message, then at most the bar's return to 0, then the result.
        qsizetype m = events.size() - 2;
        // Walks back from the event before the result over any progress events. With message,
        // progress, result at the end, m moves from size - 2 to size - 3, and size - m is 3, the
        // most the check below allows.
        while (m > 0 && events.at(m).value("event").toString() == QLatin1String("progress"))
            --m;
        const QJsonObject message = events.at(m);
        QCOMPARE(message.value("event").toString(), QStringLiteral("message"));
        QVERIFY(events.size() - m <= 3);
        QCOMPARE(message.value("type").toString(), fault.isEmpty() ? QStringLiteral("information") : QStringLiteral("error"));
        // A failed run has no file to list, so the failure row ends here; its result repeats the
        // text of the message unchanged.
        if (!fault.isEmpty()) {
            QCOMPARE(last.value("message").toString(), message.value("text").toString());
            return;
        }
        // The closing message names the patch with 12 digits of its SHA-256; the
        // result repeats it with all of them and lists the file whole.
        QCOMPARE(message.value("text").toString(),
                 withSentFiles(QStringLiteral("Upgrade Firmware Successfully\nFile sent: %SHORT:TEPatch.bin%")));
        QCOMPARE(last.value("message").toString(),
                 withSentFiles(QStringLiteral("Upgrade Firmware Successfully\nFile sent: %WHOLE:TEPatch.bin%")));
        const QString patchPath = QDir(QDir(pc.path()).canonicalPath()).filePath(QStringLiteral("TEPatch.bin"));
        const QByteArray patch = readFile(patchPath);
        // The array is compared as a whole, so a second file or an extra field in the entry fails
        // as well as a wrong value.
        QCOMPARE(last.value("files").toArray(),
                 (QJsonArray{QJsonObject{{"name", "TEPatch.bin"}, {"path", patchPath}, {"size", patch.size()},
                                         {"sha256", QString::fromLatin1(QCryptographicHash::hash(patch, QCryptographicHash::Sha256).toHex())}}}));
    }

    // The MAC address a run read is in its result, also when the run failed after reading it.
    void jsonResultCarriesTheMacAddressRead_data()
    {
        QTest::addColumn<QStringList>("choice");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("mac");
        const QStringList keep{"--firmware", "image", "--config", "keep"};
        QTest::newRow("31 read it") << keep << QString() << "02:5C:41:0D:77:E3";
        QTest::newRow("32 read it, then the modem stayed down") << QStringList{"--firmware", "image", "--config", "default"}
            << "stay-down" << "02:5C:41:0D:77:E3";
        // The run gets no address here, and neither does operation 21. For both rows the result
        // must lack the field.
        QTest::newRow("31 without the label") << keep << "no-mac-label" << QString();
        QTest::newRow("21 reads none") << QStringList{"--firmware", "patch", "--config", "keep"} << QString() << QString();
    }
    void jsonResultCarriesTheMacAddressRead()
    {
        QFETCH(QStringList, choice);
        QFETCH(QString, fault);
        QFETCH(QString, mac);
        QVERIFY(addFirmware());
        ModemFaults faults;
        QVERIFY(switchOn(faults, fault));
        Modem modem(password, faults);
        // Not the address that the other tests expect from a modem without settings of its own, so
        // a built-in value cannot pass for one that was read.
        modem.settings.macAddress = QStringLiteral("02:5C:41:0D:77:E3");
        QVERIFY(modem.start());
        const CliRun r = run(QStringList{"--host", "127.0.0.1", "--json"} + modem.ports() + choice);
        QVERIFY2(!r.lines.isEmpty(), qPrintable(r.errors));
        const QJsonObject last = QJsonDocument::fromJson(r.lines.last().toUtf8()).object();
        QCOMPARE(last.value("event").toString(), QStringLiteral("result"));
        // value() of a missing field also gives an empty text. contains() is what tells a missing
        // field from an empty one.
        QCOMPARE(last.contains("mac"), !mac.isEmpty());
        QCOMPARE(last.value("mac").toString(), mac);
    }

    // A command line that cannot be run ends the program with the usage code,
    // and a missing file with its own, before anything reaches the modem; the
    // texts of every refusal are checked in process (tst_plans). With --json,
    // wherever it stands, the refusal is a JSON result too.
    void badInputIsRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("outcome"); // of the JSON result; empty: no JSON asked
        const QStringList patch{"--firmware", "patch", "--config", "keep"};
        QTest::newRow("unknown option") << (QStringList{"--host", "127.0.0.1", "--fast"} + patch) << 2
            << "unknown option: --fast" << QString();
        // --json stands after the option that already makes the command line invalid, so the
        // program has to look for it in the whole line and not only up to the first mistake.
        QTest::newRow("unknown option, --json after it") << (QStringList{"--host", "127.0.0.1", "--fast"} + patch + QStringList{"--json"})
            << 2 << "unknown option: --fast" << "usage-error";
        // "%1" is the test folder. Its path is filled in by the test.
        QTest::newRow("missing patch") << (QStringList{"--host", "127.0.0.1"} + patch) << 3
            << "missing file: TEPatch.bin in %1" << QString();
    }
    void badInputIsRefusedBeforeAnythingIsSent()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(QString, outcome);
        Modem modem(password);
        QVERIFY(modem.start());
        const CliRun r = run(args + modem.ports());
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.lines.join('\n') + r.errors));
        // arg() on a text without a place for it prints a warning, so only the row that has one
        // goes through it.
        const QString named = error.contains(QLatin1String("%1")) ? error.arg(QDir(pc.path()).canonicalPath()) : error;
        // The refusal is on standard error with --json too; the JSON result is an addition on
        // standard output, not a replacement.
        QCOMPARE(r.errors, QStringLiteral("ulmare-cli: ") + named + QLatin1Char('\n'));
        if (outcome.isEmpty()) {
            QCOMPARE(r.lines, QStringList());
        } else {
            // One line and no more, so a script can read the whole output as a single object.
            QCOMPARE(r.lines.size(), 1);
            const QJsonObject result = QJsonDocument::fromJson(r.lines.first().toUtf8()).object();
            QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
            QCOMPARE(result.value("outcome").toString(), outcome);
            QCOMPARE(result.value("exitCode").toInt(), exitCode);
            QCOMPARE(result.value("message").toString(), named);
        }
        // The modem was listening all the time, so a count of 0 shows that the program never tried
        // to reach it.
        QCOMPARE(modem.connections(), 0);
    }

    void passwordFromStandardInput()
    {
        QVERIFY(addFirmware());
        Modem modem(password);
        QVERIFY(modem.start());
        QProcessEnvironment env;
        env.insert(QStringLiteral("ULMARE_PASSWORD"), QString()); // removed
        const QStringList args = QStringList{"--host", "127.0.0.1", "--password-stdin", "--firmware", "patch", "--config", "keep"}
                                 + modem.ports();
        // A wrong one first: a good patch upload makes the modem reboot.
        CliRun r = run(args, env, "wrong\n");
        QCOMPARE(r.exitCode, 4);
        QCOMPARE(r.lines.last(), QStringLiteral("result: failed-before-write (exit 4): 530 Login incorrect."));

        // The first password ended in "\n" and this one ends in "\r\n". Both line ends have to be
        // removed, as a carriage return left on the password would make the login fail.
        r = run(args, env, password.toUtf8() + "\r\n");
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
    }

    // The window's entry in the secret store, found under the window's settings
    // file name whatever the command-line program is called.
    void passwordFromWindowsStoreEntry()
    {
        // The entry is stored under the path of the settings file, and windowSettingsFilePath()
        // reads this variable in the test's own process. It points into the test folder for that
        // one call, so the entry is not written for the settings of whoever runs the test.
        const QString config = pc.filePath(QStringLiteral(".config"));
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        const QString path = windowSettingsFilePath();
        qputenv("XDG_CONFIG_HOME", previous);
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("ulmare-upgrade.ini"));
        const PasswordStore store = PasswordStore::forSettingsFile(path);
        const PasswordStore::Result written = store.write(password);
        // write() reports a stored password with Found. A machine without a secret store skips the
        // test, as nothing can be learned there about the program.
        if (written.status != PasswordStore::Status::Found)
            QSKIP(qPrintable(QStringLiteral("no secret store here: ") + written.errorText));
        // The entry lies in a store outside the test folder, so clearing the folder would not
        // remove it. The guard does, also when a failed check leaves the function early.
        const auto removed = qScopeGuard([&] { store.remove(); });

        QVERIFY(addFirmware());
        Modem modem(password);
        QVERIFY(modem.start());
        QProcessEnvironment env;
        env.insert(QStringLiteral("ULMARE_PASSWORD"), QString()); // removed
        const CliRun r = run(QStringList{"--host", "127.0.0.1", "--firmware", "patch", "--config", "keep"} + modem.ports(), env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
    }

    // A bench stops as a technician would: at the first Ctrl-C the modems
    // already written to finish their steps and no other starts; at the second
    // every run stops at once.
    void benchStopsInTwoSteps_data()
    {
        QTest::addColumn<int>("stops");
        QTest::newRow("one Ctrl-C: written modems finish") << 1;
        QTest::newRow("two Ctrl-C: every run stops") << 2;
    }
    void benchStopsInTwoSteps()
    {
        QFETCH(int, stops);
        QVERIFY(addFirmware());
        // The run below starts four at a time, so with eight modems the other four are still
        // waiting when the first signal arrives.
        const auto modems = modemBench(8);
        QCOMPARE(modems.size(), size_t(8));
        QByteArray hosts;
        for (int i = 0; i < 8; ++i)
            hosts += QByteArray("127.0.0.") + QByteArray::number(i + 2) + "\n";
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), hosts));
        int sent = 0;
        // The length of the output when the first signal went out. A newline found from there on
        // shows that the program has printed at least one whole line since.
        qsizetype firstAt = 0;
        const CliRun r = runProcess({"--hosts", "hosts.txt", "--parallel", "4", "--firmware", "image", "--config", "keep",
                                     "--ftp-port", QString::number(modems[0]->sim->ftpPort()), "--telnet-port",
                                     QString::number(modems[0]->sim->telnetPort())},
                                    cliEnvironment(Scale), {}, [&](QProcess &process, const QString &out) {
                                        // The first modem past its image, then (for two) once the program
                                        // has taken the first: two signals of a kind at once may arrive as one.
                                        if (sent >= stops || !out.contains(QStringLiteral("Reboot modem.")))
                                            return;
                                        // The second signal needs both: a line completed after the
                                        // first signal, and the program's own word on standard
                                        // error that it took it. This lambda runs only when
                                        // standard output grows, so the message is looked for
                                        // again at each arrival until it is there.
                                        if (sent == 1 && (out.indexOf(QLatin1Char('\n'), firstAt) < 0 || !firstTaken(process)))
                                            return;
                                        ::kill(pid_t(process.processId()), SIGINT);
                                        // Counts the signal just sent. Only after the first one is
                                        // the position remembered.
                                        if (++sent == 1)
                                            firstAt = out.size();
                                    });
        QCOMPARE(sent, stops);
        QVERIFY2(r.errors.contains(QStringLiteral("SIGINT received: no further modem starts")), qPrintable(r.errors));
        const qsizetype summary = r.lines.indexOf(QStringLiteral("summary:"));
        QVERIFY2(summary >= 0, qPrintable(r.lines.join('\n') + r.errors));
        // One of these counts goes up for each of the eight lines under "summary:". Their sum must
        // be 8, which also proves that no line has an ending of another kind.
        int succeeded = 0, untouched = 0, leftWritten = 0;
        for (const QString &line : r.lines.mid(summary + 1, 8)) {
            if (line.contains(QStringLiteral(": success (exit 0)")))
                ++succeeded;
            else if (line.contains(QStringLiteral("nothing was written to the modem")))
                ++untouched;
            else if (line.contains(QStringLiteral("the modem was written to")))
                ++leftWritten;
        }
        QVERIFY2(succeeded + untouched + leftWritten == 8, qPrintable(r.lines.mid(summary).join('\n')));
        QVERIFY2(untouched >= 4, qPrintable(r.lines.mid(summary).join('\n'))); // the four never started
        if (stops == 1) {
            // After one stop no modem may be left half done: those written to have finished and
            // the others were not touched.
            QVERIFY2(succeeded >= 1 && leftWritten == 0, qPrintable(r.lines.mid(summary).join('\n')));
            // 128 plus the signal's number, as shells report it: SIGINT is 2, which makes 130. The
            // code is the same after one stop or two.
            QCOMPARE(r.exitCode, 130);
        } else {
            // The signals came after a modem had taken its image, so at least one run was broken
            // off with something still owed.
            QVERIFY2(leftWritten >= 1, qPrintable(r.lines.mid(summary).join('\n')));
            QCOMPARE(r.exitCode, 130);
            // What is owed is in the journal for each of them.
            QCOMPARE(openItems(Journal(journalPath()).records()).size(), qsizetype(leftWritten));
        }
    }

    // Eight modems on eight loopback addresses, four at a time, two of them faulty.
    void benchReportsExactlyTheFaultyModems()
    {
        QVERIFY(addFirmware());
        const auto modems = modemBench(8, [](int i) {
            ModemFaults faults;
            faults.consoleRejectLogin = i == 2;
            faults.stayDown = i == 5;
            return faults;
        });
        QCOMPARE(modems.size(), size_t(8));
        const quint16 ftpPort = modems[0]->sim->ftpPort(), telnetPort = modems[0]->sim->telnetPort();
        QByteArray hosts = "# the bench\n";
        for (int i = 0; i < 8; ++i)
            hosts += QByteArray("127.0.0.") + QByteArray::number(i + 2) + (i == 3 ? "   # by the window\n" : "\n");
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), hosts + "\n"));

        const CliRun r = run({"--hosts", "hosts.txt", "--parallel", "4", "--firmware", "image", "--config", "keep",
                              "--ftp-port", QString::number(ftpPort), "--telnet-port", QString::number(telnetPort)});
        // One modem ends with 4 and one with 5. The bench reports 5, the case in which a modem was
        // written to.
        QVERIFY2(r.exitCode == 5, qPrintable(r.lines.join('\n') + r.errors));

        // Runs overlapped, never more than four at once: counted from the order
        // of each modem's first line and its result line.
        QSet<QString> started, finished;
        int most = 0;
        for (const QString &line : r.lines) {
            // In a bench each line starts with its modem's address and ": ". Lines without it,
            // such as those of the summary, are passed over.
            const QString host = line.section(QStringLiteral(": "), 0, 0);
            if (!host.startsWith(QLatin1String("127.0.0.")))
                continue;
            if (line.contains(QStringLiteral(": result: ")))
                finished.insert(host);
            else
                started.insert(host);
            // The modems under way at this line: with five started and two finished, three. Sets
            // are used because a modem prints many lines and must count once.
            most = std::max<int>(most, int(started.size() - finished.size()));
        }
        QCOMPARE(finished.size(), 8);
        // More than one shows that the runs did overlap; without it a bench that ran them one by
        // one would pass as well.
        QVERIFY2(most > 1 && most <= 4, qPrintable(QString::number(most)));

        const qsizetype summary = r.lines.indexOf(QStringLiteral("summary:"));
        QVERIFY(summary >= 0);
        QStringList failed;
        for (const QString &line : r.lines.mid(summary + 1, 8)) {
            if (!line.contains(QStringLiteral(": success (exit 0)")))
                failed << line;
        }
        const QString ports = QStringLiteral("--ftp-port %1 --telnet-port %2").arg(ftpPort).arg(telnetPort);
        QCOMPARE(failed, (QStringList{
            "  127.0.0.4: failed-before-write (exit 4): Login modem fail!! Check Username and Password!",
            "  127.0.0.7: failed-after-write (exit 5): Connection Timeout!! Restore MAC Address Fail!"
            " The modem now runs the new firmware image with its factory MAC address and its factory configuration."
            " Its original MAC address, read before the upgrade, is 02:1A:2B:3C:4D:63."
            " The configuration saved before the upgrade is in: " + QDir(pc.path()).canonicalPath() + "/127.0.0.7/TEcfg.bin"
            " Restore it with \"ulmare-cli --host 127.0.0.7 " + ports + " --firmware no --config restore "
            + QDir(pc.path()).canonicalPath() + "/127.0.0.7/TEcfg.bin\". Next: have the modem's MAC address set back to"
            " 02:1A:2B:3C:4D:63 (ulmare-cli --host 127.0.0.7 " + ports + " --set-mac 02:1A:2B:3C:4D:63)."
            " Do not run the full image again before that: it would read the factory"
            " address instead. (original MAC address: 02:1A:2B:3C:4D:63; saved configuration: ./127.0.0.7/TEcfg.bin)"}));
        // The first 25 characters end with the "i" of "in"; the time that follows differs from run
        // to run.
        QCOMPARE(r.lines.last().left(25), QStringLiteral("6 of 8 modems succeeded i"));

        // Each modem's saved configuration in its own folder, none in the shared one.
        for (int i = 0; i < 8; ++i) {
            const QString address = QStringLiteral("127.0.0.%1").arg(i + 2);
            const QByteArray saved = readFile(pc.filePath(address + QStringLiteral("/TEcfg.bin")));
            // The third modem refused the login before its configuration could be saved, so there
            // is nothing to read in its folder. The faulty sixth one had already been saved.
            QCOMPARE(saved, i == 2 ? QByteArray() : "configuration of " + address.toUtf8());
        }
        QVERIFY(!QFileInfo::exists(pc.filePath(QStringLiteral("TEcfg.bin"))));
    }

    // Stopped mid-run from outside: by Ctrl-C, SIGTERM or SIGHUP the way closing the
    // window stops a run, and the last line says what the modem holds; killed
    // outright, the upload still ends with a reset. The modem never keeps a
    // cut-short file.
    void stopFromOutsideLeavesNoShortFile_data()
    {
        QTest::addColumn<QStringList>("choice");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");    // -1: killed
        QTest::addColumn<QString>("result");  // %SAVED%: the configuration saved by the run
        const QStringList patch{"--firmware", "patch", "--config", "keep"};
        const QStringList image{"--firmware", "image", "--config", "keep"};
        const QString upload = QStringLiteral("Upload Firmware ");
        // The exit codes are 128 plus the signal's number: SIGINT 2 gives 130, SIGTERM 15 gives
        // 143 and SIGHUP 1 gives 129.
        QTest::newRow("Ctrl-C mid-patch") << patch << upload << SIGINT << 130
            << "result: stopped (exit 130): SIGINT received: the modem was written to";
        QTest::newRow("SIGTERM mid-patch") << patch << upload << SIGTERM << 143
            << "result: stopped (exit 143): SIGTERM received: the modem was written to";
        // An image run has read the address and saved the configuration before the upload starts,
        // so the result line of a stop names both. A patch run has neither.
        QTest::newRow("SIGHUP mid-image") << image << upload << SIGHUP << 129
            << "result: stopped (exit 129): SIGHUP received: the modem was written to "
               "(original MAC address: 02:1A:2B:3C:4D:5E; saved configuration: %SAVED%)";
        // While the saved configuration goes back, the modem holds neither it nor its address for sure.
        QTest::newRow("SIGTERM putting the configuration back") << image << QStringLiteral("Restore configuration.") << SIGTERM << 143
            << "result: stopped (exit 143): SIGTERM received: the modem was written to "
               "(original MAC address: 02:1A:2B:3C:4D:5E; saved configuration: %SAVED%)";
        // This line is printed before the image goes out, so the stop falls into the part of the
        // run that only reads.
        QTest::newRow("Ctrl-C before writing") << image << QStringLiteral("Read modem infomation.") << SIGINT << 130
            << "result: stopped (exit 130): SIGINT received: nothing was written to the modem";
        // SIGKILL cannot be caught, so there is no result line to compare. The row is about what
        // the modem makes of the connection that breaks off.
        QTest::newRow("SIGKILL mid-patch") << patch << upload << SIGKILL << -1 << QString();
        QTest::newRow("SIGKILL mid-image") << image << upload << SIGKILL << -1 << QString();
    }
    void stopFromOutsideLeavesNoShortFile()
    {
        QFETCH(QStringList, choice);
        QFETCH(QString, trigger);
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        QFETCH(QString, result);
        // Far larger than what the system's buffers hold on loopback.
        QByteArray firmware(48 * 1024 * 1024, Qt::Uninitialized);
        // Gives content that changes along the file: the byte at 0 is 0, the one at 128 is 131. At
        // the end of the 48 MiB the product is about 6.6 thousand million, more than 32 bits hold,
        // so the index has to be a 64-bit type.
        for (qsizetype i = 0; i < firmware.size(); ++i)
            firmware[i] = char((i * 131) >> 7);
        QVERIFY(writeFile(pc.filePath(QStringLiteral("TEPatch.bin")), firmware));
        QVERIFY(writeFile(pc.filePath(QStringLiteral("TEImage.bin")), firmware));
        Modem modem(password);
        QVERIFY(modem.start());
        QStringList modemLog;
        // Connected before the run, as the messages about the data connection come while it is
        // going on.
        connect(modem.get(), &ModemSimulator::logMessage, this, [&](const QString &text) { modemLog << text; });

        bool sent = false;
        const CliRun r = runAndSignal(QStringList{"--host", "127.0.0.1"} + modem.ports() + choice, trigger, signalNumber, &sent);
        QVERIFY2(sent, qPrintable(r.lines.join('\n')));
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.lines.join('\n') + r.errors));
        if (!result.isEmpty())
            QCOMPARE(r.lines.last(), QString(result).replace(QStringLiteral("%SAVED%"), pc.filePath(QStringLiteral("TEcfg.bin"))));

        // qWait() keeps this thread's event loop turning. The simulator needs that to read what is
        // left on the connection and to see how it ended after the program is gone.
        QTest::qWait(500); // the modem's verdict on the data connection
        // Broken off with a reset, or (a stop after the last byte) whole: an
        // upload that ends in order is never short.
        const QList<ModemUpload> uploads = modem->uploads();
        // The modem's own log tells the ways an upload can end apart: broken off by a reset, or
        // ended in order together with its session. The files it kept are counted from uploads().
        const qsizetype resets = modemLog.filter(QStringLiteral("broken off by the client")).size();
        const QStringList ended = modemLog.filter(QStringLiteral("ended with its session"));
        qInfo("uploads kept %d, broken off %d, ended in order %d", int(uploads.size()), int(resets), int(ended.size()));
        for (const ModemUpload &upload : uploads)
            QCOMPARE(upload.size, qint64(firmware.size()));
        for (const QString &line : ended)
            QVERIFY2(line.contains(QStringLiteral(" after %1 bytes").arg(firmware.size())), qPrintable(line));
        // A single upload was under way, so exactly one of the three must have happened. A stop
        // before the write leaves none of them. While the configuration goes back, the image is
        // already in and the number depends on the moment, so that row makes no count.
        if (trigger.startsWith(QStringLiteral("Upload")))
            QVERIFY2(uploads.size() + resets + ended.size() == 1, qPrintable(modemLog.join(QLatin1Char('\n'))));
        else if (trigger.startsWith(QStringLiteral("Read")))
            QVERIFY(uploads.isEmpty() && resets == 0 && ended.isEmpty());
    }

    // A bench stopped with Ctrl-C twice: the running modem is stopped mid-upload
    // with a reset, the waiting ones are never started.
    void benchStopsEveryModem()
    {
        QByteArray firmware(48 * 1024 * 1024, 'p');
        QVERIFY(writeFile(pc.filePath(QStringLiteral("TEPatch.bin")), firmware));
        // A modem's link, not loopback's: the upload lasts long enough for both signals.
        const auto modems = modemBench(3, [](int) {
            ModemFaults faults;
            faults.slowUpload = true;
            return faults;
        });
        QCOMPARE(modems.size(), size_t(3));
        const quint16 ftpPort = modems[0]->sim->ftpPort(), telnetPort = modems[0]->sim->telnetPort();
        QStringList modemLog;
        connect(modems[0]->get(), &ModemSimulator::logMessage, this, [&](const QString &text) { modemLog << text; });
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), "127.0.0.2\n127.0.0.3\n127.0.0.4\n"));
        bool sent = false;
        // -1 until the first signal has gone out, then the length of the output at that moment.
        qsizetype firstAt = -1;
        const CliRun r = runProcess({"--hosts", "hosts.txt", "--parallel", "1", "--firmware", "patch", "--config", "keep",
                                     "--ftp-port", QString::number(ftpPort), "--telnet-port", QString::number(telnetPort)},
                                    cliEnvironment(Scale), {}, [&](QProcess &process, const QString &out) {
                                        if (sent || !out.contains(QStringLiteral("Upload Firmware ")))
                                            return;
                                        // Two signals of a kind sent at once may arrive as one: the
                                        // second goes once the program has taken the first.
                                        if (firstAt >= 0 && (out.indexOf(QLatin1Char('\n'), firstAt) < 0 || !firstTaken(process)))
                                            return;
                                        ::kill(pid_t(process.processId()), SIGINT);
                                        // A position already set means that the signal just sent
                                        // was the second, after which the check at the top keeps
                                        // any more from being sent.
                                        if (firstAt >= 0)
                                            sent = true;
                                        firstAt = out.size();
                                    });
        QVERIFY(sent);
        QVERIFY2(r.exitCode == 130, qPrintable(r.lines.join('\n') + r.errors));
        QCOMPARE(r.lines.filter(QStringLiteral(": result: ")), (QStringList{
            "127.0.0.2: result: stopped (exit 130): SIGINT received: the modem was written to",
            "127.0.0.3: result: stopped (exit 130): SIGINT received: nothing was written to the modem",
            "127.0.0.4: result: stopped (exit 130): SIGINT received: nothing was written to the modem"}));
        QTest::qWait(500);
        // Normally there is no entry here. A stop that falls after the last byte leaves a whole
        // file, which is allowed; a short one is not.
        for (const ModemUpload &upload : modems[0]->sim->uploads())
            QCOMPARE(upload.size, qint64(firmware.size()));
        for (const QString &line : modemLog.filter(QStringLiteral("ended with its session")))
            QVERIFY2(line.contains(QStringLiteral(" after %1 bytes").arg(firmware.size())), qPrintable(line));
        QCOMPARE(modems[1]->connections() + modems[2]->connections(), 0);
    }

    // In JSON a bench ends with exactly one summary event, and a modem left
    // without its configuration names the copy saved in its folder.
    void jsonBenchNamesSavedConfiguration()
    {
        QVERIFY(addFirmware());
        const auto modems = modemBench(2, [](int i) {
            ModemFaults faults;
            faults.stayDown = i == 1;
            return faults;
        });
        QCOMPARE(modems.size(), size_t(2));
        const quint16 ftpPort = modems[0]->sim->ftpPort(), telnetPort = modems[0]->sim->telnetPort();
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), "127.0.0.2\n127.0.0.3\n"));

        const CliRun r = run({"--hosts", "hosts.txt", "--json", "--firmware", "image", "--config", "keep",
                              "--ftp-port", QString::number(ftpPort), "--telnet-port", QString::number(telnetPort)});
        QVERIFY2(r.exitCode == 5, qPrintable(r.lines.join('\n') + r.errors));
        // A list and not a single object, so that a second summary would be noticed.
        QList<QJsonObject> summaries;
        QMap<QString, QJsonObject> results;
        for (const QString &line : r.lines) {
            const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
            // fromJson() gives an empty object for a line that is not JSON, so this check also
            // catches plain text among the events.
            QVERIFY2(!event.isEmpty(), qPrintable(line));
            if (event.value("event").toString() == QLatin1String("summary"))
                summaries << event;
            if (event.value("event").toString() == QLatin1String("result"))
                results.insert(event.value("host").toString(), event);
        }
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.first().value("modems").toInt(), 2);
        // The one summary written out again equals the last line, so it is the last event and
        // stands in compact form. QJsonObject keeps its keys sorted, which makes the two texts
        // comparable.
        QCOMPARE(r.lines.last(), QString::fromUtf8(QJsonDocument(summaries.first()).toJson(QJsonDocument::Compact)));
        QCOMPARE(results.value("127.0.0.2").value("outcome").toString(), QStringLiteral("success"));
        QVERIFY(!results.value("127.0.0.2").contains("savedConfiguration"));
        QCOMPARE(results.value("127.0.0.3").value("outcome").toString(), QStringLiteral("failed-after-write"));
        const QString saved = results.value("127.0.0.3").value("savedConfiguration").toString();
        // The path is relative to the folder the program ran in, which is why the next check opens
        // it from there.
        QCOMPARE(saved, QStringLiteral("./127.0.0.3/TEcfg.bin"));
        QCOMPARE(readFile(pc.filePath(saved)), QByteArray("configuration of 127.0.0.3"));
    }

    // A full image that failed after the write leaves the modem with its
    // factory address. The next full image at that modem stops before writing
    // and says how to put the original back; --set-mac does, and the journal
    // marks the failed run recovered.
    void unfinishedImageIsPutRightBeforeTheNext()
    {
        QVERIFY(addFirmware());
        ModemFaults faults;
        QVERIFY(switchOn(faults, QStringLiteral("drop-after-upload")));
        Modem modem(password, faults);
        QVERIFY(modem.start());
        const QString original = modem.settings.macAddress;
        const QString factory = modem.settings.factoryMacAddress;
        const QStringList host = QStringList{"--host", "127.0.0.1"} + modem.ports();

        CliRun r = run(host + QStringList{"--firmware", "image", "--config", "default"});
        QVERIFY2(r.exitCode == 5, qPrintable(r.lines.join('\n') + r.errors));
        const QString failed = r.lines.last();
        QVERIFY2(failed.startsWith(QStringLiteral("result: failed-after-write (exit 5): ")), qPrintable(failed));
        QVERIFY2(failed.contains(original) && failed.contains(QStringLiteral("Next:")), qPrintable(failed));
        // The simulator took the image before the connection dropped, and with it went back to its
        // factory address.
        QCOMPARE(modem->macAddress(), factory);
        const qsizetype images = modem->uploads().size();
        QCOMPARE(images, 1);

        // Clears the fault in the running modem, as if its trouble had passed. QTRY_VERIFY then
        // lets events run for up to five seconds until the restart is over; a run started earlier
        // would find no modem.
        modem->setFaults({});
        QTRY_VERIFY(modem->isUp());
        // The other full image, 31 instead of 32. The conflict is with the modem's address, so it
        // must not depend on the operation chosen.
        r = run(host + QStringList{"--firmware", "image", "--config", "keep"});
        QVERIFY2(r.exitCode == 7, qPrintable(r.lines.join('\n') + r.errors));
        const QString conflict = r.lines.last();
        QVERIFY2(conflict.startsWith(QStringLiteral("result: identity-conflict (exit 7): ")), qPrintable(conflict));
        QVERIFY2(conflict.contains(factory) && conflict.contains(original), qPrintable(conflict));
        const QString putBack = QStringLiteral("ulmare-cli --host 127.0.0.1 ") + modem.ports().join(QLatin1Char(' '))
            + QStringLiteral(" --put-back");
        QVERIFY2(conflict.contains(putBack), qPrintable(conflict));
        // The number of uploads has not changed, so the conflict was noticed before anything was
        // sent.
        QCOMPARE(modem->uploads().size(), images);
        QCOMPARE(modem->macAddress(), factory);

        // The one modem waiting here: its address goes back without a question.
        r = run(host + QStringList{"--put-back"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
        QCOMPARE(modem->macAddress(), original);

        // "127.1" is the short way to write 127.0.0.1. The history has to compare addresses and
        // not their spelling.
        r = run({"history", "--host", "127.1"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.errors));
        QVERIFY2(r.lines.filter(QStringLiteral("waiting to be put back")).isEmpty(), qPrintable(r.lines.join('\n')));
        // indexOf() with a pattern has to match a whole entry, hence the ".*" in front. The list
        // has the newest run first, so the run that set the address stands above the failed image
        // and has the smaller index.
        const qsizetype setMac = r.lines.indexOf(QRegularExpression(QStringLiteral(".*  41 \\(set MAC address\\)  success$")));
        const qsizetype image = r.lines.indexOf(QRegularExpression(QStringLiteral(".*  32 \\(image, default\\)  failed-after-write$")));
        QVERIFY2(setMac >= 0 && image > setMac, qPrintable(r.lines.join('\n')));

        // Now the full image goes on.
        r = run(host + QStringList{"--firmware", "image", "--config", "keep"});
        // The same command that ended with 7 now succeeds, since the journal owes this modem
        // nothing any more.
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
    }

    // Killed outright at each phase of a full image: the journal still reads,
    // and once the modem has been written to it holds the original address.
    void killedRunLeavesTheOriginalAddressInTheJournal_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("written");
        QTest::newRow("before the image") << "Configuration saved as" << false;
        QTest::newRow("mid-image") << "Upload Firmware " << true;
        // Three pieces, because "Reboot modem." is printed twice in this operation. Only the one
        // after "Restore MAC address." belongs to the phase in which the address has been sent and
        // the modem restarts.
        QTest::newRow("after the serialize") << "Restore MAC address.\nReboot modem.\nReconnecting" << true;
        QTest::newRow("configuration going back") << "Restore configuration." << true;
    }
    void killedRunLeavesTheOriginalAddressInTheJournal()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, written);
        // Large enough that the kill lands while it is on its way.
        QVERIFY(writeFile(pc.filePath(QStringLiteral("TEImage.bin")), QByteArray(48 * 1024 * 1024, 'i')));
        Modem modem(password);
        modem.settings.macAddress = QStringLiteral("02:5C:41:0D:77:E3");
        QVERIFY(modem.start());

        bool sent = false;
        const CliRun r = runAndSignal(QStringList{"--host", "127.0.0.1", "--firmware", "image", "--config", "keep"} + modem.ports(),
                                      trigger, SIGKILL, &sent);
        QVERIFY2(sent, qPrintable(r.lines.join('\n') + r.errors));
        QCOMPARE(r.exitCode, -1);

        QString error;
        // error stays empty only if the journal could be read without complaint, although the
        // program was killed at an arbitrary moment.
        const QList<JournalRun> runs = journalRuns(Journal(journalPath()).records(&error));
        QCOMPARE(error, QString());
        // Before the write the journal may or may not hold the run yet. If it does, the address
        // has to be there already, because after a kill nothing could add it.
        for (const JournalRun &journalRun : runs)
            QCOMPARE(journalRun.originalMac, modem.settings.macAddress);
        if (!written)
            return;
        QCOMPARE(runs.size(), 1);
        const JournalRun &killed = runs.first();
        QCOMPARE(killed.operation, 31);
        QCOMPARE(killed.host, QStringLiteral("127.0.0.1"));
        // No end record was written, so the run has no end time, and that alone marks it as
        // unfinished.
        QVERIFY(!killed.ended.isValid());
        QVERIFY(killed.unfinished());
        QVERIFY(killed.needsAttention());
        QCOMPARE(killed.addressToPutBack(), modem.settings.macAddress);

        // The next person at this PC sees it.
        const CliRun history = run({"history"});
        QCOMPARE(history.exitCode, 0);
        // value(0) gives an empty text for an empty list, so a run that printed nothing fails the
        // comparison instead of stopping the test program.
        QCOMPARE(history.lines.value(0), QStringLiteral("1 modem waiting to be put back:"));
        QVERIFY2(history.lines.value(1).startsWith(QStringLiteral("modem 02:5C:41:0D:77:E3")),
                 qPrintable(history.lines.join('\n')));
    }

    // Eight full images at once append to one journal: every record whole,
    // and each run told from its start to its end.
    void benchJournalsEveryRunWhole()
    {
        QVERIFY(addFirmware());
        // The addresses end in 10 to 17, one for each modem and unlike those modemBench() gives,
        // so the check by host at the end would notice two runs that had swapped theirs.
        const auto modems = modemBench(8, {}, [](Modem &modem, int i) {
            modem.settings.macAddress = QStringLiteral("02:1A:2B:3C:4D:%1").arg(i + 10);
        });
        QCOMPARE(modems.size(), size_t(8));
        const quint16 ftpPort = modems[0]->sim->ftpPort(), telnetPort = modems[0]->sim->telnetPort();
        QByteArray hosts;
        QMap<QString, QString> expected;
        for (int i = 0; i < 8; ++i) {
            hosts += "127.0.0." + QByteArray::number(i + 2) + '\n';
            expected.insert(QStringLiteral("127.0.0.%1").arg(i + 2), modems[i]->settings.macAddress);
        }
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), hosts));

        // --parallel 8 lets all runs go at once, so their records reach the file mixed and close
        // together.
        const CliRun r = run({"--hosts", "hosts.txt", "--parallel", "8", "--firmware", "image", "--config", "keep",
                              "--ftp-port", QString::number(ftpPort), "--telnet-port", QString::number(telnetPort)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));

        // Splitting "a\nb\n" at newlines gives "a", "b" and an empty piece. The empty last piece
        // therefore shows that the final record has its newline.
        const QList<QByteArray> lines = readFile(journalPath()).split('\n');
        QCOMPARE(lines.last(), QByteArray()); // the last record ends its line
        QMap<QString, QStringList> events; // by run, in the file's order
        for (const QByteArray &line : lines.first(lines.size() - 1)) {
            QJsonParseError parseError;
            const QJsonDocument record = QJsonDocument::fromJson(line, &parseError);
            QVERIFY2(parseError.error == QJsonParseError::NoError && record.isObject(), line.constData());
            // The records of eight runs stand mixed in the file. Sorted by run they keep their
            // order, so each list can be checked for "start" first and "end" last.
            events[record.object().value("run").toString()] << record.object().value("event").toString();
        }
        QString error;
        const QList<QJsonObject> records = Journal(journalPath()).records(&error);
        QCOMPARE(error, QString());
        // The journal's own reader has to find as many records as the file has lines. A damaged
        // line left out by the reader would make the numbers differ.
        QCOMPARE(records.size(), lines.size() - 1);

        QCOMPARE(events.size(), 8);
        for (auto it = events.cbegin(); it != events.cend(); ++it) {
            QVERIFY2(it->size() >= 2 && it->first() == QLatin1String("start") && it->last() == QLatin1String("end"),
                     qPrintable(it.key() + QStringLiteral(": ") + it->join(QLatin1Char(' '))));
        }
        QMap<QString, QString> original;
        for (const JournalRun &journalRun : journalRuns(records)) {
            QCOMPARE(journalRun.operation, 31);
            QCOMPARE(journalRun.verdict, QStringLiteral("success"));
            QVERIFY(journalRun.ended.isValid());
            QVERIFY(!journalRun.needsAttention());
            // The address read from the modem after the upgrade is the one read before it.
            QCOMPARE(journalRun.readBackMac, journalRun.originalMac);
            original.insert(journalRun.host, journalRun.originalMac);
        }
        // Compares whole maps, so it also fails when a host is missing or an address was recorded
        // for the wrong modem.
        QCOMPARE(original, expected);
    }

    // Stopped after the write: the JSON result names what to put back, for the
    // operation asked (31, also while its configuration goes back).
    void jsonStopAfterTheWriteNamesWhatToPutBack_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("mid-image") << "Upload Firmware ";
        QTest::newRow("configuration going back") << "Restore configuration.";
    }
    void jsonStopAfterTheWriteNamesWhatToPutBack()
    {
        QFETCH(QString, trigger);
        QByteArray firmware(48 * 1024 * 1024, Qt::Uninitialized);
        // The content varies along the file, so the digest checked at the end belongs to these
        // bytes in this order.
        for (qsizetype i = 0; i < firmware.size(); ++i)
            firmware[i] = char((i * 131) >> 7);
        QVERIFY(writeFile(pc.filePath(QStringLiteral("TEImage.bin")), firmware));
        Modem modem(password);
        modem.settings.macAddress = QStringLiteral("02:5C:41:0D:77:E3");
        QVERIFY(modem.start());

        bool sent = false;
        const CliRun r = runAndSignal(QStringList{"--host", "127.0.0.1", "--json", "--firmware", "image", "--config", "keep"}
                                          + modem.ports(), trigger, SIGTERM, &sent);
        QVERIFY(sent);
        QVERIFY2(r.exitCode == 143, qPrintable(r.lines.join('\n') + r.errors));
        const QJsonObject result = QJsonDocument::fromJson(r.lines.last().toUtf8()).object();
        QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
        QCOMPARE(result.value("outcome").toString(), QStringLiteral("stopped"));
        QCOMPARE(result.value("operation").toInt(), 31);
        QCOMPARE(result.value("message").toString(), QStringLiteral("SIGTERM received: the modem was written to"));
        QCOMPARE(result.value("mac").toString(), QStringLiteral("02:5C:41:0D:77:E3"));
        QCOMPARE(result.value("savedConfiguration").toString(),
                 QDir::toNativeSeparators(QDir(pc.path()).canonicalPath() + QStringLiteral("/TEcfg.bin")));
        QVERIFY(!result.value("runId").toString().isEmpty());
        QVERIFY(result.contains("modemState"));
        // The exact state depends on how far the run had come when the signal arrived. Only the
        // state of a modem never written to is ruled out.
        QVERIFY(result.value("modemState").toString() != modemStateName(ModemState::Untouched));
        // The image as it went out, to tell it from another file of the same name.
        const QJsonArray files = result.value("files").toArray();
        // Searched by name, because the list may hold the configuration as well and its order is
        // not what is tested.
        const auto image = std::find_if(files.begin(), files.end(), [](const QJsonValue &file) {
            return file.toObject().value("name").toString() == QLatin1String("TEImage.bin");
        });
        QVERIFY2(image != files.end(), qPrintable(r.lines.last()));
        QCOMPARE(image->toObject().value("size").toInteger(), firmware.size());
        QCOMPARE(image->toObject().value("sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex()));
    }

    // Stopped at the time limit once the image is in: the result names what to
    // put back as a stop by a signal does.
    void timeLimitAfterTheWriteNamesWhatToPutBack_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }
    void timeLimitAfterTheWriteNamesWhatToPutBack()
    {
        QFETCH(bool, json);
        QVERIFY(addFirmware());
        ModemFaults faults;
        QVERIFY(switchOn(faults, QStringLiteral("stay-down")));
        Modem modem(password, faults);
        modem.settings.macAddress = QStringLiteral("02:5C:41:0D:77:E3");
        QVERIFY(modem.start());
        // The shortest limit allowed ends the run while it waits for the modem to come back.
        const QString limit = QString::number(
            std::ceil(leastRunMilliseconds(Operation::ImageKeepConfiguration) * Scale.toDouble() / 1000.0 - 1e-9));
        // limit is the least run time at this time scale, in whole seconds rounded up: 42000 ms
        // times 0.1 would be 4.2 s and give 5. The tiny amount taken off first keeps a product
        // that should be exactly 4 but comes out a hair above it from becoming 5.
        QStringList args = QStringList{"--host", "127.0.0.1", "--timeout", limit, "--firmware", "image", "--config", "keep"}
                           + modem.ports();
        if (json)
            args << "--json";
        const CliRun r = run(args);
        QVERIFY2(r.exitCode == 6, qPrintable(r.lines.join('\n') + r.errors));
        const QString saved = QDir::toNativeSeparators(QDir(pc.path()).canonicalPath() + QStringLiteral("/TEcfg.bin"));
        const QString message = QStringLiteral("no end within the time limit of %1 s, after the modem was written to").arg(limit);
        // Text and JSON carry the same facts. The text puts the address and the path in brackets
        // behind the message, and JSON has a field for each.
        if (!json) {
            QCOMPARE(r.lines.last(), QStringLiteral("result: timed-out (exit 6): %1 (original MAC address: 02:5C:41:0D:77:E3; "
                                                    "saved configuration: %2)").arg(message, saved));
            return;
        }
        const QJsonObject result = QJsonDocument::fromJson(r.lines.last().toUtf8()).object();
        QCOMPARE(result.value("outcome").toString(), QStringLiteral("timed-out"));
        QCOMPARE(result.value("operation").toInt(), 31);
        QCOMPARE(result.value("message").toString(), message);
        QCOMPARE(result.value("mac").toString(), QStringLiteral("02:5C:41:0D:77:E3"));
        QCOMPARE(result.value("savedConfiguration").toString(), saved);
    }

    // The journal's runs, newest first, each with a mark when it left the modem
    // holding something other than asked; an empty journal says so.
    void historyListsTheJournalsRuns_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QStringList>("expected"); // %J: the journal's path
        // What is owed comes first, each modem with the commands that settle it.
        const QStringList cutOwed{
            "modem 02:5C:41:0D:77:E3  last seen at 127.0.0.2 (FTP 21, Telnet 23)  since " + localTime("2026-03-02T10:00:00.000Z"),
            "    owed: its MAC address 02:5C:41:0D:77:E3",
            "    put back: ulmare-cli --host 127.0.0.2 --put-back",
            "    or, if nothing is owed any more: ulmare-cli forget 02:5C:41:0D:77:E3"};
        // The ports are part of the command because they are not 21 and 23. In the item above they
        // are the usual ones and are left out.
        const QStringList failedOwed{
            "modem 02:1A:2B:3C:4D:5E  last seen at 127.0.0.1 (FTP 2121, Telnet 2323)  since " + localTime("2026-03-01T09:00:00.000Z"),
            "    owed: its MAC address 02:1A:2B:3C:4D:5E",
            "    put back: ulmare-cli --host 127.0.0.1 --ftp-port 2121 --telnet-port 2323 --put-back",
            "    or, if nothing is owed any more: ulmare-cli forget 02:1A:2B:3C:4D:5E"};
        const QString failed = localTime("2026-03-01T09:00:00.000Z")
            + "  127.0.0.1 (FTP 2121, Telnet 2323)  32 (image, default)  failed-after-write";
        // The run has no end record, so the line says that and gives the last state seen instead
        // of a verdict.
        const QString cut = localTime("2026-03-02T10:00:00.000Z")
            + "  127.0.0.2 (FTP 21, Telnet 23)  31 (image, keep)  no end recorded (killed or power cut), last seen: image-factory-address";
        const QString patch = localTime("2026-03-03T11:00:00.000Z") + "  127.0.0.3 (FTP 21, Telnet 23)  21 (patch, keep)  success";
        // No MAC address is owed after a patch, so this run is not among the modems waiting. Its
        // entry has a second line that says what to check.
        const QStringList patchCut{
            localTime("2026-03-04T12:00:00.000Z") + "  127.0.0.4 (FTP 21, Telnet 23)  22 (patch, default)  failed-after-write",
            "    check: the modem's firmware version; run the patch again if it is not installed, and reset its "
            "configuration (\"reboot default\") if that was not done"};
        // The waiting modems are newest first too: the run of 2 March stands before that of 1
        // March.
        QTest::newRow("every run, newest first")
            << QStringList{"history"} << true
            << QStringList{"2 modems waiting to be put back:"} + cutOwed + failedOwed + QStringList{"runs, newest first:"}
                + patchCut + QStringList{patch, cut, failed};
        // "127.2" is the short way to write 127.0.0.2. Both parts of the output are limited to
        // that modem.
        QTest::newRow("one modem, however written")
            << QStringList{"history", "--host", "127.2"} << true
            << QStringList{"1 modem waiting to be put back:"} + cutOwed + QStringList{"runs, newest first:", cut};
        QTest::newRow("a modem without runs") << QStringList{"history", "--host", "127.0.0.9"} << true
            << QStringList{"no runs at 127.0.0.9 in the journal (%J)"};
        QTest::newRow("no journal") << QStringList{"history"} << false << QStringList{"no runs in the journal (%J)"};
    }
    void historyListsTheJournalsRuns()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, journal);
        QFETCH(QStringList, expected);
        if (journal)
            QVERIFY(writeSampleJournal());
        const CliRun r = run(args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.errors));
        QCOMPARE(r.errors, QString());
        // The rows cannot name the journal's path themselves, so it is put in here.
        expected.replaceInStrings(QStringLiteral("%J"), journalPath());
        QCOMPARE(r.lines, expected);
    }

    // --json: one object a line, newest first, for a script; nothing at all when there are no runs.
    void historyJsonIsOneRunALine()
    {
        // Run before there is a journal. The remark goes to standard error and standard output
        // stays empty, so a script reading objects line by line has nothing to sort out.
        CliRun r = run({"history", "--json"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.lines, QStringList());
        QCOMPARE(r.errors, QStringLiteral("ulmare-cli: no runs in the journal (%1)\n").arg(journalPath()));

        QVERIFY(writeSampleJournal());
        r = run({"history", "--json"});
        QCOMPARE(r.exitCode, 0);
        QStringList events, names;
        for (const QString &line : r.lines) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            events << object.value("event").toString();
            // Open items are named by their address and runs by their id. The expected list also
            // shows that the run objects have no "mac" field, since their address would stand
            // there otherwise.
            names << (object.contains("mac") ? object.value("mac").toString() : object.value("run").toString());
        }
        QCOMPARE(events, (QStringList{"open-item", "open-item", "run", "run", "run", "run"}));
        QCOMPARE(names, (QStringList{"02:5C:41:0D:77:E3", "02:1A:2B:3C:4D:5E", "patch-cut", "patch", "cut", "failed"}));
    }

    // Set-MAC over an address that no open item owes here may take the modem's
    // own: without a terminal it is refused unless asked for by name.
    void setMacOverAnAddressNotOwedNeedsItsOption()
    {
        Modem modem(password);
        QVERIFY(modem.start());
        const QStringList host = QStringList{"--host", "127.0.0.1"} + modem.ports();
        const QString foreign = QStringLiteral("02:B3:00:00:00:03");
        CliRun r = run(host + QStringList{"--set-mac", foreign});
        QCOMPARE(r.exitCode, 1);
        // The refusal has to name the option that allows it and the address the modem holds now,
        // which the user would lose.
        QVERIFY2(r.lines.join('\n').contains(QStringLiteral("--overwrite-mac"))
                     && r.lines.join('\n').contains(modem.settings.macAddress),
                 qPrintable(r.lines.join('\n')));
        QCOMPARE(modem->macAddress(), modem.settings.macAddress);
        // The same command with the option added goes through, so the address itself was not the
        // reason for the refusal.
        r = run(host + QStringList{"--set-mac", foreign, "--overwrite-mac"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
        QCOMPARE(modem->macAddress(), foreign);
    }

    // --identify reads the modem's address and what the journal keeps for it,
    // and writes nothing.
    void identifyReadsTheAddressAndWritesNothing()
    {
        Modem modem(password);
        QVERIFY(modem.start());
        // An open item at the same host and ports but with another MAC address. The program must
        // go by the address the modem reports and not by the place where a modem was last seen.
        QVERIFY(Journal(journalPath()).append({{"run", "left"}, {"event", "start"}, {"operation", 32},
                                               {"host", "127.0.0.1"}, {"ftpPort", modem->ftpPort()},
                                               {"telnetPort", modem->telnetPort()}, {"originalMac", "02:99:00:00:00:01"}}));
        QVERIFY(Journal(journalPath()).append({{"run", "left"}, {"event", "state"}, {"state", "image-factory-address"}}));
        const CliRun r = run(QStringList{"--host", "127.0.0.1", "--identify", "--json"} + modem.ports());
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n') + r.errors));
        const QJsonObject result = QJsonDocument::fromJson(r.lines.last().toUtf8()).object();
        QCOMPARE(result.value("mac").toString(), modem.settings.macAddress);
        QVERIFY2(result.value("message").toString().contains(QStringLiteral("none of the modems the journal keeps waiting"))
                     && result.value("message").toString().contains(QStringLiteral("02:99:00:00:00:01")),
                 qPrintable(result.value("message").toString()));
        QVERIFY(modem->uploads().isEmpty());
        // The space after the word picks out the command that writes, which is followed by values.
        // Reading with "do getserialize" is allowed and does not match.
        QVERIFY(modem->consoleLines().filter(QStringLiteral("serialize ")).isEmpty());
        QVERIFY(modem->ftpCommands().isEmpty());
        // The item is still open: looking at a modem must not settle what is owed to another one.
        QCOMPARE(openItems(Journal(journalPath()).records()).size(), 1);
    }

    // "forget" closes the items of the modem it names, and only those.
    void forgetClosesWhatItNames_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("stillWaiting");
        // The sample journal has two open items, so one is left. The address is typed in lower
        // case and must be found all the same.
        QTest::newRow("a modem waiting") << QStringList{"forget", "02:1a:2b:3c:4d:5e"} << 0 << 1;
        // A well-formed address that is not waiting gives 1, and a text that is no address gives
        // 2. Both leave the two items open.
        QTest::newRow("a modem not waiting") << QStringList{"forget", "02:99:2B:3C:4D:5E"} << 1 << 2;
        QTest::newRow("not an address") << QStringList{"forget", "02:1A"} << 2 << 2;
    }
    void forgetClosesWhatItNames()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(int, stillWaiting);
        QVERIFY(writeSampleJournal());
        const CliRun r = run(args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.lines.join('\n') + r.errors));
        QCOMPARE(openItems(Journal(journalPath()).records()).size(), stillWaiting);
    }

    // Three thousand runs and one modem still owed: the modem is what the
    // technician reads first, and a line of junk is counted, not hidden.
    void historyShowsWhatIsOwedFirst()
    {
        QByteArray bytes;
        // Writes records straight into a byte array, which gets 6000 of them into the file in one
        // write and allows a broken line in between.
        const auto line = [&](const QJsonObject &record) { bytes += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n'; };
        line({{"run", "owed"}, {"event", "start"}, {"operation", 32}, {"host", "127.0.0.1"}, {"ftpPort", 21},
              {"telnetPort", 23}, {"originalMac", "02:1A:2B:3C:4D:5E"}, {"time", "2026-03-01T08:00:00.000Z"}});
        line({{"run", "owed"}, {"event", "state"}, {"state", "image-factory-address"}});
        // The third line of the file, which is the number the warning has to name.
        bytes += "{not a record\n";
        // Starting one second apart from 08:00:00, the runs go on to 08:49:59 on the day after the
        // owed one. Newest first would put the owed run at the very end, yet it has to be read
        // first.
        for (int i = 0; i < 3000; ++i) {
            const QString id = QStringLiteral("ok-%1").arg(i);
            line({{"run", id}, {"event", "start"}, {"operation", 21}, {"host", "127.0.0.1"}, {"ftpPort", 21},
                  {"telnetPort", 23}, {"time", QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC).addSecs(i).toString(Qt::ISODateWithMs)}});
            line({{"run", id}, {"event", "end"}, {"verdict", "success"}, {"state", "patch-in"}});
        }
        // The file is written here without the Journal class, so its folder has to be made first.
        QVERIFY(QDir().mkpath(QFileInfo(journalPath()).absolutePath()));
        QVERIFY(writeFile(journalPath(), bytes));
        const CliRun r = run({"history"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.lines.value(0), QStringLiteral("1 modem waiting to be put back:"));
        QVERIFY2(r.lines.value(1).startsWith(QStringLiteral("modem 02:1A:2B:3C:4D:5E")), qPrintable(r.lines.value(1)));
        QVERIFY2(r.errors.contains(QStringLiteral("1 line of the journal")) && r.errors.contains(QStringLiteral("line 3")),
                 qPrintable(r.errors));
    }

    // A bench on a terminal: one line per modem, redrawn in place as its run
    // goes (the waits and attempts included), never wider than the terminal;
    // then a table of how each modem ended, and below it what went wrong.
    void benchOnATerminalRedrawsOneLineAModem()
    {
        const int columns = 80;
        QVERIFY(addFirmware());
        const auto modems = modemBench(4, [](int i) {
            ModemFaults faults;
            faults.stayDown = i == 1;
            return faults;
        });
        QCOMPARE(modems.size(), size_t(4));
        const QString ftpPort = QString::number(modems[0]->sim->ftpPort()), telnetPort = QString::number(modems[0]->sim->telnetPort());
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), "127.0.0.2\n127.0.0.3\n127.0.0.4\n127.0.0.5\n"));
        QProcessEnvironment env = cliEnvironment(Scale);
        env.insert(QStringLiteral("COLUMNS"), QStringLiteral("300")); // the terminal's own size counts
        const TerminalRun r = runInTerminal(pc.path(), {"--hosts", "hosts.txt", "--parallel", "2", "--firmware", "image",
                                                        "--config", "keep", "--ftp-port", ftpPort, "--telnet-port", telnetPort},
                                            columns, env);
        // For a person looking at a failure: with this variable set, the raw output is shown,
        // escape sequences included.
        if (qEnvironmentVariableIsSet("ULMARE_SHOW_RUN"))
            qDebug().noquote() << r.output;
        QVERIFY2(r.exitCode == 5, qPrintable(QString::number(r.exitCode)));
        Terminal terminal(columns);
        terminal.play(r.output);
        // Empty rows at the end are dropped, so that the last entry is the closing count.
        while (!terminal.lines.isEmpty() && terminal.lines.last().isEmpty())
            terminal.lines.removeLast();
        const QString screen = terminal.lines.join(QLatin1Char('\n'));
        // Nothing ran past the right edge but the commands a failure suggests,
        // each whole on a line of its own, to be copied as it is.
        const QStringList printed = QString::fromUtf8(r.output).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
        int commandWraps = 0;
        // Counts the wraps that are allowed. A line of n characters wraps (n - 1) / 80 times: 80
        // characters not at all, 81 once, 161 twice. The total must be what the replay counted, so
        // any other line past the edge shows up.
        for (const QString &line : printed)
            if (line.startsWith(QLatin1String("    ulmare-cli --host ")))
                commandWraps += int((line.size() - 1) / columns);
        QCOMPARE(terminal.wraps, commandWraps);
        QCOMPARE(terminal.unknown, QStringList());

        // Each modem had one row of its own, which went from waiting (for the
        // later two), through its steps and the reboot's countdown, to its outcome.
        for (int i = 0; i < 4; ++i) {
            const QString address = QStringLiteral("127.0.0.%1").arg(i + 2);
            // The three forms of a live line: waiting, a bar of ten "#" or "." with a percentage,
            // and the outcome with its exit code. The address is escaped, as its dots would match
            // any character.
            const QRegularExpression live(QStringLiteral("^%1  (waiting|\\[[#.]{10}\\] +\\d+%  |(success|failed-after-write) \\(exit \\d\\)$)")
                                              .arg(QRegularExpression::escape(address)));
            QList<int> rows;
            QStringList states;
            // Goes through the rows from top to bottom and through each row's states in the order
            // drawn. As long as a modem keeps to one row, states is the story of its run.
            for (auto it = terminal.drawn.cbegin(); it != terminal.drawn.cend(); ++it)
                for (const QString &text : it.value())
                    if (live.match(text).hasMatch()) {
                        if (!rows.contains(it.key()))
                            rows << it.key();
                        states << text;
                    }
            QVERIFY2(rows.size() == 1, qPrintable(address + QStringLiteral(" on rows ") + QString::number(rows.size())
                                                  + QLatin1Char('\n') + states.join(QLatin1Char('\n'))));
            // More than one such state shows that the countdown was redrawn and not printed once.
            QVERIFY2(states.filter(QRegularExpression(QStringLiteral("Waiting for the modem to restart: \\d+ s$"))).size() > 1,
                     qPrintable(states.join(QLatin1Char('\n'))));
            QVERIFY(!states.filter(QStringLiteral("Upgrade firmware.")).isEmpty());
            QCOMPARE(states.last(), address + (i == 1 ? QStringLiteral("  failed-after-write (exit 5)")
                                                      : QStringLiteral("  success (exit 0)")));
            // The whole bench is on the screen from the start.
            QVERIFY2(states.first().endsWith(QLatin1String("  waiting")), qPrintable(states.first()));
        }
        // The lines the runs print elsewhere are not printed here.
        QVERIFY2(!screen.contains(QLatin1String("Connecting .....")), qPrintable(screen));

        // What stays on the screen: the closing table, the failure's result, the count.
        const qsizetype table = terminal.lines.indexOf(QRegularExpression(QStringLiteral("^address +outcome +original MAC +seconds +saved configuration$")));
        QVERIFY2(table >= 0, qPrintable(screen));
        const QString pcPath = QDir(pc.path()).canonicalPath();
        // Everything below the table's header: four rows, then the failure's text, then the
        // closing count. More than five lines means that the failure took at least one.
        const QStringList tail = terminal.lines.mid(table + 1);
        QVERIFY2(tail.size() > 5, qPrintable(screen));
        for (int i = 0; i < 4; ++i) {
            const QString address = QStringLiteral("127.0.0.%1").arg(i + 2);
            // Address, outcome, original MAC address, seconds with one decimal, and the path of
            // the saved configuration, which may be empty.
            static const QRegularExpression row(QStringLiteral("^(\\S+) +(\\S+) +(\\S+) +(\\d+\\.\\d) +(\\S*)$"));
            const QRegularExpressionMatch m = row.match(tail.at(i));
            QVERIFY2(m.hasMatch(), qPrintable(tail.at(i)));
            QCOMPARE(m.captured(1), address);
            QCOMPARE(m.captured(2), i == 1 ? QStringLiteral("failed-after-write") : QStringLiteral("success"));
            const QString own = QStringLiteral("02:1A:2B:3C:4D:%1").arg(0x5E + i, 2, 16, QLatin1Char('0')).toUpper();
            QCOMPARE(m.captured(3), own);
            QCOMPARE(m.captured(5), QStringLiteral("./%1/TEcfg.bin").arg(address));
        }
        // The failure's whole result, cut at words to the terminal's width, as printed.
        QString failure;
        // printed still holds the escape sequences, and the header can follow one on the same
        // line, hence the ".*" at the start.
        const qsizetype header = printed.indexOf(QRegularExpression(QStringLiteral(".*address +outcome +original MAC +seconds.*")));
        QVERIFY2(header >= 0, qPrintable(printed.join('\n')));
        // Skips the header and the four rows of the table, and stops at the closing count.
        for (const QString &line : printed.mid(header + 5)) {
            if (line.startsWith(QLatin1String("3 of 4 modems")))
                break;
            // Undoes the program's line breaks: the first line is taken as it is, and each further
            // one loses its indent and is joined by one space. The result can then be compared no
            // matter where the breaks fell.
            failure += (failure.isEmpty() ? line : QLatin1Char(' ') + line.trimmed());
        }
        QVERIFY2(failure.startsWith(QStringLiteral("127.0.0.3: result: failed-after-write (exit 5): Connection Timeout!! "
                                                   "Restore MAC Address Fail!")), qPrintable(failure));
        QVERIFY2(failure.endsWith(QStringLiteral("(original MAC address: 02:1A:2B:3C:4D:5F; saved configuration: ./127.0.0.3/TEcfg.bin)")),
                 qPrintable(failure));
        QVERIFY(failure.contains(QStringLiteral("--config restore ") + pcPath + QStringLiteral("/127.0.0.3/TEcfg.bin")));
        QVERIFY2(tail.last().startsWith(QStringLiteral("3 of 4 modems succeeded in ")), qPrintable(tail.last()));
        // The live lines made way for the table.
        QVERIFY2(terminal.lines.filter(QRegularExpression(QStringLiteral("\\[[#.]{10}\\]"))).isEmpty(), qPrintable(screen));
    }

    // A bench taller than the terminal: the live lines never climb past the
    // screen's top, and the modems without a line of their own are counted.
    void benchTallerThanTheTerminalCountsTheRest()
    {
        const int rows = 4;
        QVERIFY(addFirmware());
        const auto modems = modemBench(4);
        QCOMPARE(modems.size(), size_t(4));
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), "127.0.0.2\n127.0.0.3\n127.0.0.4\n127.0.0.5\n"));
        const TerminalRun r = runInTerminal(pc.path(), {"--hosts", "hosts.txt", "--parallel", "1", "--firmware", "patch",
                                                        "--config", "keep", "--ftp-port", QString::number(modems[0]->sim->ftpPort()),
                                                        "--telnet-port", QString::number(modems[0]->sim->telnetPort())},
                                            80, cliEnvironment(Scale), rows);
        QVERIFY2(r.exitCode == 0, qPrintable(QString::number(r.exitCode)));
        // The cursor goes back at most to the first of the rows - 1 lines below the top.
        static const QRegularExpression up(QStringLiteral("\x1b\\[(\\d+)A"));
        // The largest step up found in the raw output. Terminal stops at its first row, so a step
        // that is too long would not be seen in the replay.
        int highest = 0;
        for (const QRegularExpressionMatch &m : up.globalMatch(QString::fromUtf8(r.output)))
            highest = qMax(highest, m.captured(1).toInt());
        // More than 0 shows that live lines were redrawn at all. With four rows the limit is 2.
        QVERIFY2(highest > 0 && highest <= rows - 2, qPrintable(QString::number(highest)));
        Terminal terminal(80);
        terminal.play(r.output);
        QCOMPARE(terminal.wraps, 0);
        QStringList drawn;
        for (const QStringList &states : std::as_const(terminal.drawn))
            drawn << states;
        // Four modems do not fit into four rows, so two have lines of their own and the other two
        // share this one. With --parallel 1 there is a moment when one of those two has finished
        // and the other still waits.
        QVERIFY2(!drawn.filter(QRegularExpression(QStringLiteral("^\\.\\.\\. 2 more: 1 finished, 0 under way, 1 waiting$"))).isEmpty(),
                 qPrintable(drawn.join(QLatin1Char('\n'))));
        QVERIFY2(!terminal.lines.filter(QRegularExpression(QStringLiteral("^4 of 4 modems succeeded in "))).isEmpty(),
                 qPrintable(terminal.lines.join(QLatin1Char('\n'))));
    }

    // On a terminal the live bar stays within one line of the terminal's
    // width, so redrawing it leaves nothing behind.
    void liveBarFitsTheTerminal_data()
    {
        QTest::addColumn<int>("columns");
        QTest::newRow("80 columns") << 80;
        QTest::newRow("40 columns") << 40;
    }
    void liveBarFitsTheTerminal()
    {
        QFETCH(int, columns);
        // Large enough for the byte count to be redrawn several times, with a round size that is
        // easy to find in the output.
        QVERIFY(writeFile(pc.filePath(QStringLiteral("TEPatch.bin")), QByteArray(6 * 1000 * 1000, 'p')));
        Modem modem(password);
        QVERIFY(modem.start());
        QProcessEnvironment env = cliEnvironment(Scale);
        env.insert(QStringLiteral("COLUMNS"), QStringLiteral("300")); // the terminal's own size counts
        const TerminalRun r = runInTerminal(pc.path(), QStringList{"--host", "127.0.0.1", "--firmware", "patch", "--config", "keep"}
                                                + modem.ports(), columns, env);
        if (qEnvironmentVariableIsSet("ULMARE_SHOW_RUN"))
            qDebug().noquote() << r.output;
        QVERIFY2(r.exitCode == 0, qPrintable(QString::number(r.exitCode)));
        // The start of each redraw: back to the first column, erase the line, then the bar's
        // bracket. Without it the checks below would pass on output that has no bar.
        QVERIFY2(r.output.contains("\r\x1b[K["), "no live bar was drawn");
        const Screen screen = render(r.output, columns);
        if (qEnvironmentVariableIsSet("ULMARE_SHOW_RUN"))
            qDebug().noquote() << screen.lines.join(QLatin1Char('|'));
        // Only the printed lines stay, each wrapped as the terminal must. The
        // first byte count printed depends on the sockets.
        const QString firstCount = QRegularExpression(QStringLiteral("\\x1b\\[K(Upload Firmware \\d+ bytes of 6000000 bytes)\r\n"))
                                       .match(QString::fromUtf8(r.output)).captured(1);
        QVERIFY(!firstCount.isEmpty());
        // The whole screen is compared, so any remains of a bar would show as an extra line or as
        // characters behind a printed one.
        QCOMPARE(screen.lines, wrapped(firmwareLines(QStringLiteral("TEPatch.bin"))
                                           + QStringList{"Connecting .....", "Connected.", firstCount,
                                                         "Upload Firmware 6000000 bytes of 6000000 bytes",
                                        "Upgrade firmware complete.",
                                        withSentFiles("Information: Upgrade Firmware Successfully File sent: %SHORT:TEPatch.bin%"),
                                        withSentFiles("result: success (exit 0): Upgrade Firmware Successfully File sent: %WHOLE:TEPatch.bin%")},
                                       columns));
        // Shorter than the terminal, not equal to it: a text that filled the last column would
        // wrap with the next character.
        for (const QString &bar : screen.drawn)
            QVERIFY2(bar.size() < columns, qPrintable(bar));
        // Where there is room, the bar gives way so a transfer's counts show whole.
        if (columns == 80)
            QVERIFY(std::any_of(screen.drawn.begin(), screen.drawn.end(), [](const QString &bar) {
                // The last count alone, "Upload Firmware 6000000 bytes of 6000000 bytes", has 46
                // characters. It cannot fit into 40 columns, so only the wide terminal is asked
                // for it.
                return bar.contains(QRegularExpression(QStringLiteral("\\] +\\d+% Upload Firmware \\d+ bytes of 6000000 bytes$")));
            }));
    }

    // The live bar carries what the run waits for, as the window's bar does:
    // the reboot counted down, then each attempt to reach the console; the
    // printed lines stay as they are.
    void liveBarSaysWhatTheRunAwaits()
    {
        const int columns = 80;
        QVERIFY(addFirmware());
        ModemFaults faults;
        QVERIFY(switchOn(faults, QStringLiteral("console-hang-up"))); // a console port to name, which never keeps a session
        Modem modem(password, faults);
        QVERIFY(modem.start());
        // Each second of the countdown must outlast the bar's 100 ms redraw
        // limit with room to spare, as it does at full length.
        const QProcessEnvironment env = cliEnvironment(QStringLiteral("0.3"));
        const TerminalRun r = runInTerminal(pc.path(), QStringList{"--host", "127.0.0.1", "--firmware", "patch", "--config", "default"}
                                                + modem.ports(), columns, env);
        if (qEnvironmentVariableIsSet("ULMARE_SHOW_RUN"))
            qDebug().noquote() << r.output;
        QCOMPARE(r.exitCode, 5); // the patch went in, the reset did not
        const Screen screen = render(r.output, columns);
        static const QRegularExpression waitOrAttempt(QStringLiteral("\\] +\\d+% ((Waiting for the modem to restart|Reconnecting): .*)$"));
        QStringList shown;
        for (const QString &bar : screen.drawn) {
            QVERIFY2(bar.size() < columns, qPrintable(bar));
            const QString text = waitOrAttempt.match(bar).captured(1);
            // A text repeated in the next redraw counts once, so the list holds the changes and
            // not the number of redraws.
            if (!text.isEmpty() && (shown.isEmpty() || shown.last() != text))
                shown << text;
        }
        // Fifteen texts: the countdown from 10 to 1, then attempts 1 to 5. The lists are compared
        // whole, so a second that was skipped or drawn out of order fails the test.
        QStringList expected;
        for (int left = 10; left >= 1; --left)
            expected << QStringLiteral("Waiting for the modem to restart: %1 s").arg(left);
        for (int attempt = 1; attempt <= 5; ++attempt)
            expected << QStringLiteral("Reconnecting: attempt %1 of 5").arg(attempt);
        QCOMPARE(shown, expected);
        // What the run waits for belongs to the bar alone. On a line that stays it would fill the
        // screen with one entry for each second.
        for (const QString &line : screen.lines)
            QVERIFY2(!line.contains(QLatin1String("Waiting for")) && !line.contains(QLatin1String("attempt")), qPrintable(line));
        QVERIFY2(screen.lines.contains(QStringLiteral("Reboot modem.")), qPrintable(screen.lines.join(QLatin1Char('|'))));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The include below it brings
// in the code moc makes for CliTest, which is needed here because the class is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
