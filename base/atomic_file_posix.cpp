#include "base/atomic_file.h"

#include "base/file_safety.h"
#include "base/native_path.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct AtomicFile::Impl {
    QString path;
    QByteArray target; // the link's final target, or the path itself
    QByteArray temporary;
    QFile file;
    QString error;

    void fail(const char *what = nullptr)
    {
        error = QString::fromLocal8Bit(std::strerror(errno));
        if (what)
            error = QStringLiteral("%1: %2").arg(QLatin1String(what), error);
    }
};

namespace {
// The file a chain of links ends at; a dangling link names where it would be.
QByteArray finalTarget(const QByteArray &path)
{
    QByteArray current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        QByteArray buffer(4096, '\0');
        const ssize_t n = ::readlink(current.constData(), buffer.data(), buffer.size());
        if (n <= 0 || n >= buffer.size())
            return current;
        buffer.truncate(n);
        if (!buffer.startsWith('/')) {
            const qsizetype slash = current.lastIndexOf('/');
            buffer = (slash < 0 ? QByteArray() : current.left(slash + 1)) + buffer;
        }
        current = buffer;
    }
    return current;
}
} // namespace

AtomicFile::AtomicFile(const QString &path) : d(std::make_unique<Impl>())
{
    d->path = path;
}

AtomicFile::~AtomicFile()
{
    cancel();
}

bool AtomicFile::open()
{
    d->target = finalTarget(nativePath(d->path));
    // Both the path given and the file a link of it ends at: a folder another
    // user controls could be swapped for a link between this check and the rename.
    for (const QString &path : {d->path, pathFromNative(d->target)}) {
        if (const QString refusal = folderRefusal(path); !refusal.isEmpty()) {
            d->error = refusal;
            return false;
        }
    }
    struct stat existing {};
    const bool replacing = ::stat(d->target.constData(), &existing) == 0;
    if (replacing && ::access(d->target.constData(), W_OK) != 0) {
        d->fail();
        return false;
    }
    QByteArray name = d->target + ".XXXXXX";
    // mkostemp makes it 0600, whatever the umask.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        d->fail();
        return false;
    }
    d->temporary = name;
    // Only our own file lends its mode: another user's (0666 in a shared folder)
    // would let that user read and rewrite what we put there.
    if (replacing && existing.st_uid == ::geteuid() && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        d->fail();
        ::close(fd);
        cancel();
        return false;
    }
    if (!d->file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        d->error = d->file.errorString();
        ::close(fd);
        cancel();
        return false;
    }
    return true;
}

QFileDevice &AtomicFile::device()
{
    return d->file;
}

bool AtomicFile::commit()
{
    if (d->temporary.isEmpty() || !d->file.isOpen())
        return false;
    if (::fsync(d->file.handle()) != 0) {
        d->fail();
        cancel();
        return false;
    }
    d->file.close();
    if (::rename(d->temporary.constData(), d->target.constData()) != 0) {
        d->fail();
        cancel();
        return false;
    }
    d->temporary.clear();
    return true;
}

void AtomicFile::cancel()
{
    if (d->file.isOpen())
        d->file.close();
    if (!d->temporary.isEmpty()) {
        ::unlink(d->temporary.constData());
        d->temporary.clear();
    }
}

QString AtomicFile::errorString() const
{
    return d->error.isEmpty() ? d->file.errorString() : d->error;
}
