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
// std::getline would take a line of any length; one byte past the bound is
// enough to tell the caller the line is too long.
bool readBoundedLine(std::string &line, std::size_t maxBytes)
{
    line.clear();
    int c = 0;
    while ((c = std::cin.get()) != std::char_traits<char>::eof()) {
        if (c == '\n')
            return true;
        line.push_back(char(c));
        if (line.size() > maxBytes)
            return true;
    }
    return !line.empty();
}
} // namespace

bool readPasswordLine(std::string &line, std::size_t maxBytes)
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
        const bool got = readBoundedLine(line, maxBytes);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalAsFound);
        for (int i = 0; i < 4; ++i)
            ::sigaction(SignalsDuringPrompt[i], &handlersAsFound[i], nullptr);
        return got;
    }
#endif
    return readBoundedLine(line, maxBytes);
}

