/*
 * Looks up, lists, makes and opens files through POSIX calls, so that names keep their bytes.
 * Paths go out through nativePath() and names read from the system come in through
 * pathFromNative(), so a name that is not UTF-8 still means the same file.
 */
#include "base/native_path.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

QStringList nativeArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << pathFromNative(QByteArray(argv[i]));
    return arguments;
}

QString currentFolder()
{
    QByteArray buffer(PATH_MAX, '\0');
    // Fails when the folder has been removed or its path does not fit the buffer; Qt's answer is
    // used then.
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return QDir::currentPath();
    return pathFromNative(QByteArray(buffer.constData()));
}

PathKind pathKind(const QString &path)
{
    struct stat st {};
    // stat follows links, so a link to nothing is Missing, as is any path the system will not look
    // up.
    if (::stat(nativePath(path).constData(), &st) != 0)
        return PathKind::Missing;
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    if (S_ISDIR(st.st_mode))
        return PathKind::Folder;
    return PathKind::Other;
}

bool isSymbolicLink(const QString &path)
{
    // lstat looks at the link itself, so one that points nowhere still counts.
    struct stat st {};
    return ::lstat(nativePath(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString linkTarget(const QString &path)
{
    QByteArray buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(nativePath(path).constData(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a full buffer may hold only part of it and
    // is not used.
    if (n <= 0 || n >= buffer.size())
        return {};
    buffer.truncate(n);
    const QString target = pathFromNative(buffer);
    if (target.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(target);
    // A relative target counts from the link's folder: /etc/a -> ../b/c gives /etc/../b/c, cleaned
    // to /b/c.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? currentFolder() : path.left(slash);
    return QDir::cleanPath(folder + QLatin1Char('/') + target);
}

QStringList folderEntries(const QString &folder)
{
    QStringList names;
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(nativePath(folder).constData()), ::closedir);
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << pathFromNative(name);
    }
    // readdir promises no order; sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool makeFolders(const QString &folder)
{
    if (pathKind(folder) == PathKind::Folder)
        return true;
    const QString parent = QDir::cleanPath(folder + QStringLiteral("/.."));
    // Parents come first: for /a/b/c with only /a present, the inner call makes /a/b, then this
    // one makes c.
    if (parent != folder && pathKind(parent) != PathKind::Folder && !makeFolders(parent))
        return false;
    // EEXIST is accepted, so a folder another process made after the check above is no failure.
    return ::mkdir(nativePath(folder).constData(), 0777) == 0 || errno == EEXIST;
}

bool openExisting(QFile &file, const QString &path)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    file.setFileName(path);
    if (fd < 0) {
        // Let QFile word the system's reason the way it words every other.
        return file.open(QIODevice::ReadOnly);
    }
    // On success the QFile owns the descriptor and closes it; on failure it still has to be closed
    // here.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}
