#pragma once

#include <QString>

namespace corvane {

// Installation settings: build-time defaults, overridden by the config file
// ($CORVANE_CONFIG, else <config dir>/corvane/config.json) and then by the
// environment (CORVANE_SIGNALLING_URL, CORVANE_CONTROL_URL, CORVANE_REST_URL,
// CORVANE_PINNED_CERT).
class Config {
public:
    static Config& instance();

    // Re-reads file and environment; tests call it after changing either.
    void reload();

    const QString& passwordSalt() const { return passwordSalt_; }
    const QString& signallingUrl() const { return signallingUrl_; }
    const QString& controlUrl() const { return controlUrl_; }
    const QString& restUrl() const { return restUrl_; }
    const QString& consoleUrl() const { return consoleUrl_; }
    // Path of a PEM file with the pinned server certificate; may be empty.
    const QString& pinnedCertPath() const { return pinnedCertPath_; }
    const QString& crcSeparator() const { return crcSeparator_; }
    const QString& disableRequest() const { return disableRequest_; }
    const QString& configFile() const { return configFile_; }

    // Signalling address as the bottom bar shows it: no scheme, no socket path.
    QString signallingDisplayAddress() const;

private:
    Config();
    QString passwordSalt_;
    QString signallingUrl_;
    QString controlUrl_;
    QString restUrl_;
    QString consoleUrl_;
    QString pinnedCertPath_;
    QString crcSeparator_;
    QString disableRequest_;
    QString configFile_;
};

} // namespace corvane
