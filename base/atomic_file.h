#pragma once
// A file written in full beside its target and put in its place only by
// commit(), so a failed or stopped write never destroys what the user had.
// A link is written through to its target, as an editor would.

#include <QFileDevice>
#include <QString>

#include <memory>

class AtomicFile {
public:
    explicit AtomicFile(const QString &path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // A new target is made owner-only (a configuration holds passwords); a
    // replaced one keeps its mode only when it is the program user's own. A
    // path through a folder another user could swap is refused (folderRefusal).
    bool open();
    QFileDevice &device();
    bool commit();
    void cancel();
    QString errorString() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
