// The account half of Server: the REST endpoints under the control and REST
// base addresses.
#include "Connection.h"
#include "Crypto.h"
#include "Server.h"
#include "Totp.h"

#include "log/Logger.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>

namespace corvane::server {

using namespace corvane::wire;
using http::Response;

namespace {

// How long a challenge id from whereIsTheHost stays usable in mfaCheck.
constexpr qint64 kChallengeMs = 5 * 60 * 1000;
// A token from mfaCheck must reach whereIsTheHost within two minutes of being issued.
constexpr qint64 kMfaTokenMs = 2 * 60 * 1000;
// Ten minutes, the same span as the Max-Age=600 of the cookie set in mfaStart.
constexpr qint64 kEnrolmentMs = 10 * 60 * 1000;
// The number of wrong codes mfaEnable takes before it drops the enrolment.
constexpr int kEnrolmentAttempts = 5;
const QByteArray kEnrolmentCookie = QByteArrayLiteral("corvane_mfa");

// Gives nullopt when the body does not parse or its top level is not an object, for example an
// array.
std::optional<QJsonObject> jsonBody(const http::Request& r)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Reads text members; absent or null read as "" unless listed as required.
bool texts(const QJsonObject& o, std::initializer_list<std::pair<QLatin1String, QString*>> members,
           std::initializer_list<QLatin1String> required = {})
{
    // Members are read in the order given. A string is stored. Anything else clears the target
    // first. A present non-string, non-null value such as a number fails the whole read, and an
    // absent or null member fails only if it is required. For example, {"id_remote": 42} fails,
    // and {} fails when id_remote is required. Members read before a failure keep their values.
    for (const auto& [name, into] : members) {
        const QJsonValue v = o.value(name);
        if (v.isString()) {
            *into = v.toString();
            continue;
        }
        into->clear();
        if (!v.isUndefined() && !v.isNull())
            return false;
        for (QLatin1String r : required) {
            if (r == name)
                return false;
        }
    }
    return true;
}

// Every answer built here carries err and an empty warning. extra is taken by value, so the
// caller's object is not changed.
Response checkAnswer(int status, QLatin1String err, QJsonObject extra = {})
{
    extra.insert(key::kErr, err);
    extra.insert(key::kWarning, QString());
    return Response::json(status, QJsonDocument(extra));
}

Response errors(int status, const QString& message)
{
    return Response::json(status, QJsonDocument(QJsonObject{
                                      {key::kErrors, QJsonArray{QJsonObject{{key::kMessage, message}}}}}));
}

Response tooMany(Response r, qint64 blockedMs)
{
    // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 1000 ms gives 1.
    r.addHeader("Retry-After", QByteArray::number((blockedMs + 999) / 1000));
    return r;
}

QJsonValue factOrNull(const QJsonObject& facts, QLatin1String name)
{
    // Numbers, objects and absent members all come out as JSON null; only strings pass through.
    const QJsonValue v = facts.value(name);
    return v.isString() ? v : QJsonValue(QJsonValue::Null);
}

int intFact(const QJsonObject& facts, QLatin1String name)
{
    bool ok = false;
    // A JSON number reads as an empty string and so as 0. A string must hold a number in [0, 1e6),
    // which is rounded half up: "1919.6" gives 1920.
    const double v = facts.value(name).toString().trimmed().toDouble(&ok);
    return ok && v >= 0 && v < 1e6 ? int(v + 0.5) : 0;
}

QString decimalFact(const QJsonObject& facts, QLatin1String name)
{
    // After trimming, the fact must be 1 to 15 ASCII digits, otherwise "0" is sent: "16384" stays,
    // while "16 GB" becomes "0".
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
    const QString v = facts.value(name).toString().trimmed();
    return digits.match(v).hasMatch() ? v : QStringLiteral("0");
}

QString grantKey(const QString& viewerGuid, const QString& target)
{
    // whereIsTheHost stores a grant under the viewer's guid and controlConnectHost looks it up
    // under remoteGuid, so both calls must carry the same guid and target.
    return viewerGuid + QLatin1Char('>') + target;
}

} // namespace

void Server::setupRoutes()
{
    // Turns a member-function pointer into a route callable that captures this.
    auto bind = [this](http::Response (Server::*m)(Connection*, const http::Request&)) {
        return [this, m](Connection* c, const http::Request& r) { return (this->*m)(c, r); };
    };
    QStringList controlPrefixes{config_.controlPath};
    // With a non-empty controlPath, the control endpoints answer under it and also under the empty
    // prefix. With an empty one, they are registered once.
    if (!config_.controlPath.isEmpty())
        controlPrefixes << QString();
    for (const QString& p : std::as_const(controlPrefixes)) {
        addRoute(p, control::kWhereIsTheHost, "POST", bind(&Server::whereIsTheHost));
        addRoute(p, control::kMfaCheck, "POST", bind(&Server::mfaCheck));
        addRoute(p, control::kControlConnectHost, "POST", bind(&Server::controlConnectHost));
        addRoute(p, control::kControlDisconnectHost, "POST", bind(&Server::controlDisconnectHost));
        addRoute(p, control::kWhois, "POST", bind(&Server::whois));
    }
    const QString rp = config_.restPath;
    addRoute(rp, rest::kOauthCheck, "POST", bind(&Server::oauthCheck));
    addRoute(rp, rest::kOauthToken, "GET", bind(&Server::oauthToken));
    addRoute(rp, rest::kGroups, "GET", bind(&Server::groups));
    addRoute(rp, rest::kMfa, "POST", bind(&Server::mfaStart));
    addRoute(rp, rest::kMfa + QStringLiteral("/setup"), "GET", bind(&Server::mfaSetup));
    addRoute(rp, rest::kMfaEnable, "POST", bind(&Server::mfaEnable));
    addRoute(rp, rest::kMfaDisable, "POST", bind(&Server::mfaDisable));
    // mfaCheck is reachable from both the control and the REST bases.
    addRoute(rp, rest::kMfaCheck, "POST", bind(&Server::mfaCheck));
}

Response Server::whereIsTheHost(Connection* c, const http::Request& r)
{
    const auto body = jsonBody(r);
    QString target, password, viewerGuid, hashed, token;
    if (!body
        || !texts(*body,
                  {{key::kIdRemote, &target}, {key::kPasswordRemote, &password}, {key::kIdComputer, &viewerGuid},
                   {key::kHashedPassword, &hashed}, {key::kToken, &token}},
                  {key::kIdRemote}))
        return checkAnswer(400, err::kBadRequest);
    // simplified collapses whitespace runs, and the remaining spaces are removed: " 123 456 789 "
    // becomes "123456789". The lookup and the rate-limit key therefore use the same id.
    target = target.simplified().remove(QLatin1Char(' '));
    // Attempts are counted per source and per target id, and a block on either key refuses the
    // call, with the block length sent in Retry-After.
    const QStringList keys{QStringLiteral("pw:") + c->sourceKey(), QStringLiteral("target:") + target};
    if (const qint64 blocked = blockedFor(keys))
        return tooMany(checkAnswer(429, err::kTooManyAttempts), blocked);

    Connection* t = online_.value(target);
    if (!t) {
        // An unknown or offline id counts only against the source. It answers with the same 404 as
        // a wrong password.
        failAttempt({keys.first()});
        return checkAnswer(404, err::kHostNotFound);
    }
    // An empty verifier refuses every password. The comparison takes constant time.
    const QString digest = digestOf(password, hashed == QLatin1String("1"));
    if (t->verifier.isEmpty() || !constantTimeEquals(verifierFor(digest), t->verifier)) {
        failAttempt(keys);
        log().warning(QStringLiteral("%1: wrong password for %2").arg(c->peerText(), target));
        return checkAnswer(404, err::kHostNotFound);
    }
    // For a host with two-factor on, the first call without a token gets a challenge id. The
    // viewer then passes that id and the code to mfaCheck, and repeats this call with the token it
    // gets back.
    if (!t->totpSecret.isEmpty()) {
        if (token.isEmpty()) {
            const QString id = randomToken(16);
            challenges_.insert(id, MfaChallenge{target, nowMs() + kChallengeMs});
            return checkAnswer(401, err::kMfaRequired, QJsonObject{{key::kId, id}});
        }
        const bool known = mfaTokens_.contains(token);
        // take removes the token whether or not it matches, so each token is tried once. `known`
        // is read first because take leaves no trace of a missing entry.
        const MfaToken m = mfaTokens_.take(token);
        if (m.target != target || !m.valid || m.expiresMs < nowMs()) {
            // A token for a wrong code was counted when the code was checked.
            if (!known || m.target != target)
                failAttempt(keys);
            return checkAnswer(401, err::kMfaInvalid);
        }
    }
    // The grant lasts checkWindowSeconds and is consumed by controlConnectHost.
    grants_.insert(grantKey(viewerGuid, target), nowMs() + qint64(config_.checkWindowSeconds) * 1000);
    bool onBook = false;
    // is_onbook is "1" only when a connection with this viewer guid is online and logged in as an
    // operator (operatorId > 0) whose book holds the target.
    if (Connection* viewer = byGuid_.value(guidHash(viewerGuid)); viewer && viewer->operatorId > 0)
        onBook = db_.inBookOf(viewer->operatorId, target);
    return checkAnswer(200, QLatin1String(""),
                       QJsonObject{{key::kIsOnbook, onBook ? QStringLiteral("1") : QStringLiteral("0")},
                                   {key::kIdRemote, target}});
}

Response Server::mfaCheck(Connection* c, const http::Request& r)
{
    const auto body = jsonBody(r);
    QString challenge, target, code;
    if (!body
        || !texts(*body, {{key::kIdPc, &challenge}, {key::kIdRemote, &target}, {key::kValidationTotp, &code}},
                  {key::kIdPc, key::kIdRemote, key::kValidationTotp}))
        return checkAnswer(400, err::kBadRequest, QJsonObject{{key::kToken, QString()}});
    const QStringList keys{QStringLiteral("pw:") + c->sourceKey(), QStringLiteral("target:") + target};
    if (const qint64 blocked = blockedFor(keys))
        return tooMany(checkAnswer(429, err::kTooManyAttempts, QJsonObject{{key::kToken, QString()}}), blocked);

    // Always a token: an invalid one makes the following check answer MFA_INVALID.
    bool valid = false;
    // The challenge is taken out even when the code is wrong, so each challenge allows one try.
    const MfaChallenge ch = challenges_.take(challenge);
    Connection* t = online_.value(target);
    if (ch.target == target && ch.expiresMs >= nowMs() && t && !t->totpSecret.isEmpty()) {
        // Passes the step last accepted for this target (-1 before any) and records the returned
        // step on success.
        const qint64 step = totp::verify(t->totpSecret, code.trimmed(), QDateTime::currentSecsSinceEpoch(),
                                         lastTotpStep_.value(target, -1));
        if (step >= 0) {
            lastTotpStep_.insert(target, step);
            valid = true;
        }
    }
    if (!valid) {
        // A wrong code is counted here, once. whereIsTheHost does not count it again when that
        // token comes back for the same target.
        failAttempt(keys);
        log().warning(QStringLiteral("%1: wrong two-factor code for %2").arg(c->peerText(), target.left(40)));
    }
    // The answer is the same 200 with a fresh token whether or not the code was right; only
    // whereIsTheHost tells the difference.
    const QString token = randomToken(32);
    mfaTokens_.insert(token, MfaToken{target, valid, nowMs() + kMfaTokenMs});
    return Response::json(200, QJsonDocument(QJsonObject{{key::kToken, token}}));
}

Response Server::controlConnectHost(Connection* c, const http::Request& r)
{
    const auto body = jsonBody(r);
    QString viewerId, target, remoteGuid, deviceGuid;
    if (!body
        || !texts(*body,
                  {{key::kIdRemote, &viewerId}, {key::kTargetHostId, &target}, {key::kRemoteGuid, &remoteGuid},
                   {key::kDeviceGuid, &deviceGuid}},
                  {key::kIdRemote, key::kTargetHostId}))
        return Response::text(400, "Invalid request");
    const QStringList keys{QStringLiteral("pw:") + c->sourceKey()};
    if (const qint64 blocked = blockedFor(keys))
        return tooMany(Response::text(429, "Too many failed attempts, try again later"), blocked);
    Connection* viewer = online_.value(viewerId);
    // The viewer must be online under viewerId, and both its guid hash and its device hash must
    // match, compared in constant time.
    if (!viewer || !constantTimeEquals(guidHash(remoteGuid), viewer->guidHash)
        || !constantTimeEquals(deviceHash(deviceGuid.trimmed()), viewer->deviceHash)) {
        failAttempt(keys);
        return Response::text(403, "This computer is not logged in to the signalling server");
    }
    // The grant is removed even when it has expired, so one check allows one connect. An absent
    // grant reads as 0.
    const qint64 grant = grants_.take(grantKey(remoteGuid, target));
    if (grant == 0 || grant < nowMs())
        return Response::text(403, "No valid connection check for this computer");
    Connection* t = online_.value(target);
    if (!t)
        return Response::text(404, "The computer is not online");

    // A session still open for the same viewer and target is ended, with no length, before a new
    // one starts.
    if (const qint64 previous = sessionByPair_.value(viewerId + QLatin1Char('>') + target, -1); previous >= 0)
        endSession(previous, std::nullopt);
    const qint64 started = QDateTime::currentSecsSinceEpoch();
    // A negative id means the database could not store the row.
    const qint64 id = db_.addSession(viewerId, target, started, c->peerText());
    if (id < 0) {
        log().error(QStringLiteral("cannot store a session"), db_.lastError());
        return Response::text(500, "Server error");
    }
    // The session is kept in memory and indexed by its viewer>target pair, which is where the next
    // connect for the same pair finds it.
    sessions_.insert(id, ControlSession{id, viewerId, target, nowMs(), started, false});
    sessionByPair_.insert(viewerId + QLatin1Char('>') + target, id);
    log().info(QStringLiteral("session %1: %2 controls %3").arg(id).arg(viewerId, target));

    // The screen sizes are numbers through intFact, RAM is a digit string through decimalFact, and
    // allow-only-viewing and the active monitor default to "0". The public address comes from the
    // connection, not from the host's facts.
    const QJsonObject& f = t->facts;
    QJsonObject answer{
        {key::kIdSession, QString::number(id)},
        {key::kIdRemote, target},
        {key::kScreenWidth, intFact(f, key::kScreenWidth)},
        {key::kScreenHeight, intFact(f, key::kScreenHeight)},
        {key::kIpaddressLan, factOrNull(f, key::kIpaddressLan)},
        {key::kIpaddressPublic, t->peerText()},
        {key::kComputerName, factOrNull(f, key::kComputerName)},
        {key::kComputerDescr, factOrNull(f, key::kComputerDescr)},
        {key::kOrganizationName, factOrNull(f, key::kOrganizationName)},
        {key::kOsVersionFull, factOrNull(f, key::kOsVersionFull)},
        {key::kDevice, factOrNull(f, key::kDevice)},
        {key::kOsVersionNumber, factOrNull(f, key::kOsVersionNumber)},
        {key::kNumMonitor, factOrNull(f, key::kNumMonitor)},
        {key::kAllowOnlyViewing, f.value(key::kAllowOnlyViewing).isString() ? f.value(key::kAllowOnlyViewing)
                                                                             : QJsonValue(QStringLiteral("0"))},
        {key::kCustomPassword, QJsonValue::Null},
        {key::kLanguage, factOrNull(f, key::kLanguage)},
        {key::kCpu, factOrNull(f, key::kPcCpu)},
        {key::kActiveMonitor, f.value(key::kActiveMonitor).isString() ? f.value(key::kActiveMonitor)
                                                                       : QJsonValue(QStringLiteral("0"))},
        {key::kRam, decimalFact(f, key::kPcRam)},
    };
    return Response::json(200, QJsonDocument(answer));
}

Response Server::controlDisconnectHost(Connection* c, const http::Request& r)
{
    const auto body = jsonBody(r);
    QString viewerId, target, sessionText, effective, guid;
    if (!body
        || !texts(*body,
                  {{key::kIdRemote, &viewerId}, {key::kTargetHostId, &target}, {key::kSessionId, &sessionText},
                   {key::kEffectiveTime, &effective}, {QLatin1String("guid_remote"), &guid}},
                  {key::kIdRemote, key::kSessionId}))
        return checkAnswer(400, err::kBadRequest);
    const QStringList keys{QStringLiteral("pw:") + c->sourceKey()};
    if (const qint64 blocked = blockedFor(keys))
        return tooMany(checkAnswer(429, err::kTooManyAttempts), blocked);
    // The viewer's guid is checked against the online connection first, then against the stored
    // record. If neither exists, expected stays empty and the call gets 403.
    QByteArray expected;
    if (Connection* viewer = online_.value(viewerId))
        expected = viewer->guidHash;
    else if (const auto row = db_.computerById(viewerId))
        expected = row->guidHash;
    if (expected.isEmpty() || !constantTimeEquals(guidHash(guid), expected)) {
        failAttempt(keys);
        return checkAnswer(403, QLatin1String("FORBIDDEN"));
    }
    bool ok = false;
    const qint64 id = sessionText.toLongLong(&ok);
    // A non-numeric session id is treated like an unknown one.
    const std::optional<Database::Session> s = ok ? db_.session(id) : std::nullopt;
    if (!s || s->viewer != viewerId || (!target.isEmpty() && s->target != target))
        return checkAnswer(404, QLatin1String("SESSION_NOT_FOUND"));
    // A session that is already ended and no longer held in memory answers ok without ending it
    // again, so a repeated disconnect succeeds.
    if (s->ended != 0 && !sessions_.contains(id))
        return checkAnswer(200, QLatin1String(""), QJsonObject{{key::kResult, QStringLiteral("ok")}});
    // The reported length, within what the server itself saw (plus slack for clocks).
    std::optional<qint64> seconds;
    // A length of 1 to 12 digits is clamped to [0, elapsed + 5]. For a session started 100 s ago,
    // a report of 500 becomes 105. A non-numeric report leaves the length unset.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (digits.match(effective.trimmed()).hasMatch()) {
        const qint64 elapsed = QDateTime::currentSecsSinceEpoch() - s->started;
        seconds = std::clamp<qint64>(effective.trimmed().toLongLong(), 0, std::max<qint64>(elapsed, 0) + 5);
    }
    endSession(id, seconds);
    log().info(QStringLiteral("session %1 ended after %2 s").arg(id).arg(seconds ? QString::number(*seconds) : QStringLiteral("?")));
    return checkAnswer(200, QLatin1String(""), QJsonObject{{key::kResult, QStringLiteral("ok")}});
}

Response Server::whois(Connection* c, const http::Request& r)
{
    const auto body = jsonBody(r);
    QString id;
    if (!body || !texts(*body, {{key::kIdRemote, &id}}, {key::kIdRemote}))
        return errors(422, QStringLiteral("\"id_remote\" is required"));
    Q_UNUSED(c);
    QJsonObject facts;
    bool online = false;
    // Facts of the online connection take precedence over the stored record.
    if (Connection* t = online_.value(id)) {
        facts = t->facts;
        online = true;
    } else if (const auto row = db_.computerById(id)) {
        facts = row->facts;
    } else {
        return errors(404, QStringLiteral("Computer not found"));
    }
    // The public part of the record only: no addresses, no secrets.
    QJsonObject out{{key::kIdRemote, id}, {key::kIsHostConnected, online ? 1 : 0}};
    for (QLatin1String name : {key::kComputerName, key::kComputerDescr, key::kOrganizationName, key::kDevice,
                               key::kOsVersionFull, key::kOsVersionNumber, key::kLanguage, key::kCountry,
                               key::kNumMonitor, key::kActiveMonitor}) {
        // Only string facts are copied. Others are left out rather than sent as null.
        if (facts.value(name).isString())
            out.insert(name, facts.value(name));
    }
    return Response::json(200, QJsonDocument(out));
}

QString Server::issueToken(qint64 userId)
{
    const QString token = randomToken(32);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Only the token's hash is stored; the plain token exists only in the answer. Each issue also
    // prunes this user's tokens, using the renew grace.
    db_.addToken(tokenHash(token), userId, now, now + qint64(config_.tokenLifetimeHours) * 3600);
    db_.pruneTokens(now, qint64(config_.tokenRenewGraceHours) * 3600, userId);
    return token;
}

std::optional<Database::User> Server::bearerUser(const http::Request& r, qint64 graceSecs)
{
    const QByteArray auth = r.header("authorization").trimmed();
    // Only the exact prefixes "Bearer " and "bearer " are accepted.
    if (!auth.startsWith("Bearer ") && !auth.startsWith("bearer "))
        return std::nullopt;
    const QString token = QString::fromLatin1(auth.mid(7).trimmed());
    if (token.isEmpty())
        return std::nullopt;
    const auto t = db_.token(tokenHash(token));
    // A token stays usable for graceSecs past its expiry. With expires = 1000 and a grace of 3600,
    // it is accepted until second 4599. oauthToken passes the renew grace; groups passes 0.
    if (!t || QDateTime::currentSecsSinceEpoch() >= t->expires + graceSecs)
        return std::nullopt;
    return db_.userById(t->userId);
}

Response Server::oauthCheck(Connection* c, const http::Request& r)
{
    const auto body = jsonBody(r);
    QString username, password;
    if (!body
        || !texts(*body, {{key::kUsername, &username}, {key::kPassword, &password}}, {key::kUsername, key::kPassword}))
        return errors(400, QStringLiteral("\"username\" and \"password\" are required"));
    // Failures count per source and per user name.
    const QStringList keys{QStringLiteral("op:") + c->sourceKey(), userKey(username)};
    if (const qint64 blocked = blockedFor(keys))
        return tooMany(errors(429, QStringLiteral("Too many failed attempts, try again later")), blocked);
    const std::optional<Database::User> u = db_.userByName(username);
    const qint64 userId = u ? u->id : 0;
    const QString peer = c->peerText();
    QPointer<Connection> guard(c);
    // The slow hash runs on the worker thread; the answer follows.
    const bool queued = checkPassword(password, u ? u->passwordHash : dummyPasswordHash(),
                                      [this, guard, userId, keys, peer](bool ok) {
        // An unknown name has userId 0 and is refused whatever the hash says. The user is read
        // again by id, so one removed meanwhile is refused.
        const std::optional<Database::User> user = ok && userId ? db_.userById(userId) : std::nullopt;
        Response answer;
        if (!user) {
            failAttempt(keys);
            log().warning(QStringLiteral("%1: operator login refused").arg(peer));
            answer = errors(401, QStringLiteral("Invalid credentials"));
        } else {
            log().info(QStringLiteral("%1: operator %2 logged in").arg(peer, user->username));
            answer = Response::json(200, QJsonDocument(QJsonObject{
                                             {key::kAccessToken, issueToken(user->id)},
                                             {QStringLiteral("firstname"), user->firstname},
                                             {key::kIdMasterAccount, QString::number(user->id)},
                                             {key::kIdUser, QString::number(user->id)},
                                             {QStringLiteral("lastname"), user->lastname},
                                             {QStringLiteral("level"), user->level},
                                             {QStringLiteral("ma_username"), user->username},
                                             {QStringLiteral("roles"), user->roles},
                                             {key::kUsername, user->username},
                                         }));
        }
        // The QPointer is null if the connection went away during the hash, and the answer is then
        // dropped.
        if (guard)
            guard->respond(answer);
    });
    if (!queued)
        return errors(503, QStringLiteral("Server busy, try again"));
    return Response::empty(0);
}

Response Server::oauthToken(Connection* c, const http::Request& r)
{
    Q_UNUSED(c);
    // Renewal accepts a token up to tokenRenewGraceHours after its expiry and issues a new one.
    const auto u = bearerUser(r, qint64(config_.tokenRenewGraceHours) * 3600);
    if (!u)
        return errors(401, QStringLiteral("Unauthorized"));
    return Response::json(200, QJsonDocument(QJsonObject{{key::kToken, issueToken(u->id)}}));
}

Response Server::groups(Connection* c, const http::Request& r)
{
    Q_UNUSED(c);
    const auto u = bearerUser(r, 0);
    if (!u)
        return errors(401, QStringLiteral("Unauthorized"));
    QJsonArray list;
    for (const Database::Group& g : db_.groupsFor(u->id)) {
        QJsonArray computers;
        for (const Database::Entry& e : db_.groupEntries(g.id)) {
            const QJsonObject f = e.computer ? e.computer->facts : QJsonObject();
            // The id joins group and computer, for example "7-123456789". A missing computer
            // record gives empty facts, so its fields come out null.
            QJsonObject pc{
                {key::kId, QStringLiteral("%1-%2").arg(g.id).arg(e.computerId)},
                {key::kIdRemote, e.computerId},
                {QStringLiteral("description"), e.description},
                {key::kIsHostConnected, online_.contains(e.computerId) ? 1 : 0},
                {key::kIsProtected, 0},
                {key::kPasswordRemote, e.passwordDigest.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(e.passwordDigest)},
                {key::kRam, intFact(f, key::kPcRam)},
                {key::kCpu, factOrNull(f, key::kPcCpu)},
                {QStringLiteral("last_login_time"),
                 e.computer && e.computer->lastLogin > 0
                     ? QJsonValue(QDateTime::fromSecsSinceEpoch(e.computer->lastLogin, Qt::UTC).toString(Qt::ISODate))
                     : QJsonValue(QJsonValue::Null)},
            };
            for (QLatin1String name : {key::kComputerName, key::kComputerDescr, key::kOrganizationName, key::kDevice,
                                       key::kOsVersionFull, key::kOsVersionNumber, key::kLanguage, key::kCountry,
                                       key::kNumMonitor, key::kActiveMonitor, key::kUsername}) {
                pc.insert(name, factOrNull(f, name));
            }
            computers.append(pc);
        }
        list.append(QJsonObject{
            {QStringLiteral("id_group"), QString::number(g.id)},
            {QStringLiteral("name_group"), g.name},
            {QStringLiteral("notes_group"), g.notes},
            {QStringLiteral("attribute_group"), g.owner == 0 ? QStringLiteral("shared") : QStringLiteral("own")},
            {QStringLiteral("computers"), computers},
        });
    }
    return Response::json(200, QJsonDocument(QJsonObject{{key::kGroups, list}}));
}

Response Server::mfaStart(Connection* c, const http::Request& r)
{
    const auto body = jsonBody(r);
    QString id, guid;
    if (!body || !texts(*body, {{key::kIdRemote, &id}, {key::kIdPc, &guid}}, {key::kIdRemote, key::kIdPc}))
        return errors(400, QStringLiteral("\"id_remote\" and \"id_pc\" are required"));
    const QStringList keys{QStringLiteral("pw:") + c->sourceKey()};
    if (const qint64 blocked = blockedFor(keys))
        return tooMany(errors(429, QStringLiteral("Too many failed attempts, try again later")), blocked);
    const auto row = db_.computerById(id);
    if (!row || !constantTimeEquals(guidHash(guid), row->guidHash)) {
        failAttempt(keys);
        return errors(403, QStringLiteral("Unknown computer"));
    }
    const QString cookie = randomToken(32);
    // Only the SHA-256 of the cookie is kept as the key, and the secret is 20 random bytes.
    enrolments_.insert(sha256(cookie.toLatin1()), Enrolment{id, randomBytes(20), nowMs() + kEnrolmentMs, 0});
    // 303 sends the browser to the setup page with the enrolment cookie.
    Response out = Response::empty(303);
    out.addHeader("Location", (config_.restPath + rest::kMfa + QStringLiteral("/setup")).toLatin1());
    out.addHeader("Set-Cookie", kEnrolmentCookie + '=' + cookie.toLatin1()
                                     + "; Path=/; Max-Age=600; Secure; HttpOnly; SameSite=Strict");
    return out;
}

Response Server::mfaSetup(Connection* c, const http::Request& r)
{
    Q_UNUSED(c);
    const auto it = enrolments_.constFind(sha256(r.cookie(kEnrolmentCookie)));
    // Setup only reads the enrolment, so the page can be fetched again until the enrolment
    // expires.
    if (r.cookie(kEnrolmentCookie).isEmpty() || it == enrolments_.cend() || it->expiresMs < nowMs())
        return errors(401, QStringLiteral("No two-factor enrolment under way"));
    const QString uri = totp::provisioningUri(config_.organization, it->computerId, it->secret);
    return Response::json(200, QJsonDocument(QJsonObject{{key::kAuthUri, uri}}));
}

Response Server::mfaEnable(Connection* c, const http::Request& r)
{
    const QByteArray cookie = r.cookie(kEnrolmentCookie);
    const auto it = enrolments_.find(sha256(cookie));
    if (cookie.isEmpty() || it == enrolments_.end() || it->expiresMs < nowMs())
        return errors(401, QStringLiteral("No two-factor enrolment under way"));
    const auto body = jsonBody(r);
    QString code;
    if (!body || !texts(*body, {{key::kValidationTotp, &code}}, {key::kValidationTotp}))
        return errors(400, QStringLiteral("\"validation_totp\" is required"));
    const qint64 step = totp::verify(it->secret, code.trimmed(), QDateTime::currentSecsSinceEpoch());
    // A wrong code counts against the source and against the enrolment. The fifth failure raises
    // attempts to 5 and drops it.
    if (step < 0) {
        failAttempt({QStringLiteral("pw:") + c->sourceKey()});
        if (++it->attempts >= kEnrolmentAttempts)
            enrolments_.erase(it);
        return errors(422, QStringLiteral("Invalid code"));
    }
    // The enrolment is erased before the database write, so if the write fails a new enrolment
    // must be started.
    const Enrolment e = *it;
    enrolments_.erase(it);
    if (!db_.setTotpSecret(e.computerId, sealTotp(e.secret))) {
        log().error(QStringLiteral("cannot store a two-factor secret"), db_.lastError());
        return errors(500, QStringLiteral("Server error"));
    }
    // The accepted step is recorded for this computer before its first two-factor login, and an
    // online host's connection gets the secret at once.
    lastTotpStep_.insert(e.computerId, step);
    if (Connection* t = online_.value(e.computerId))
        t->totpSecret = e.secret;
    log().info(QStringLiteral("two-factor authentication on for %1").arg(e.computerId));
    return Response::json(200, QJsonDocument(QJsonObject{{key::kResult, QStringLiteral("ok")}}));
}

Response Server::mfaDisable(Connection* c, const http::Request& r)
{
    const auto body = jsonBody(r);
    QString guid, id, crc;
    if (!body
        || !texts(*body, {{key::kIdPc, &guid}, {key::kIdRemote, &id}, {key::kCrc, &crc}},
                  {key::kIdPc, key::kIdRemote, key::kCrc}))
        return errors(400, QStringLiteral("\"id_pc\", \"id_remote\" and \"crc\" are required"));
    const QStringList keys{QStringLiteral("pw:") + c->sourceKey()};
    if (const qint64 blocked = blockedFor(keys))
        return tooMany(errors(429, QStringLiteral("Too many failed attempts, try again later")), blocked);
    const auto row = db_.computerById(id);
    // The expected crc is the upper-case hex SHA-256 of guid, crcSeparator, id and disableRequest.
    // The given crc is upper-cased too, so either case matches.
    const QByteArray expected =
        sha256Hex((guid + config_.crcSeparator + id + config_.disableRequest).toUtf8()).toUpper().toLatin1();
    if (!row || !constantTimeEquals(guidHash(guid), row->guidHash)
        || !constantTimeEquals(crc.trimmed().toUpper().toLatin1(), expected)) {
        failAttempt(keys);
        return errors(403, QStringLiteral("Refused"));
    }
    // An empty secret turns two-factor off, both in the database and on the online host's
    // connection.
    if (!db_.setTotpSecret(id, QByteArray())) {
        log().error(QStringLiteral("cannot clear a two-factor secret"), db_.lastError());
        return errors(500, QStringLiteral("Server error"));
    }
    if (Connection* t = online_.value(id))
        t->totpSecret.clear();
    log().info(QStringLiteral("two-factor authentication off for %1").arg(id));
    return Response::json(200, QJsonDocument(QJsonObject{{key::kResult, QStringLiteral("ok")}}));
}

} // namespace corvane::server
