#pragma once
// What must be put back on each modem, folded from the journal. A modem is
// known by its original MAC address, never by the address it answers at: every
// modem of a kind answers at the same one. An item opens with a write that may
// have taken the modem's address or configuration, and closes only when a run
// confirms it back on that modem or the technician forgets it.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct OpenItem {
    QString mac;                 // the modem's original MAC address, upper case
    bool address = false;        // the address may not be on the modem
    bool configuration = false;  // the saved configuration may not be on the modem
    QString host;                // where the modem was last seen
    int ftpPort = 0;
    int telnetPort = 0;
    QDateTime since;             // the write that opened the item
    QString runId;               // the run of that write
    QStringList runIds;          // every run whose writes opened a part of it
    int operation = 0;
    QString leftOn;              // the address the modem was left holding, when a run read it
    QString savedConfiguration;  // the copy kept in the state folder, else the file the run saved
    QString savedConfigurationSha256;
};

// Record kinds of the journal this fold reads besides the runs' own:
// "confirmed" (mac; address: true, or configurationSha256: what a run saw back
// on that modem), "forgotten" (mac: the technician closed the items by hand),
// "identified" (mac, holds, host: a modem reading `holds` was said to be `mac`).
namespace OpenItemRecords {
QJsonObject confirmedAddress(const QString &mac);
QJsonObject confirmedConfiguration(const QString &mac, const QString &sha256);
QJsonObject forgotten(const QString &mac);
QJsonObject identified(const QString &mac, const QString &holds, const QString &host);
}

// The open items of these records (oldest first in the file), newest first.
QList<OpenItem> openItems(const QList<QJsonObject> &records);
// Those last seen at this modem address and ports.
QList<OpenItem> openItemsAt(const QList<OpenItem> &items, const QString &host, int ftpPort, int telnetPort);
// The item of this MAC address, if any.
const OpenItem *openItemOf(const QList<OpenItem> &items, const QString &mac);
