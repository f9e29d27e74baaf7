/*
 * Keeps this computer's identity on the signalling server and routes every server message. The
 * constructor loads or creates the identity from the settings key "me", then builds the socket,
 * whose open, message and close callbacks drive everything else. Opening starts the keep-alive and
 * sends the login, and a close with code 1001 or 500 schedules a reconnection. Each received text
 * goes through handleMessage to the notification, envelope or login-answer handler; the login
 * answer updates the identity and writes it back with storeIdentity. Envelopes are handed to
 * HostLink objects kept in hosts_, one per key, made on demand by the host factory and owned by
 * the Peer.
 */
#include "models/Peer.h"

#include "i18n/AppLocalizations.h"
#include "log/Logger.h"
#include "net/SimpleWebSocket.h"
#include "platform/SystemFacts.h"
#include "settings/SettingsService.h"
#include "util/Config.h"
#include "util/Helpers.h"
#include "util/MessageBus.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QRandomGenerator>
#include <QUuid>

namespace corvane {

const QString Peer::kSharedDeviceGuid = QStringLiteral("a759277e-5fe8-575b-b13a-6a14a3de8823");

namespace {

// A function-local static holding the process-wide Peer; instance fills it on first use and
// resetInstance empties it.
std::unique_ptr<Peer>& instanceSlot()
{
    static std::unique_ptr<Peer> slot;
    return slot;
}

const QString kEmpty = QStringLiteral("");

// A message member of the wrong type ends the handling of that message.
struct MalformedMessage {
    QString what;
};

// Text member of a server message: "" when missing or null.
QString textMember(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return kEmpty;
    // Any other type, such as a number under "msg", throws instead of being converted.
    if (!v.isString())
        throw MalformedMessage{QStringLiteral("member \"%1\" is not a text").arg(QLatin1String(key))};
    return v.toString();
}

// Text member of the stored record: unset when missing or not a text.
std::optional<QString> recordText(const QJsonObject& o, const char* key)
{
    // Unlike textMember this never throws: a non-text value in the stored record just leaves the
    // member unset, so a damaged record still loads.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

QString newGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// Built from the SettingsService and Config instances on the first call; later calls return the
// same Peer until resetInstance.
Peer& Peer::instance()
{
    auto& slot = instanceSlot();
    if (!slot)
        slot = std::make_unique<Peer>(SettingsService::instance(), Config::instance().signallingUrl());
    return *slot;
}

bool Peer::exists()
{
    return bool(instanceSlot());
}

void Peer::resetInstance()
{
    instanceSlot().reset();
}

Peer::Peer(SettingsService& settings, const QString& signallingUrl, QObject* parent)
    : QObject(parent), settings_(settings)
{
    keepAlive_.setInterval(kKeepAliveMs);
    // Fires every 15 s (kKeepAliveMs) while running and asks the socket to connect only when not
    // connected; the timer runs from socket open until socket close.
    QObject::connect(&keepAlive_, &QTimer::timeout, this, [this] {
        if (!isconnected_)
            socket_->connect();
    });
    // Single shot: one attempt 5 s after an ending close; a further attempt follows only if that
    // one also closes with 1001 or 500.
    reconnect_.setSingleShot(true);
    reconnect_.setInterval(kReconnectMs);
    QObject::connect(&reconnect_, &QTimer::timeout, this, [this] { socket_->connect(); });

    // The default logged-in test; assigning isAuthenticated replaces it.
    isAuthenticated = [this] { return settings_.exists(QStringLiteral("userlogged")); };

    loadIdentity();

    socket_ = std::make_unique<SimpleWebSocket>(signallingUrl);
    // The callbacks capture this; the destructor clears them before closing the socket.
    socket_->onOpen = [this] { onSocketOpen(); };
    socket_->onMessage = [this](const QString& data) { handleMessage(data); };
    socket_->onClose = [this](int code, const QString& reason) { onSocketClose(code, reason); };
}

Peer::~Peer()
{
    stopTimers();
    // The callbacks are cleared first, so closing the socket cannot call onSocketClose on a Peer
    // being destroyed.
    if (socket_) {
        socket_->onOpen = nullptr;
        socket_->onMessage = nullptr;
        socket_->onClose = nullptr;
        socket_->close();
    }
}

QString Peer::newRandomPassword()
{
    QString out;
    out.reserve(6);
    // Each digit is drawn on its own from 0 to 9, so leading zeros occur (for example "042917"),
    // and there are 1,000,000 possible passwords.
    for (int i = 0; i < 6; ++i)
        out += QChar(u'0' + QRandomGenerator::system()->bounded(10));
    return out;
}

void Peer::loadIdentity()
{
    QJsonObject me;
    bool haveRecord = false;
    // "me" may hold the record as a JSON object or as JSON text. Any other value that is not
    // missing or null is logged and treated as absent, so a new identity is made.
    const QJsonValue stored = settings_.get(QStringLiteral("me"));
    if (stored.isObject()) {
        me = stored.toObject();
        haveRecord = true;
    } else if (stored.isString()) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &err);
        if (err.error == QJsonParseError::NoError && doc.isObject()) {
            me = doc.object();
            haveRecord = true;
        } else {
            log().error(QStringLiteral("stored identity unreadable; a new one is made"), err.errorString());
        }
    } else if (!stored.isUndefined() && !stored.isNull()) {
        log().error(QStringLiteral("stored identity unreadable; a new one is made"),
                    QStringLiteral("not a record"));
    }

    if (haveRecord) {
        idRemote_ = recordText(me, "id_remote").value_or(kEmpty);
        customPassword_ = me.value(QLatin1String("custom_password")).toBool(false);
        const std::optional<QString> storedPassword = recordText(me, "password_remote");
        // The stored password is kept only when custom_password is true and password_remote is
        // non-empty text. For example, custom_password false with a stored "123456" still yields a
        // new random password at each load.
        if (customPassword_ && storedPassword && !storedPassword->isEmpty()) {
            passwordRemote_ = *storedPassword;
        } else {
            // A custom password lost from the keychain cannot be used: fall
            // back to a generated one rather than an empty password.
            if (customPassword_)
                log().error(QStringLiteral("custom password missing from the keychain; a new password is made"));
            customPassword_ = false;
            passwordRemote_ = newRandomPassword();
        }
        // control is the digest of whichever password was chosen, so the two agree after loading.
        control = passwordDigest(passwordRemote_);
        username = recordText(me, "username");
        country = recordText(me, "country");
        os_version_number = recordText(me, "os_version_number");
        os_version_full = recordText(me, "os_version_full");
        computer_name = recordText(me, "computer_name");
        descr = recordText(me, "computer_descr");
        organization_name = recordText(me, "organization_name");
        operatorid = recordText(me, "operator_user").value_or(kEmpty);
        operatorpwd = recordText(me, "operator_pwd").value_or(kEmpty);
        device = recordText(me, "device");
        remote_guid_ = recordText(me, "remote_guid").value_or(kEmpty);
        id_user = recordText(me, "id_user").value_or(kEmpty);
        pc_ram = recordText(me, "pc_ram");
        pc_cpu = recordText(me, "pc_cpu");
        language = recordText(me, "language");
        const std::optional<QString> guid = recordText(me, "device_guid");
        // A missing or empty GUID, or one equal to kSharedDeviceGuid, is replaced by a new random
        // one. The new value stays in memory until storeIdentity writes it.
        device_guid = (!guid || guid->isEmpty() || *guid == kSharedDeviceGuid) ? newGuid() : *guid;
        version = recordText(me, "version").value_or(kEmpty);
        tfaenabled = me.value(QLatin1String("tfaenabled")).toBool(false);
        // Defaults apply when the record lacks these members or holds non-text: "0" for the two
        // permissions and the active monitor, and "1" for the monitor count.
        allowonlyviewing = recordText(me, "allowonlyviewing").value_or(QStringLiteral("0"));
        notallowaddaddressbook = recordText(me, "notallowaddaddressbook").value_or(QStringLiteral("0"));
        num_monitor = recordText(me, "num_monitor").value_or(QStringLiteral("1"));
        active_monitor = recordText(me, "active_monitor").value_or(QStringLiteral("0"));
        // A record written before the machine facts were collected has no
        // names yet: the system user name stands in, as for a new identity.
        const QString systemUser = SystemFacts::instance().userName();
        if (!computer_name)
            computer_name = systemUser;
        if (!descr)
            descr = systemUser;
        if (!organization_name)
            organization_name = kEmpty;
    } else {
        // With no usable record, a fresh identity gets a random password and GUID, the system
        // locale's language and the system user name as name and description; the other optional
        // members stay unset.
        operatorid = kEmpty;
        operatorpwd = kEmpty;
        remote_guid_ = kEmpty;
        id_user = kEmpty;
        passwordRemote_ = newRandomPassword();
        control = passwordDigest(passwordRemote_);
        device_guid = newGuid();
        language = langToDB(QLocale::system().name());
        const QString systemUser = SystemFacts::instance().userName();
        computer_name = systemUser;
        descr = systemUser;
        organization_name = kEmpty;
        allowonlyviewing = QStringLiteral("0");
        notallowaddaddressbook = QStringLiteral("0");
    }
}

// --- observable members

void Peer::setIdRemote(const QString& id)
{
    // The setters below emit only when the value changes, except setAddressbooks and
    // setIsconnected, which emit on every call.
    if (idRemote_ == id)
        return;
    idRemote_ = id;
    emit idRemoteChanged();
}

void Peer::setPasswordRemote(const QString& password)
{
    // The digest is recomputed before the equality test, so control is refreshed even when the
    // password is unchanged.
    control = passwordDigest(password);
    if (passwordRemote_ == password)
        return;
    passwordRemote_ = password;
    emit passwordRemoteChanged();
}

void Peer::setCustomPassword(bool custom)
{
    if (customPassword_ == custom)
        return;
    customPassword_ = custom;
    emit customPasswordChanged();
}

void Peer::setIsHost(bool host)
{
    if (isHost_ == host)
        return;
    isHost_ = host;
    emit isHostChanged();
}

void Peer::setControlConnected(const QString& peerId)
{
    if (controlConnected_ == peerId)
        return;
    controlConnected_ = peerId;
    emit controlConnectedChanged();
}

void Peer::setAddressbooks(const QJsonArray& books)
{
    addressbooks_ = books;
    emit addressbooksChanged();
}

void Peer::setRemoteGuid(const QString& guid)
{
    if (remote_guid_ == guid)
        return;
    remote_guid_ = guid;
    emit remoteGuidChanged();
}

void Peer::setIsconnected(bool connected)
{
    isconnected_ = connected;
    emit isconnectedChanged();
}

// --- wire

OrderedJson Peer::loginMessage() const
{
    // OrderedJson fixes the member order. Unlike toJSON, "service" is always "0", version and
    // num_monitor are included, and the token comes from the settings store instead of the token
    // member. custom_password, addressbooks, iceservers and tfaenabled are left out.
    OrderedJson m;
    m.set(QStringLiteral("msg"), QStringLiteral("login"));
    m.set(QStringLiteral("control"), control);
    m.set(QStringLiteral("id_remote"), idRemote_);
    m.set(QStringLiteral("password_remote"), passwordRemote_);
    m.set(QStringLiteral("username"), textOrNull(username));
    m.set(QStringLiteral("country"), textOrNull(country));
    m.set(QStringLiteral("ipaddress_lan"), textOrNull(ipaddress_lan));
    m.set(QStringLiteral("ipaddress_public"), textOrNull(ipaddress_public));
    m.set(QStringLiteral("os_version_number"), textOrNull(os_version_number));
    m.set(QStringLiteral("os_version_full"), textOrNull(os_version_full));
    m.set(QStringLiteral("computer_name"), textOrNull(computer_name));
    m.set(QStringLiteral("computer_descr"), textOrNull(descr));
    m.set(QStringLiteral("organization_name"), textOrNull(organization_name));
    m.set(QStringLiteral("language"), textOrNull(language));
    m.set(QStringLiteral("version_remote"), textOrNull(version_remote));
    m.set(QStringLiteral("service"), QStringLiteral("0"));
    m.set(QStringLiteral("screen_width"), textOrNull(screen_width));
    m.set(QStringLiteral("screen_height"), textOrNull(screen_height));
    m.set(QStringLiteral("operator_user"), textOrNull(operatorid));
    m.set(QStringLiteral("operator_pwd"), textOrNull(operatorpwd));
    m.set(QStringLiteral("device"), textOrNull(device));
    m.set(QStringLiteral("device_guid"), device_guid);
    m.set(QStringLiteral("remote_guid"), remote_guid_);
    m.set(QStringLiteral("is_onbook"), textOrNull(is_onbook));
    m.set(QStringLiteral("id_user"), textOrNull(id_user));
    m.set(QStringLiteral("pc_ram"), textOrNull(pc_ram));
    m.set(QStringLiteral("pc_cpu"), textOrNull(pc_cpu));
    m.set(QStringLiteral("version"), textOrNull(version));
    m.set(QStringLiteral("num_monitor"), textOrNull(num_monitor));
    m.set(QStringLiteral("allowonlyviewing"), allowonlyviewing);
    m.set(QStringLiteral("notallowaddaddressbook"), notallowaddaddressbook);
    m.set(QStringLiteral("active_monitor"), active_monitor);
    // The token is sent only when the store holds one, and its stored value is sent as it is.
    if (settings_.exists(QStringLiteral("token")))
        m.set(QStringLiteral("token"), settings_.get(QStringLiteral("token")));
    return m;
}

void Peer::login()
{
    socket_->send(QString::fromUtf8(loginMessage().toJson()));
}

OrderedJson Peer::toJSON() const
{
    // This record is what storeIdentity writes under "me" and what loadIdentity reads back.
    // Members it leaves out, such as version and num_monitor, take their loadIdentity defaults on
    // the next load.
    OrderedJson r;
    r.set(QStringLiteral("control"), control);
    r.set(QStringLiteral("id_remote"), idRemote_);
    r.set(QStringLiteral("password_remote"), passwordRemote_);
    r.set(QStringLiteral("custom_password"), customPassword_);
    r.set(QStringLiteral("username"), textOrNull(username));
    r.set(QStringLiteral("country"), textOrNull(country));
    r.set(QStringLiteral("ipaddress_lan"), textOrNull(ipaddress_lan));
    r.set(QStringLiteral("ipaddress_public"), textOrNull(ipaddress_public));
    r.set(QStringLiteral("os_version_number"), textOrNull(os_version_number));
    r.set(QStringLiteral("os_version_full"), textOrNull(os_version_full));
    r.set(QStringLiteral("computer_name"), textOrNull(computer_name));
    r.set(QStringLiteral("computer_descr"), textOrNull(descr));
    r.set(QStringLiteral("organization_name"), textOrNull(organization_name));
    r.set(QStringLiteral("language"), textOrNull(language));
    r.set(QStringLiteral("version_remote"), textOrNull(version_remote));
    r.set(QStringLiteral("service"), textOrNull(service));
    r.set(QStringLiteral("screen_width"), textOrNull(screen_width));
    r.set(QStringLiteral("screen_height"), textOrNull(screen_height));
    r.set(QStringLiteral("operator_user"), textOrNull(operatorid));
    r.set(QStringLiteral("operator_pwd"), textOrNull(operatorpwd));
    r.set(QStringLiteral("token"), textOrNull(token));
    r.set(QStringLiteral("device"), textOrNull(device));
    r.set(QStringLiteral("device_guid"), device_guid);
    r.set(QStringLiteral("remote_guid"), remote_guid_);
    r.set(QStringLiteral("is_onbook"), textOrNull(is_onbook));
    r.set(QStringLiteral("id_user"), textOrNull(id_user));
    r.set(QStringLiteral("pc_ram"), textOrNull(pc_ram));
    r.set(QStringLiteral("pc_cpu"), textOrNull(pc_cpu));
    r.set(QStringLiteral("allowonlyviewing"), allowonlyviewing);
    r.set(QStringLiteral("notallowaddaddressbook"), notallowaddaddressbook);
    r.set(QStringLiteral("active_monitor"), active_monitor);
    r.set(QStringLiteral("addressbooks"), addressbooks_);
    r.set(QStringLiteral("iceservers"), iceservers);
    r.set(QStringLiteral("tfaenabled"), tfaenabled);
    return r;
}

bool Peer::storeIdentity()
{
    // Passes the result of settings_.set straight through; handleLoginAnswer logs a false.
    return settings_.set(QStringLiteral("me"), toJSON().toObject());
}

void Peer::sendMessage(const QJsonObject& message)
{
    // An empty object is dropped without any report to the caller.
    if (message.isEmpty())
        return;
    socket_->send(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void Peer::sendMessage(const OrderedJson& message)
{
    if (message.isEmpty())
        return;
    socket_->send(QString::fromUtf8(message.toJson()));
}

void Peer::stopTimers()
{
    keepAlive_.stop();
    reconnect_.stop();
}

// --- socket callbacks

void Peer::onSocketOpen()
{
    // A pending reconnection is cancelled because the socket is already open. The login goes out
    // on every open, reconnections included.
    reconnect_.stop();
    setIsconnected(true);
    keepAlive_.start();
    login();
}

void Peer::onSocketClose(int code, const QString& reason)
{
    setIsconnected(false);
    keepAlive_.stop();
    // Only codes 1001 and 500 schedule the reconnection. With any other code both timers are
    // stopped, so no attempt follows from here.
    if (code == 1001 || code == 500) {
        log().info(QStringLiteral("signalling connection ended (%1 %2); new attempt in %3 s")
                       .arg(code)
                       .arg(reason)
                       .arg(kReconnectMs / 1000));
        reconnect_.start();
    } else {
        log().info(QStringLiteral("signalling connection closed (%1 %2)").arg(code).arg(reason));
    }
}

void Peer::handleMessage(const QString& data)
{
    // The limit is 4,194,304 characters (4 × 1024 × 1024), checked before any parsing.
    if (data.size() > kMaxMessageChars) {
        log().error(QStringLiteral("signalling message of %1 characters dropped").arg(data.size()));
        return;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        // A text that fails to parse and that isJSON rejects is either the plain "IDNOTFOUND"
        // notice, which is shown, or ignored. Any other failed parse leaves doc null, and the
        // object check below drops it.
        if (!isJSON(QVariant(data))) {
            if (data == QLatin1String("IDNOTFOUND"))
                showMessage(tr_(QStringLiteral("hnotf")), 3);
            else
                log().debug(QStringLiteral("signalling text ignored"));
            return;
        }
    }
    if (!doc.isObject()) {
        log().error(QStringLiteral("signalling message dropped"), QStringLiteral("not a JSON object"));
        return;
    }
    // A MalformedMessage or standard exception thrown anywhere in the handlers ends only this
    // message; state changed before the throw stays changed.
    try {
        handleObject(doc.object());
    } catch (const MalformedMessage& e) {
        log().error(QStringLiteral("signalling message dropped"), e.what);
    } catch (const std::exception& e) {
        log().error(QStringLiteral("signalling message dropped"), QString::fromUtf8(e.what()));
    }
}

void Peer::handleObject(const QJsonObject& message)
{
    // A missing or null "msg" reads as "" and falls to the ignored branch.
    const QString msg = textMember(message, "msg");
    if (msg == QLatin1String("notification")) {
        handleNotification(message);
    } else if (msg == QLatin1String("message")) {
        handleEnvelope(message);
    } else if (msg == QLatin1String("response")) {
        // Only an authorized login answer is acted on; other responses are dropped without a log.
        if (textMember(message, "result") == QLatin1String("authorized")
            && textMember(message, "type") == QLatin1String("login"))
            handleLoginAnswer(message);
    } else {
        log().debug(QStringLiteral("signalling message of kind \"%1\" ignored").arg(msg));
    }
}

void Peer::handleNotification(const QJsonObject& message)
{
    const QString type = textMember(message, "type");
    // Appends an entry {"id": id_master_account, "company": from} without checking for duplicates.
    if (type == QLatin1String("hostinbook")) {
        const QString from = textMember(message, "from");
        const QString account = textMember(message, "id_master_account");
        showMessage(Language::instance().table().addtoaddressbook(from), 1);
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), account);
        entry.insert(QStringLiteral("company"), from);
        addressbooks_.append(entry);
        emit addressbooksChanged();
    } else if (type == QLatin1String("remfrombook")) {
        const QString from = textMember(message, "from");
        showMessage(tr_(QStringLiteral("removeddevicefromtheaddressbook")), 1);
        QJsonArray kept;
        // Keeps every entry whose "id" is not the text of "from"; entries with no "id" or a
        // non-text one are kept.
        for (const QJsonValue& e : std::as_const(addressbooks_)) {
            if (e.toObject().value(QLatin1String("id")) != QJsonValue(from))
                kept.append(e);
        }
        addressbooks_ = kept;
        emit addressbooksChanged();
    } else if (type == QLatin1String("addtobook")) {
        if (textMember(message, "result") == QLatin1String("ok")) {
            showMessage(QStringLiteral("You added ") + textMember(message, "id_remote")
                            + QStringLiteral(" to your address book"),
                        1);
        } else {
            showMessage(tr_(QStringLiteral("err")), 3);
        }
        // Emitted on both outcomes, though the list itself is not changed here.
        emit addressbooksChanged();
    }
}

void Peer::handleEnvelope(const QJsonObject& message)
{
    const QString from = textMember(message, "from");
    const QString to = textMember(message, "to");
    const QString type = textMember(message, "type");
    QString key;
    // An "init" envelope makes this computer the host. Its "to" member becomes both the key and
    // controlConnected, and the host's onPeersUpdate is wired to forward to this Peer's own
    // onPeersUpdate. The wiring is done before the envelope is handed over, so an update raised
    // while handling it reaches the Peer.
    if (type == QLatin1String("init")) {
        key = to;
        HostLink* h = searchInHosts(to);
        setControlConnected(to);
        if (h) {
            h->onPeersUpdate = [this](const QJsonObject& update) {
                if (onPeersUpdate)
                    onPeersUpdate(update);
            };
        }
        setIsHost(true);
        if (h)
            h->onMessageFromSocket(message);
    } else {
        // Later envelopes are keyed by "to" on the host side and "from" on the viewer side,
        // matching the keys HostLink::peerId describes. With no host and no factory, the envelope
        // still reaches the signal below.
        key = isHost_ ? to : from;
        if (HostLink* h = searchInHosts(key))
            h->onMessageFromSocket(message);
    }
    // Emitted on every envelope, even when setIsHost above already emitted or nothing changed.
    emit isHostChanged();
    emit negotiationMessage(key, message);
}

void Peer::handleLoginAnswer(const QJsonObject& message)
{
    // Every member is read and checked before any state changes, so a malformed answer throws with
    // the identity untouched.
    const QString id = textMember(message, "id_remote");
    const QString guid = textMember(message, "guid_remote");
    const QJsonValue books = message.value(QLatin1String("addressbooks"));
    const QJsonValue ice = message.value(QLatin1String("iceservers"));
    const QJsonValue info = message.value(QLatin1String("info_version"));
    const QString yourIp = textMember(message, "your_ip");
    auto listOrEmpty = [](const QJsonValue& v, const char* key) {
        if (v.isUndefined() || v.isNull())
            return QJsonArray();
        if (!v.isArray())
            throw MalformedMessage{QStringLiteral("member \"%1\" is not a list").arg(QLatin1String(key))};
        return v.toArray();
    };
    const QJsonArray booksList = listOrEmpty(books, "addressbooks");
    const QJsonArray iceList = listOrEmpty(ice, "iceservers");
    const QJsonArray infoList = listOrEmpty(info, "info_version");
    // A null isAuthenticated counts as not logged in. Only when logged in is access_token read,
    // stored in the settings and announced.
    const bool authenticated = isAuthenticated && isAuthenticated();
    const QString accessToken = authenticated ? textMember(message, "access_token") : QString();

    setIdRemote(id);
    setRemoteGuid(guid);
    addressbooks_ = booksList;
    infoVersion = infoList;
    iceservers = iceList;
    ipaddress_public = yourIp;
    if (authenticated) {
        token = accessToken;
        settings_.set(QStringLiteral("token"), accessToken);
        emit accessTokenRenewed(accessToken);
    }
    // A refused store is only logged; the in-memory identity keeps its updates and the login still
    // completes.
    if (!storeIdentity())
        log().error(QStringLiteral("identity not stored"), QStringLiteral("settings store refused \"me\""));
    log().info(QStringLiteral("CONNECTED"));
    DisplayWakeLock::instance().acquire();
    // Set again even though the socket open already set it, so isconnectedChanged fires once more
    // after login.
    setIsconnected(true);
    emit addressbooksChanged();
    emit updated();
    emit loggedIn();
}

// --- hosts

HostLink* Peer::searchInHosts(const QString& id)
{
    // An existing host is returned first. Otherwise the factory may register the new host itself,
    // and it is registered here only if it did not, so the map never holds it twice.
    if (HostLink* h = host(id))
        return h;
    if (!hostFactory_)
        return nullptr;
    HostLink* made = hostFactory_(*this, id);
    if (made && !host(id))
        registerHost(id, made);
    return made;
}

void Peer::registerHost(const QString& id, HostLink* h)
{
    if (!h)
        return;
    // QPointer reads null for a host already deleted, so a stale entry is simply replaced.
    QPointer<HostLink> previous = hosts_.value(id);
    h->setParent(this);
    hosts_.insert(id, h);
    // deleteLater defers the deletion to the event loop, so a host replaced during one of its own
    // calls is not destroyed under it.
    if (previous && previous != h)
        previous->deleteLater();
    emit hostsChanged();
}

HostLink* Peer::removeFromHosts(const QString& id)
{
    // After this the Peer no longer owns the host: its parent is cleared and the caller must
    // delete it. The result is nullptr when the id is unknown or its host was already deleted.
    QPointer<HostLink> h = hosts_.take(id);
    if (!h)
        return nullptr;
    h->setParent(nullptr);
    emit hostsChanged();
    return h.data();
}

HostLink* Peer::host(const QString& id) const
{
    // Returns nullptr for an unknown id or a deleted host.
    return hosts_.value(id).data();
}

QStringList Peer::hostIds() const
{
    // Keys come in QMap's sorted order and include keys whose host has been deleted.
    return hosts_.keys();
}

} // namespace corvane
