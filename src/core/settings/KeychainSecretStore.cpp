#include "settings/SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace corvane {

namespace {

// Keychain jobs are asynchronous; the store's contract is that a write is
// done when set() returns, so wait for the job in a local loop that takes no
// user input. Secret Service answers within milliseconds; the time-out only
// guards against a hung daemon.
bool runJob(QKeychain::Job& job, QString* error)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        if (error)
            *error = QStringLiteral("keychain did not answer");
        return false;
    }
    if (job.error() != QKeychain::NoError) {
        if (error)
            *error = job.errorString();
        return false;
    }
    return true;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : service_(std::move(service))
{
}

bool KeychainSecretStore::write(const QString& key, const QString& value, QString* error)
{
    QKeychain::WritePasswordJob job(service_);
    job.setKey(key);
    job.setTextData(value);
    return runJob(job, error);
}

std::optional<QString> KeychainSecretStore::read(const QString& key, QString* error)
{
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(key);
    if (!runJob(job, error)) {
        if (job.error() == QKeychain::EntryNotFound && error)
            error->clear();
        return std::nullopt;
    }
    return job.textData();
}

bool KeychainSecretStore::remove(const QString& key, QString* error)
{
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key);
    if (runJob(job, error))
        return true;
    if (job.error() == QKeychain::EntryNotFound) {
        if (error)
            error->clear();
        return true;
    }
    return false;
}

} // namespace corvane
