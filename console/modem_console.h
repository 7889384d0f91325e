#pragma once
// The console operations of a run: the response log of everything the modem said,
// login, reading the MAC address and the maintenance commands.

#include "console/console_error.h"
#include "console/console_text.h"

#include <QObject>
#include <QString>
#include <functional>

class TelnetClient;
class Timing;

// Six pairs of hex digits joined by ':'.
bool isWellFormedMacAddress(const QString &text);
// The rule of which addresses no device may own, in one place: why text cannot be
// a modem's address (not well-formed, broadcast, all zero, multicast, or the
// second address the modem derives from it is one of those), as a sentence
// that names the address; empty when one device may own it.
QString macAddressRefusal(const QString &text);
// An address one device may own: macAddressRefusal() has nothing against it.
bool isDeviceMacAddress(const QString &text);
// The second address of the serialize command: the second character raised by
// 2, wrapping within its hex digit; empty for an address that is not well-formed.
QString secondMacAddressFor(const QString &mac);

// CR, LF and NUL would end a login line early and type the rest as a command.
bool isSendableLoginText(const QString &text);
// What the user is told when the user name or password holds one of them.
QString loginTextRefusedMessage();

class ModemConsole : public QObject {
    Q_OBJECT
public:
    ModemConsole(TelnetClient &client, Timing &timing, std::function<QString()> userText,
                 std::function<QString()> passwordText, QObject *parent = nullptr);


    // The log keeps the newest this many characters: far more than any answer a flow
    // looks for, and a modem that never stops talking cannot fill the memory.
    static constexpr qsizetype ResponseLogWindow = 1024 * 1024;

    // Appends the chunk's text, zero bytes left out, and a line break to the log.
    void TnEmulVT1DataAvailable(const QByteArray &data);

    void ClearResponseLog()
    {
        RichEdit1.clear();
        sessionText_.clear();
    }
    QString responseLog() const;
    // Position of the first occurrence in the log, exact case, or -1. Positions count
    // from the oldest character kept; they move only while events are processed.
    int FindInResponseLog(const QString &text) const;

    // Connect, then 300 ms; the caller asks its TelnetClient IsConnected(). The log starts
    // afresh with each session, so only this session's answers count.
    void ConsoleConnectAttempt();
    // User name and password, each ended by a carriage return and followed by 300 ms;
    // true when a line of the answer to the password, whole in one chunk, is "Login
    // Successful" and no new login prompt follows the password. Throws ConsoleError,
    // sending nothing, when either holds CR, LF or NUL.
    bool ConsoleLoginAttempt();
    // Asks for the modem's data, then 300 ms; false (and no address kept) unless the
    // 17 characters after the first "Ethernet Mac Address: " received since the
    // question form a device's address from which a device's second address follows.
    bool ReadMacAddress();
    // After the address was written back: asks and waits 300 ms; while no well-formed
    // address has come since the first question, asks again and waits 1 s, then again
    // and waits 2 s. The first such address, or an empty string; the address read
    // before stays.
    QString ReadBackMacAddress();
    void DeriveSecondMac();
    // Throws ConsoleError, sending nothing, unless both addresses are well-formed.
    void SendSerializeCommand();
    void SendRebootDefault();

    // An address to write that was not read from the modem (set-MAC); ignored
    // unless well-formed.
    void useMacAddress(const QString &mac);
    // The start of a run: no address read yet.
    void resetMacAddress();
    QString macAddress() const { return MacAddress; }

private:
    // Sends "do getserialize"; returns where its answer starts in sessionText_.
    qint64 askForMacAddress();

    TelnetClient &client_;
    Timing &timing_;
    std::function<QString()> userText_;
    std::function<QString()> passwordText_;
    ConsoleText RichEdit1{ResponseLogWindow};     // the response log: each chunk and a line break
    // The same text without the line breaks between chunks, where an answer the
    // network cut in two reads whole.
    ConsoleText sessionText_{ResponseLogWindow};
    QString MacAddress;         // the modem's Ethernet address as read in this run
    QString SecondMacAddress;   // derived from it for the serialize command
};
