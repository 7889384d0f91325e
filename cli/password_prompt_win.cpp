#include "cli/password_prompt.h"

#include <QString>
#include <cstdio>
#include <windows.h>

namespace {
HANDLE consoleInput = INVALID_HANDLE_VALUE;
DWORD modeAsFound = 0;

// Ctrl-C or a closing console while the password is typed: the console echoes
// again before the program's own stop runs. Not the last handler: it goes on.
BOOL WINAPI restoreEcho(DWORD)
{
    ::SetConsoleMode(consoleInput, modeAsFound);
    return FALSE;
}
} // namespace

// Read from the console itself, in UTF-16, so that any letter typed arrives
// whatever the console's code page; a redirected input is read as bytes.
bool readPasswordLine(std::string &line, std::size_t maxBytes)
{
    consoleInput = ::GetStdHandle(STD_INPUT_HANDLE);
    if (consoleInput == INVALID_HANDLE_VALUE || !::GetConsoleMode(consoleInput, &modeAsFound))
        return readBoundedLine(line, maxBytes);
    ::SetConsoleCtrlHandler(restoreEcho, TRUE);
    ::SetConsoleMode(consoleInput, (modeAsFound & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    std::wstring typed;
    bool ended = false;
    wchar_t buffer[256];
    DWORD got = 0;
    // Each UTF-16 unit is at least one UTF-8 byte: past maxBytes units the line is too long.
    while (!ended && typed.size() <= maxBytes && ::ReadConsoleW(consoleInput, buffer, 256, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got && !ended; ++i) {
            if (buffer[i] == L'\n')
                ended = true;
            else if (buffer[i] != L'\r')
                typed.push_back(buffer[i]);
        }
    }
    ::SetConsoleMode(consoleInput, modeAsFound);
    ::SetConsoleCtrlHandler(restoreEcho, FALSE);
    std::fputs("\n", stderr); // the line end the hidden input did not show
    const QByteArray utf8 = QString::fromStdWString(typed).toUtf8();
    line.assign(utf8.constData(), std::size_t(std::min<qsizetype>(utf8.size(), qsizetype(maxBytes) + 1)));
    return ended || !line.empty();
}
