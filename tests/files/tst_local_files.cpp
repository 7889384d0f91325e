// Files the program writes where another user could reach them, and local
// files copied in blocks. "Another user" is nobody (65534): the table needs
// root, as CI runs it, to make that user's files.

#include "base/atomic_file.h"
#include "base/native_path.h"
#include "base/user_error.h"
#include "upgrade/file_names.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves as both user and group id in the chown calls below, so one constant covers a foreign
// owner and a foreign group.
constexpr uid_t Nobody = 65534;

QByteArray nat(const QString &path)
{
    return nativePath(path);
}

// The chmod comes last because open() creates the file with a mode cut by the umask; setting it
// afterwards gives exactly the mode asked for, such as 0666. An existing file is truncated, and
// the first step that fails makes the result false.
bool writeText(const QString &path, const QByteArray &text, mode_t mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush()
           && ::chmod(nat(path).constData(), mode) == 0;
}

// A file that cannot be opened reads as empty, so callers compare with non-empty text to make a
// missing file fail the test.
QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// On Linux ru_maxrss is in KiB and is a high-water mark: it never falls when memory is freed, so a
// difference of two readings shows only growth beyond the earlier peak.
long peakKilobytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class LocalFilesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> sandbox;

    // QDir::filePath joins without cleaning the path, so a ".." in a row's target reaches the code
    // under test as written.
    QString at(const QString &relative) const { return QDir(sandbox->path()).filePath(relative); }

    // Writes the modem's bytes to path as a download does; the error, or empty.
    QString download(const QString &path)
    {
        AtomicFile saved(path);
        if (!saved.open())
            return saved.errorString();
        // 5 is the length of "modem". After a short write the commit is not attempted, and the
        // error text is returned instead.
        if (saved.device().write("modem") != 5 || !saved.commit())
            return saved.errorString();
        return {};
    }

private slots:
    // Qt Test calls this before every test function and every data row, so no row sees files
    // planted by another. Replacing the pointer deletes the previous folder with its contents.
    void init()
    {
        sandbox = std::make_unique<QTemporaryDir>();
        QVERIFY(sandbox->isValid());
    }

    // First, while this process's peak is still its own: a copy of a file far
    // larger than any configuration does not take the file into memory.
    void datedCopyIsMadeInBlocks()
    {
        const QString path = at(QStringLiteral("TEcfg.bin"));
        constexpr qint64 Size = 192LL * 1024 * 1024;
        {
            // The inner scope closes the file, so the buffered tail is on disk before the copy
            // reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(Size)); // sparse: no disk taken until the copy
            // Writing 4 bytes at Size - 4 ends exactly at Size, so the length stays 192 MiB and
            // the tail proves that the copy reached the end.
            QVERIFY(file.seek(Size - 4));
            QCOMPARE(file.write("tail"), 4);
        }
        // Read after the source file is made, so the cost of making it is not counted against the
        // copy.
        const long before = peakKilobytes();
        const QString copy = keepDatedCopy(path, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
        const long grown = peakKilobytes() - before;
        // Size and tail are checked before the sanitizer skip below, so that build still tests the
        // copy's content.
        QCOMPARE(QFileInfo(copy).size(), Size);
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.seek(Size - 4));
        QCOMPARE(kept.read(4), QByteArray("tail"));
#if defined(__SANITIZE_ADDRESS__)
        constexpr bool quarantined = true;
#elif defined(__has_feature)
        constexpr bool quarantined = __has_feature(address_sanitizer);
#else
        constexpr bool quarantined = false;
#endif
        // The sanitizer keeps freed blocks aside, so its peak says nothing of what the copy holds.
        if (quarantined)
            QSKIP("the address sanitizer's quarantine holds freed blocks; the plain build measures the peak");
        // Holding the whole file would add about 196,608 KiB; the limit of 32,768 KiB leaves room
        // for block buffers but not for that.
        QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grown)));
    }

    // Folders and files another user made in a shared (sticky, 1777) folder
    // and elsewhere: what root's download and dated copy do with them.
    void otherUsersFilesAreNeverWrittenThrough_data()
    {
        // The setup text is matched by the test body; an empty one plants nothing beyond the
        // folders and links made for every row.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("writer");  // "download" or "dated copy"
        QTest::addColumn<QString>("target");  // relative to the sandbox
        QTest::addColumn<QString>("refusal"); // what the error says, with SANDBOX for the folder; empty: written
        QTest::addColumn<int>("mode");        // of the file written

        // Writing into the existing file would leave its foreign owner and mode 0666, so the owner
        // and mode checks tell a replacement from an overwrite.
        QTest::newRow("another user's 0666 file is replaced by root's own 0600 one")
            << "planted 0666" << "download" << "shared/TEcfg.bin" << "" << 0600;
        QTest::newRow("root's own 0640 file keeps its mode")
            << "own 0640" << "download" << "shared/TEcfg.bin" << "" << 0640;
        QTest::newRow("a new file is 0600") << "" << "download" << "shared/TEcfg.bin" << "" << 0600;
        // Opening a FIFO for writing normally blocks until a reader appears, so an open here could
        // hang the test.
        QTest::newRow("another user's FIFO is replaced, never opened")
            << "planted fifo" << "download" << "shared/TEcfg.bin" << "" << 0600;
        // The mode is 0 in rows with a refusal, because the body returns before comparing it.
        QTest::newRow("another user's link to a root-only folder, before the last name")
            << "planted link" << "download" << "shared/evil/important.conf"
            << "SANDBOX/shared/evil is a symbolic link owned by another user; the path is not followed through it"
            << 0;
        QTest::newRow("the dated copy through another user's link")
            << "planted link" << "dated copy" << "shared/evil/important.conf"
            << "SANDBOX/shared/evil is a symbolic link owned by another user; the path is not followed through it"
            << 0;
        // Root owns this link, yet it is refused because of the folder it lies in: ownership alone
        // does not make a link acceptable.
        QTest::newRow("root's own link in a shared folder, before the last name")
            << "own link" << "download" << "shared/mine/important.conf"
            << "SANDBOX/shared/mine is a symbolic link in SANDBOX/shared, a folder others may write to; "
               "the path is not followed through it"
            << 0;
        // This folder has mode 01777 just like "shared", which is accepted; only the owner
        // differs.
        QTest::newRow("a folder of another user that others may write to")
            << "other's open folder" << "download" << "shared/theirs/TEcfg.bin"
            << "SANDBOX/shared/theirs is a folder of another user that others may write to; it is not written through"
            << 0;
        QTest::newRow("a folder anyone may write to without the sticky bit")
            << "" << "download" << "open/TEcfg.bin"
            << "SANDBOX/open is a folder others may write to without the sticky bit; it is not written through" << 0;
        // The refusal names "open", not "inner", so checking just the file's immediate parent
        // would not pass this row.
        QTest::newRow("a folder anyone may write to, deeper in the path")
            << "" << "download" << "open/inner/TEcfg.bin"
            << "SANDBOX/open is a folder others may write to without the sticky bit; it is not written through" << 0;
        // This row and the next use the same 0775 folder and differ only in its group, 0 or 65534,
        // which decides the outcome.
        QTest::newRow("a folder its owner's private group may write to (umask 002)")
            << "group folder 0" << "download" << "group/TEcfg.bin" << "" << 0600;
        QTest::newRow("a folder a shared group may write to")
            << "group folder 65534" << "download" << "group/TEcfg.bin"
            << "SANDBOX/group is a folder others may write to without the sticky bit; it is not written through" << 0;
        QTest::newRow("root's link in a folder only root may write to")
            << "" << "download" << "to-shared/TEcfg.bin" << "" << 0600;
        // "to-open" leads to open/inner, so ".." after it is "open". Cleaning the text first would
        // give shared/TEcfg.bin, which is writable, and the expected refusal would not come.
        QTest::newRow("a link with \"..\" after it leaves the link's target")
            << "" << "download" << "to-open/../shared/TEcfg.bin"
            << "SANDBOX/open is a folder others may write to without the sticky bit; it is not written through" << 0;
    }
    void otherUsersFilesAreNeverWrittenThrough()
    {
        QFETCH(QString, setup);
        QFETCH(QString, writer);
        QFETCH(QString, target);
        QFETCH(QString, refusal);
        QFETCH(int, mode);
        if (::geteuid() != 0)
            QSKIP("another user's files are made with chown, which needs root");

        // shared: as /tmp; private: root's only, holding a file only root may read.
        const QString shared = at(QStringLiteral("shared"));
        const QString priv = at(QStringLiteral("private"));
        const QString open = at(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(priv) && QDir().mkpath(open + QStringLiteral("/inner")));
        // Modes are set by chmod because those of newly made folders depend on the umask.
        QCOMPARE(::chmod(nat(shared).constData(), 01777), 0);
        QCOMPARE(::chmod(nat(priv).constData(), 0700), 0);
        QCOMPARE(::chmod(nat(open).constData(), 0777), 0);
        QVERIFY(writeText(priv + QStringLiteral("/important.conf"), "root only", 0600));
        QVERIFY(QFile::link(shared, at(QStringLiteral("to-shared"))));
        QVERIFY(QFile::link(open + QStringLiteral("/inner"), at(QStringLiteral("to-open"))));

        const QString planted = shared + QStringLiteral("/TEcfg.bin");
        if (setup == QLatin1String("planted 0666")) {
            QVERIFY(writeText(planted, "theirs", 0666));
            QCOMPARE(::chown(nat(planted).constData(), Nobody, Nobody), 0);
        } else if (setup == QLatin1String("own 0640")) {
            QVERIFY(writeText(planted, "mine", 0640));
        } else if (setup == QLatin1String("planted fifo")) {
            QCOMPARE(::mkfifo(nat(planted).constData(), 0666), 0);
            QCOMPARE(::chown(nat(planted).constData(), Nobody, Nobody), 0);
        } else if (setup == QLatin1String("planted link") || setup == QLatin1String("own link")) {
            const QString link = shared + (setup == QLatin1String("own link") ? "/mine" : "/evil");
            QVERIFY(QFile::link(priv, link));
            // lchown changes the link itself; chown would follow it and hand the private folder to
            // the other user.
            if (setup == QLatin1String("planted link"))
                QCOMPARE(::lchown(nat(link).constData(), Nobody, Nobody), 0);
        } else if (setup.startsWith(QLatin1String("group folder"))) {
            // Root's primary group (0) has no other member; nogroup stands for a team's.
            const QString group = at(QStringLiteral("group"));
            QVERIFY(QDir().mkdir(group));
            // The leading space in " 0" matches the whole number, so a group such as 10 would not
            // be taken for group 0.
            QCOMPARE(::chown(nat(group).constData(), 0, setup.endsWith(QLatin1String(" 0")) ? 0 : Nobody), 0);
            QCOMPARE(::chmod(nat(group).constData(), 0775), 0);
        } else if (setup == QLatin1String("other's open folder")) {
            const QString theirs = shared + QStringLiteral("/theirs");
            QVERIFY(QDir().mkdir(theirs));
            QCOMPARE(::chown(nat(theirs).constData(), Nobody, Nobody), 0);
            QCOMPARE(::chmod(nat(theirs).constData(), 01777), 0);
        }

        const QString path = at(target);
        QString error;
        if (writer == QLatin1String("download")) {
            error = download(path);
        } else {
            // The dated copy reports a refusal by throwing, the download by returning text; both
            // end up in "error", which stays empty on success.
            try {
                keepDatedCopy(path, QDateTime::currentDateTime());
            } catch (const UserError &e) {
                error = e.text();
            }
        }
        // The replacement works on a copy and covers each SANDBOX in the text, as one row has two.
        // An empty refusal demands that no error came back.
        QCOMPARE(error, QString(refusal).replace(QLatin1String("SANDBOX"), sandbox->path()));
        // The root-only file and folder hold what they held.
        QCOMPARE(readText(priv + QStringLiteral("/important.conf")), QByteArray("root only"));
        QCOMPARE(QDir(priv).entryList(QDir::Files), QStringList{QStringLiteral("important.conf")});
        if (!refusal.isEmpty())
            return;
        struct stat st {};
        // stat follows links, so the row through "to-shared" examines the file itself.
        QCOMPARE(::stat(nat(path).constData(), &st), 0);
        // Must precede the read at the end: reading a FIFO left in place could block.
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        // The mask drops the file type bits: 0100600 becomes 0600.
        QCOMPARE(int(st.st_mode & 07777), mode);
        QCOMPARE(readText(path), QByteArray("modem"));
    }
};

QTEST_GUILESS_MAIN(LocalFilesTest)
#include "tst_local_files.moc"
