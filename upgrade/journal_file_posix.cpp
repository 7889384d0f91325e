#include "upgrade/journal_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JournalFile {
namespace {

constexpr mode_t PrivateFile = 0600;
constexpr mode_t PrivateFolder = 0700;

bool fail(QString *error, const QString &what, const QString &path, int code = errno)
{
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), qt_error_string(code));
    return false;
}

bool notPlainFile(QString *error, const QString &path)
{
    if (error)
        *error = QStringLiteral("The journal %1 is not a plain file").arg(QDir::toNativeSeparators(path));
    return false;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A new entry (file, folder, rename) survives a power cut only once its folder is synced.
bool syncFolder(const QString &folder, QString *error)
{
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("Cannot open the folder"), folder);
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int code = errno;
    ::close(fd);
    if (rc != 0)
        return fail(error, QStringLiteral("Cannot sync the folder"), folder, code);
    return true;
}

} // namespace

QString defaultFolder()
{
    // XDG: an empty or relative XDG_STATE_HOME is to be ignored.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/ulmare-upgrade"));
}

bool makeFolder(const QString &folder, QString *error)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        const QString parent = current.isEmpty() ? QStringLiteral("/") : current;
        current += QLatin1Char('/') + part;
        struct stat st;
        if (::stat(encoded(current).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return fail(error, QStringLiteral("Cannot use as a folder"), current, ENOTDIR);
            continue;
        }
        if (errno != ENOENT)
            return fail(error, QStringLiteral("Cannot read the folder"), current);
        if (::mkdir(encoded(current).constData(), PrivateFolder) != 0) {
            // Another process may have made it a moment ago.
            const int code = errno;
            if (code == EEXIST && ::stat(encoded(current).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            return fail(error, QStringLiteral("Cannot create the folder"), current, code);
        }
        // The umask may have taken bits away, never added any: set it exactly.
        if (::chmod(encoded(current).constData(), PrivateFolder) != 0)
            return fail(error, QStringLiteral("Cannot make private the folder"), current);
        if (!syncFolder(parent, error))
            return false;
    }
    return true;
}

Lock::~Lock()
{
    if (handle_ >= 0)
        ::close(int(handle_)); // closing the last descriptor releases the flock
}

bool Lock::lock(const QString &lockPath, QString *error)
{
    // Read-only is enough for flock, and still opens a lock file a tight umask
    // left without its write bit. O_NONBLOCK: a FIFO planted in its place must
    // not hold the open.
    const int fd = ::open(encoded(lockPath).constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          PrivateFile);
    if (fd < 0)
        return fail(error, QStringLiteral("Cannot open the journal's lock"), lockPath);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("The journal's lock %1 is not a plain file").arg(QDir::toNativeSeparators(lockPath));
        return false;
    }
    if ((st.st_mode & 07777) != PrivateFile && ::fchmod(fd, PrivateFile) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(error, QStringLiteral("Cannot make private the journal's lock"), lockPath, code);
    }
    // Polled, not blocked on: a holder that never lets go ends in an error
    // that names the file.
    constexpr int StepMs = 20;
    for (int waited = 0;; waited += StepMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        const int code = errno;
        if (code == EINTR)
            continue;
        if (code != EWOULDBLOCK || waited >= LockWaitMs) {
            ::close(fd);
            if (code == EWOULDBLOCK) {
                if (error)
                    *error = QStringLiteral("The journal's lock %1 is held by another process for more than %2 s")
                                 .arg(QDir::toNativeSeparators(lockPath))
                                 .arg(LockWaitMs / 1000);
                return false;
            }
            return fail(error, QStringLiteral("Cannot lock the journal"), lockPath, code);
        }
        ::usleep(StepMs * 1000);
    }
    handle_ = fd;
    return true;
}

bool File::openForAppend(const QString &path, QString *error)
{
    close();
    const QByteArray name = encoded(path);
    // O_NOFOLLOW: a link put in the journal's place must not redirect our writes.
    constexpr int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = -1;
    bool created = false;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = ::open(name.constData(), flags);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, PrivateFile);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(error, QStringLiteral("Cannot open the journal"), path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(error, QStringLiteral("Cannot read the journal"), path, code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return notPlainFile(error, path);
    }
    // Whoever loosened it, and whatever the umask did to a new one: owner only.
    if ((st.st_mode & 07777) != PrivateFile && ::fchmod(fd, PrivateFile) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(error, QStringLiteral("Cannot make private the journal"), path, code);
    }
    handle_ = fd;
    path_ = path;
    created_ = created;
    return true;
}

bool File::openForRead(const QString &path, bool *absent, QString *error)
{
    close();
    *absent = false;
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            *absent = true;
            return false;
        }
        return fail(error, QStringLiteral("Cannot open the journal"), path);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(error, QStringLiteral("Cannot read the journal"), path, code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return notPlainFile(error, path);
    }
    handle_ = fd;
    path_ = path;
    return true;
}

bool File::createBeside(const QString &path, QString *error)
{
    close();
    QByteArray name = encoded(path + QStringLiteral(".new-XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("Cannot create a file beside"), path);
    if (::fchmod(fd, PrivateFile) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(name.constData());
        return fail(error, QStringLiteral("Cannot make private the file beside"), path, code);
    }
    handle_ = fd;
    path_ = QFile::decodeName(name);
    created_ = true;
    return true;
}

qint64 File::size(QString *error) const
{
    struct stat st;
    if (::fstat(int(handle_), &st) != 0) {
        fail(error, QStringLiteral("Cannot read the size of"), path_);
        return -1;
    }
    return st.st_size;
}

bool File::readAt(qint64 offset, qint64 length, QByteArray *bytes, QString *error) const
{
    bytes->resize(length);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(int(handle_), bytes->data() + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(error, QStringLiteral("Cannot read"), path_);
        if (n == 0)
            break; // shorter than it was a moment ago
        done += n;
    }
    bytes->truncate(done);
    return true;
}

bool File::write(const QByteArray &bytes, QString *error)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(int(handle_), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return fail(error, QStringLiteral("Cannot write"), path_);
        done += n;
    }
    return true;
}

bool File::sync(QString *error)
{
    int rc;
    do
        rc = ::fsync(int(handle_));
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return fail(error, QStringLiteral("Cannot sync"), path_);
    if (created_) {
        if (!syncFolder(QFileInfo(path_).absolutePath(), error))
            return false;
        created_ = false;
    }
    return true;
}

void File::close()
{
    if (handle_ >= 0)
        ::close(int(handle_));
    handle_ = -1;
    created_ = false;
}

bool replace(const QString &from, const QString &to, QString *error)
{
    if (::rename(encoded(from).constData(), encoded(to).constData()) != 0)
        return fail(error, QStringLiteral("Cannot replace"), to);
    return syncFolder(QFileInfo(to).absolutePath(), error);
}

void remove(const QString &path)
{
    ::unlink(encoded(path).constData());
}

} // namespace JournalFile
