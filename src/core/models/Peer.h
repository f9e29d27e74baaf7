#pragma once

#include "models/HostLink.h"
#include "net/OrderedJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class SettingsService;
class SimpleWebSocket;

// This computer on the signalling server: the local identity (persisted under
// the settings key "me"), the login, its keep-alive and reconnection, and the
// dispatch of every server message.
//
// Members that mirror the identity record keep the record's names. An unset
// member (std::nullopt) is sent as JSON null.
class Peer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isconnected READ isconnected NOTIFY isconnectedChanged)
    Q_PROPERTY(QString idRemote READ idRemote NOTIFY idRemoteChanged)
    Q_PROPERTY(QString passwordRemote READ passwordRemote NOTIFY passwordRemoteChanged)
    Q_PROPERTY(bool customPassword READ customPassword NOTIFY customPasswordChanged)
    Q_PROPERTY(bool isHost READ isHost NOTIFY isHostChanged)
    Q_PROPERTY(QString controlConnected READ controlConnected NOTIFY controlConnectedChanged)
    Q_PROPERTY(QJsonArray addressbooks READ addressbooks NOTIFY addressbooksChanged)
    Q_PROPERTY(QString remote_guid READ remoteGuid NOTIFY remoteGuidChanged)

public:
    static constexpr int kKeepAliveMs = 15000;
    static constexpr int kReconnectMs = 5000;
    // Messages above this size are dropped unread.
    static constexpr qsizetype kMaxMessageChars = 4 * 1024 * 1024;
    // A stored device_guid with this value is replaced by a fresh one.
    static const QString kSharedDeviceGuid;

    // The process-wide Peer, built on first use from the registered settings
    // store and the configured signalling address.
    static Peer& instance();
    static bool exists();
    // Destroys the process-wide Peer (tests).
    static void resetInstance();

    // A Peer of its own (tools and tests); loads or creates the identity.
    Peer(SettingsService& settings, const QString& signallingUrl, QObject* parent = nullptr);
    ~Peer() override;

    // Six decimal digits, each uniformly random.
    static QString newRandomPassword();

    // --- observable members
    bool isconnected() const { return isconnected_; }
    const QString& idRemote() const { return idRemote_; }
    const QString& passwordRemote() const { return passwordRemote_; }
    bool customPassword() const { return customPassword_; }
    bool isHost() const { return isHost_; }
    const QString& controlConnected() const { return controlConnected_; }
    const QJsonArray& addressbooks() const { return addressbooks_; }
    const QString& remoteGuid() const { return remote_guid_; }

    void setIdRemote(const QString& id);
    // Sets the password and its digest (`control`).
    void setPasswordRemote(const QString& password);
    void setCustomPassword(bool custom);
    void setIsHost(bool host);
    void setControlConnected(const QString& peerId);
    void setAddressbooks(const QJsonArray& books);
    void setRemoteGuid(const QString& guid);

    // --- plain members (record names)
    QString control;
    std::optional<QString> username;
    std::optional<QString> country;
    std::optional<QString> language;
    std::optional<QString> ipaddress_lan;
    std::optional<QString> ipaddress_public;
    std::optional<QString> os_version_number;
    std::optional<QString> os_version_full;
    std::optional<QString> version;
    std::optional<QString> version_remote;
    std::optional<QString> computer_name;
    std::optional<QString> descr;
    std::optional<QString> organization_name;
    std::optional<QString> service;
    std::optional<QString> screen_width;
    std::optional<QString> screen_height;
    std::optional<QString> num_monitor;
    QString active_monitor = QStringLiteral("0");
    std::optional<QString> pc_ram;
    std::optional<QString> pc_cpu;
    std::optional<QString> device;
    QString device_guid;
    std::optional<QString> is_onbook;
    std::optional<QString> id_user;
    std::optional<QString> operatorid;
    std::optional<QString> operatorpwd;
    std::optional<QString> token;
    bool tfaenabled = false;
    QString allowonlyviewing = QStringLiteral("0");
    QString notallowaddaddressbook = QStringLiteral("0");
    QJsonArray iceservers;
    QJsonArray infoVersion;

    // Called by a host when its remote party changes.
    std::function<void(const QJsonObject&)> onPeersUpdate;
    // Whether an account is logged in; by default, whether the settings
    // store holds "userlogged". The account controller replaces it.
    std::function<bool()> isAuthenticated;

    SimpleWebSocket& socket() { return *socket_; }

    // --- wire
    // The login message, members in their fixed order.
    OrderedJson loginMessage() const;
    void login();
    // The local identity record, members in their fixed order.
    OrderedJson toJSON() const;
    // Writes "me"; false when the store refused it.
    bool storeIdentity();
    // Sends a non-empty object JSON-encoded; an empty one is not sent.
    void sendMessage(const QJsonObject& message);
    void sendMessage(const OrderedJson& message);
    // Handles one text from the server (also used by tests).
    void handleMessage(const QString& data);

    // Cancels the keep-alive and a pending reconnection.
    void stopTimers();

    // --- hosts: one per remote party, owned by the Peer
    using HostFactory = std::function<HostLink*(Peer& peer, const QString& id)>;
    // How searchInHosts makes a missing host; the host registers itself
    // with registerHost. Without a factory, no host is made.
    void setHostFactory(HostFactory factory) { hostFactory_ = std::move(factory); }
    // The host under id, made by the factory when missing (nullptr without one).
    HostLink* searchInHosts(const QString& id);
    // Takes ownership of host and keeps it under id (replacing another).
    void registerHost(const QString& id, HostLink* host);
    // Removes the host under id and hands its ownership to the caller.
    HostLink* removeFromHosts(const QString& id);
    HostLink* host(const QString& id) const;
    QStringList hostIds() const;
    // The host of the remote viewer controlling this computer, if any.
    HostLink* controlConnectedHost() const { return host(controlConnected_); }

signals:
    void isconnectedChanged();
    void idRemoteChanged();
    void passwordRemoteChanged();
    void customPasswordChanged();
    void isHostChanged();
    void controlConnectedChanged();
    void addressbooksChanged();
    void remoteGuidChanged();
    void hostsChanged();
    // "Notify peer": any member may have changed; screens redraw.
    void updated();
    // The login answer was handled ("authorized").
    void loggedIn();
    // A new access token arrived with the login answer; the account record takes it.
    void accessTokenRenewed(const QString& token);
    // Every "message" envelope received, after it was handed to its host
    // (hostKey: the key the host is kept under).
    void negotiationMessage(const QString& hostKey, const QJsonObject& envelope);

private:
    void loadIdentity();
    void onSocketOpen();
    void onSocketClose(int code, const QString& reason);
    void handleObject(const QJsonObject& message);
    void handleNotification(const QJsonObject& message);
    void handleEnvelope(const QJsonObject& message);
    void handleLoginAnswer(const QJsonObject& message);
    void setIsconnected(bool connected);

    SettingsService& settings_;
    std::unique_ptr<SimpleWebSocket> socket_;
    QTimer keepAlive_;
    QTimer reconnect_;

    bool isconnected_ = false;
    QString idRemote_;
    QString passwordRemote_;
    bool customPassword_ = false;
    bool isHost_ = false;
    QString controlConnected_;
    QJsonArray addressbooks_;
    QString remote_guid_;

    HostFactory hostFactory_;
    QMap<QString, QPointer<HostLink>> hosts_;
};

} // namespace corvane
