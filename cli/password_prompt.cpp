#include "cli/password_prompt.h"

#include <QtGlobal>

#include <cstdio>
#include <iostream>

#ifdef Q_OS_UNIX
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_UNIX
termios terminalAsFound;
struct sigaction handlersAsFound[4];
const int SignalsDuringPrompt[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal while the password is typed leaves the terminal echoing again.
void restoreTerminalAndRaise(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalAsFound);
    for (int i = 0; i < 4; ++i)
        ::sigaction(SignalsDuringPrompt[i], &handlersAsFound[i], nullptr);
    ::raise(signal);
}
#endif
} // namespace

bool readPasswordLine(std::string &line)
{
#ifdef Q_OS_UNIX
    if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &terminalAsFound) == 0) {
        struct sigaction restore = {};
        restore.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&restore.sa_mask);
        for (int i = 0; i < 4; ++i)
            ::sigaction(SignalsDuringPrompt[i], &restore, &handlersAsFound[i]);
        termios quiet = terminalAsFound;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL; // the line end still shows
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        const bool got = bool(std::getline(std::cin, line));
        ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalAsFound);
        for (int i = 0; i < 4; ++i)
            ::sigaction(SignalsDuringPrompt[i], &handlersAsFound[i], nullptr);
        return got;
    }
#endif
    return bool(std::getline(std::cin, line));
}

