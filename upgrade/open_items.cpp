/*
 * Folds the journal's records, oldest first, into the list of modems still owed their MAC address
 * or saved configuration. A first pass gathers, by run id, what each start record told and whether
 * the run ended untouched. A second walks the same records in order and opens or closes the two
 * parts of each modem's item; it needs the first because a run's end comes after the states it
 * judges. A last pass applies the older closings to what is still open, and the result is sorted
 * for the lookups, which only read it.
 */
#include "upgrade/open_items.h"

#include "upgrade/operation.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

const QString EventKey = QStringLiteral("event");
const QString RunKey = QStringLiteral("run");
const QString MacKey = QStringLiteral("mac");

// Takes a code or port written as a JSON number or as text, 21 or "21"; a missing key or text that
// is no number gives 0.
int intOf(const QJsonValue &value)
{
    return value.isString() ? value.toString().toInt() : value.toInt();
}

// A missing or malformed time gives an invalid date, which is why the fold tests isValid() on a
// run's start.
QDateTime timeOf(const QJsonObject &record)
{
    return QDateTime::fromString(record.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
}

// What a run's start told of the modem it wrote to.
struct RunInfo {
    Operation operation = Operation::None;
    QString mac;     // whose items the run's writes open: the original address, or set-MAC's requested one
    QString held;    // set-MAC: what the modem held before
    QString host;
    int ftpPort = 0;
    int telnetPort = 0;
    QDateTime started;
    QString savedConfiguration;
    QString savedConfigurationSha256;
    bool wroteNothing = false; // its end says the modem was never touched
};

// States of a full image from which the modem may lack its address.
bool imageMayLackAddress(const QString &state)
{
    static const QSet<QString> states{QStringLiteral("upload-interrupted"), QStringLiteral("file-handed-over"),
                                      QStringLiteral("image-factory-address"), QStringLiteral("image-address-sent"),
                                      QStringLiteral("image-configuration-back")};
    return states.contains(state);
}

// ... and its configuration: until the saved one was accepted again.
bool imageMayLackConfiguration(const QString &state)
{
    return imageMayLackAddress(state) && state != QLatin1String("image-configuration-back");
}

// The items while the records are read. The hash and the order list must hold the same MAC
// addresses: whatever removes from one removes from the other, or the final list would gain empty
// items.
class Fold {
public:
    QHash<QString, OpenItem> items;
    QStringList order; // first opening first

    // The reference points into the hash, so it is to be used before another item is inserted or
    // erased.
    OpenItem &item(const QString &mac)
    {
        auto found = items.find(mac);
        if (found == items.end()) {
            found = items.insert(mac, OpenItem());
            found->mac = mac;
            order << mac;
        }
        return *found;
    }

    // Place, run id and operation are those of the latest opening, while runIds keeps each run
    // once, however many of its states open something.
    void seen(OpenItem &item, const RunInfo &run, const QString &runId)
    {
        item.host = run.host;
        item.ftpPort = run.ftpPort;
        item.telnetPort = run.telnetPort;
        item.runId = runId;
        if (!item.runIds.contains(runId))
            item.runIds << runId;
        item.operation = int(run.operation);
    }

    void openAddress(const RunInfo &run, const QString &runId, const QDateTime &when)
    {
        OpenItem &it = item(run.mac);
        // The date moves only while neither part is open: a second run on a modem still owed
        // something keeps the date of the first.
        if (!it.address && !it.configuration)
            it.since = when;
        it.address = true;
        seen(it, run, runId);
        // Only set-MAC fills held. If it asks for an address ending in 01 while the modem held one
        // ending in 02, leftOn becomes the 02 one; if both are equal, leftOn stays as it was.
        if (!run.held.isEmpty() && run.held.compare(run.mac, Qt::CaseInsensitive) != 0)
            it.leftOn = run.held;
    }

    void openConfiguration(const RunInfo &run, const QString &runId, const QDateTime &when)
    {
        OpenItem &it = item(run.mac);
        if (!it.address && !it.configuration)
            it.since = when;
        // A configuration still owed is the customer's: a later copy taken from
        // the same modem may be its factory one.
        if (!it.configuration) {
            it.configuration = true;
            // Path and hash are taken together, since closeConfiguration() goes by the hash: a run
            // that puts back another copy does not close this one.
            it.savedConfiguration = run.savedConfiguration;
            it.savedConfigurationSha256 = run.savedConfigurationSha256.toLower();
        }
        seen(it, run, runId);
    }

    // Closes one part only; the item stays listed while its configuration is owed. An unknown MAC
    // address is ignored, so a repeated confirmation does no harm.
    void closeAddress(const QString &mac)
    {
        const auto found = items.find(mac);
        if (found == items.end())
            return;
        found->address = false;
        found->leftOn.clear();
        dropIfClosed(mac);
    }

    void closeConfiguration(const QString &mac, const QString &sha256)
    {
        const auto found = items.find(mac);
        if (found == items.end() || found->savedConfigurationSha256.compare(sha256, Qt::CaseInsensitive) != 0)
            return;
        found->configuration = false;
        dropIfClosed(mac);
    }

    // Removes the item once both parts are closed. A later write then starts afresh, with a new
    // date, new run ids and a new place in the order.
    void dropIfClosed(const QString &mac)
    {
        const auto found = items.find(mac);
        if (found != items.end() && !found->address && !found->configuration) {
            items.erase(found);
            order.removeOne(mac);
        }
    }
};

// Brings addresses to the spelling used as hash key; a missing or non-string value becomes an
// empty string.
QString macOf(const QJsonValue &value)
{
    return value.toString().trimmed().toUpper();
}

} // namespace

namespace OpenItemRecords {
// The value must be a JSON true: the fold reads it with toBool(), which takes text or a number for
// false.
QJsonObject confirmedAddress(const QString &mac)
{
    return {{EventKey, QStringLiteral("confirmed")}, {MacKey, mac.toUpper()}, {QStringLiteral("address"), true}};
}

// Carries no address key, so this record leaves the address part open.
QJsonObject confirmedConfiguration(const QString &mac, const QString &sha256)
{
    return {{EventKey, QStringLiteral("confirmed")}, {MacKey, mac.toUpper()},
            {QStringLiteral("configurationSha256"), sha256.toLower()}};
}

QJsonObject forgotten(const QString &mac)
{
    return {{EventKey, QStringLiteral("forgotten")}, {MacKey, mac.toUpper()}};
}

// Closes nothing: the fold only notes on an already open item what the modem holds and where it
// answers.
QJsonObject identified(const QString &mac, const QString &holds, const QString &host)
{
    return {{EventKey, QStringLiteral("identified")}, {MacKey, mac.toUpper()}, {QStringLiteral("holds"), holds.toUpper()},
            {QStringLiteral("host"), host}};
}
} // namespace OpenItemRecords

QList<OpenItem> openItems(const QList<QJsonObject> &records)
{
    // First what each run was and whether it ended untouched: a run that wrote
    // nothing opens nothing, whatever it announced before its first byte.
    QHash<QString, RunInfo> runs;
    for (const QJsonObject &record : records) {
        const QString event = record.value(EventKey).toString();
        const QString id = record.value(RunKey).toString();
        if (id.isEmpty())
            continue;
        if (event == QLatin1String("start")) {
            RunInfo &run = runs[id];
            run.operation = Operation(intOf(record.value(QStringLiteral("operation"))));
            const QString original = macOf(record.value(QStringLiteral("originalMac")));
            if (run.operation == Operation::SetMacAddress) {
                // Filed under the address being written, so that set-MAC joins, and can close, the
                // item an earlier image run opened under that same original address.
                run.mac = macOf(record.value(QStringLiteral("requestedMac")));
                run.held = original;
            } else {
                run.mac = original;
            }
            run.host = record.value(QStringLiteral("host")).toString();
            run.ftpPort = intOf(record.value(QStringLiteral("ftpPort")));
            run.telnetPort = intOf(record.value(QStringLiteral("telnetPort")));
            run.started = timeOf(record);
            run.savedConfiguration = record.value(QStringLiteral("savedCopy")).toString();
            if (run.savedConfiguration.isEmpty())
                run.savedConfiguration = record.value(QStringLiteral("savedConfiguration")).toString();
            run.savedConfigurationSha256 = record.value(QStringLiteral("savedConfigurationSha256")).toString();
        } else if (event == QLatin1String("end") && runs.contains(id)) {
            // Overrides every opening state of the run in the second pass. An end whose start has
            // not been read is ignored, as nothing is known of its modem.
            runs[id].wroteNothing = record.value(QStringLiteral("state")).toString() == QLatin1String("untouched");
        }
    }

    Fold fold;
    for (const QJsonObject &record : records) {
        const QString event = record.value(EventKey).toString();
        if (event == QLatin1String("confirmed")) {
            const QString mac = macOf(record.value(MacKey));
            // One record may confirm both parts, so the two keys are tested independently.
            if (record.value(QStringLiteral("address")).toBool())
                fold.closeAddress(mac);
            const QString sha256 = record.value(QStringLiteral("configurationSha256")).toString();
            if (!sha256.isEmpty())
                fold.closeConfiguration(mac, sha256);
            continue;
        }
        if (event == QLatin1String("forgotten")) {
            const QString mac = macOf(record.value(MacKey));
            // Drops both parts at once, without the hash a confirmation would need.
            fold.items.remove(mac);
            fold.order.removeOne(mac);
            continue;
        }
        if (event == QLatin1String("identified")) {
            const auto found = fold.items.find(macOf(record.value(MacKey)));
            if (found != fold.items.end()) {
                found->leftOn = macOf(record.value(QStringLiteral("holds")));
                found->host = record.value(QStringLiteral("host")).toString();
            }
            continue;
        }
        const QString id = record.value(RunKey).toString();
        const auto found = runs.constFind(id);
        // Without a start record or a MAC address there is no modem to file the state under.
        if (found == runs.constEnd() || found->mac.isEmpty())
            continue;
        const RunInfo &run = *found;
        if (event == QLatin1String("closed")) {
            continue; // closings name the closed run, not their own: see below
        }
        if (event != QLatin1String("state") && event != QLatin1String("end"))
            continue;
        const QString state = record.value(QStringLiteral("state")).toString();
        // The run's start stands for all its writes; the record's own time serves only when the
        // start has none.
        const QDateTime when = run.started.isValid() ? run.started : timeOf(record);
        if (isImage(run.operation)) {
            // Traced for an image that keeps its configuration: "file-handed-over" opens both
            // parts, "image-configuration-back" leaves the address open and closes the
            // configuration, "image-address-confirmed" closes both and the item goes.
            if (imageMayLackAddress(state) && !run.wroteNothing)
                fold.openAddress(run, id, when);
            // A copy without a hash is not opened as owed, because no confirmation could ever
            // match it.
            if (run.operation == Operation::ImageKeepConfiguration && !run.savedConfigurationSha256.isEmpty()) {
                if (imageMayLackConfiguration(state) && !run.wroteNothing)
                    fold.openConfiguration(run, id, when);
                else if (state == QLatin1String("image-configuration-back")
                         || state == QLatin1String("image-address-confirmed"))
                    fold.closeConfiguration(run.mac, run.savedConfigurationSha256);
            }
            if (state == QLatin1String("image-address-confirmed"))
                fold.closeAddress(run.mac);
        } else if (run.operation == Operation::SetMacAddress) {
            if (state == QLatin1String("address-sent") && !run.wroteNothing)
                fold.openAddress(run, id, when);
            else if (state == QLatin1String("address-confirmed"))
                fold.closeAddress(run.mac);
        }
        const QString readBack = macOf(record.value(QStringLiteral("readBackMac")));
        // Looked up again because the steps above may have erased the item. A read-back equal to
        // the expected address changes nothing here; only a confirming state closes.
        const auto it = fold.items.find(run.mac);
        if (!readBack.isEmpty() && it != fold.items.end() && it->address && readBack != run.mac)
            it->leftOn = readBack;
    }

    // Journals of earlier versions: a run put right by a later one.
    for (const QJsonObject &record : records) {
        if (record.value(EventKey).toString() != QLatin1String("closed")
            || record.value(QStringLiteral("as")).toString() != QLatin1String("recovered"))
            continue;
        const auto found = runs.constFind(record.value(QStringLiteral("closes")).toString());
        if (found != runs.constEnd() && !found->mac.isEmpty()) {
            const auto it = fold.items.find(found->mac);
            // The closing counts only if the closed run was the last to open the item; after a
            // newer write the address is still owed. The configuration part is left as it is.
            if (it != fold.items.end() && it->runId == record.value(QStringLiteral("closes")).toString())
                fold.closeAddress(found->mac);
        }
    }

    QList<OpenItem> out;
    for (const QString &mac : std::as_const(fold.order))
        out << fold.items.value(mac);
    // Reversing first makes the stable sort put the later opened item first among equal dates: A
    // and B both at 10:00 and C at 11:00 come out as C, B, A.
    std::reverse(out.begin(), out.end());
    std::stable_sort(out.begin(), out.end(), [](const OpenItem &a, const OpenItem &b) { return a.since > b.since; });
    return out;
}

// Several modems can match, as they may share one address. Hosts are compared as text apart from
// letter case, so 127.1 does not match 127.0.0.1.
QList<OpenItem> openItemsAt(const QList<OpenItem> &items, const QString &host, int ftpPort, int telnetPort)
{
    QList<OpenItem> at;
    for (const OpenItem &item : items) {
        if (item.ftpPort == ftpPort && item.telnetPort == telnetPort && item.host.compare(host, Qt::CaseInsensitive) == 0)
            at << item;
    }
    return at;
}

// The pointer leads into the caller's list and holds only while that list lives unchanged; do not
// pass a temporary.
const OpenItem *openItemOf(const QList<OpenItem> &items, const QString &mac)
{
    for (const OpenItem &item : items) {
        if (item.mac.compare(mac, Qt::CaseInsensitive) == 0)
            return &item;
    }
    return nullptr;
}
