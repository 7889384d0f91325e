/*
 * Reads a password with terminal echo off, or goes straight to the bounded read when input is no
 * terminal. The settings and handlers found are kept at file scope, where both the normal return
 * and the signal handler restore from them.
 */
#include "cli/password_prompt.h"

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {
termios terminalAsFound;
struct sigaction handlersAsFound[4];
const int SignalsDuringPrompt[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal while the password is typed leaves the terminal echoing again.
void restoreTerminalAndRaise(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalAsFound);
    // The earlier handlers go back before the raise, so the signal, blocked until this handler
    // returns, then meets the program's own action.
    for (int i = 0; i < 4; ++i)
        ::sigaction(SignalsDuringPrompt[i], &handlersAsFound[i], nullptr);
    ::raise(signal);
}
} // namespace

bool readPasswordLine(std::string &line, std::size_t maxBytes)
{
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &terminalAsFound) != 0)
        return readBoundedLine(line, maxBytes);
    struct sigaction restore = {};
    restore.sa_handler = restoreTerminalAndRaise;
    sigemptyset(&restore.sa_mask);
    // Installed only once terminalAsFound is filled, since the handler writes it back, and before
    // echo goes off.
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
