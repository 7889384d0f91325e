#pragma once
// The journal's file handling that differs between systems: a lock between
// processes, a file that is never a link and stays readable by its owner only,
// writes that reach the disk, and a replacement that is atomic and durable.
// One source file per system (journal_file_posix.cpp, journal_file_win.cpp).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace JournalFile {

// The folder the journal lives in when nobody names another.
QString defaultFolder();

// Creates the folder and any missing one above it, each private to the user.
bool makeFolder(const QString &folder, QString *error);

// An exclusive lock on a file of its own, held from lock() until destroyed.
// lock() waits while another process holds it, for LockWaitMs at most: a lock
// held by a stopped process must not hold a run past its time limit.
inline constexpr int LockWaitMs = 5000;

class Lock {
public:
    Lock() = default;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    ~Lock();
    bool lock(const QString &lockPath, QString *error);

private:
    qintptr handle_ = -1;
};

class File {
public:
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() { close(); }

    // Opens the journal to read and append, creating it. A link in its place is
    // refused; an existing file is brought back to owner-only.
    bool openForAppend(const QString &path, QString *error);
    // Opens the journal to read. *absent (and false) when there is no file.
    bool openForRead(const QString &path, bool *absent, QString *error);
    // Creates a new owner-only file beside `path` to write a replacement into.
    bool createBeside(const QString &path, QString *error);

    qint64 size(QString *error) const;
    bool readAt(qint64 offset, qint64 length, QByteArray *bytes, QString *error) const;
    // A journal opened for append takes the bytes at its end; a new file in order.
    bool write(const QByteArray &bytes, QString *error);
    // Returns once what was written is on disk, with the folder's entry for a
    // file that this object created.
    bool sync(QString *error);
    void close();

    QString path() const { return path_; }

private:
    qintptr handle_ = -1;
    QString path_;
    bool created_ = false;
};

// Puts `from` in place of `to` in one step and syncs the change to disk.
bool replace(const QString &from, const QString &to, QString *error);
void remove(const QString &path);

} // namespace JournalFile
