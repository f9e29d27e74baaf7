#pragma once

#include "platform/Platform.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <memory>

namespace corvane {

class SecretStore;

// The application's persistent key-value store. Values are JSON; the file is
// replaced atomically and durably on every write. Secret members live in the
// keychain and are merged back on read, so readers see whole records.
class SettingsService : public QObject {
    Q_OBJECT
public:
    // The registered service (created on first use).
    static SettingsService& instance();

    // Opens the store, creates the log ("Logger avviato") and reads the device
    // facts. Directories default to the platform's per-user locations.
    struct Paths {
        QString storeFile;     // settings JSON
        QString appSupportDir; // holds "logs/latest.log"
    };
    static Paths defaultPaths();
    bool init(const Paths& paths, std::unique_ptr<SecretStore> secrets, QString* error = nullptr);
    bool init(QString* error = nullptr);
    bool isOpen() const { return open_; }

    void initPlatformState();
    const DeviceInfo& deviceInfo() const { return deviceInfo_; }

    // QJsonValue::Undefined when the key holds nothing.
    QJsonValue get(const QString& key) const;
    // Stores the value; false when the file could not be written durably.
    bool set(const QString& key, const QJsonValue& value);
    bool exists(const QString& key) const;
    void erase();
    void logout();
    void updateLocale();

    const QString& storeFile() const { return paths_.storeFile; }

    // Secret member names of a key ("" member = the whole value is secret).
    static QStringList secretMembers(const QString& key);

    // Closes the store (tests).
    void reset();

signals:
    void changed(const QString& key);

private:
    SettingsService();
    ~SettingsService() override;
    bool load(QString* corruptNote);
    bool writeFile(const QJsonObject& data, QString* error);
    void migrateSecrets();
    QString secretItem(const QString& key, const QString& member) const;
    void storeSecret(const QString& key, const QString& member, const QJsonValue& value);
    void dropSecret(const QString& key, const QString& member);

    bool open_ = false;
    Paths paths_;
    std::unique_ptr<SecretStore> secrets_;
    QString keychainDown_; // why the keychain is unusable this run
    QJsonObject data_;        // as in the file
    QJsonObject secretCache_; // item name -> value, for this run
    DeviceInfo deviceInfo_;
};

} // namespace corvane
