#include "base/file_safety.h"

#include "base/native_path.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}
} // namespace

QString symlinkRefusal(const QString &path)
{
    QString current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (::lstat(nativePath(current).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return {};
        // The kernel's protection of sticky folders does not apply: the link is
        // followed by this program, not by open().
        if (link.st_uid != ::geteuid())
            return QStringLiteral("%1 is a symbolic link owned by another user; it is not written through")
                .arg(native(current));
        const QString absolute = absoluteFilePath(current);
        const QString parent = absolute.left(qMax<qsizetype>(1, absolute.lastIndexOf(QLatin1Char('/'))));
        struct stat folder {};
        if (::stat(nativePath(parent).constData(), &folder) == 0 && (folder.st_mode & S_ISVTX)
            && (folder.st_mode & S_IWOTH))
            return QStringLiteral("%1 is a symbolic link in %2, a folder anyone may write to; it is not written through")
                .arg(native(current), native(parent));
        const QString target = linkTarget(current);
        if (target.isEmpty())
            return {};
        current = target;
    }
    return QStringLiteral("%1: too many symbolic links").arg(native(path));
}

bool createPrivateFile(QFile &file, const QString &path)
{
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    file.setFileName(path);
    return file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
}

QString openForSending(QFile &file, const QString &path)
{
    // Non-blocking, so a FIFO put in place of the file cannot hold the run in open().
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("%1: %2").arg(native(path), QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    QString refusal;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = QStringLiteral("%1 is not a regular file").arg(native(path));
    else if (st.st_size == 0)
        refusal = QStringLiteral("%1 is empty").arg(native(path));
    if (!refusal.isEmpty()) {
        ::close(fd);
        return refusal;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("%1: %2").arg(native(path), file.errorString());
    }
    return {};
}

QString unsendableReason(const QString &path)
{
    struct stat st {};
    if (::stat(nativePath(path).constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(native(path), QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(native(path));
    if (st.st_size == 0)
        return QStringLiteral("%1 is empty").arg(native(path));
    return {};
}
