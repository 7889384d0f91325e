/*
 * Wraps a QSaveFile, which gathers the output in a temporary file and puts it in the target's
 * place only on commit(), so a run that ends early leaves the old file as it was.
 */
#include "base/atomic_file.h"

#include <QSaveFile>

struct AtomicFile::Impl {
    explicit Impl(const QString &path) : file(path) {}
    QSaveFile file;
};

AtomicFile::AtomicFile(const QString &path) : d(std::make_unique<Impl>(path)) {}

AtomicFile::~AtomicFile() = default;

bool AtomicFile::open()
{
    return d->file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

QFileDevice &AtomicFile::device()
{
    return d->file;
}

bool AtomicFile::commit()
{
    return d->file.commit();
}

void AtomicFile::cancel()
{
    d->file.cancelWriting();
}

QString AtomicFile::errorString() const
{
    return d->file.errorString();
}
