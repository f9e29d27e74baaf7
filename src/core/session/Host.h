#pragma once

#include "control/HostContext.h"
#include "models/Computer.h"
#include "models/HostLink.h"
#include "session/Session.h"
#include "session/Turn.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace corvane {

class Host;
class OrderedJson;
class ScreenCapture;
class VideoReceiver;

// What a Host needs from the rest of the application: the Peer (ICE servers,
// signalling socket, registry of hosts), the account server and the desktop.
// PeerHostServices is the application's implementation; tests use fakes.
class HostServices {
public:
    virtual ~HostServices() = default;
    // The "iceservers" of the last login answer.
    virtual QJsonArray iceServers() const = 0;
    // Sends one "message" envelope through the signalling socket.
    virtual void sendMessage(const OrderedJson& envelope) = 0;
    // Keeps the host under its peer ID (the registry owns it).
    virtual void registerHost(Host* host) = 0;
    // The host ended: removes it from the registry (which then no longer
    // owns it), clears the controlling party and the host role.
    virtual void unregisterHost(Host* host) = 0;
    // This computer is being controlled.
    virtual bool isHost() const = 0;
    // The other party's record (the whois answer's body), nullopt on failure.
    virtual void whois(const QString& id, std::function<void(std::optional<QJsonObject>)> done) = 0;
    // One "name@width:height:left:top" per screen, in capture order;
    // nullopt when the desktop cannot tell.
    virtual std::optional<QStringList> screenList() = 0;
};

// State of a call given to Host::onCallStateChange.
enum class CallState { New };
// "CallState." followed by the state's name.
QString callStateText(CallState state);

// One remote party of this computer and the WebRTC negotiation with it. The
// same class serves both roles: on "init" it captures a screen and offers
// (this computer is controlled); on "offer" it answers (this computer views).
// Every data-channel message goes out through messageReceived.
class Host : public HostLink, public HostContext {
    Q_OBJECT
    Q_PROPERTY(int screenWidth READ screenWidth WRITE setScreenWidth NOTIFY screenWidthChanged)
    Q_PROPERTY(int screenHeight READ screenHeight WRITE setScreenHeight NOTIFY screenHeightChanged)
    Q_PROPERTY(QString sessionTime READ sessionTime NOTIFY sessionTimeChanged)
    Q_PROPERTY(int viewCursor READ viewCursor WRITE setViewCursor NOTIFY viewCursorChanged)
public:
    // {"mandatory": {}, "optional": [{"DtlsSrtpKeyAgreement": true}]}
    static QJsonObject pcConstraints();
    // {"mandatory": {"OfferToReceiveAudio": false, "OfferToReceiveVideo":
    // true}, "optional": [], "cursor": "hidden"}
    static QJsonObject sdpConstraints();
    // "assets/images/Corvane-remote-logo.png"
    static const QString kDefaultCustomImage;

    // Takes the ICE servers from services once, registers itself there and
    // starts the session clock.
    Host(HostServices& services, const QString& id, QObject* parent = nullptr);
    ~Host() override;

    // Addresses added to every connection's ICE agent (127.0.0.1 for
    // connections on one machine). Default: $CORVANE_ICE_LOCAL_ADDRESSES,
    // comma-separated.
    static void setLocalIceAddresses(const QStringList& addresses);
    static QStringList localIceAddresses();
    // Codecs accepted for received video, the preferred first (default
    // H.264, VP8).
    static void setReceiveCodecs(const QList<VideoCodec>& codecs);

    // --- HostLink
    QString peerId() const override { return peerId_; }
    void onMessageFromSocket(const QJsonObject& message) override;
    QString idSession() const override { return idSession_.value_or(QString()); }
    qint64 elapsedSeconds() const override { return elapsed_; }
    QString toString() const { return peerId_; }

    // --- members
    void setIdSession(const std::optional<QString>& id) { idSession_ = id; }
    Session* session() override { return session_; }
    Session* currentSession() const { return session_; }
    const QMap<QString, QPointer<Session>>& sessions() const { return sessions_; }
    Computer computerconnected;
    ScreenCapture* localStream() const { return localStream_; }
    const IceServers& iceServers() const { return ice_; }
    const QStringList& stunUrls() const { return ice_.stunUrls; }
    const QStringList& turnUrls() const { return ice_.turnUrls; }
    const std::optional<QString>& turnUsername() const { return ice_.turnUsername; }
    const std::optional<QString>& turnCredential() const { return ice_.turnCredential; }
    // The configuration given to each new connection.
    QJsonObject configuration() const { return ice_.configuration(); }
    using Candidate = IceCandidate;
    static constexpr qsizetype kMaxKeptCandidates = 100;
    // Candidates that arrived before any session existed; applied to the
    // next session once it has its remote description.
    const QList<Candidate>& remoteCandidates() const { return remoteCandidates_; }
    QList<VideoReceiver*> remoteStreams() const;

    int screenWidth() const override { return screenWidth_; }
    int screenHeight() const override { return screenHeight_; }
    void setScreenWidth(int width) override;
    void setScreenHeight(int height) override;
    int screenLeft() const override { return screenLeft_; }
    int screenTop() const override { return screenTop_; }
    int screenIndex() const override { return screenIndex_; }
    const QString& sessionTime() const { return sessionTime_; }

    // Custom image of a "6CUSTOM" message: two numbers and the picture's
    // bytes (empty: the default image). Nothing shows them.
    int customImageFirst() const { return customFirst_; }
    int customImageSecond() const { return customSecond_; }
    const QByteArray& customImage() const { return customImage_; }
    void setCustomImage(int first, int second, const QByteArray& image);
    // The pointer shape over the remote view (a Qt::CursorShape).
    int viewCursor() const { return viewCursor_; }
    void setViewCursor(int shape);
    QStringList droppedFiles() const override { return droppedFiles_; }
    void setDroppedFiles(const QStringList& files) { droppedFiles_ = files; }

    // --- HostContext
    bool controlled() const override { return controlled_; }
    QString device() const override { return computerconnected.device; }
    void changeScreen(int index, std::function<void()> done) override;
    void closeHost() override;
    bool closeGrabVideo(QString* error) override;

    // --- operations
    // Captures screen `screen` of the desktop's screen list; null (and the
    // screen geometry unchanged) when there is no such screen or it cannot
    // be captured. Replaces and disposes the previous capture.
    ScreenCapture* createLocalStream(int screen = 0);
    // Stops every track of the capture and disposes it.
    void closeGrabVideo();
    void startTimer();
    void addTime();
    // The elapsed time as shown to the user: hours, minutes, seconds, each
    // at least two digits.
    static QString formatSessionTime(qint64 seconds);

    // Callbacks; unset ones are skipped (an unset call-state callback is
    // replaced by one that does nothing).
    std::function<void(Session*, CallState)> onCallStateChange;
    std::function<void(ScreenCapture*)> onLocalStream;
    std::function<void(Session*, VideoReceiver*)> onAddRemoteStream;
    std::function<void(Session*, VideoReceiver*)> onRemoveRemoteStream;

signals:
    // Every data-channel message of the session, as it arrived.
    void messageReceived(const QByteArray& data, bool binary, const QString& channel);
    void screenWidthChanged();
    void screenHeightChanged();
    void sessionTimeChanged();
    void customImageChanged();
    void viewCursorChanged();
    // A viewer asked for this screen ("init"): the tray shows the observed
    // state.
    void observed();
    // The offer went out: the main window shows "/connect", restored, out of
    // full screen, 400 × 650.
    void offerSent();
    // closeHost began: the tray goes idle, the main window is restored and,
    // when this computer was controlled (wasHost), resized to 800 × 600.
    void closing(bool wasHost);
    // The connection failed after the connect flow had filled the party's
    // remote ID and password: move the pages, remove the remote view and
    // reconnect (every 5 seconds) with these.
    void iceFailed(const QString& remoteId, const QString& password);

private:
    bool createSession(const QString& from, const QString& to);
    void createDataChannel(Session* session, const QString& label);
    void addDataChannel(Session* session, DataChannel* channel);
    void install(Session* session, PeerConnection* pc);
    QString fixSdp(const QString& sdp) const;
    void sendEnvelope(const QString& type, const QString& from, const QString& to, const QByteArray& payload);
    void applyCandidates(Session* session);
    void handleInit(const QString& from, const QString& to);
    void handleOffer(const QString& from, const QString& to, const QJsonValue& payload);
    void handleAnswer(const QJsonValue& payload);
    void handleCandidate(const QString& from, const QJsonValue& payload);
    void onSignalingState(Session* session, const QString& state);
    void disposeLocalStream();

    HostServices& services_;
    QString peerId_;
    std::optional<QString> idSession_;
    IceServers ice_;
    QPointer<Session> session_;
    QMap<QString, QPointer<Session>> sessions_;
    ScreenCapture* localStream_ = nullptr;
    QList<Candidate> remoteCandidates_;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    int screenLeft_ = 0;
    int screenTop_ = 0;
    int screenIndex_ = 0;
    qint64 elapsed_ = 0;
    QString sessionTime_ = QStringLiteral("00:00:00");
    QTimer clock_;
    int customFirst_ = 0;
    int customSecond_ = 0;
    QByteArray customImage_;
    int viewCursor_ = 0; // Qt::ArrowCursor
    QStringList droppedFiles_;
    bool controlled_ = false;
    bool closed_ = false;
    bool iceFailedReported_ = false;
};

} // namespace corvane
