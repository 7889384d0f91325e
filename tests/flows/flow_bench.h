#pragma once
// A modem simulator on loopback, a PC folder and the engine, all on the test's
// thread; and a recorder that folds each transfer into one line.

#include "recording_view.h"
#include "sim/modem_simulator.h"
#include "upgrade/upgrader.h"

#include <build_settings.h>

#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <functional>
#include <memory>

namespace flowbench {

const QString Host = QStringLiteral("127.0.0.1");

// Records a run with each transfer's packet-by-packet bar and status changes
// folded into one line holding the bar as the transfer left it: how many
// packets a transfer takes depends on the sockets, not on the flow.
class FlowView : public RecordingView {
public:
    std::function<void(const QString &)> onStatus;

    void setStatus(const QString &text) override
    {
        RecordingView::setStatus(text);
        const bool upload = text.startsWith(QStringLiteral("Upload Firmware "));
        const bool download = text.startsWith(QStringLiteral("Download "));
        if (upload || download) {
            log.removeLast();
            while (!log.isEmpty() && log.last().startsWith(QStringLiteral("bar: ")))
                log.removeLast();
            const QString marker = QStringLiteral("%1; bar %2/%3")
                                       .arg(upload ? QStringLiteral("upload") : QStringLiteral("download"))
                                       .arg(position).arg(maximum);
            const QString kind = upload ? QStringLiteral("upload;") : QStringLiteral("download;");
            if (!log.isEmpty() && log.last().startsWith(kind))
                log.last() = marker;
            else
                log << marker;
        }
        if (onStatus)
            onStatus(text);
    }
};

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A modem, a PC folder and a run of the engine, all on this thread.
struct Bench {
    QTemporaryDir pc;
    QTemporaryDir modemDir;
    FlowView view;
    std::unique_ptr<ModemSimulator> modem;
    std::unique_ptr<Upgrader> upgrader;
    int arpFlushes = 0;

    // scale: the engine's timing scale, which the simulator's transcript undoes.
    explicit Bench(const ModemFaults &faults = {}, const QByteArray &modemConfig = {}, double scale = 0.1,
                   const QString &mac = {})
    {
        if (!modemConfig.isEmpty())
            writeFile(modemDir.filePath(QStringLiteral("TEcfg.bin")), modemConfig);
        ModemSettings settings;
        settings.address = QHostAddress(Host);
        settings.ftpPort = 0;
        settings.telnetPort = 0;
        settings.directory = modemDir.path();
        settings.rebootMs = 200;
        settings.flashMs = 300;
        settings.faults = faults;
        settings.timeScale = scale;
        if (!mac.isEmpty())
            settings.macAddress = mac;
        modem = std::make_unique<ModemSimulator>(settings);
        if (!modem->start())
            qFatal("simulator: %s", qPrintable(modem->errorString()));

        view.host = Host;
        view.user = QStringLiteral("adsl");
        view.password = QString::fromUtf8(BuildSettings::DefaultPassword);
        view.folder = pc.path();
        upgrader = std::make_unique<Upgrader>(view);
        upgrader->timing().setScale(scale);
        upgrader->setFtpPort(modem->ftpPort());
        upgrader->setTelnetPort(modem->telnetPort());
        upgrader->setArpFlusher([this] { ++arpFlushes; });
    }

    // The window's buttons by number: Radio_FW_<fw> and Radio_Cfg_<cfg>.
    void choose(int fw, int cfg)
    {
        const std::array firmware{FirmwareChoice::None, FirmwareChoice::Patch, FirmwareChoice::Image};
        const std::array configuration{ConfigurationChoice::Keep, ConfigurationChoice::Default,
                                       ConfigurationChoice::Backup, ConfigurationChoice::Restore};
        view.radio = {firmware.at(fw - 1), configuration.at(cfg - 1)}; // a number off the window throws
    }

    // A sample firmware file under a local name in any letter case.
    void addPcFile(const QString &name)
    {
        const QString canonical = name.compare(QStringLiteral("TEPatch.bin"), Qt::CaseInsensitive) == 0
            ? QStringLiteral("TEPatch.bin") : QStringLiteral("TEImage.bin");
        const QByteArray bytes = ModemSimulator::sampleFile(canonical);
        QVERIFY(!bytes.isEmpty());
        writeFile(pc.filePath(name), bytes);
    }

    // From the start of the modem's nth reboot on (0: from now), its faults change.
    void faultsFromReboot(int n, const std::function<void(ModemFaults &)> &change)
    {
        const auto apply = [this, change] {
            ModemFaults faults = modem->faults();
            change(faults);
            modem->setFaults(faults);
        };
        if (n == 0) {
            apply();
            return;
        }
        QObject::connect(modem.get(), &ModemSimulator::rebootStarted, [this, n, apply] {
            if (modem->rebootCount() == n)
                apply();
        });
    }

    void run(int fw, int cfg)
    {
        choose(fw, cfg);
        upgrader->Button_STARTClick();
        if (qEnvironmentVariableIsSet("ULMARE_SHOW_RUN"))
            qDebug().noquote() << view.log.join(QLatin1Char('\n'));
    }
};

inline QStringList seq(std::initializer_list<const char *> lines)
{
    QStringList out;
    for (const char *l : lines)
        out << QString::fromUtf8(l);
    return out;
}

const QStringList Start = seq({"bar: 0/100", "start: off"});
const QStringList End = seq({"start: on", "start: focus"});

} // namespace flowbench

using namespace flowbench;
