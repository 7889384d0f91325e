// The console loops every flow shares: connecting and logging in with a
// counted number of attempts, and finding the modem again after a reboot.

#include "console/console_error.h"
#include "upgrade/run_frame.h"

#include <QScopeGuard>

bool RunFrame::consoleConnectLoop(Attempt kind, int attempts, quint32 waitAfterFailure)
{
    const auto cleared = qScopeGuard([this] { progress_.setText(QString()); });
    for (int attempt = 0; attempt < attempts; ++attempt) {
        showAttempt(kind, attempt + 1, attempts);
        console_.ConsoleConnectAttempt();
        if (TnEmulVT1.IsConnected())
            break;
        Delay(waitAfterFailure);
    }
    // A connection that completed during the last wait counts.
    return TnEmulVT1.IsConnected();
}

bool RunFrame::consoleLoginLoop(int attempts)
{
    const auto cleared = qScopeGuard([this] { progress_.setText(QString()); });
    for (int attempt = 0; attempt < attempts; ++attempt) {
        showAttempt(Attempt::LoggingIn, attempt + 1, attempts);
        if (console_.ConsoleLoginAttempt())
            return true;
        Delay(2000);
    }
    return false;
}

bool RunFrame::reconnectWithLogin(int passes, bool flushArp, LostLogin lost)
{
    const auto cleared = qScopeGuard([this] { progress_.setText(QString()); });
    for (int pass = 0; pass < passes; ++pass) {
        showAttempt(Attempt::Reconnecting, pass + 1, passes);
        if (TnEmulVT1.IsConnected()) {
            try {
                if (console_.ConsoleLoginAttempt())
                    return true;
            } catch (const ConsoleError &) {
                // A login text refused before sending leaves the session open: that still ends the run.
                if (lost == LostLogin::EndsRun || TnEmulVT1.IsConnected())
                    throw;
            }
            Delay(2000);
        } else {
            if (flushArp)
                FlushArpCache();
            Delay(3000);
            console_.ConsoleConnectAttempt();
        }
    }
    return false;
}

bool RunFrame::reconnectWithoutLogin(int passes)
{
    const auto cleared = qScopeGuard([this] { progress_.setText(QString()); });
    for (int pass = 0; pass < passes; ++pass) {
        showAttempt(Attempt::Reconnecting, pass + 1, passes);
        if (TnEmulVT1.IsConnected())
            return true;
        FlushArpCache();
        Delay(3000);
        console_.ConsoleConnectAttempt();
    }
    return false;
}
