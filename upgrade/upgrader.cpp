#include "upgrade/upgrader.h"

#include "base/user_error.h"
#include "upgrade/arp_cache.h"

#include <QScopeGuard>

Upgrader::Upgrader(RunView &view, QObject *parent)
    : QObject(parent), view_(view), arpFlusher_(flushPlatformArpCache)
{
    progress_.setObserver([this](int position, int maximum) { view_.showProgress(position, maximum); });
}

Upgrader::~Upgrader() = default;

void Upgrader::Button_STARTClick()
{
    if (running_)
        return;
    running_ = true;
    timing_.clearAbort();
    const auto ended = qScopeGuard([this] { running_ = false; });
    try {
        preamble();
        operationMode_ = chooseOperationMode(view_.choices());
        dispatch();
        closingSteps();
    } catch (const RunAborted &) {
        // The window is closing; nothing more to show.
    } catch (const UserError &error) {
        // The rest of the flow and the closing steps are skipped, as the
        // design has it: START stays as the failure left it.
        view_.showError(error.text());
    } catch (const std::exception &error) {
        view_.showError(QString::fromLocal8Bit(error.what()));
    }
}

void Upgrader::abortRun()
{
    if (running_)
        timing_.requestAbort();
}

int Upgrader::chooseOperationMode(const RadioChoices &c)
{
    if (c.fw1 && c.cfg3) return 11;
    if (c.fw1 && c.cfg4) return 12;
    if (c.fw2 && c.cfg1) return 21;
    if (c.fw2 && c.cfg2) return 22;
    if (c.fw3 && c.cfg1) return 31;
    if (c.fw3 && c.cfg2) return 32;
    return 0;
}

void Upgrader::preamble()
{
    FlushArpCache();
    progress_.setPosition(0);
    operationMode_ = 0;
    view_.setStartEnabled(false);
}

void Upgrader::dispatch()
{
    switch (operationMode_) {
    default:
        break;
    }
}

void Upgrader::closingSteps()
{
    view_.setStartEnabled(true);
    view_.focusStart();
}

void Upgrader::FlushArpCache()
{
    if (arpFlusher_)
        arpFlusher_();
}

bool Upgrader::errorDialog(const QString &text)
{
    const bool ok = view_.messageDialog(DialogType::Error, text);
    if (ok)
        progress_.setPosition(0);
    return ok;
}

bool Upgrader::informationDialog(const QString &text)
{
    const bool ok = view_.messageDialog(DialogType::Information, text);
    if (ok)
        progress_.setPosition(0);
    return ok;
}
