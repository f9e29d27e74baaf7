/*
 * Builds the installation settings in three layers: compile-time defaults, then string members of
 * a JSON config file, then non-empty environment variables, so each later layer wins. The
 * singleton runs reload() once when it is constructed. reload() first resets every field to its
 * build default, so a later call also drops overrides that have since disappeared from the file or
 * the environment. signallingDisplayAddress() works only on the final signalling URL.
 */
#include "util/Config.h"

#include "BuildConfig.h"
#include "log/Logger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>


namespace corvane {

Config& Config::instance()
{
    // A function-local static is built on the first call and shared from then on.
    static Config config;
    return config;
}

Config::Config()
{
    // Loads here so that the first caller of instance() already sees the finished values.
    reload();
}

void Config::reload()
{
    passwordSalt_ = QStringLiteral(CORVANE_PASSWORD_SALT);
    signallingUrl_ = QStringLiteral(CORVANE_SIGNALLING_URL);
    controlUrl_ = QStringLiteral(CORVANE_CONTROL_URL);
    restUrl_ = QStringLiteral(CORVANE_REST_URL);
    consoleUrl_ = QStringLiteral(CORVANE_CONSOLE_URL);
    crcSeparator_ = QStringLiteral(CORVANE_CRC_SEPARATOR);
    disableRequest_ = QStringLiteral(CORVANE_DISABLE_REQUEST);
    // The pinned certificate has no build default; it stays empty unless the file or the
    // environment sets it.
    pinnedCertPath_.clear();

    // An unset or empty variable falls back to the per-user config location.
    configFile_ = qEnvironmentVariable("CORVANE_CONFIG");
    if (configFile_.isEmpty())
        configFile_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/corvane/config.json");

    QFile file(configFile_);
    // A missing or unreadable file is skipped without a log entry. A parse error or a top level
    // that is not an object is logged, and then none of the file's members are used.
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            log().error(QStringLiteral("config file %1 ignored").arg(configFile_), err.errorString());
        } else {
            const QJsonObject o = doc.object();
            // Copies only string members. A missing key, null or number leaves the build default,
            // so "rest_url": 5 keeps the default.
            auto take = [&o](const char* key, QString& into) {
                const QJsonValue v = o.value(QLatin1String(key));
                if (v.isString())
                    into = v.toString();
            };
            take("signalling_url", signallingUrl_);
            take("control_url", controlUrl_);
            take("rest_url", restUrl_);
            take("console_url", consoleUrl_);
            take("pinned_cert", pinnedCertPath_);
            take("crc_separator", crcSeparator_);
            take("disable_request", disableRequest_);
            // The salt goes into a local first so it can be checked before it replaces the
            // default.
            QString salt;
            take("password_salt", salt);
            // The salt must be exactly 17 lower-case ASCII letters. Sixteen letters, or any
            // upper-case letter, logs an error and keeps the build default.
            static const QRegularExpression saltPattern(QStringLiteral("^[a-z]{17}$"));
            if (!salt.isEmpty()) {
                if (saltPattern.match(salt).hasMatch())
                    passwordSalt_ = salt;
                else
                    log().error(QStringLiteral("config: password_salt must be 17 lower-case letters; build default kept"));
            }
        }
    }

    // An empty variable counts as unset. The console URL, salt, separator and disable request
    // cannot be changed through the environment.
    auto env = [](const char* name, QString& into) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty())
            into = v;
    };
    env("CORVANE_SIGNALLING_URL", signallingUrl_);
    env("CORVANE_CONTROL_URL", controlUrl_);
    env("CORVANE_REST_URL", restUrl_);
    env("CORVANE_PINNED_CERT", pinnedCertPath_);
}

QString Config::signallingDisplayAddress() const
{
    QString a = signallingUrl_;
    for (const char* scheme : {"https://", "wss://", "http://", "ws://"}) {
        if (a.startsWith(QLatin1String(scheme))) {
            a = a.mid(int(qstrlen(scheme)));
            break;
        }
    }
    // The form with the slash is tried first, so that slash is removed as well; the example above
    // ends as "host:443".
    for (const char* path : {"/socket/websocket", "socket/websocket"}) {
        if (a.endsWith(QLatin1String(path))) {
            a.chop(int(qstrlen(path)));
            break;
        }
    }
    return a;
}

} // namespace corvane
