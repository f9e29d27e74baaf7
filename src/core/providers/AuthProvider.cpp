/*
 * Sends account-server requests and turns every outcome into an ApiAnswer. sendApiRequest builds
 * one QNetworkRequest on a shared QNetworkAccessManager, arms a timeout timer and a
 * certificate-pin check, and on finished hands readAnswer's result to the callback. Once onInit()
 * has run, AuthProvider::send adds the stored token as a bearer through sendWithBearer, which
 * renews the token at the oauth token endpoint after a 401 and resends.
 */
#include "providers/AuthProvider.h"

#include "log/Logger.h"
#include "net/CertificatePin.h"
#include "settings/SettingsService.h"
#include "util/Config.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace corvane {

namespace {

QNetworkAccessManager& network()
{
    // The QPointer becomes null if the application deletes the manager, so a new one is built
    // instead of a dangling one being used.
    static QPointer<QNetworkAccessManager> nam;
    if (!nam) {
        nam = new QNetworkAccessManager(QCoreApplication::instance());
        // Cookies travel only where a request names them.
        nam->setCookieJar(new QNetworkCookieJar(nam));
    }
    return *nam;
}

bool isJsonContentType(const QString& contentType)
{
    // Only the media type before any ';' counts, case-insensitively: "Application/JSON;
    // charset=utf-8" matches, as do "+json" suffixes.
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type.endsWith(QLatin1String("+json"))
        || type == QLatin1String("text/json");
}

QJsonValue parseJsonValue(const QByteArray& text, bool* ok)
{
    QJsonParseError err{};
    // The brackets let a bare scalar parse, since QJsonDocument takes only arrays and objects: 42
    // becomes [42], one element, ok. Text like 1,2 gives two elements and an empty body gives
    // none; both are rejected.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &err);
    *ok = err.error == QJsonParseError::NoError && doc.array().size() == 1;
    return *ok ? doc.array().at(0) : QJsonValue();
}

ApiAnswer readAnswer(QNetworkReply* reply, bool timedOut, int timeoutMs)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means no response was read; the timeout flag picks the reason, in whole
    // seconds by integer division: 5000 ms reads 5, 2500 ms reads 2.
    if (!status.isValid()) {
        const QString reason = timedOut
            ? QStringLiteral("Connection timed out after %1 seconds").arg(timeoutMs / 1000)
            : reply->errorString();
        return ApiAnswer::noExchange(reason);
    }
    ApiAnswer a;
    a.status = status.toInt();
    a.statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        QString v = QString::fromLatin1(value);
        // A value spanning lines becomes comma-separated, and a repeated name is appended after a
        // comma, so each lower-case name maps to one string.
        v.replace(QLatin1Char('\n'), QLatin1Char(','));
        if (a.headers.contains(key))
            a.headers[key] += QLatin1Char(',') + v;
        else
            a.headers.insert(key, v);
    }
    const QByteArray raw = reply->readAll();
    a.bodyText = QString::fromUtf8(raw);
    bool ok = false;
    const QJsonValue json = isJsonContentType(a.headers.value(QStringLiteral("content-type")))
        ? parseJsonValue(raw, &ok)
        : QJsonValue();
    // A non-JSON content type, or JSON that fails to parse, leaves the body as the text inside a
    // JSON string.
    a.body = ok ? json : QJsonValue(a.bodyText);
    return a;
}

void sendWithBearer(const AuthProvider::Request& request, const QByteArray& token, int repetition,
                    const AuthProvider::Callback& callback)
{
    AuthProvider::Request withToken = request;
    const QByteArray authorization = "Bearer " + token;
    withToken.headers.append({"Authorization", authorization});
    sendApiRequest(withToken, [request, authorization, repetition, callback](const ApiAnswer& answer) {
        // Anything but 401, including no status at all, ends here, as does a 401 once kMaxRenewals
        // renewals were tried: repetitions 0, 1 and 2 may renew, so a request goes out at most
        // four times.
        if (answer.status != 401 || repetition >= AuthProvider::kMaxRenewals) {
            callback(answer);
            return;
        }
        AuthProvider::Request renewal;
        renewal.method = "GET";
        renewal.url = QUrl(AuthProvider::restBase() + QStringLiteral("/api/oauth/token"));
        renewal.headers.append({"Authorization", authorization});
        sendApiRequest(renewal, [request, repetition, callback, answer](const ApiAnswer& renewed) {
            // Renewal counts only when its body is an object with a string token; otherwise the
            // caller gets the original 401 answer, not the renewal's.
            const QJsonValue fresh = renewed.body.toObject().value(QLatin1String("token"));
            if (!fresh.isString()) {
                log().info(QStringLiteral("access token not renewed (status %1)")
                               .arg(renewed.status ? QString::number(*renewed.status) : QStringLiteral("none")));
                callback(answer);
                return;
            }
            // The new token goes only into this retry; nothing here stores it.
            sendWithBearer(request, fresh.toString().toUtf8(), repetition + 1, callback);
        });
    });
}

QString withoutTrailingSlash(QString s)
{
    // Strips every trailing slash: "/rest//" ends as "/rest", so callers can append "/api/..."
    // without doubling.
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

} // namespace

void sendApiRequest(const AuthProvider::Request& request, AuthProvider::Callback callback)
{
    QNetworkRequest req(request.url);
    // With followRedirects false, a 3xx arrives as the answer itself; otherwise Qt follows up to
    // kMaxRedirects hops, but never from HTTPS to HTTP.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                             : QNetworkRequest::ManualRedirectPolicy);
    req.setMaximumRedirectsAllowed(AuthProvider::kMaxRedirects);
    // Manual cookie control keeps the jar out of the exchange: cookies travel only in explicit
    // headers, and Set-Cookie stays in the answer's headers.
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (request.body)
        req.setRawHeader("content-type", "application/json; charset=utf-8");
    // Caller headers are set after the JSON content type, so a caller's content-type replaces it.
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);

    QNetworkReply* reply = request.body ? network().sendCustomRequest(req, request.method, *request.body)
                                        : network().sendCustomRequest(req, request.method);
    // The timer is parented to the reply and dies with it; on expiry the flag is set before
    // abort() so readAnswer reports a timeout, not the abort's error text.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(request.timeoutMs);
    const QString host = request.url.host();
    const int port = request.url.port(443);
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, host, port](const QList<QSslError>& errors) {
        // Errors are ignored only when allowedByPin accepts them against pinnedCertificate();
        // otherwise the handshake fails and the answer has no status.
        if (allowedByPin(errors, pinnedCertificate())) {
            log().info(QStringLiteral("account server: pinned certificate accepted for %1:%2").arg(host).arg(port));
            reply->ignoreSslErrors();
        }
    });
    const int timeoutMs = request.timeoutMs;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, timeoutMs, callback] {
        const ApiAnswer answer = readAnswer(reply, *timedOut, timeoutMs);
        reply->deleteLater();
        if (callback)
            callback(answer);
    });
}

AuthProvider::AuthProvider(QObject* parent) : QObject(parent) {}

AuthProvider::~AuthProvider() = default;

void AuthProvider::onInit()
{
    bearer_ = true;
}

QString AuthProvider::controlBase()
{
    return withoutTrailingSlash(Config::instance().controlUrl());
}

QString AuthProvider::restBase()
{
    return withoutTrailingSlash(Config::instance().restUrl());
}

QString AuthProvider::serverOrigin()
{
    QString base = restBase();
    if (base.endsWith(QLatin1String("/rest")))
        base.chop(5);
    return base;
}

void AuthProvider::send(const Request& request, Callback callback)
{
    if (!bearer_) {
        sendApiRequest(request, std::move(callback));
        return;
    }
    // A missing or non-string stored value becomes an empty token.
    const QJsonValue stored = SettingsService::instance().get(QStringLiteral("token"));
    sendWithBearer(request, stored.toString().toUtf8(), 0, callback);
}

void AuthProvider::post(const QString& url, const OrderedJson& body, Callback callback, const Headers& headers)
{
    Request r;
    r.url = QUrl(url);
    r.body = body.toJson();
    r.headers = headers;
    send(r, std::move(callback));
}

void AuthProvider::get(const QString& url, Callback callback, const Headers& headers)
{
    Request r;
    r.method = "GET";
    r.url = QUrl(url);
    r.headers = headers;
    send(r, std::move(callback));
}

} // namespace corvane
