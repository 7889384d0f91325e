#include "console/modem_console.h"

#include "base/timing.h"
#include "console/telnet_client.h"

#include <build_settings.h>

namespace {

const QString LoginSuccessful = QStringLiteral("Login Successful");
const QString MacLabel = QStringLiteral("Ethernet Mac Address: ");
constexpr int MacLength = 17;
constexpr quint32 ConsoleWait = 300;

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The console speaks bytes; Latin-1 maps each byte to one character and back.
QByteArray wireBytes(const QString &text)
{
    return text.toLatin1();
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
    client_.Connect();
    timing_.delay(ConsoleWait);
}

bool ModemConsole::ConsoleLoginAttempt()
{
    client_.SendStr(wireBytes(userText_()));
    client_.KeyPress('\r');
    timing_.delay(ConsoleWait);
    client_.SendStr(wireBytes(passwordText_()));
    client_.KeyPress('\r');
    timing_.delay(ConsoleWait);
    return FindInResponseLog(LoginSuccessful) != -1;
}

bool ModemConsole::ReadMacAddress()
{
    client_.SendStr(QByteArrayLiteral("do getserialize\n"));
    timing_.delay(ConsoleWait);
    MacAddress.clear();
    const int label = FindInResponseLog(MacLabel);
    if (label == -1)
        return false;
    const QString address = RichEdit1.mid(logStart() + label + MacLabel.size(), MacLength);
    if (!isWellFormedMacAddress(address))
        return false;
    MacAddress = address;
    return true;
}

void ModemConsole::DeriveSecondMac()
{
    SecondMacAddress = MacAddress;
    if (!isWellFormedMacAddress(SecondMacAddress))
        return;
    const QChar second = SecondMacAddress[1];
    if ((second >= u'0' && second <= u'7') || (second >= u'A' && second <= u'D')
        || (second >= u'a' && second <= u'd')) {
        SecondMacAddress[1] = QChar(second.unicode() + 2);
        return;
    }
    // Past '7', 'D' or 'd' the digit goes up by 2 modulo 16, letters in the address's case.
    const int value = (QString(second).toInt(nullptr, 16) + 2) % 16;
    const bool lower = MacAddress.toUpper() != MacAddress && MacAddress.toLower() == MacAddress;
    const QString digit = QString::number(value, 16);
    SecondMacAddress[1] = (lower ? digit : digit.toUpper())[0];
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

void ModemConsole::resetMacAddress()
{
    MacAddress.clear();
    SecondMacAddress.clear();
}
