#pragma once
// Runs one operation from START to its closing message: the run frame around
// the configuration, patch and full-image flows. Knows its front end only as a RunView.

#include "base/timing.h"
#include "upgrade/progress_model.h"
#include "upgrade/run_view.h"

#include <QObject>
#include <functional>

class Upgrader : public QObject {
    Q_OBJECT
public:
    explicit Upgrader(RunView &view, QObject *parent = nullptr);
    ~Upgrader() override;

    Timing &timing() { return timing_; }
    ProgressModel &progress() { return progress_; }

    // Replaces the platform's ARP flush (tests count the calls instead).
    void setArpFlusher(std::function<void()> flusher) { arpFlusher_ = std::move(flusher); }

    // One whole run: preamble, choice, flow, closing steps. A click while a run
    // is in progress is ignored, even when a failure handler enabled START.
    void Button_STARTClick();
    bool running() const { return running_; }

    // Stops a run in progress at its next wait (the window is closing).
    void abortRun();

    int OperationMode() const { return operationMode_; }

    // The operation code of a pair of choices; 0 when no pair matches.
    static int chooseOperationMode(const RadioChoices &choices);

private:
    void preamble();
    void dispatch();
    void closingSteps();

    void Delay(quint32 ms) { timing_.delay(ms); }
    void FlushArpCache();
    void status(const QString &text) { view_.setStatus(text); }
    // The closing message: a dialog closed with OK sets the bar to 0.
    bool errorDialog(const QString &text);
    bool informationDialog(const QString &text);

    RunView &view_;
    Timing timing_;
    ProgressModel progress_;
    std::function<void()> arpFlusher_;
    int operationMode_ = 0;
    bool running_ = false;
};
