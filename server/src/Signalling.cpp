// The signalling half of Server: login, relay of "message" envelopes between
// the two parties of a control session, address-book requests.
#include "Connection.h"
#include "Crypto.h"
#include "Server.h"

#include "log/Logger.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>
#include <QJsonDocument>
#include <QRegularExpression>

namespace corvane::server {

using namespace corvane::wire;

namespace {

// Text facts longer than this are cut to this length when stored at login.
constexpr int kMaxFactLength = 256;

// Facts of a computer kept from its login (never its secrets).
const QLatin1String kFactKeys[] = {
    key::kUsername, key::kCountry, key::kIpaddressLan, key::kOsVersionNumber, key::kOsVersionFull,
    key::kComputerName, key::kComputerDescr, key::kOrganizationName, key::kLanguage, key::kVersionRemote,
    key::kService, key::kScreenWidth, key::kScreenHeight, key::kDevice, key::kIdUser, key::kPcRam, key::kPcCpu,
    key::kVersion, key::kNumMonitor, key::kAllowOnlyViewing, key::kNotAllowAddAddressBook, key::kActiveMonitor,
};

// A member that must be a text: absent or null reads as "" unless required.
bool readText(const QJsonObject& o, QLatin1String name, QString* out, bool required = false)
{
    const QJsonValue v = o.value(name);
    if (v.isString()) {
        *out = v.toString();
        return true;
    }
    // The output is cleared for absent, null and wrong-typed values alike. Only absent or null
    // pass, and only when the member is not required.
    out->clear();
    return !required && (v.isUndefined() || v.isNull());
}

// pairKey("123456789", "987654321") gives "123456789>987654321". The order matters, because the
// viewer always comes first.
QString pairKey(const QString& viewer, const QString& target)
{
    return viewer + QLatin1Char('>') + target;
}

const QString kDefaultBook = QStringLiteral("Address book");

} // namespace

// The stored verifier is the HMAC of the digest under the server secret, with a label and a NUL in
// front so these inputs differ from the other HMAC uses of the same key. Login stores it, and
// addToBook recomputes it from a submitted password to compare.
QByteArray Server::verifierFor(const QString& digest) const
{
    return hmacSha256(secret_, QByteArrayLiteral("computer-password\0") + digest.toLatin1());
}

// Both forms end as lower-case hex: a ready digest is only trimmed and lower-cased, while a plain
// password gets the configured salt appended before SHA-256. A digest made with another salt
// therefore never matches.
QString Server::digestOf(const QString& password, bool hashed) const
{
    if (hashed)
        return password.trimmed().toLower();
    return sha256Hex((password + config_.passwordSalt).toUtf8());
}

// The result depends only on the device GUID and the server secret, so a device keeps the same
// remote GUID across logins while the secret is unchanged. It takes the first 16 bytes of the HMAC
// and prints them in the 8-4-4-4-12 UUID layout.
QString Server::remoteGuidFor(const QString& deviceGuid) const
{
    QByteArray h = hmacSha256(secret_, QByteArrayLiteral("remote-guid\0") + deviceGuid.toUtf8()).left(16);
    // These set the UUID version 4 and variant bits: a byte 6 of 0xd3 becomes 0x43, and a byte 8
    // of 0xd3 becomes 0x93.
    h[6] = char((h[6] & 0x0f) | 0x40);
    h[8] = char((h[8] & 0x3f) | 0x80);
    const QString hex = QString::fromLatin1(h.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

// Output is a fresh 16-byte nonce followed by the secret XORed with an HMAC-SHA256 key stream. The
// stream is 32 bytes long, so only the first 32 bytes of the secret are kept.
QByteArray Server::sealTotp(const QByteArray& secret) const
{
    const QByteArray nonce = randomBytes(16);
    const QByteArray stream = hmacSha256(secret_, QByteArrayLiteral("totp\0") + nonce);
    QByteArray out = nonce;
    for (qsizetype i = 0; i < secret.size() && i < stream.size(); ++i)
        out += char(secret[i] ^ stream[i]);
    return out;
}

QByteArray Server::unsealTotp(const QByteArray& sealed) const
{
    // Only 17 to 48 bytes are accepted, meaning a nonce plus 1 to 32 bytes. Anything else,
    // including an empty stored value, yields an empty secret.
    if (sealed.size() <= 16 || sealed.size() > 48)
        return {};
    const QByteArray nonce = sealed.left(16);
    const QByteArray stream = hmacSha256(secret_, QByteArrayLiteral("totp\0") + nonce);
    QByteArray out;
    for (qsizetype i = 16; i < sealed.size(); ++i)
        out += char(sealed[i] ^ stream[i - 16]);
    return out;
}

// Returns the longest remaining block across all keys, or 0 when none of them is blocked.
qint64 Server::blockedFor(const QStringList& keys) const
{
    qint64 longest = 0;
    for (const QString& k : keys)
        longest = std::max(longest, throttle_.blockedFor(k, nowMs()));
    return longest;
}

// A failure is counted on every key, so later on either key alone can block.
void Server::failAttempt(const QStringList& keys)
{
    for (const QString& k : keys)
        throttle_.fail(k, nowMs());
}

// The name is lower-cased so that "Admin" and "admin" share one failure counter.
QString Server::userKey(const QString& username) const
{
    return QStringLiteral("user:") + username.toLower();
}

// Every reply is sent as one compact JSON text.
void Server::send(Connection* c, const QJsonObject& o)
{
    c->sendText(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Messages that are not a JSON object with a text "msg" end the connection through drop().
void Server::handleText(Connection* c, const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        drop(c, QStringLiteral("not a JSON object (%1 bytes)").arg(text.size()));
        return;
    }
    QJsonObject o = doc.object();
    const QJsonValue msg = o.value(key::kMsg);
    if (!msg.isString()) {
        drop(c, QStringLiteral("no \"msg\" text"));
        return;
    }
    const QString kind = msg.toString();
    // Login is accepted at any time, even on a connection that is already logged in. Every other
    // kind needs c->id, which login sets and which is cleared when another connection takes the
    // same ID.
    if (kind == msg::kLogin) {
        login(c, o);
    } else if (c->id.isEmpty()) {
        drop(c, QStringLiteral("\"%1\" before the login").arg(kind.left(40)));
    } else if (kind == msg::kMessage) {
        relay(c, o);
    } else if (kind == msg::kAddToBook) {
        addToBook(c, o);
    } else if (kind == msg::kRemFromBook) {
        remFromBook(c, o);
    } else {
        drop(c, QStringLiteral("unknown \"msg\" \"%1\"").arg(kind.left(40)));
    }
}

// The refusal sent to the client carries the same reason that drop() logs.
void Server::refuseLogin(Connection* c, const QString& why)
{
    drop(c, QStringLiteral("login refused: %1").arg(why));
    send(c, QJsonObject{{key::kMsg, msg::kResponse},
                        {key::kResult, QStringLiteral("refused")},
                        {key::kType, type::kLogin},
                        {key::kError, why}});
}

// Returns the wanted ID when it is free and well formed, otherwise a random free nine-digit ID, or
// empty.
QString Server::newComputerId(const QString& wanted)
{
    static const QRegularExpression pattern(QStringLiteral("^[1-9][0-9]{8}$"));
    // A wanted ID is kept only if it has nine digits, does not start with 0, and is not taken.
    if (pattern.match(wanted).hasMatch() && !db_.computerIdTaken(wanted))
        return wanted;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QByteArray r = randomBytes(8);
        quint64 v = 0;
        for (char b : r)
            v = (v << 8) | quint8(b);
        // The random value is folded into 100000000..999999999: a remainder of 5 gives
        // "100000005".
        const QString id = QString::number(100'000'000 + v % 900'000'000);
        if (!db_.computerIdTaken(id))
            return id;
    }
    // After 1000 taken candidates the result is empty, and login then refuses with "no free ID".
    return {};
}

void Server::login(Connection* c, const QJsonObject& o)
{
    // An absent fact is skipped, null is kept as null, a text is cut to kMaxFactLength, and any
    // other type refuses the whole login.
    QJsonObject facts;
    for (QLatin1String name : kFactKeys) {
        const QJsonValue v = o.value(name);
        if (v.isUndefined())
            continue;
        if (v.isNull())
            facts.insert(name, QJsonValue::Null);
        else if (v.isString())
            facts.insert(name, v.toString().left(kMaxFactLength));
        else
            return refuseLogin(c, QStringLiteral("\"%1\" is not a text").arg(name));
    }
    QString deviceGuid, control, password, claimedId, operatorUser, operatorPassword, token;
    const std::pair<QLatin1String, QString*> texts[] = {
        {key::kDeviceGuid, &deviceGuid}, {key::kControl, &control},        {key::kPasswordRemote, &password},
        {key::kIdRemote, &claimedId},    {key::kOperatorUser, &operatorUser}, {key::kOperatorPwd, &operatorPassword},
        {key::kToken, &token},
    };
    for (const auto& [name, into] : texts) {
        if (!readText(o, name, into))
            return refuseLogin(c, QStringLiteral("\"%1\" is not a text").arg(name));
    }
    deviceGuid = deviceGuid.trimmed();
    if (deviceGuid.isEmpty() || deviceGuid.size() > 128)
        return refuseLogin(c, QStringLiteral("no \"device_guid\""));
    const QByteArray devHash = deviceHash(deviceGuid);
    // A second login on the same connection must come from the same device.
    if (!c->id.isEmpty() && c->deviceHash != devHash)
        return refuseLogin(c, QStringLiteral("this connection is logged in as another computer"));

    const QString guid = remoteGuidFor(deviceGuid);
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    QString digest;
    // A control value of 64 hex characters is taken as a ready digest. A plain password only fills
    // the digest when none was given, and a mismatch is logged but does not refuse the login.
    if (hex64.match(control).hasMatch())
        digest = control.toLower();
    if (!password.isEmpty()) {
        const QString mine = digestOf(password, false);
        if (digest.isEmpty())
            digest = mine;
        else if (digest != mine)
            log().warning(QStringLiteral("login from %1: the password digest was not made with this server's "
                                         "password salt; plain-text passwords will not match")
                              .arg(c->peerText()));
    }

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::optional<Database::Computer> existing = db_.computerByDevice(devHash);
    Database::Computer row;
    // A known device keeps its ID; a new device gets newComputerId(), which may honour the ID it
    // asked for.
    if (existing) {
        row = *existing;
    } else {
        row.id = newComputerId(claimedId);
        row.deviceHash = devHash;
        if (row.id.isEmpty())
            return refuseLogin(c, QStringLiteral("no free ID"));
    }
    // Every login rewrites these fields. Sending no password clears the verifier, and addToBook
    // then refuses this computer.
    row.guidHash = guidHash(guid);
    row.verifier = digest.isEmpty() ? QByteArray() : verifierFor(digest);
    row.facts = facts;
    row.online = true;
    row.lastLogin = now;
    row.lastAddress = c->peerText();
    if (!(existing ? db_.updateLogin(row) : db_.insertComputer(row))) {
        log().error(QStringLiteral("cannot store the login of a computer"), db_.lastError());
        return refuseLogin(c, QStringLiteral("storage error"));
    }

    // The newer login wins: the older connection loses its ID and GUID entry before it is closed,
    // so its later messages fail the login check.
    if (Connection* old = online_.value(row.id); old && old != c) {
        byGuid_.remove(old->guidHash);
        old->id.clear();
        old->closeWebSocket(4001, "logged in elsewhere");
    }
    c->id = row.id;
    c->guid = guid;
    c->deviceHash = devHash;
    c->guidHash = row.guidHash;
    c->verifier = row.verifier;
    c->facts = facts;
    c->totpSecret = unsealTotp(row.totpSecret);
    online_.insert(row.id, c);
    byGuid_.insert(row.guidHash, c);

    // The serial lets the callback below tell whether this is still the latest login of the
    // connection.
    const quint64 serial = ++c->loginSerial;
    c->operatorId = 0;
    QPointer<Connection> guard(c);
    operatorFromLogin(c, operatorUser, operatorPassword, token,
                      [this, guard, serial, operatorUser](qint64 operatorId, const QString& accessToken) {
                          // The connection may have gone, or logged in again, meanwhile.
                          if (!guard || guard->finished() || guard->loginSerial != serial)
                              return;
                          guard->operatorId = operatorId;
                          sendLoginAnswer(guard, operatorId > 0 ? operatorUser : QString(), accessToken);
                      });
}

// Sends the authorized answer with the ID, GUID, address books, version info and ICE servers.
void Server::sendLoginAnswer(Connection* c, const QString& operatorName, const QString& accessToken)
{
    QJsonObject answer{
        {key::kMsg, msg::kResponse},
        {key::kResult, QStringLiteral("authorized")},
        {key::kType, type::kLogin},
        {key::kIdRemote, c->id},
        {key::kGuidRemote, c->guid},
        {key::kAddressBooks, addressBooksOf(c->id)},
        {key::kInfoVersion, config_.infoVersion},
        {key::kIceServers, iceServersFor(c->id)},
        {key::kYourIp, c->peerText()},
    };
    // An access token is sent only when an operator account was found.
    if (c->operatorId > 0)
        answer.insert(key::kAccessToken, accessToken);
    send(c, answer);
    log().info(QStringLiteral("login %1 from %2%3")
                   .arg(c->id, c->peerText(),
                        c->operatorId > 0 ? QStringLiteral(" (operator %1)").arg(operatorName) : QString()));
}

bool Server::checkPassword(const QString& password, const QString& stored, std::function<void(bool)> done)
{
    // At most 32 checks may wait at once; beyond that the caller learns nothing was queued.
    if (kdfPending_ >= 32)
        return false;
    ++kdfPending_;
    kdfPool_.start([this, password, stored, done = std::move(done)]() mutable {
        const bool ok = verifyPassword(password, stored);
        // The result is queued back to this object's thread, so kdfPending_ and done() run only on
        // the event loop and never on the worker.
        QMetaObject::invokeMethod(
            this,
            [this, ok, done = std::move(done)] {
                --kdfPending_;
                done(ok);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void Server::operatorFromLogin(Connection* c, const QString& user, const QString& password, const QString& token,
                               std::function<void(qint64, const QString&)> done)
{
    // Here, and in the token and throttle paths, done() runs before this function returns.
    if (user.isEmpty())
        return done(0, QString());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const std::optional<Database::User> u = db_.userByName(user);
    // A token only counts when it belongs to the named user and has not expired; that path skips
    // the password and the throttle.
    if (u && !token.isEmpty()) {
        const std::optional<Database::Token> t = db_.token(tokenHash(token));
        if (t && t->userId == u->id && now < t->expires) {
            // Kept while it has more than a quarter of its life left.
            const qint64 lifetime = qint64(config_.tokenLifetimeHours) * 3600;
            // With the 720-hour lifetime (2592000 s), a token with 200 hours left (720000 × 4 =
            // 2880000) is kept, while one with 150 hours left (540000 × 4 = 2160000) is replaced.
            return done(u->id, (t->expires - now) * 4 > lifetime ? token : issueToken(u->id));
        }
    }
    if (password.isEmpty())
        return done(0, QString());
    // Failures are counted both per source and per user name, so spreading attempts over many
    // names or many sources still gets blocked.
    const QStringList keys{QStringLiteral("op:") + c->sourceKey(), userKey(user)};
    if (blockedFor(keys) > 0) {
        log().warning(QStringLiteral("login from %1: operator password not checked, too many failures").arg(c->peerText()));
        return done(0, QString());
    }
    // An unknown name costs the same time as a wrong password.
    const qint64 userId = u ? u->id : 0;
    const QString peer = c->peerText();
    // An unknown name is checked against a dummy hash, and userId 0 then fails below even if that
    // check passed.
    const bool queued = checkPassword(password, u ? u->passwordHash : dummyPasswordHash(),
                                      [this, userId, keys, peer, done](bool ok) {
                                          if (!ok || userId == 0) {
                                              failAttempt(keys);
                                              log().warning(QStringLiteral("login from %1: operator credentials refused").arg(peer));
                                              return done(0, QString());
                                          }
                                          done(userId, issueToken(userId));
                                      });
    // If the queue is full, the login goes on without an operator instead of waiting.
    if (!queued) {
        log().warning(QStringLiteral("login from %1: operator password not checked, server busy").arg(peer));
        done(0, QString());
    }
}

// The credentials expire turnCredentialHours after this call: with 24 hours, a call at time T
// gives the username "T+86400:<id>".
QJsonArray Server::iceServersFor(const QString& id) const
{
    QJsonArray out;
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + qint64(config_.turnCredentialHours) * 3600;
    for (const QJsonValue& v : config_.iceServers) {
        QJsonObject entry = v.toObject();
        // take() removes the secret from the entry, so the client never receives it; only entries
        // that had a text secret get a username and password.
        const QJsonValue secret = entry.take(QLatin1String("secret"));
        if (secret.isString()) {
            // Time-limited TURN credentials (the TURN REST scheme of coturn's use-auth-secret).
            const QString username = QString::number(expiry) + QLatin1Char(':') + id;
            entry.insert(key::kUsername, username);
            entry.insert(key::kPassword,
                         QString::fromLatin1(hmacSha1(secret.toString().toUtf8(), username.toUtf8()).toBase64()));
        }
        out.append(entry);
    }
    return out;
}

// Owner 0 is the organization's shared book, listed as "org"; owners without a user row are
// skipped.
QJsonArray Server::addressBooksOf(const QString& id)
{
    QJsonArray out;
    for (qint64 owner : db_.ownersHolding(id)) {
        if (owner == 0) {
            out.append(QJsonObject{{key::kId, QStringLiteral("org")}, {key::kCompany, config_.organization}});
        } else if (const auto u = db_.userById(owner)) {
            out.append(QJsonObject{{key::kId, QString::number(owner)},
                                   {key::kCompany, u->company.isEmpty() ? u->username : u->company}});
        }
    }
    return out;
}

void Server::relay(Connection* c, QJsonObject& o)
{
    // The sender can only speak as itself, and every message needs text "from", "to" and "type".
    const QJsonValue from = o.value(key::kFrom);
    const QJsonValue to = o.value(key::kTo);
    const QJsonValue kind = o.value(key::kType);
    if (!from.isString() || !to.isString() || !kind.isString())
        return drop(c, QStringLiteral("\"message\" whose \"from\", \"to\" or \"type\" is not a text"));
    if (from.toString() != c->id)
        return drop(c, QStringLiteral("\"message\" from \"%1\", not from the sender").arg(from.toString().left(40)));
    const QString target = to.toString();
    Connection* t = online_.value(target);
    // An unknown or offline target gets the fixed not-found reply, and the sender stays connected.
    if (!t) {
        c->sendText(QByteArray(kIdNotFound.data(), kIdNotFound.size()));
        return;
    }
    if (t == c)
        return drop(c, QStringLiteral("\"message\" to itself"));

    const qint64 now = nowMs();
    const QString type = kind.toString();
    const qint64 maxLife = qint64(config_.sessionMaxHours) * 3600 * 1000;
    // "init" is allowed only from the registered viewer to its target, within sessionInitSeconds
    // of registration: with 60 s, an init arriving at 61000 ms is dropped. A pair with no session
    // looks up id -1. A successful init marks the session live.
    if (type == type::kInit) {
        const auto it = sessions_.find(sessionByPair_.value(pairKey(c->id, target), -1));
        if (it == sessions_.end() || now - it->registeredMs > qint64(config_.sessionInitSeconds) * 1000)
            return drop(c, QStringLiteral("\"init\" to %1 without a registered control session").arg(target.left(40)));
        it->live = true;
    } else {
        // Other types may go either way between the two parties, but only while the session is
        // live and younger than sessionMaxHours.
        auto live = [&](const QString& viewer, const QString& host) {
            const auto it = sessions_.constFind(sessionByPair_.value(pairKey(viewer, host), -1));
            return it != sessions_.cend() && it->live && now - it->registeredMs <= maxLife;
        };
        if (!live(c->id, target) && !live(target, c->id))
            return drop(c, QStringLiteral("\"%1\" to %2 outside a control session").arg(type.left(40), target.left(40)));
    }
    // Written anew from the parsed object: one value per member, whatever the sender wrote.
    t->sendText(QJsonDocument(o).toJson(QJsonDocument::Compact));
    ++relayed_;
}

void Server::addToBook(Connection* c, const QJsonObject& o)
{
    // Only the target ID is required; the own ID and the password may be absent.
    QString idRemote, target, password;
    if (!readText(o, key::kIdRemote, &idRemote) || !readText(o, key::kIdTarget, &target, true)
        || !readText(o, key::kPasswordTarget, &password))
        return drop(c, QStringLiteral("\"addtobook\" with a member that is not a text"));
    auto answer = [&](const QString& error) {
        QJsonObject n{{key::kMsg, msg::kNotification},
                      {key::kType, type::kAddToBook},
                      {key::kResult, error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error")},
                      {key::kIdRemote, target}};
        if (!error.isEmpty())
            n.insert(key::kError, error);
        send(c, n);
    };
    // An absent own ID is accepted, but a different one ends the connection.
    if (!idRemote.isEmpty() && idRemote != c->id)
        return drop(c, QStringLiteral("\"addtobook\" for another computer"));
    if (c->operatorId <= 0)
        return answer(QStringLiteral("Log in to an account first"));
    // Failures are counted per source and per target, which limits password guessing on any one
    // computer.
    const QStringList keys{QStringLiteral("pw:") + c->sourceKey(), QStringLiteral("target:") + target};
    if (blockedFor(keys) > 0)
        return answer(QStringLiteral("Too many failed attempts, try again later"));
    const std::optional<Database::Computer> computer = db_.computerById(target);
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    // A 64-hex password is treated as a ready digest, anything else as a plain password to salt
    // and hash.
    const QString digest = digestOf(password, hex64.match(password).hasMatch());
    // An unknown computer, one with no verifier and a wrong password all get the same answer and
    // all count as failures.
    if (!computer || computer->verifier.isEmpty() || !constantTimeEquals(verifierFor(digest), computer->verifier)) {
        failAttempt(keys);
        return answer(QStringLiteral("Computer not found or wrong password"));
    }
    // A computer that sent "1" for this fact at its last login refuses to be added to address
    // books.
    if (computer->facts.value(key::kNotAllowAddAddressBook).toString() == QLatin1String("1"))
        return answer(QStringLiteral("The computer does not allow address books"));
    const std::optional<Database::User> user = db_.userById(c->operatorId);
    if (!user)
        return answer(QStringLiteral("Log in to an account first"));
    // Each operator's entries go into a group with this fixed name, which is created the first
    // time it is needed.
    qint64 group = -1;
    if (const auto g = db_.groupByName(kDefaultBook, user->id))
        group = g->id;
    else
        group = db_.addGroup(kDefaultBook, QString(), user->id);
    if (group < 0 || !db_.addToGroup(group, target, digest, QString(), QDateTime::currentSecsSinceEpoch())) {
        log().error(QStringLiteral("cannot add %1 to an address book").arg(target), db_.lastError());
        return answer(QStringLiteral("Server error"));
    }
    answer(QString());
    log().info(QStringLiteral("%1 added to the address book of %2").arg(target.left(40), user->username));
    // The added computer, if online, is told which account now holds it.
    if (Connection* t = online_.value(target)) {
        send(t, QJsonObject{{key::kMsg, msg::kNotification},
                            {key::kType, type::kHostInBook},
                            {key::kFrom, user->company.isEmpty() ? user->username : user->company},
                            {key::kIdMasterAccount, QString::number(user->id)}});
    }
}

void Server::remFromBook(Connection* c, const QJsonObject& o)
{
    QString idRemote, idComputer, license;
    if (!readText(o, key::kIdRemote, &idRemote) || !readText(o, key::kIdComputer, &idComputer)
        || !readText(o, key::kIdLicense, &license, true))
        return drop(c, QStringLiteral("\"remfrombook\" with a member that is not a text"));
    // The request must name this connection's own ID and a GUID whose hash matches the one stored
    // at login.
    if (idRemote != c->id || !constantTimeEquals(guidHash(idComputer), c->guidHash))
        return drop(c, QStringLiteral("\"remfrombook\" for another computer"));
    qint64 owner = -1;
    // "org" selects the shared book (owner 0) and a positive number selects that user; "0", "-3"
    // or "abc" remove nothing but are still answered.
    if (license == QLatin1String("org")) {
        owner = 0;
    } else {
        bool ok = false;
        owner = license.toLongLong(&ok);
        if (!ok || owner <= 0)
            owner = -1;
    }
    const int removed = owner >= 0 ? db_.removeFromBook(owner, c->id) : 0;
    log().info(QStringLiteral("%1 removed itself from address book %2 (%3 entries)").arg(c->id, license.left(40)).arg(removed));
    send(c, QJsonObject{{key::kMsg, msg::kNotification}, {key::kType, type::kRemFromBook}, {key::kFrom, license}});
}

} // namespace corvane::server
