// Stands in for netsh.exe while the installer's test installs into a wine
// prefix: each call appends its command line (UTF-8, one line) to
// netsh-calls.txt beside this program, and a call whose command line holds the
// text of netsh-fail.txt there fails as netsh fails (exit code 1).

#include <windows.h>

#include <string>

namespace {

std::wstring besideSelf(const wchar_t *name)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

std::string utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string readFile(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text(4096, '\0');
    DWORD read = 0;
    ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr);
    CloseHandle(file);
    text.resize(read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

int main()
{
    const std::string line = utf8(GetCommandLineW());
    HANDLE log = CreateFileW(besideSelf(L"netsh-calls.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return 2;
    const std::string record = line + "\n";
    DWORD written = 0;
    WriteFile(log, record.data(), DWORD(record.size()), &written, nullptr);
    CloseHandle(log);
    const std::string failing = readFile(besideSelf(L"netsh-fail.txt"));
    return !failing.empty() && line.find(failing) != std::string::npos ? 1 : 0;
}
