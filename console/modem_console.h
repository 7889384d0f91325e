#pragma once
// The console operations of a run: the response log of everything the modem said,
// login, reading the MAC address and the maintenance commands.

#include "console/console_error.h"

#include <QObject>
#include <QString>
#include <functional>

class TelnetClient;
class Timing;

// Six pairs of hex digits joined by ':'.
bool isWellFormedMacAddress(const QString &text);

class ModemConsole : public QObject {
    Q_OBJECT
public:
    ModemConsole(TelnetClient &client, Timing &timing, std::function<QString()> userText,
                 std::function<QString()> passwordText, QObject *parent = nullptr);

    TelnetClient &client() { return client_; }

    // The log keeps the newest this many characters: far more than any answer a flow
    // looks for, and a modem that never stops talking cannot fill the memory.
    static constexpr qsizetype ResponseLogWindow = 1024 * 1024;

    // Appends the chunk's text up to its first zero byte and a line break to the log.
    void TnEmulVT1DataAvailable(const QByteArray &data);

    void ClearResponseLog() { RichEdit1.clear(); }
    QString responseLog() const;
    // Position of the first occurrence in the log, exact case, or -1. Positions count
    // from the oldest character kept; they move only while events are processed.
    int FindInResponseLog(const QString &text) const;

    // Connect, then 300 ms; the caller reads client().IsConnected().
    void ConsoleConnectAttempt();
    // User name and password, each ended by a carriage return and followed by 300 ms;
    // true when the log holds "Login Successful".
    bool ConsoleLoginAttempt();
    // Asks for the modem's data; false (and no address kept) unless the 17 characters
    // after the first "Ethernet Mac Address: " form a well-formed MAC address.
    bool ReadMacAddress();
    void DeriveSecondMac();
    // Throws ConsoleError, sending nothing, unless both addresses are well-formed.
    void SendSerializeCommand();
    void SendRebootDefault();

    // The start of a run: no address read yet.
    void resetMacAddress();
    QString macAddress() const { return MacAddress; }
    QString secondMacAddress() const { return SecondMacAddress; }

private:
    // Where the kept window starts in RichEdit1, which holds up to two windows so
    // that dropping old text costs little per character.
    qsizetype logStart() const { return qMax<qsizetype>(0, RichEdit1.size() - ResponseLogWindow); }

    TelnetClient &client_;
    Timing &timing_;
    std::function<QString()> userText_;
    std::function<QString()> passwordText_;
    QString RichEdit1;
    QString MacAddress;
    QString SecondMacAddress;
};
