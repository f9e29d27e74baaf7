#pragma once

#include <QString>
#include <optional>

namespace corvane {

// The system keychain, as seen by the settings store.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // False with a reason when the keychain cannot take the item.
    virtual bool write(const QString& key, const QString& value, QString* error) = 0;
    // nullopt when the item does not exist (or the keychain cannot be read;
    // error then says why).
    virtual std::optional<QString> read(const QString& key, QString* error) = 0;
    virtual bool remove(const QString& key, QString* error) = 0;
};

// Generic-password items of this application in the platform keychain
// (Secret Service on Linux, Keychain on macOS) through QtKeychain.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("Corvane Remote Desktop"));
    bool write(const QString& key, const QString& value, QString* error) override;
    std::optional<QString> read(const QString& key, QString* error) override;
    bool remove(const QString& key, QString* error) override;

private:
    QString service_;
};

} // namespace corvane
