/*
 * Turns the keychain library's asynchronous jobs into calls that return a finished result.
 * Reading, writing and removing each set up a job for the same service and key, then hand it to
 * one helper that starts it, waits for it and maps its error to a status.
 */
#include "settings/password_store.h"

#include "base/application_title.h"

#include <QEventLoop>
#include <QFileInfo>
#include <qt6keychain/keychain.h>

namespace {

PasswordStore::Result runJob(QKeychain::Job &job)
{
    // Never a plain-text copy in QSettings when the store is missing.
    job.setInsecureFallback(false);
    // The callers keep their jobs on the stack and read() still needs its job afterwards, so it
    // must not delete itself.
    job.setAutoDelete(false);

    // Quitting a loop that is not yet running has no effect, so without this flag an early finish
    // would leave exec() waiting forever.
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    // A job may also finish inside start(), e.g. with no session bus at all.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    PasswordStore::Result result;
    switch (job.error()) {
    case QKeychain::NoError:
        // After a write or removal this means only that the job succeeded.
        result.status = PasswordStore::Status::Found;
        break;
    case QKeychain::EntryNotFound:
        result.status = PasswordStore::Status::NotFound;
        break;
    default:
        result.status = PasswordStore::Status::Unavailable;
        result.errorText = job.errorString();
        break;
    }
    return result;
}

} // namespace

PasswordStore::PasswordStore(QString service, QString key)
    : service_(std::move(service)), key_(std::move(key))
{
}

PasswordStore PasswordStore::forSettingsFile(const QString &settingsFilePath)
{
    return PasswordStore(ApplicationTitle, QFileInfo(settingsFilePath).absoluteFilePath());
}

PasswordStore::Result PasswordStore::read() const
{
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(key_);
    Result result = runJob(job);
    if (result.status == Status::Found)
        result.password = job.textData();
    return result;
}

PasswordStore::Result PasswordStore::write(const QString &password) const
{
    QKeychain::WritePasswordJob job(service_);
    job.setKey(key_);
    job.setTextData(password);
    return runJob(job);
}

PasswordStore::Result PasswordStore::remove() const
{
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key_);
    return runJob(job);
}
