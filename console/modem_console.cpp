#include "console/modem_console.h"

#include "base/timing.h"
#include "console/telnet_client.h"

#include <build_settings.h>

#include <QRegularExpression>
#include <algorithm>

namespace {

const QString LoginSuccessful = QStringLiteral("Login Successful");
const QString MacLabel = QStringLiteral("Ethernet Mac Address: ");
constexpr int MacLength = 17;
constexpr quint32 ConsoleWait = 300;
// A modem that has just rebooted may take its time over the read-back's answer.
constexpr quint32 ReadBackWaits[] = {ConsoleWait, 1000, 2000};

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Prompts that ask for a login: a user name ("Login:", "Username:") or a password.
bool asksForUser(const QString &line)
{
    static const QRegularExpression prompt(QStringLiteral("^(login|user ?name|user)\\s*:"),
                                           QRegularExpression::CaseInsensitiveOption);
    return prompt.match(line).hasMatch();
}

bool asksForPassword(const QString &line)
{
    static const QRegularExpression prompt(QStringLiteral("^password\\s*:"), QRegularExpression::CaseInsensitiveOption);
    return prompt.match(line).hasMatch();
}

// The modem's answer to a password, as logged from just before the password was
// sent: good only when a line of it is the success text itself. A password
// prompt in it came late, so what the modem said before it answered the user
// name; a new login prompt means the modem asks again, which no good login
// does. A line repeating what was typed is its echo.
bool answersLoginSuccessful(const QString &answer, const QString &user, const QString &password)
{
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    bool success = false;
    for (const QString &raw : answer.split(lineEnd)) {
        const QString line = raw.trimmed();
        if (asksForUser(line))
            return false;
        if (asksForPassword(line))
            success = false;
        else if (line == LoginSuccessful && line != user.trimmed() && line != password.trimmed())
            success = true;
    }
    return success;
}

// The same text gives the same bytes on the console as on the FTP channel.
QByteArray wireBytes(const QString &text)
{
    return text.toUtf8();
}

} // namespace

bool isWellFormedMacAddress(const QString &text)
{
    if (text.size() != MacLength)
        return false;
    for (int i = 0; i < MacLength; ++i) {
        const bool ok = (i % 3 == 2) ? text[i] == u':' : isHexDigit(text[i]);
        if (!ok)
            return false;
    }
    return true;
}

namespace {
bool isGroupOrZero(const QString &mac)
{
    if (mac.left(2).toInt(nullptr, 16) & 1)
        return true;
    return std::none_of(mac.begin(), mac.end(), [](QChar c) { return c != u'0' && c != u':'; });
}
} // namespace

QString macAddressRefusal(const QString &text)
{
    // Shown, never sent: a pasted page must not fill the message.
    constexpr qsizetype MaxShown = 40;
    if (!isWellFormedMacAddress(text)) {
        QString shown = text.left(MaxShown);
        for (QChar &c : shown) {
            if (!c.isPrint())
                c = QChar::ReplacementCharacter;
        }
        if (text.size() > MaxShown)
            shown += QStringLiteral("...");
        return QStringLiteral("\"%1\" is not a MAC address: six pairs of hexadecimal digits joined by colons "
                              "are expected, such as 00:1A:2B:3C:4D:5E.")
            .arg(shown);
    }
    const QString mac = text.toUpper();
    if (mac == QLatin1String("FF:FF:FF:FF:FF:FF"))
        return QStringLiteral("%1 is the broadcast address: no device may own it.").arg(mac);
    if (mac == QLatin1String("00:00:00:00:00:00"))
        return QStringLiteral("%1 is all zero: no device may own it.").arg(mac);
    if (isGroupOrZero(mac))
        return QStringLiteral("%1 is a multicast address (its first byte is odd): no device may own it.").arg(mac);
    // The serialize command gives the modem a second address derived from the first.
    const QString second = secondMacAddressFor(mac);
    if (isGroupOrZero(second))
        return QStringLiteral("%1 cannot be written: the second address the modem derives from it, %2, "
                              "is one no device may own.")
            .arg(mac, second);
    return {};
}

bool isDeviceMacAddress(const QString &text)
{
    return macAddressRefusal(text).isEmpty();
}

QString secondMacAddressFor(const QString &mac)
{
    if (!isWellFormedMacAddress(mac))
        return {};
    QString second = mac;
    const QChar digit = second[1];
    if ((digit >= u'0' && digit <= u'7') || (digit >= u'A' && digit <= u'D') || (digit >= u'a' && digit <= u'd')) {
        second[1] = QChar(digit.unicode() + 2);
        return second;
    }
    // Past '7', 'D' or 'd' the digit goes up by 2 modulo 16, letters in the address's case.
    const int value = (QString(digit).toInt(nullptr, 16) + 2) % 16;
    const bool lower = mac.toUpper() != mac && mac.toLower() == mac;
    const QString wrapped = QString::number(value, 16);
    second[1] = (lower ? wrapped : wrapped.toUpper())[0];
    return second;
}

bool isSendableLoginText(const QString &text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) && !text.contains(QChar(0));
}

QString loginTextRefusedMessage()
{
    return QStringLiteral("Invalid Username or Password!!\nCR, LF and NUL characters are not allowed.");
}

ModemConsole::ModemConsole(TelnetClient &client, Timing &timing, std::function<QString()> userText,
                           std::function<QString()> passwordText, QObject *parent)
    : QObject(parent),
      client_(client),
      timing_(timing),
      userText_(std::move(userText)),
      passwordText_(std::move(passwordText))
{
    connect(&client_, &TelnetClient::DataAvailable, this, &ModemConsole::TnEmulVT1DataAvailable);
}

void ModemConsole::TnEmulVT1DataAvailable(const QByteArray &data)
{
    // A zero byte is padding (CR NUL stands for a bare CR): the text goes on after it.
    QString text = QString::fromLatin1(data);
    text.remove(QChar(0));
    RichEdit1.append(text);
    RichEdit1.append(u"\r\n");
    sessionText_.append(text);
}

QString ModemConsole::responseLog() const
{
    return RichEdit1.window();
}

int ModemConsole::FindInResponseLog(const QString &text) const
{
    const qint64 found = RichEdit1.find(text, RichEdit1.start());
    return found < 0 ? -1 : static_cast<int>(found - RichEdit1.start());
}

void ModemConsole::ConsoleConnectAttempt()
{
    // A modem that rebooted answers afresh: what an earlier session said, a
    // "Login Successful" above all, must not answer for this one.
    ClearResponseLog();
    client_.Connect();
    timing_.delay(ConsoleWait);
}

bool ModemConsole::ConsoleLoginAttempt()
{
    // Both read before anything is sent, so a refused text leaves no half login behind.
    const QString user = userText_();
    const QString password = passwordText_();
    if (!isSendableLoginText(user) || !isSendableLoginText(password))
        throw ConsoleError(loginTextRefusedMessage());
    client_.SendStr(wireBytes(user));
    client_.KeyPress('\r');
    timing_.delay(ConsoleWait);
    // Only what comes after the password answers it: a banner or the echo of the
    // user name may hold any text.
    const qint64 answer = RichEdit1.end();
    client_.SendStr(wireBytes(password));
    client_.KeyPress('\r');
    timing_.delay(ConsoleWait);
    return answersLoginSuccessful(RichEdit1.mid(answer, RichEdit1.end() - answer), user, password);
}

qint64 ModemConsole::askForMacAddress()
{
    const qint64 answer = sessionText_.end();
    client_.SendStr(QByteArrayLiteral("do getserialize\n"));
    return answer;
}

bool ModemConsole::ReadMacAddress()
{
    MacAddress.clear();
    // As patient as the read-back: a slow first answer must not end the run
    // when the modem would have told its own address a moment later.
    const QString address = ReadBackMacAddress();
    // An address no single device may own would be written back to this one.
    if (!isDeviceMacAddress(address))
        return false;
    MacAddress = address;
    return true;
}

QString ModemConsole::ReadBackMacAddress()
{
    qint64 answer = -1;
    for (const quint32 wait : ReadBackWaits) {
        const qint64 asked = askForMacAddress();
        if (answer < 0)
            answer = asked;
        timing_.delay(wait);
        // A late answer to an earlier question counts as well as one to the last.
        for (qint64 label = sessionText_.find(MacLabel, answer); label >= 0;
             label = sessionText_.find(MacLabel, label + 1)) {
            const QString address = sessionText_.mid(label + MacLabel.size(), MacLength);
            if (isWellFormedMacAddress(address))
                return address;
        }
    }
    return {};
}

void ModemConsole::DeriveSecondMac()
{
    SecondMacAddress = isWellFormedMacAddress(MacAddress) ? secondMacAddressFor(MacAddress) : MacAddress;
}

void ModemConsole::SendSerializeCommand()
{
    if (!isWellFormedMacAddress(MacAddress) || !isWellFormedMacAddress(SecondMacAddress))
        throw ConsoleError(QStringLiteral("No valid MAC address has been read from the modem."));
    const QString command = QStringLiteral("do serialize ") + MacAddress + u' '
        + QString::fromLatin1(BuildSettings::SerializeConstant) + u' ' + SecondMacAddress + u'\n';
    client_.SendStr(wireBytes(command));
}

void ModemConsole::SendRebootDefault()
{
    client_.SendStr(QByteArrayLiteral("reboot default\n"));
}

void ModemConsole::useMacAddress(const QString &mac)
{
    resetMacAddress();
    if (isWellFormedMacAddress(mac))
        MacAddress = mac;
}

void ModemConsole::resetMacAddress()
{
    MacAddress.clear();
    SecondMacAddress.clear();
}
