#include "cli/terminal.h"

#include <QtGlobal>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {
int environmentSize(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

HANDLE handleOf(std::FILE *out)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
}
} // namespace

// A console answers GetConsoleMode; a file, a pipe and NUL (which _isatty takes
// for a terminal) do not.
bool isTerminal(Stream stream)
{
    const DWORD which = stream == Stream::Input ? STD_INPUT_HANDLE : stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

int terminalColumns(std::FILE *out)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(handleOf(out), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return environmentSize("COLUMNS", 80);
}

int terminalRows(std::FILE *out)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(handleOf(out), &info))
        return info.srWindow.Bottom - info.srWindow.Top + 1;
    return environmentSize("LINES", 24);
}

void prepareTerminal()
{
    ::SetConsoleOutputCP(CP_UTF8);
    // The C runtime's text mode would write CR LF for every LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = ::GetStdHandle(which);
        DWORD mode = 0;
        if (::GetConsoleMode(handle, &mode))
            ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
    }
}
