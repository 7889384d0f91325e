/*
 * Judges whether a path may be written or sent by asking the system about links, owners and mode
 * bits. symlinkRefusal() follows the chain of links at the last name, while folderRefusal() walks
 * the folders above it, so a whole path is covered only by both together. The checks answer with a
 * message, empty for no objection. createPrivateFile() and openForSending() hand an open
 * descriptor to the caller's QFile, which closes it from then on.
 */
#include "base/file_safety.h"

#include "base/native_path.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}
} // namespace

QString symlinkRefusal(const QString &path)
{
    QString current = path;
    // Forty hops bound a chain that loops, such as a -> b -> a, which would otherwise never end.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        // A name that is missing or no link ends the chain without objection, so a file yet to be
        // created passes.
        if (::lstat(nativePath(current).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return {};
        // The kernel's protection of sticky folders does not apply: the link is
        // followed by this program, not by open().
        if (link.st_uid != ::geteuid())
            return QStringLiteral("%1 is a symbolic link owned by another user; it is not written through")
                .arg(native(current));
        // The folder that holds the link counts here, not its target's. For /tmp/x the last slash
        // is at 4 and the parent is /tmp; for /x it is at 0, and qMax keeps one character, so the
        // parent is / and not an empty string.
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

namespace {
// Root can change any file anyway, and the effective user is the one whose rights the writes use.
bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

// Avoids a doubled slash below the root: / and etc give /etc, /etc and ppp give /etc/ppp.
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The root is its own parent, as for the kernel: /a/b gives /a, /a gives /, and / stays /.
QString parentOf(const QString &folder)
{
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

// World-writable, or group-writable by a group that holds anyone but the
// owner: a user's private group (umask 002 makes folders 0775) does not count.
bool writableByOthers(const struct stat &st)
{
    if (st.st_mode & S_IWOTH)
        return true;
    if (!(st.st_mode & S_IWGRP))
        return false;
    // The reentrant forms: a bench runs several modems in threads.
    std::vector<char> ownerBuffer(16384);
    passwd ownerEntry {};
    passwd *owner = nullptr;
    // An owner without an entry, or a group other than the owner's primary one, counts as shared:
    // what cannot be shown to be private is taken as writable by others.
    if (::getpwuid_r(st.st_uid, &ownerEntry, ownerBuffer.data(), ownerBuffer.size(), &owner) != 0 || !owner
        || owner->pw_gid != st.st_gid)
        return true;
    std::vector<char> groupBuffer(16384);
    group groupEntry {};
    group *members = nullptr;
    int error = 0;
    // ERANGE means the entry did not fit. The buffer grows fourfold from 16 KiB up to 16 MiB; if
    // that is still too small, the error stays set and the group counts as shared.
    while ((error = ::getgrgid_r(st.st_gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &members)) == ERANGE
           && groupBuffer.size() < (1u << 24))
        groupBuffer.resize(groupBuffer.size() * 4);
    if (error != 0 || !members)
        return true;
    // An empty list passes, and so does one that names just the owner; a single other name makes
    // the group shared.
    for (char **member = members->gr_mem; *member; ++member) {
        if (std::strcmp(*member, owner->pw_name) != 0)
            return true;
    }
    return false;
}

// Why a folder (reached through trusted parts) must not be written through.
QString unsafeFolder(const QString &folder, const struct stat &st)
{
    if (!writableByOthers(st))
        return {};
    // Asked before the sticky bit, because that bit still lets the folder's owner rename and
    // remove entries.
    if (!trustedOwner(st.st_uid))
        return QStringLiteral("%1 is a folder of another user that others may write to; it is not written through")
            .arg(native(folder));
    // With the sticky bit only the entry's owner, the folder's owner or root may rename or remove
    // an entry, so a /tmp of mode 1777 that belongs to root passes.
    if (!(st.st_mode & S_ISVTX))
        return QStringLiteral("%1 is a folder others may write to without the sticky bit; it is not written through")
            .arg(native(folder));
    return {};
}
} // namespace

QString folderRefusal(const QString &path)
{
    // Walked part by part as the kernel would, links resolved on the way, so
    // the folder each part lies in is the one really used.
    // Not cleaned: ".." after a link leaves the link's target, not the link's folder.
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : currentFolder() + QLatin1Char('/') + path;
    QStringList pending = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pending.isEmpty())
        return {};
    // The last name is the file itself, which is symlinkRefusal()'s part: /a/b/c leaves a and b to
    // walk.
    pending.removeLast();
    QString current = QStringLiteral("/");
    struct stat st {};
    // The root is looked at here because the loop below only sees named parts.
    if (::stat("/", &st) == 0)
        if (const QString why = unsafeFolder(current, st); !why.isEmpty())
            return why;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            // current holds no unresolved link, so cutting off its last name gives the real
            // parent.
            current = parentOf(current);
            continue;
        }
        const QString next = joined(current, name);
        // A part that is missing or no folder fails the write on its own.
        if (::lstat(nativePath(next).constData(), &st) != 0)
            return {};
        if (S_ISLNK(st.st_mode)) {
            if (!trustedOwner(st.st_uid))
                return QStringLiteral("%1 is a symbolic link owned by another user; the path is not followed through it")
                    .arg(native(next));
            // Stricter than for a plain folder: the sticky bit does not help here, since in such a
            // folder another user could have put a link of their own choosing.
            struct stat holder {};
            if (::stat(nativePath(current).constData(), &holder) == 0 && writableByOthers(holder))
                return QStringLiteral("%1 is a symbolic link in %2, a folder others may write to; "
                                      "the path is not followed through it")
                    .arg(native(next), native(current));
            // Counted over the whole walk and not for each part, so links that lead to each other
            // end here.
            if (++links > 40)
                return QStringLiteral("%1: too many symbolic links").arg(native(path));
            QByteArray target(4096, '\0');
            const ssize_t n = ::readlink(nativePath(next).constData(), target.data(), target.size());
            if (n <= 0 || n >= target.size())
                return {};
            target.truncate(n);
            const QString text = pathFromNative(target);
            if (text.startsWith(QLatin1Char('/')))
                current = QStringLiteral("/");
            // The target's parts go in front of what is left. For /a/link/c/f with link -> ../x,
            // pending holds c and becomes .., x, c. An absolute target is walked from the root, a
            // relative one from the folder holding the link.
            pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return {};
        if (const QString why = unsafeFolder(next, st); !why.isEmpty())
            return why;
        current = next;
    }
    return {};
}

bool createPrivateFile(QFile &file, const QString &path)
{
    // O_EXCL makes the check for an existing name and the creation one step, and it refuses a link
    // even when that points nowhere. Mode 0600 holds from the first moment; the umask can only
    // take bits away.
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Set before the open, since QFile must not be renamed while it is open, and opening by
    // descriptor does not supply a name.
    file.setFileName(path);
    return file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
}

QString openForSending(QFile &file, const QString &path)
{
    // Non-blocking, so a FIFO put in place of the file cannot hold the run in open().
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("%1: %2").arg(native(path), QString::fromLocal8Bit(std::strerror(errno)));
    // The descriptor is asked, not the path, so the answer holds for the very file that will be
    // read even if the name is changed meanwhile.
    struct stat st {};
    QString refusal;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = QStringLiteral("%1 is not a regular file").arg(native(path));
    else if (st.st_size == 0)
        refusal = QStringLiteral("%1 is empty").arg(native(path));
    // The QFile has not taken over the descriptor yet, so it has to be closed here.
    if (!refusal.isEmpty()) {
        ::close(fd);
        return refusal;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    // Unbuffered: the callers read whole blocks, which need no second copy.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("%1: %2").arg(native(path), file.errorString());
    }
    return {};
}

// Looks at the name without opening it, so the file can still change afterwards; openForSending()
// repeats the checks on the opened file.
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
