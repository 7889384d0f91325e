#include "upgrade/journal_file.h"

#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <qt_windows.h>

// The folder lies in the user's profile, whose access list already keeps other
// users out; the files inherit it, so there are no modes to set here.

namespace JournalFile {
namespace {

// Every handle lets the others delete: a reader must not stop the rename that
// replaces the journal.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(qintptr value)
{
    return reinterpret_cast<HANDLE>(value);
}

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool fail(QString *error, const QString &what, const QString &path, DWORD code = GetLastError())
{
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), qt_error_string(int(code)));
    return false;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target; a
// journal that turns out to be one is refused.
bool isPlainFile(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

} // namespace

// One folder for every program of the utility (the application's own location
// would differ between the window and the CLI): %LOCALAPPDATA%\ulmare-upgrade,
// or as on Linux under an absolute $XDG_STATE_HOME.
QString defaultFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg + QStringLiteral("/ulmare-upgrade"));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("ulmare-upgrade"));
}

bool makeFolder(const QString &folder, QString *error)
{
    if (QDir().mkpath(folder))
        return true;
    return fail(error, QStringLiteral("Cannot create the folder"), folder);
}

Lock::~Lock()
{
    if (handle_ == -1)
        return;
    OVERLAPPED whole = {};
    UnlockFileEx(handleOf(handle_), 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(handleOf(handle_));
}

bool Lock::lock(const QString &lockPath, QString *error)
{
    const HANDLE handle = CreateFileW(native(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(error, QStringLiteral("Cannot open the journal's lock"), lockPath);
    if (!isPlainFile(handle)) {
        CloseHandle(handle);
        if (error)
            *error = QStringLiteral("The journal's lock %1 is not a plain file").arg(QDir::toNativeSeparators(lockPath));
        return false;
    }
    // Polled, not blocked on: a holder that never lets go ends in an error
    // that names the file.
    constexpr int StepMs = 20;
    for (int waited = 0;; waited += StepMs) {
        OVERLAPPED whole = {};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
            break;
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION || waited >= LockWaitMs) {
            CloseHandle(handle);
            if (code == ERROR_LOCK_VIOLATION) {
                if (error)
                    *error = QStringLiteral("The journal's lock %1 is held by another process for more than %2 s")
                                 .arg(QDir::toNativeSeparators(lockPath))
                                 .arg(LockWaitMs / 1000);
                return false;
            }
            return fail(error, QStringLiteral("Cannot lock the journal"), lockPath, code);
        }
        Sleep(StepMs);
    }
    handle_ = reinterpret_cast<qintptr>(handle);
    return true;
}

bool File::openForAppend(const QString &path, QString *error)
{
    close();
    const std::wstring name = native(path);
    bool created = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 8 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND)
            break;
        handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        created = handle != INVALID_HANDLE_VALUE;
        if (!created && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE)
        return fail(error, QStringLiteral("Cannot open the journal"), path);
    if (!isPlainFile(handle)) {
        CloseHandle(handle);
        if (error)
            *error = QStringLiteral("The journal %1 is not a plain file").arg(QDir::toNativeSeparators(path));
        return false;
    }
    handle_ = reinterpret_cast<qintptr>(handle);
    path_ = path;
    created_ = created;
    return true;
}

bool File::openForRead(const QString &path, bool *absent, QString *error)
{
    close();
    *absent = false;
    const HANDLE handle = CreateFileW(native(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            *absent = true;
            return false;
        }
        return fail(error, QStringLiteral("Cannot open the journal"), path, code);
    }
    if (!isPlainFile(handle)) {
        CloseHandle(handle);
        if (error)
            *error = QStringLiteral("The journal %1 is not a plain file").arg(QDir::toNativeSeparators(path));
        return false;
    }
    handle_ = reinterpret_cast<qintptr>(handle);
    path_ = path;
    return true;
}

bool File::createBeside(const QString &path, QString *error)
{
    close();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = path + QStringLiteral(".new-%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        const HANDLE handle = CreateFileW(native(name).c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<qintptr>(handle);
            path_ = name;
            created_ = true;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return fail(error, QStringLiteral("Cannot create a file beside"), path);
    }
    return fail(error, QStringLiteral("Cannot create a file beside"), path, ERROR_FILE_EXISTS);
}

qint64 File::size(QString *error) const
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handleOf(handle_), &size)) {
        fail(error, QStringLiteral("Cannot read the size of"), path_);
        return -1;
    }
    return size.QuadPart;
}

bool File::readAt(qint64 offset, qint64 length, QByteArray *bytes, QString *error) const
{
    bytes->resize(length);
    qint64 done = 0;
    while (done < length) {
        OVERLAPPED at = {};
        const quint64 position = quint64(offset + done);
        at.Offset = DWORD(position & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(position >> 32);
        DWORD n = 0;
        const DWORD want = DWORD(qMin<qint64>(length - done, 1 << 20));
        if (!ReadFile(handleOf(handle_), bytes->data() + done, want, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return fail(error, QStringLiteral("Cannot read"), path_);
        }
        if (n == 0)
            break;
        done += n;
    }
    bytes->truncate(done);
    return true;
}

bool File::write(const QByteArray &bytes, QString *error)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // Both offsets all ones: at the end of the file, whatever another
        // handle wrote meanwhile (the journal's O_APPEND).
        OVERLAPPED atEnd = {};
        atEnd.Offset = 0xFFFFFFFFu;
        atEnd.OffsetHigh = 0xFFFFFFFFu;
        DWORD n = 0;
        const DWORD want = DWORD(qMin<qint64>(bytes.size() - done, 1 << 20));
        if (!WriteFile(handleOf(handle_), bytes.constData() + done, want, &n, &atEnd))
            return fail(error, QStringLiteral("Cannot write"), path_);
        done += n;
    }
    return true;
}

bool File::sync(QString *error)
{
    // NTFS logs the folder's entries itself; flushing the file is what there is to do.
    if (!FlushFileBuffers(handleOf(handle_)))
        return fail(error, QStringLiteral("Cannot sync"), path_);
    created_ = false;
    return true;
}

void File::close()
{
    if (handle_ != -1)
        CloseHandle(handleOf(handle_));
    handle_ = -1;
    created_ = false;
}

bool replace(const QString &from, const QString &to, QString *error)
{
    const std::wstring source = native(from);
    const std::wstring target = native(to);
    // A reader in another process may hold the old journal for a moment.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 50)
            return fail(error, QStringLiteral("Cannot replace"), to, code);
        Sleep(20);
    }
}

void remove(const QString &path)
{
    DeleteFileW(native(path).c_str());
}

} // namespace JournalFile
