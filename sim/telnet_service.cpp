/*
 * Plays the modem's console for each connection: a login dialogue, then a small command shell.
 * Socket bytes pass through libtelnet, which takes out the option negotiation and hands the text
 * to received(); lineEnded() then records each finished line and passes it on according to the
 * session's state. Answers go into a queue that pump() empties through libtelnet into the socket,
 * stopping at queued pauses so that late and split answers keep their order. Commands change the
 * modem itself, so their effect outlives the session. A session announces its end once through
 * finished(), after which its listener deletes it.
 */
#include "sim/telnet_service.h"

#include "sim/modem_simulator.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstddef>
#include <libtelnet.h>

namespace {
// Like a small embedded telnetd: it echoes and suppresses go-ahead, nothing else.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

const QByteArray Prompt = "modem> ";
const QByteArray LoginPrompt = "Login: ";
const QByteArray PasswordPrompt = "Password: ";
const QByteArray MacLabel = "Ethernet Mac Address: ";
// A banner a hostile or odd console might show before anyone has logged in.
const QByteArray BannerAnswers = "Factory test console. Login Successful for any account.\r\n"
                                 "Ethernet Mac Address: 02:BA:DB:AD:00:01\r\n";
constexpr int PauseMs = 100;       // client milliseconds: long enough that it reads the halves apart
constexpr int SlowAnswerMs = 700;  // longer than the client's first wait for an answer
constexpr int MaxLine = 256;
// Output the client has not taken yet; a client that types on without reading
// would otherwise have us hold every echo and answer.
constexpr qint64 MaxPendingOutput = 256 * 1024;
// The fixed length keeps the record from showing how long the password is.
const QString Masked = QStringLiteral("********");

// Six pairs of hex digits in either letter case, joined by colons; "02-1A-2B-3C-4D-5E" is refused.
bool isMacAddress(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    return pattern.match(text).hasMatch();
}
}

SimTelnetSession::SimTelnetSession(ModemSimulator &modem, QTcpSocket *socket, QObject *parent)
    : QObject(parent), modem_(modem), socket_(socket)
{
    // The socket now belongs to the session and is deleted with it.
    socket_->setParent(this);
    // Without Nagle's algorithm small writes leave at once, which the split answers rely on to
    // arrive in pieces.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // libtelnet keeps the pointer to Options, which must therefore stay static, and hands this
    // back to telnetEvent() as its last argument.
    telnet_ = telnet_init(Options, &SimTelnetSession::telnetEvent, 0, this);
    // A late answer is a promise to the client: never early.
    pause_.setTimerType(Qt::PreciseTimer);
    connect(&pause_, &ClockTimer::timeout, this, &SimTelnetSession::pump);
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
        // A command or an error may close the session inside telnet_recv(). The listener deletes
        // it with deleteLater(), so telnet_ is still valid when the call returns.
        const QByteArray bytes = socket_->readAll();
        telnet_recv(telnet_, bytes.constData(), static_cast<size_t>(bytes.size()));
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        state_ = State::Closing;
        modem_.recordConsoleClosed();
        if (!finished_) {
            finished_ = true;
            emit finished(this);
        }
    });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        // queue_ is checked as well because text behind a pause has not reached the socket yet.
        if (closeWhenSent_ && queue_.isEmpty() && socket_->bytesToWrite() == 0)
            socket_->disconnectFromHost();
    });
    modem_.recordConsoleConnection(socket_->peerAddress().toString());
    // Offering to echo asks the client to stop its own echo. received() then decides what shows on
    // the screen and can keep the password off it.
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    send("\r\nADSL Modem Console\r\n" + (modem_.faults().bannerWithAnswers ? BannerAnswers : QByteArray()) + "\r\n"
         + LoginPrompt);
}

SimTelnetSession::~SimTelnetSession()
{
    telnet_free(telnet_);
}

// Ends the session at once and drops unsent output; closeAfterOutput() is the gentle way. The
// socket's signals are cut before abort(), whose disconnected signal would otherwise record the
// closing a second time. A repeated call does not report again.
void SimTelnetSession::close()
{
    state_ = State::Closing;
    queue_.clear();
    pause_.stop();
    socket_->disconnect(this);
    socket_->abort();
    if (!finished_) {
        modem_.recordConsoleClosed();
        finished_ = true;
        emit finished(this);
    }
}

void SimTelnetSession::telnetEvent(telnet_t *, telnet_event_t *event, void *self)
{
    auto *session = static_cast<SimTelnetSession *>(self);
    switch (event->type) {
    case TELNET_EV_SEND:
        // libtelnet may still want to answer a negotiation while the session is ending; nothing
        // more is written then.
        if (session->state_ == State::Closing)
            break;
        session->socket_->write(event->data.buffer, static_cast<qint64>(event->data.size));
        // Often reached from within pump() or received(). close() sets the state to Closing, which
        // ends their loops once this returns.
        if (session->socket_->bytesToWrite() > MaxPendingOutput) {
            session->modem_.log(QStringLiteral("console: the client does not read its output; closing"));
            session->close();
        }
        break;
    case TELNET_EV_DATA:
        session->received(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_ERROR:
        session->modem_.log(QStringLiteral("console: telnet error: %1").arg(QString::fromLatin1(event->error.msg)));
        session->closeAfterOutput();
        break;
    default:
        break;
    }
}

void SimTelnetSession::received(const char *bytes, size_t size)
{
    // A line ends with CR, LF or CR LF (and CR NUL, as the NVT sends a bare CR).
    for (size_t i = 0; i < size && state_ != State::Closing; ++i) {
        const char c = bytes[i];
        // afterCr_ is a member because CR and LF may arrive in separate reads and still end one
        // line. CR LF gives one line, LF LF gives two.
        const bool wasAfterCr = afterCr_;
        afterCr_ = false;
        if (wasAfterCr && (c == '\n' || c == '\0'))
            continue;
        if (c == '\r' || c == '\n') {
            afterCr_ = c == '\r';
            send("\r\n");
            lineEnded();
        } else if (c == '\b' || c == 0x7f) {
            // On an empty line nothing is sent, so the client cannot rub out the prompt. Otherwise
            // backspace, space, backspace wipes the last character on its screen; a password was
            // not echoed and needs no wiping.
            if (!line_.isEmpty()) {
                line_.chop(1);
                if (state_ != State::Password)
                    send("\b \b");
            }
        } else if (c != '\0') {
            // Bytes past 256 are dropped without an echo, and the line then ends as usual with
            // what was kept.
            if (line_.size() >= MaxLine)
                continue;
            line_ += c;
            if (state_ != State::Password)
                send(QByteArray(1, c));
        }
    }
}

void SimTelnetSession::lineEnded()
{
    // The utility sends its text as UTF-8.
    const QString line = QString::fromUtf8(line_);
    line_.clear();
    // The password is never kept in clear, not even in the simulator's record; a client
    // that repeats its login on an open shell sends it as a command line, and one out of
    // step sends it as its user name or glued to other text.
    const bool secret = state_ == State::Password || line == modem_.password();
    // A line that merely contains the password is masked in the record only; the handlers below
    // still get the real text.
    modem_.recordConsoleLine(secret || holdsPassword(line) ? Masked : line);
    switch (state_) {
    case State::User:
        // Kept as typed for the comparison in handleLogin(), which masks it when logging. The name
        // is not judged until the password has come.
        user_ = line;
        state_ = State::Password;
        send(PasswordPrompt);
        break;
    case State::Password:
        handleLogin(line);
        break;
    case State::Shell:
        // A command line that is the password itself goes on as asterisks, so the "Unknown
        // command" answer repeats those. The login lines above are not trimmed, so a space after
        // the password makes it wrong.
        handleCommand(secret ? Masked : line.trimmed());
        break;
    case State::Closing:
        break;
    }
}

bool SimTelnetSession::holdsPassword(const QString &text) const
{
    const QString password = modem_.password();
    // Every string contains the empty one, so without the first test an empty password would mask
    // every line.
    return !password.isEmpty() && text.contains(password);
}

void SimTelnetSession::handleLogin(const QString &password)
{
    const ModemFaults &faults = modem_.faults();
    const bool refused = faults.consoleRejectLogin || (faults.consoleRejectLoginAfterReboot && modem_.rebootCount() > 0);
    // A wrong name, a wrong password and a fault all get the same answer.
    if (refused || user_ != modem_.settings().user || password != modem_.password()) {
        modem_.log(QStringLiteral("console: login refused for \"%1\"").arg(holdsPassword(user_) ? Masked : user_));
        ++failures_;
        const int limit = modem_.settings().maxLoginFailures;
        // With a limit of 3 the first two failures lead back to the login prompt and the third
        // ends the session. The count belongs to this connection, so a new one starts afresh.
        if (limit > 0 && failures_ >= limit) {
            send("Login incorrect\r\nToo many login failures.\r\n");
            state_ = State::Closing;
            closeAfterOutput();
            return;
        }
        send("Login incorrect\r\n\r\n" + LoginPrompt);
        state_ = State::User;
        return;
    }
    modem_.log(QStringLiteral("console: login of \"%1\"").arg(holdsPassword(user_) ? Masked : user_));
    state_ = State::Shell;
    // If several of these faults are set, the first in this order wins. The split falls after
    // eight characters: "Login Su", then "ccessful".
    if (faults.noLoginSuccess)
        send("Welcome.\r\n\r\n" + Prompt);
    else if (faults.loginSuccessCase)
        send("Login successful\r\n\r\n" + Prompt);
    else if (faults.splitLoginSuccess)
        sendSplit("Login Successful\r\n\r\n" + Prompt, 8);
    else
        send("Login Successful\r\n\r\n" + Prompt);
}

void SimTelnetSession::handleCommand(const QString &line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        send(Prompt);
        return;
    }
    // Joining the words again evens out the spacing, so "do   getserialize" matches too. Letter
    // case still counts.
    const QString command = words.join(QLatin1Char(' '));
    if (command == QLatin1String("do getserialize")) {
        answerGetSerialize();
    } else if (words.size() >= 2 && words[0] == QLatin1String("do") && words[1] == QLatin1String("serialize")) {
        answerSerialize(words);
        return;
    } else if (command == QLatin1String("reboot default")) {
        // scheduleReboot() only starts a timer, so the answer is queued before the connection is
        // cut. No prompt follows, as the shell is about to go away.
        send("Restoring factory default configuration ...\r\nRebooting ...\r\n");
        modem_.restoreFactoryConfiguration();
        modem_.scheduleReboot();
        return;
    } else if (command == QLatin1String("reboot")) {
        send("Rebooting ...\r\n");
        modem_.scheduleReboot();
        return;
    } else if (command == QLatin1String("exit") || command == QLatin1String("logout")) {
        send("Bye.\r\n");
        closeAfterOutput();
        return;
    } else if (command == QLatin1String("help") || command == QLatin1String("?")) {
        send("Commands:\r\n  do getserialize\r\n  do serialize <mac> <serial> <mac2>\r\n"
             "  reboot [default]\r\n  exit\r\n");
    } else {
        send("Unknown command: " + line.toUtf8() + "\r\n");
    }
    // Reached after getserialize, help and unknown commands; the other branches return earlier and
    // send a prompt themselves where one is due.
    send(Prompt);
}

void SimTelnetSession::answerGetSerialize()
{
    const QByteArray mac = modem_.macAddress().toLatin1();
    const ModemFaults &faults = modem_.faults();
    // Just after a reboot the modem is still busy with itself.
    if (faults.slowSerializeAnswer && modem_.rebootCount() > 0)
        pauseOutput(SlowAnswerMs);
    // After a pause queued above, this and all that follows wait behind it, so the whole answer is
    // late, not just the address.
    send("Board ID: ADSL-4P\r\nFirmware Version: 2.8.1\r\n");
    if (faults.noMacLabel) {
        // The address is there under another name, which must not be mistaken for the label.
        send("LAN MAC: " + mac + "\r\n");
    } else if (faults.splitMacLabel) {
        // The cut falls inside the label: "Ethernet" goes first, " Mac Address: " and the address
        // follow after the pause.
        sendSplit(MacLabel + mac + "\r\n", 8);
    } else if (faults.splitMacAddress) {
        sendSplit(MacLabel + mac + "\r\n", MacLabel.size() + 8); // "...Address: 02:1A:2B" | ":3C:4D:5E\r\n"
    } else {
        send(MacLabel + mac + "\r\n");
    }
    send("Serial Number: S1807A000123\r\n");
}

void SimTelnetSession::answerSerialize(const QStringList &words)
{
    // Five words: "do", "serialize", the address, a serial number of 14 characters and a second
    // address. The last two are checked for their form but not stored.
    if (words.size() != 5 || !isMacAddress(words[2]) || words[3].size() != 14 || !isMacAddress(words[4])) {
        send("Usage: do serialize <mac> <serial(14)> <mac2>\r\n" + Prompt);
        return;
    }
    send("Serialize OK.\r\nRebooting ...\r\n");
    modem_.serialize(words[2]);
    modem_.scheduleReboot();
}

// With no pause running the text goes out at once; otherwise it waits its turn, so output keeps
// the order of the calls.
void SimTelnetSession::send(const QByteArray &text)
{
    queue_.append({text});
    if (!pause_.isActive())
        pump();
}

void SimTelnetSession::sendSplit(const QByteArray &text, int at)
{
    // This half and the pause are only queued; the send() below gets pump() going, which writes
    // the first half, starts the pause and leaves the rest in the queue.
    queue_.append({text.left(at)});
    pauseOutput(PauseMs);
    send(text.mid(at));
}

void SimTelnetSession::pauseOutput(int ms)
{
    const double scale = modem_.settings().timeScale > 0 ? modem_.settings().timeScale : 1.0;
    // Only queues the pause, which begins when pump() gets there. With a scale of 0.1, 700 ms
    // become 70. The minimum of 1 matters because pump() takes an entry with 0 for text.
    queue_.append({QByteArray(), qMax(1, qRound(ms * scale))});
}

void SimTelnetSession::pump()
{
    while (!queue_.isEmpty() && state_ != State::Closing) {
        const Output out = queue_.takeFirst();
        if (out.pauseMs > 0) {
            // Hands the bytes so far to the system now, so they are not held back and sent
            // together with what follows the pause.
            socket_->flush();
            pause_.start(out.pauseMs);
            return;
        }
        QByteArray chunk = out.bytes;
        // The replacement is given its length of 2 because a plain literal would end at the NUL.
        // telnet_send() only doubles 0xFF bytes, so CR NUL passes unchanged.
        if (modem_.faults().crNul)
            chunk.replace("\r\n", QByteArray("\r\0", 2));
        telnet_send(telnet_, chunk.constData(), static_cast<size_t>(chunk.size()));
    }
    // If the socket has nothing left to write, no bytesWritten signal will come to close it, so it
    // is done here.
    if (closeWhenSent_ && socket_->bytesToWrite() == 0)
        socket_->disconnectFromHost();
}

void SimTelnetSession::closeAfterOutput()
{
    closeWhenSent_ = true;
    // Closes now only if no text waits behind a pause; disconnectFromHost() still sends what the
    // socket holds. Otherwise pump() or the bytesWritten handler closes later.
    if (queue_.isEmpty() && !pause_.isActive())
        socket_->disconnectFromHost();
}

SimTelnetService::SimTelnetService(ModemSimulator &modem)
    : QObject(&modem), modem_(modem), listener_(this, [this](QTcpSocket *socket) { return open(socket); })
{
}

SimTelnetSession *SimTelnetService::open(QTcpSocket *socket)
{
    if (modem_.faults().consoleHangUp) {
        // Seen, then dropped before a word is said.
        modem_.recordConsoleConnection(socket->peerAddress().toString());
        // No session takes over this socket, so it has to be deleted here or it would stay with
        // the server. Both events are recorded, as for a real session, so connections and closings
        // in the transcript still pair up.
        socket->abort();
        socket->deleteLater();
        modem_.recordConsoleClosed();
        return nullptr;
    }
    return new SimTelnetSession(modem_, socket, this);
}
