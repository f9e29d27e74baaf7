#include "settings/SettingsService.h"

#include "i18n/AppLocalizations.h"
#include "log/Logger.h"
#include "settings/SecretStore.h"
#include "util/MessageBus.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

const QString kWhole; // member name of a key whose whole value is secret

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// "me" may be stored as a JSON text holding the object.
QJsonObject asRecord(const QJsonValue& v, bool* ok)
{
    *ok = true;
    if (v.isObject())
        return v.toObject();
    if (v.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        if (doc.isObject())
            return doc.object();
    }
    *ok = false;
    return {};
}

QString encodeSecret(const QJsonValue& v)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

QJsonValue decodeSecret(const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isArray() && doc.array().size() == 1)
        return doc.array().at(0);
    return QJsonValue(text); // written by something else: take the text as it is
}

const QStringList& secretKeys()
{
    static const QStringList keys{QStringLiteral("me"), QStringLiteral("userlogged"), QStringLiteral("token")};
    return keys;
}

} // namespace

SettingsService::SettingsService() = default;
SettingsService::~SettingsService() = default;

SettingsService& SettingsService::instance()
{
    static SettingsService* service = new SettingsService();
    return *service;
}

SettingsService::Paths SettingsService::defaultPaths()
{
    Paths p;
    p.storeFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/corvane/settings.json");
    p.appSupportDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/corvane");
    return p;
}

QStringList SettingsService::secretMembers(const QString& key)
{
    if (key == QLatin1String("me"))
        return {QStringLiteral("password_remote"), QStringLiteral("control"), QStringLiteral("operator_pwd"),
                QStringLiteral("token")};
    if (key == QLatin1String("userlogged"))
        return {QStringLiteral("password"), QStringLiteral("access_token")};
    if (key == QLatin1String("token"))
        return {kWhole};
    return {};
}

bool SettingsService::init(QString* error)
{
    const Paths paths = defaultPaths();
    QString service = QStringLiteral("Corvane Remote Desktop");
    return init(paths, std::make_unique<KeychainSecretStore>(service), error);
}

bool SettingsService::init(const Paths& paths, std::unique_ptr<SecretStore> secrets, QString* error)
{
    reset();
    paths_ = paths;
    secrets_ = std::move(secrets);

    QString corruptNote;
    if (!load(&corruptNote)) {
        if (error)
            *error = corruptNote;
        return false;
    }
    open_ = true;

    auto provider = std::make_unique<LoggerProvider>();
    QString logError;
    if (!provider->create(paths_.appSupportDir, &logError)) {
        if (error)
            *error = QStringLiteral("log: ") + logError;
        return false;
    }
    setLogger(std::make_unique<Logger>(std::move(provider)));
    log().info(QStringLiteral("Logger avviato"));
    if (!corruptNote.isEmpty())
        log().error(corruptNote);

    // Secrets of this run come from the keychain; a record still holding one
    // in the file (earlier versions) is moved there.
    if (secrets_) {
        QString failure;
        for (const QString& key : secretKeys()) {
            for (const QString& member : secretMembers(key)) {
                const QString item = secretItem(key, member);
                const std::optional<QString> v = secrets_->read(item, &failure);
                if (v)
                    secretCache_.insert(item, decodeSecret(*v));
                else if (!failure.isEmpty())
                    break;
            }
            if (!failure.isEmpty())
                break;
        }
        if (!failure.isEmpty()) {
            // Do not wait on a missing keychain at every write of this run.
            log().error(QStringLiteral("keychain not available"), failure);
            keychainDown_ = failure;
        } else {
            migrateSecrets();
        }
    }

    initPlatformState();
    if (deviceInfo_.isEmpty()) {
        if (error)
            *error = QStringLiteral("device information not available");
        return false;
    }
    return true;
}

void SettingsService::reset()
{
    open_ = false;
    keychainDown_.clear();
    data_ = {};
    secretCache_ = {};
    secrets_.reset();
    deviceInfo_.clear();
}

bool SettingsService::load(QString* corruptNote)
{
    const QFileInfo fi(paths_.storeFile);
    if (!QDir().mkpath(fi.absolutePath())) {
        *corruptNote = QStringLiteral("cannot create %1").arg(fi.absolutePath());
        return false;
    }
    QFile f(paths_.storeFile);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        *corruptNote = QStringLiteral("cannot read %1: %2").arg(paths_.storeFile, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    f.close();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error == QJsonParseError::NoError && doc.isObject()) {
        data_ = doc.object();
        return true;
    }
    // Keep the unreadable file for inspection and start empty.
    const QString aside = paths_.storeFile + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFile::rename(paths_.storeFile, aside);
    *corruptNote = QStringLiteral("settings store %1 could not be parsed (%2); kept as %3, starting empty")
                       .arg(paths_.storeFile,
                            err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not an object"),
                            aside);
    return true;
}

bool SettingsService::writeFile(const QJsonObject& data, QString* error)
{
    const QByteArray bytes = QJsonDocument(data).toJson(QJsonDocument::Indented);
    const QFileInfo fi(paths_.storeFile);
    const QByteArray dir = QFile::encodeName(fi.absolutePath());
    const QByteArray target = QFile::encodeName(paths_.storeFile);
    const QByteArray tmp = target + ".tmp-" + QByteArray::number(qint64(::getpid()));

    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("open %1: %2").arg(QString::fromLocal8Bit(tmp), errnoText());
        return false;
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        *error = QStringLiteral("write %1: %2").arg(QString::fromLocal8Bit(tmp), errnoText());
        ::close(fd);
        ::unlink(tmp.constData());
        return false;
    }
    ::close(fd);
    if (::rename(tmp.constData(), target.constData()) != 0) {
        *error = QStringLiteral("rename to %1: %2").arg(paths_.storeFile, errnoText());
        ::unlink(tmp.constData());
        return false;
    }
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

QString SettingsService::secretItem(const QString& key, const QString& member) const
{
    return member.isEmpty() ? key : key + QLatin1Char('/') + member;
}

void SettingsService::storeSecret(const QString& key, const QString& member, const QJsonValue& value)
{
    const QString item = secretItem(key, member);
    if (secretCache_.value(item) == value)
        return;
    secretCache_.insert(item, value);
    QString err = keychainDown_;
    if (!secrets_)
        err = QStringLiteral("no keychain");
    if (!err.isEmpty() || !secrets_->write(item, encodeSecret(value), &err)) {
        // Never fall back to the file: the secret lives only in memory for this run.
        log().error(QStringLiteral("secret \"%1\" not saved: keychain unavailable").arg(item), err);
        showMessage(QStringLiteral("The system keychain is not available: a password could not be saved."), 3);
    }
}

void SettingsService::dropSecret(const QString& key, const QString& member)
{
    const QString item = secretItem(key, member);
    const bool had = secretCache_.contains(item);
    secretCache_.remove(item);
    if (!secrets_ || !keychainDown_.isEmpty())
        return;
    QString err;
    if (!secrets_->remove(item, &err) && had)
        log().error(QStringLiteral("secret \"%1\" not removed from the keychain").arg(item), err);
}

void SettingsService::migrateSecrets()
{
    bool rewrite = false;
    for (const QString& key : secretKeys()) {
        if (!data_.contains(key))
            continue;
        const QStringList members = secretMembers(key);
        if (members == QStringList{kWhole}) {
            QString err;
            const QJsonValue v = data_.value(key);
            if (secrets_->write(secretItem(key, kWhole), encodeSecret(v), &err)) {
                secretCache_.insert(key, v);
                data_.remove(key);
                rewrite = true;
            } else {
                log().error(QStringLiteral("secret \"%1\" left in the store: keychain unavailable").arg(key), err);
            }
            continue;
        }
        bool ok = false;
        QJsonObject record = asRecord(data_.value(key), &ok);
        if (!ok)
            continue;
        bool changed = false;
        for (const QString& m : members) {
            if (!record.contains(m))
                continue;
            QString err;
            const QJsonValue v = record.value(m);
            if (secrets_->write(secretItem(key, m), encodeSecret(v), &err)) {
                secretCache_.insert(secretItem(key, m), v);
                record.remove(m);
                changed = true;
            } else {
                log().error(QStringLiteral("secret \"%1\" left in the store: keychain unavailable").arg(secretItem(key, m)), err);
            }
        }
        if (changed) {
            data_.insert(key, record);
            rewrite = true;
        }
    }
    if (rewrite) {
        QString err;
        if (writeFile(data_, &err))
            log().info(QStringLiteral("secrets moved from the settings file to the keychain"));
        else
            log().error(QStringLiteral("settings store not rewritten"), err);
    }
}

void SettingsService::initPlatformState()
{
    deviceInfo_.clear();
    DeviceInfoSource* source = Platform::instance().deviceInfo.get();
    QString err;
    if (!source) {
        log().error(QStringLiteral("device information not available"), QStringLiteral("no platform backend"));
        return;
    }
    DeviceInfo info;
    if (!source->read(info, &err)) {
        log().error(QStringLiteral("device information not available"), err);
        return;
    }
    deviceInfo_ = info;
}

QJsonValue SettingsService::get(const QString& key) const
{
    const QStringList members = secretMembers(key);
    if (members == QStringList{kWhole})
        return secretCache_.contains(key) ? secretCache_.value(key) : QJsonValue(QJsonValue::Undefined);
    if (!data_.contains(key))
        return QJsonValue(QJsonValue::Undefined);
    const QJsonValue stored = data_.value(key);
    if (members.isEmpty())
        return stored;
    bool ok = false;
    QJsonObject record = asRecord(stored, &ok);
    if (!ok)
        return stored;
    for (const QString& m : members) {
        const QString item = secretItem(key, m);
        if (secretCache_.contains(item))
            record.insert(m, secretCache_.value(item));
    }
    return record;
}

bool SettingsService::exists(const QString& key) const
{
    return !get(key).isUndefined();
}

bool SettingsService::set(const QString& key, const QJsonValue& value)
{
    if (!open_) {
        log().error(QStringLiteral("settings store not open"), key);
        return false;
    }
    const QStringList members = secretMembers(key);
    if (members == QStringList{kWhole}) {
        if (value.isUndefined() || value.isNull())
            dropSecret(key, kWhole);
        else
            storeSecret(key, kWhole, value);
        emit changed(key);
        return true;
    }

    QJsonValue fileValue = value;
    if (!members.isEmpty()) {
        bool ok = false;
        QJsonObject record = asRecord(value, &ok);
        if (ok) {
            for (const QString& m : members) {
                if (record.contains(m)) {
                    storeSecret(key, m, record.value(m));
                    record.remove(m);
                } else if (secretCache_.contains(secretItem(key, m))) {
                    dropSecret(key, m);
                }
            }
            fileValue = record;
        }
    }

    QJsonObject next = data_;
    if (fileValue.isUndefined())
        next.remove(key);
    else
        next.insert(key, fileValue);
    QString err;
    if (!writeFile(next, &err)) {
        log().error(QStringLiteral("settings store not written"), err);
        return false;
    }
    data_ = next;
    emit changed(key);
    return true;
}

void SettingsService::erase()
{
    for (const QString& key : secretKeys()) {
        for (const QString& m : secretMembers(key))
            dropSecret(key, m);
    }
    const QStringList keys = data_.keys();
    data_ = {};
    QString err;
    if (!writeFile(data_, &err))
        log().error(QStringLiteral("settings store not written"), err);
    for (const QString& k : keys)
        emit changed(k);
    emit changed(QStringLiteral("token"));
}

void SettingsService::logout()
{
    if (!exists(QStringLiteral("userlogged")))
        return;
    for (const QString& m : secretMembers(QStringLiteral("userlogged")))
        dropSecret(QStringLiteral("userlogged"), m);
    dropSecret(QStringLiteral("token"), kWhole);
    QJsonObject next = data_;
    next.remove(QStringLiteral("userlogged"));
    QString err;
    if (!writeFile(next, &err)) {
        log().error(QStringLiteral("settings store not written"), err);
        return;
    }
    data_ = next;
    emit changed(QStringLiteral("userlogged"));
    emit changed(QStringLiteral("token"));
}

void SettingsService::updateLocale()
{
    Language::instance().setLanguage(QStringLiteral("en"));
}

} // namespace corvane
