#include "upgrade/upgrader.h"

#include "upgrade/run_frame.h"

Upgrader::Upgrader(RunView &view, UpgraderOptions options, QObject *parent)
    : QObject(parent), frame_(std::make_unique<RunFrame>(view, std::move(options)))
{
    connect(frame_.get(), &RunFrame::writingToModem, this, &Upgrader::writingToModem);
}

Upgrader::~Upgrader() = default;

void Upgrader::setFtpPort(quint16 port) { frame_->setFtpPort(port); }
void Upgrader::setTelnetPort(quint16 port) { frame_->setTelnetPort(port); }
quint16 Upgrader::ftpPort() const { return frame_->ftpPort(); }
quint16 Upgrader::telnetPort() const { return frame_->telnetPort(); }
void Upgrader::Button_STARTClick() { frame_->Button_STARTClick(); }
void Upgrader::runSetMacAddress(const QString &mac) { frame_->runSetMacAddress(mac); }
void Upgrader::runPutBack() { frame_->runPutBack(); }
void Upgrader::runIdentify() { frame_->runIdentify(); }
bool Upgrader::running() const { return frame_->running(); }
const RunResult &Upgrader::lastRun() const { return frame_->lastRun(); }
QString Upgrader::journalPath() const { return frame_->journalPath(); }
void Upgrader::stopTransfer() { frame_->stopTransfer(); }
void Upgrader::stopRun() { frame_->stopRun(); }
