#pragma once

#include "Throttle.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace corvane::server {

// Settings of one server instance: <data>/server.json, written with the
// defaults at first start. Command-line options override "listen".
struct ServerConfig {
    QString dataDir;
    QString listen = QStringLiteral("0.0.0.0:8443");
    // Names and addresses the generated certificate is valid for.
    QStringList hostNames{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    // PEM files; empty: <data>/tls/server.crt and server.key, generated when missing.
    QString certificateFile;
    QString privateKeyFile;

    // Shared with the clients.
    QString passwordSalt;
    QString crcSeparator;
    QString disableRequest;

    // Paths of the control and REST base addresses. Control endpoints are also
    // served at the root.
    QString controlPath = QStringLiteral("/control");
    QString restPath = QStringLiteral("/rest");

    QJsonArray iceServers;   // login answer "iceservers" (entries may carry "secret", see README)
    QJsonArray infoVersion;  // login answer "info_version"
    QString organization = QStringLiteral("Corvane"); // shared address book owner, TOTP issuer

    qint64 maxMessageBytes = 1024 * 1024;
    qint64 maxHttpBodyBytes = 64 * 1024;
    int maxConnections = 20000;
    int idleTimeoutSeconds = 120;
    int loginTimeoutSeconds = 30;  // a WebSocket must log in within this time
    int tokenLifetimeHours = 720;
    int tokenRenewGraceHours = 720;
    int checkWindowSeconds = 60;   // whereisthehost -> controlconnecthost
    int sessionInitSeconds = 60;   // controlconnecthost -> "init"
    int sessionMaxHours = 24;
    int turnCredentialHours = 24;
    Throttle::Policy throttle;

    QString configFile() const;
    QString certificatePath() const;
    QString privateKeyPath() const;
    QString databasePath() const;
    QString secretKeyPath() const;

    // Reads <data>/server.json, creating it with the defaults when it does not
    // exist. False with a reason for an unreadable or invalid file.
    bool load(const QString& dataDir, QString* error);
    QJsonObject toJson() const;
};

} // namespace corvane::server
