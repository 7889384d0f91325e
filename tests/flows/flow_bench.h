#pragma once
// The flows' bench: the shared one of simulated modem and engine, with a
// recorder that folds each transfer into one line.

#include "engine_bench.h"
#include "test_files.h"

#include <build_settings.h>

#include <QtTest>
#include <functional>

namespace flowbench {

// Records a run with each transfer's packet-by-packet bar and status changes
// folded into one line holding the bar as the transfer left it: how many
// packets a transfer takes depends on the sockets, not on the flow.
class FlowView : public RecordingView {
public:
    std::function<void(const QString &)> onStatus;

    void setStatus(const QString &text) override
    {
        RecordingView::setStatus(text);
        if (onStatus)
            onStatus(text);
    }

    void showTransfer(const TransferStep &step, const QString &text) override
    {
        status = text;
        while (!log.isEmpty() && log.last().startsWith(QStringLiteral("bar: ")))
            log.removeLast();
        const bool upload = step.direction == TransferStep::Direction::Upload;
        const QString kind = upload ? QStringLiteral("upload;") : QStringLiteral("download;");
        const QString marker = kind + QStringLiteral(" bar %1/%2").arg(position).arg(maximum);
        if (!log.isEmpty() && log.last().startsWith(kind))
            log.last() = marker;
        else
            log << marker;
        if (onStatus)
            onStatus(text);
    }
};

// The modem, the PC folder and the engine: start() it, then run(fw, cfg).
using Bench = EngineBench<FlowView>;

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
