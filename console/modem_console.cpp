#include "console/modem_console.h"

#include "base/timing.h"
#include "console/telnet_client.h"

#include <build_settings.h>

#include <algorithm>

namespace {

const QString LoginSuccessful = QStringLiteral("Login Successful");
const QString MacLabel = QStringLiteral("Ethernet Mac Address: ");
constexpr int MacLength = 17;
constexpr quint32 ConsoleWait = 300;

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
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

bool isDeviceMacAddress(const QString &text)
{
    if (!isWellFormedMacAddress(text))
        return false;
    const int firstByte = text.left(2).toInt(nullptr, 16);
    if (firstByte & 1)
        return false;
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c != u'0' && c != u':'; });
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
    const qsizetype zero = data.indexOf('\0');
    RichEdit1 += QString::fromLatin1(zero < 0 ? data : data.left(zero));
    RichEdit1 += QStringLiteral("\r\n");
    if (RichEdit1.size() > 2 * ResponseLogWindow)
        RichEdit1.remove(0, logStart());
}

QString ModemConsole::responseLog() const
{
    return RichEdit1.mid(logStart());
}

int ModemConsole::FindInResponseLog(const QString &text) const
{
    const qsizetype start = logStart();
    const qsizetype found = RichEdit1.indexOf(text, start, Qt::CaseSensitive);
    return found < 0 ? -1 : static_cast<int>(found - start);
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
    client_.SendStr(wireBytes(password));
    client_.KeyPress('\r');
    timing_.delay(ConsoleWait);
    return FindInResponseLog(LoginSuccessful) != -1;
}

QString ModemConsole::requestMacAddress()
{
    client_.SendStr(QByteArrayLiteral("do getserialize\n"));
    timing_.delay(ConsoleWait);
    const int label = FindInResponseLog(MacLabel);
    if (label == -1)
        return {};
    return RichEdit1.mid(logStart() + label + MacLabel.size(), MacLength);
}

bool ModemConsole::ReadMacAddress()
{
    MacAddress.clear();
    const QString address = requestMacAddress();
    // An address no single device may own would be written back to this one.
    if (!isDeviceMacAddress(address) || !isDeviceMacAddress(secondMacAddressFor(address)))
        return false;
    MacAddress = address;
    return true;
}

QString ModemConsole::ReadBackMacAddress()
{
    const QString address = requestMacAddress();
    return isWellFormedMacAddress(address) ? address : QString();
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
