/*
 * Resolves the file paths of one server instance under its data directory and moves its settings
 * between this struct and server.json. load() first fixes the data directory and the three values
 * shared with clients, then either writes the current settings out as a new file or reads an
 * existing one. Each member found in an existing file is checked for type and range, and every bad
 * key is collected so that a single error names them all. toJson() writes the same keys that
 * load() reads, turning the throttle durations back from milliseconds into seconds.
 */
#include "ServerConfig.h"

#include "ServerDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>


namespace corvane::server {

// Each path is a fixed file name under dataDir, which load() has already made absolute.
QString ServerConfig::configFile() const { return dataDir + QStringLiteral("/server.json"); }
QString ServerConfig::databasePath() const { return dataDir + QStringLiteral("/corvane.db"); }
QString ServerConfig::secretKeyPath() const { return dataDir + QStringLiteral("/secret.key"); }

// A configured relative path is resolved against the data directory and an absolute one is kept as
// it is: "certs/a.crt" under /srv/x becomes /srv/x/certs/a.crt.
QString ServerConfig::certificatePath() const
{
    if (certificateFile.isEmpty())
        return dataDir + QStringLiteral("/tls/server.crt");
    return QDir(dataDir).absoluteFilePath(certificateFile);
}

// Same rule as certificatePath(), with the default key file used when none is configured.
QString ServerConfig::privateKeyPath() const
{
    if (privateKeyFile.isEmpty())
        return dataDir + QStringLiteral("/tls/server.key");
    return QDir(dataDir).absoluteFilePath(privateKeyFile);
}

QJsonObject ServerConfig::toJson() const
{
    QJsonObject o;
    o[QStringLiteral("listen")] = listen;
    o[QStringLiteral("host_names")] = QJsonArray::fromStringList(hostNames);
    o[QStringLiteral("certificate")] = certificateFile;
    o[QStringLiteral("private_key")] = privateKeyFile;
    o[QStringLiteral("password_salt")] = passwordSalt;
    o[QStringLiteral("crc_separator")] = crcSeparator;
    o[QStringLiteral("disable_request")] = disableRequest;
    o[QStringLiteral("control_path")] = controlPath;
    o[QStringLiteral("rest_path")] = restPath;
    o[QStringLiteral("iceservers")] = iceServers;
    o[QStringLiteral("info_version")] = infoVersion;
    o[QStringLiteral("organization")] = organization;
    o[QStringLiteral("max_message_bytes")] = maxMessageBytes;
    o[QStringLiteral("max_http_body_bytes")] = maxHttpBodyBytes;
    o[QStringLiteral("max_connections")] = maxConnections;
    o[QStringLiteral("idle_timeout_seconds")] = idleTimeoutSeconds;
    o[QStringLiteral("login_timeout_seconds")] = loginTimeoutSeconds;
    o[QStringLiteral("token_lifetime_hours")] = tokenLifetimeHours;
    o[QStringLiteral("token_renew_grace_hours")] = tokenRenewGraceHours;
    o[QStringLiteral("check_window_seconds")] = checkWindowSeconds;
    o[QStringLiteral("session_init_seconds")] = sessionInitSeconds;
    o[QStringLiteral("session_max_hours")] = sessionMaxHours;
    o[QStringLiteral("turn_credential_hours")] = turnCredentialHours;
    // The throttle durations are held in milliseconds and written as whole seconds: a blockMs of
    // 90000 is written as 90, and any remainder below 1000 is lost.
    QJsonObject t;
    t[QStringLiteral("failures")] = throttle.threshold;
    t[QStringLiteral("window_seconds")] = throttle.windowMs / 1000;
    t[QStringLiteral("block_seconds")] = throttle.blockMs / 1000;
    t[QStringLiteral("max_block_seconds")] = throttle.maxBlockMs / 1000;
    o[QStringLiteral("throttle")] = t;
    return o;
}

bool ServerConfig::load(const QString& dir, QString* error)
{
    // The reason is stored only when the caller passed a pointer; the lambda always returns false.
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    dataDir = QDir(dir).absolutePath();
    // These three are reset to the built-in values on every load before the file is read, so a
    // file that omits them falls back to the built-in values.
    passwordSalt = QStringLiteral(CORVANE_SERVER_PASSWORD_SALT);
    crcSeparator = QStringLiteral(CORVANE_SERVER_CRC_SEPARATOR);
    disableRequest = QStringLiteral(CORVANE_SERVER_DISABLE_REQUEST);

    if (!QDir().mkpath(dataDir))
        return fail(QStringLiteral("cannot create %1").arg(dataDir));
    QFile file(configFile());
    // At first start the members in memory, meaning the defaults plus the values set above, become
    // the file. QSaveFile commits the whole file or nothing, the file is then restricted to owner
    // read/write, and the checks below are skipped.
    if (!file.exists()) {
        QSaveFile out(configFile());
        if (!out.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot create %1").arg(configFile()));
        out.write(QJsonDocument(toJson()).toJson(QJsonDocument::Indented));
        if (!out.commit())
            return fail(QStringLiteral("cannot write %1").arg(configFile()));
        QFile::setPermissions(configFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(configFile()));
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &perr);
    // A file that parses but whose top level is an array is refused here as well.
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("%1: %2").arg(configFile(), perr.errorString()));
    const QJsonObject o = doc.object();

    // Problems are collected rather than returned at once, so one message lists every invalid key.
    QStringList problems;
    // An absent or null key keeps the default; a value of the wrong type is reported and leaves
    // the member unchanged.
    auto str = [&](const char* key, QString& into) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isString())
            problems << QString::fromLatin1(key);
        else
            into = v.toString();
    };
    // toInteger(min - 1) yields min - 1 for a string or a fraction such as 2.5, so those fail the
    // range test. decltype(into + 0) is the member's own type (int or qint64) with the reference
    // dropped, so the cast matches the field. For example, "max_connections": 0 lies below 1 and
    // is reported.
    auto num = [&](const char* key, auto& into, qint64 min, qint64 max) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        const qint64 n = v.toInteger(min - 1);
        if (!v.isDouble() || n < min || n > max)
            problems << QString::fromLatin1(key);
        else
            into = decltype(into + 0)(n);
    };
    auto arr = [&](const char* key, QJsonArray& into) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isArray())
            problems << QString::fromLatin1(key);
        else
            into = v.toArray();
    };

    str("listen", listen);
    // host_names must be a non-empty array of non-empty strings. A non-array reads as an empty
    // array, so the loop does nothing and ok stays false.
    if (o.contains(QLatin1String("host_names"))) {
        const QJsonValue v = o.value(QLatin1String("host_names"));
        QStringList names;
        bool ok = v.isArray();
        for (const QJsonValue& e : v.toArray()) {
            ok = ok && e.isString() && !e.toString().isEmpty();
            names << e.toString();
        }
        if (!ok || names.isEmpty())
            problems << QStringLiteral("host_names");
        else
            hostNames = names;
    }
    str("certificate", certificateFile);
    str("private_key", privateKeyFile);
    str("password_salt", passwordSalt);
    str("crc_separator", crcSeparator);
    str("disable_request", disableRequest);
    str("control_path", controlPath);
    str("rest_path", restPath);
    arr("iceservers", iceServers);
    arr("info_version", infoVersion);
    str("organization", organization);
    num("max_message_bytes", maxMessageBytes, 1024, 64LL * 1024 * 1024);
    num("max_http_body_bytes", maxHttpBodyBytes, 1024, 16LL * 1024 * 1024);
    num("max_connections", maxConnections, 1, 1'000'000);
    num("idle_timeout_seconds", idleTimeoutSeconds, 10, 86400);
    num("login_timeout_seconds", loginTimeoutSeconds, 1, 3600);
    num("token_lifetime_hours", tokenLifetimeHours, 1, 24 * 3650);
    num("token_renew_grace_hours", tokenRenewGraceHours, 0, 24 * 3650);
    num("check_window_seconds", checkWindowSeconds, 1, 3600);
    num("session_init_seconds", sessionInitSeconds, 1, 3600);
    num("session_max_hours", sessionMaxHours, 1, 24 * 365);
    num("turn_credential_hours", turnCredentialHours, 1, 24 * 365);
    // If "throttle" is not an object it reads as an empty object and nothing changes.
    if (o.contains(QLatin1String("throttle"))) {
        const QJsonObject t = o.value(QLatin1String("throttle")).toObject();
        // Only an absent key is skipped here; null reads as min - 1 and is reported. Valid values
        // are scaled: "window_seconds": 300 gives windowMs 300000.
        auto tnum = [&](const char* key, qint64& into, qint64 scale, qint64 min, qint64 max) {
            const QJsonValue v = t.value(QLatin1String(key));
            if (v.isUndefined())
                return;
            const qint64 n = v.toInteger(min - 1);
            if (!v.isDouble() || n < min || n > max)
                problems << QStringLiteral("throttle.") + QString::fromLatin1(key);
            else
                into = n * scale;
        };
        // threshold is an int, so it passes through a qint64 temporary to fit tnum's parameter.
        qint64 threshold = throttle.threshold;
        tnum("failures", threshold, 1, 1, 1000);
        throttle.threshold = int(threshold);
        tnum("window_seconds", throttle.windowMs, 1000, 1, 86400);
        tnum("block_seconds", throttle.blockMs, 1000, 1, 86400);
        tnum("max_block_seconds", throttle.maxBlockMs, 1000, 1, 7 * 86400);
    }

    // Checked only on the read path: exactly 17 letters a–z, whether the salt came from the file
    // or from the built-in value.
    static const QRegularExpression saltPattern(QStringLiteral("^[a-z]{17}$"));
    if (!saltPattern.match(passwordSalt).hasMatch())
        problems << QStringLiteral("password_salt (17 lower-case letters)");
    // A base path is either empty or starts with "/" and has no trailing "/": "/rest" passes,
    // while "rest" and "/rest/" fail. controlPath may be empty, rest_path may not.
    auto validPath = [](const QString& p) { return p.isEmpty() || (p.startsWith(QLatin1Char('/')) && !p.endsWith(QLatin1Char('/'))); };
    if (!validPath(controlPath))
        problems << QStringLiteral("control_path");
    if (!validPath(restPath) || restPath.isEmpty())
        problems << QStringLiteral("rest_path");
    // Every ICE server entry must be an object whose "tipo" and "url" are texts; the first bad
    // entry is reported once and the scan stops.
    for (const QJsonValue& e : std::as_const(iceServers)) {
        if (!e.isObject() || !e.toObject().value(QLatin1String("tipo")).isString()
            || !e.toObject().value(QLatin1String("url")).isString()) {
            problems << QStringLiteral("iceservers (objects with \"tipo\" and \"url\")");
            break;
        }
    }
    if (!problems.isEmpty())
        return fail(QStringLiteral("%1: invalid %2").arg(configFile(), problems.join(QStringLiteral(", "))));
    return true;
}

} // namespace corvane::server
