/*
 * Splits a command line with CommandLineToArgvW and copies the words into a list, giving nothing
 * when Windows returns no array.
 */
#include "shell_words.h"

#include <windows.h>
#include <shellapi.h>

std::optional<QStringList> wordsOfCommand(const QString &command)
{
    int count = 0;
    wchar_t **words = ::CommandLineToArgvW(reinterpret_cast<const wchar_t *>(command.utf16()), &count);
    if (!words)
        return std::nullopt;
    QStringList split;
    for (int i = 0; i < count; ++i)
        split << QString::fromWCharArray(words[i]);
    ::LocalFree(words);
    return split;
}
