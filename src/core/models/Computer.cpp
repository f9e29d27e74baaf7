/*
 * Turns one JSON object from the account server into a Computer, checking member types as it goes.
 * A Reader copies the named members into the struct's fields and keeps only the first type
 * mismatch. fromJson runs every read even after a mismatch, then returns either nullopt with that
 * message or the filled record.
 */
#include "models/Computer.h"

namespace corvane {

namespace {

// Reads members into fields; the first wrong type is remembered.
struct Reader {
    const QJsonObject& json;
    QString error;

    void text(const char* key, QString& into)
    {
        const QJsonValue v = json.value(QLatin1String(key));
        // A missing or null member leaves the field as it was, so defaults such as activeMonitor
        // "0" survive.
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isString()) {
            fail(key);
            return;
        }
        into = v.toString();
    }
    void integer(const char* key, std::optional<qint64>& into)
    {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        const double d = v.toDouble();
        // Only an integral JSON number passes: 3 is kept, while 3.5 and the string "3" fail.
        if (!v.isDouble() || d != double(qint64(d))) {
            fail(key);
            return;
        }
        into = qint64(d);
    }
    void any(const char* key, QJsonValue& into)
    {
        const QJsonValue v = json.value(QLatin1String(key));
        // Any value, including null, is copied; only an absent member is skipped.
        if (!v.isUndefined())
            into = v;
    }
    void fail(const char* key)
    {
        if (error.isEmpty())
            error = QStringLiteral("member \"%1\" has the wrong type").arg(QLatin1String(key));
    }
};

} // namespace

std::optional<Computer> Computer::fromJson(const QJsonObject& json, QString* error)
{
    Computer c;
    // All the reads always run, in this order, so the reported member is the first wrong one in
    // this list, not in the JSON.
    Reader r{json, {}};
    r.text("attribute", c.attribute);
    r.any("command", c.command);
    r.text("computer_descr", c.computerDescr);
    r.text("computer_name", c.computerName);
    r.text("device", c.device);
    r.integer("ram", c.ram);
    r.text("cpu", c.cpu);
    r.text("country", c.country);
    r.text("custom_password", c.customPassword);
    r.text("password_remote", c.passwordRemote);
    r.any("datetimecommand", c.datetimecommand);
    r.text("description", c.description);
    r.text("id", c.id);
    r.text("id_computer", c.idComputer);
    r.text("id_remote", c.idRemote);
    r.text("id_user", c.idUser);
    r.text("ipaddress_lan", c.ipaddressLan);
    r.text("ipaddress_public", c.ipaddressPublic);
    r.integer("is_host_connected", c.isHostConnected);
    r.integer("is_protected", c.isProtected);
    r.text("language", c.language);
    r.any("last_conn", c.lastConn);
    r.text("last_connection_received", c.lastConnectionReceived);
    r.text("last_login_time", c.lastLoginTime);
    r.text("organization_name", c.organizationName);
    r.text("os_version_full", c.osVersionFull);
    r.text("os_version_number", c.osVersionNumber);
    r.text("pc_name", c.pcName);
    r.text("permissions", c.permissions);
    r.any("usercommand", c.usercommand);
    r.text("username", c.username);
    r.text("video_colordepth", c.videoColordepth);
    r.text("video_framerate", c.videoFramerate);
    r.text("video_resolution", c.videoResolution);
    r.text("video_scale", c.videoScale);
    r.text("num_monitor", c.numMonitor);
    r.text("active_monitor", c.activeMonitor);
    // Accepted, not kept; still type-checked.
    QString ignoredText;
    std::optional<qint64> ignoredInt;
    r.text("gateway_id", ignoredText);
    r.text("master_account_id", ignoredText);
    r.text("version_remote", ignoredText);
    r.integer("screen_height", ignoredInt);
    r.integer("screen_width", ignoredInt);
    r.integer("service", ignoredInt);
    // If error is null, the failure shows only as the empty result.
    if (!r.error.isEmpty()) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    // isHashed and allowonlyviewing are not among the members read, so they keep their defaults.
    return c;
}

} // namespace corvane
