/*
 * Calls the account and control servers for login, host lookup, connect and disconnect reports,
 * and two-factor enrolment and removal. Most calls go through post() and so carry the bearer token
 * once onInit() has run; getQRcode and remove2FA use sendApiRequest directly, without bearer or
 * renewal. getQRcode must come before saveQRcode: it stores the enrolment cookie in headers_,
 * which saveQRcode sends back.
 */
#include "providers/ControlProvider.h"

#include "log/Logger.h"
#include "models/HostLink.h"
#include "models/Peer.h"
#include "util/Config.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace corvane {

ControlProvider::ControlProvider(QObject* parent) : AuthProvider(parent) {}

void ControlProvider::authlogin(const QString& username, const QString& password,
                                std::function<void(const std::optional<QString>&)> done)
{
    OrderedJson body;
    body.set(QStringLiteral("username"), username);
    body.set(QStringLiteral("password"), password);
    post(restBase() + QStringLiteral("/api/oauth/check"), body, [done = std::move(done)](const ApiAnswer& a) {
        if (!done)
            return;
        // done gets the body text whenever any HTTP status came back, error statuses included, and
        // nullopt only when no exchange completed.
        done(a.status ? std::optional<QString>(a.bodyText) : std::nullopt);
    });
}

void ControlProvider::whereisthehost(const QString& idRemote, const QString& passwordRemote,
                                     const QString& idComputer, const QString& isHashed,
                                     const std::optional<QString>& totpCode, const std::optional<QString>& idPc,
                                     Callback done)
{
    // check sends the final lookup and captures this; on the TOTP path it runs only after self has
    // been seen alive.
    auto check = [this, idRemote, passwordRemote, idComputer, isHashed, done](OrderedJson body,
                                                                              const QJsonValue& token) {
        body.set(QStringLiteral("id_remote"), idRemote);
        body.set(QStringLiteral("password_remote"), passwordRemote);
        body.set(QStringLiteral("id_computer"), idComputer);
        body.set(QStringLiteral("hashed_password"), isHashed);
        body.set(QStringLiteral("token"), token);
        post(controlBase() + QStringLiteral("/api/computers/whereisthehost"), body, [done](const ApiAnswer& a) {
            // A completed exchange is passed on whatever its status; without one, done gets a
            // default ApiAnswer, whose missing status callers can test.
            if (done)
                done(a.status ? a : ApiAnswer());
        });
    };
    if (!totpCode) {
        // Without a TOTP code the lookup goes out at once, with a fresh body and an empty token.
        check(OrderedJson(), QStringLiteral(""));
        return;
    }
    OrderedJson mfa;
    mfa.set(QStringLiteral("id_pc"), textOrNull(idPc));
    mfa.set(QStringLiteral("id_remote"), idRemote);
    mfa.set(QStringLiteral("validation_totp"), *totpCode);
    QPointer<ControlProvider> self(this);
    // This step is addressed under controlBase() plus /rest, unlike the lookup itself.
    post(controlBase() + QStringLiteral("/rest/api/computers/auth/mfa/check"), mfa,
         [self, mfa, check, done](const ApiAnswer& a) {
             // No status, a non-object body or a destroyed provider each end in a default
             // ApiAnswer, and the lookup is not sent.
             if (!a.status || !a.bodyIsObject() || !self) {
                 if (done)
                     done(ApiAnswer());
                 return;
             }
             // The lookup body starts from the mfa body, so it also carries id_pc and
             // validation_totp; a token absent from the answer is passed as an undefined value.
             check(mfa, a.body.toObject().value(QLatin1String("token")));
         });
}

void ControlProvider::controlconnecthost(const Peer& peer, const QString& targetId, Callback done)
{
    OrderedJson body;
    body.set(QStringLiteral("id_remote"), peer.idRemote());
    body.set(QStringLiteral("password_remote"), peer.passwordRemote());
    body.set(QStringLiteral("gateway_id"), QStringLiteral("1"));
    body.set(QStringLiteral("target_host_id"), targetId);
    body.set(QStringLiteral("version_remote"), textOrNull(peer.version_remote));
    body.set(QStringLiteral("country"), textOrNull(peer.country));
    body.set(QStringLiteral("language"), textOrNull(peer.language));
    body.set(QStringLiteral("ipaddress_lan"), textOrNull(peer.ipaddress_lan));
    body.set(QStringLiteral("ipaddress_public"), textOrNull(peer.ipaddress_public));
    body.set(QStringLiteral("os_version_number"), textOrNull(peer.os_version_number));
    body.set(QStringLiteral("os_version_full"), textOrNull(peer.os_version_full));
    body.set(QStringLiteral("computer_name"), textOrNull(peer.computer_name));
    body.set(QStringLiteral("computer_descr"), textOrNull(peer.descr));
    body.set(QStringLiteral("organization_name"), textOrNull(peer.organization_name));
    body.set(QStringLiteral("device"), textOrNull(peer.device));
    body.set(QStringLiteral("device_guid"), peer.device_guid);
    body.set(QStringLiteral("remote_guid"), peer.remoteGuid());
    body.set(QStringLiteral("master_account_id"), textOrNull(peer.operatorid));
    body.set(QStringLiteral("username"), textOrNull(peer.username));
    body.set(QStringLiteral("id_user"), textOrNull(peer.id_user));
    post(controlBase() + QStringLiteral("/api/computers/controlconnecthost"), body, std::move(done));
}

void ControlProvider::controldisconnecthost(const Peer& peer, const QString& targetId, Callback done)
{
    // With a link to targetId, its peer id, session and elapsed time are reported; without one,
    // targetId itself, an empty session and 0 seconds.
    HostLink* host = peer.host(targetId);
    controldisconnecthost(peer, host ? host->peerId() : targetId, host ? host->idSession() : QString(),
                          host ? host->elapsedSeconds() : 0, std::move(done));
}

void ControlProvider::controldisconnecthost(const Peer& peer, const QString& targetHostId,
                                            const QString& sessionId, qint64 effectiveSeconds, Callback done)
{
    OrderedJson body;
    body.set(QStringLiteral("id_remote"), peer.idRemote());
    body.set(QStringLiteral("target_host_id"), targetHostId);
    body.set(QStringLiteral("session_id"), sessionId);
    // Negative durations are clamped: -3 is sent as "0", 125 as "125".
    body.set(QStringLiteral("effective_time"), QString::number(qMax<qint64>(0, effectiveSeconds)));
    body.set(QStringLiteral("guid_remote"), peer.remoteGuid());
    post(controlBase() + QStringLiteral("/api/controldisconnecthost"), body, std::move(done));
}

void ControlProvider::getQRcode(const Peer& peer, std::function<void(const QString&)> done)
{
    OrderedJson body;
    body.set(QStringLiteral("id_remote"), peer.idRemote());
    body.set(QStringLiteral("id_pc"), peer.remoteGuid());
    Request r;
    r.url = QUrl(restBase() + QStringLiteral("/api/computers/auth/mfa"));
    r.body = body.toJson();
    // Redirects are not followed, so the 303 and its Set-Cookie reach the handler below.
    r.followRedirects = false;
    r.timeoutMs = kQrTimeoutMs;
    QPointer<ControlProvider> self(this);
    sendApiRequest(r, [self, done](const ApiAnswer& a) {
        auto finish = [done](const QString& text) {
            if (done)
                done(text);
        };
        // A 200 makes the body text the answer; a 303 starts the cookie-carrying second step; any
        // other outcome, including no exchange, gives "".
        if (a.status == 200) {
            finish(a.bodyText);
            return;
        }
        if (a.status != 303) {
            finish(QString());
            return;
        }
        const QString location = a.headers.value(QStringLiteral("location"));
        const QString cookie = a.headers.value(QStringLiteral("set-cookie"));
        // The second step needs both the target and the cookie.
        if (location.isEmpty() || cookie.isEmpty()) {
            finish(QString());
            return;
        }
        // The enrolment cookie goes only to the account server itself.
        const QString origin = serverOrigin();
        QUrl next;
        // A path-only location is joined to the server origin; an absolute one is kept only when
        // scheme, host and port match the origin, with a missing port counting as 443 on both
        // sides.
        if (location.startsWith(QLatin1Char('/'))) {
            next = QUrl(origin + location);
        } else {
            const QUrl absolute(location);
            const QUrl base(origin);
            if (absolute.scheme() == base.scheme() && absolute.host() == base.host()
                && absolute.port(443) == base.port(443))
                next = absolute;
        }
        // A refused or unparsable location leaves next empty, so the cookie is never sent
        // elsewhere.
        if (!next.isValid() || next.isEmpty()) {
            log().error(QStringLiteral("two-factor enrolment: redirect to another server refused"), location);
            finish(QString());
            return;
        }
        QMap<QString, QString> headers;
        headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
        headers.insert(QStringLiteral("cookie"), cookie);
        // The headers are kept for saveQRcode only while the provider exists; done is still called
        // either way, since finish does not use self.
        if (self)
            self->headers_ = headers;
        Request follow;
        follow.method = "GET";
        follow.url = next;
        follow.followRedirects = false;
        follow.timeoutMs = kQrTimeoutMs;
        // QMap iterates by key, so Accept is added before cookie.
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            follow.headers.append({it.key().toUtf8(), it.value().toUtf8()});
        sendApiRequest(follow, [finish](const ApiAnswer& b) {
            // The second answer must be 200 with an object body holding a string auth_uri;
            // anything else gives "".
            const QJsonValue uri = b.body.toObject().value(QLatin1String("auth_uri"));
            finish(b.status == 200 && uri.isString() ? uri.toString() : QString());
        });
    });
}

void ControlProvider::saveQRcode(const QString& code, std::function<void(bool)> done)
{
    OrderedJson body;
    body.set(QStringLiteral("validation_totp"), code);
    Headers headers;
    // Replays the headers stored by the last getQRcode 303 step; without one, none are added.
    for (auto it = headers_.cbegin(); it != headers_.cend(); ++it)
        headers.append({it.key().toUtf8(), it.value().toUtf8()});
    // Sent through post(), so the bearer token and its renewal apply as well.
    post(restBase() + QStringLiteral("/api/computers/auth/mfa/enable"), body,
         [done = std::move(done)](const ApiAnswer& a) {
             if (a.isSuccess()) {
                 if (done)
                     done(true);
                 return;
             }
             // On failure, the first entry of an errors array is logged when it has a string
             // message; any missing level yields undefined and nothing is logged.
             const QJsonValue message =
                 a.body.toObject().value(QLatin1String("errors")).toArray().at(0).toObject().value(QLatin1String("message"));
             if (message.isString())
                 log().info(message.toString());
             if (done)
                 done(false);
         },
         headers);
}

QString ControlProvider::removeCrc(const QString& remoteGuid, const QString& idRemote)
{
    const QString text = remoteGuid + Config::instance().crcSeparator() + idRemote + Config::instance().disableRequest();
    // SHA-256 of remoteGuid, the separator, idRemote and the disable-request text, as upper-case
    // hex: always 64 characters.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().toUpper());
}

void ControlProvider::remove2FA(const Peer& peer, std::function<void(bool)> done)
{
    OrderedJson body;
    body.set(QStringLiteral("id_pc"), peer.remoteGuid());
    body.set(QStringLiteral("id_remote"), peer.idRemote());
    body.set(QStringLiteral("crc"), removeCrc(peer.remoteGuid(), peer.idRemote()));
    Request r;
    r.url = QUrl(restBase() + QStringLiteral("/api/computers/auth/mfa/disable"));
    r.body = body.toJson();
    // Neither bearer token nor cookie: the crc is the request's proof.
    sendApiRequest(r, [done = std::move(done)](const ApiAnswer& a) {
        // Only a 2xx status gives true; no exchange or any other status gives false.
        if (done)
            done(a.isSuccess());
    });
}

} // namespace corvane
