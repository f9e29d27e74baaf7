/*
 * Runs the signalling and connection side of a remote-control host. Socket messages go through
 * onMessageFromSocket to the init, offer, answer and candidate handlers. The first of these
 * creates one current session with its PeerConnection and data channels, and install wires that
 * connection to candidate sends, answers, stream callbacks and ICE failure reports. Candidates
 * that arrive before a session or a remote description are kept up to a bound and applied once a
 * description is set. The host also captures a screen and runs a one-second session clock;
 * closeHost stops capture, closes every session and unregisters the host.
 */
#include "session/Host.h"

#include "log/Logger.h"
#include "net/OrderedJson.h"
#include "session/DataChannel.h"
#include "session/PeerConnection.h"
#include "session/ScreenCapture.h"
#include "session/VideoReceiver.h"

#include <QJsonDocument>

namespace corvane {

namespace {

// The data channels each new session opens, created in this order by createSession.
const char* const kChannelLabels[] = {Session::kChannel, Session::kChannelDE, Session::kChannelFT};

// Process-wide list, first read from CORVANE_ICE_LOCAL_ADDRESSES as comma-separated entries with
// empty parts skipped ("a,,b" gives a and b). setLocalIceAddresses replaces it for later sessions.
QStringList& iceAddresses()
{
    static QStringList addresses = qEnvironmentVariable("CORVANE_ICE_LOCAL_ADDRESSES")
                                       .split(QLatin1Char(','), Qt::SkipEmptyParts);
    return addresses;
}

// Process-wide list given to each new PeerConnection: H264, then VP8, until setReceiveCodecs
// replaces it.
QList<VideoCodec>& receiveCodecs()
{
    static QList<VideoCodec> codecs{VideoCodec::H264, VideoCodec::VP8};
    return codecs;
}

// "payload": "" is empty, JSON text is decoded, anything else is taken as it is.
QJsonValue readPayload(const QJsonValue& payload)
{
    if (!payload.isString())
        return payload;
    const QString text = payload.toString();
    if (text.isEmpty())
        return QJsonValue(QString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return payload;
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return payload;
}

// Missing keys, non-object values and non-string members all give a null QString.
QString member(const QJsonValue& object, const char* key)
{
    const QJsonValue v = object.toObject().value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

QString callStateText(CallState state)
{
    switch (state) {
    case CallState::New:
        return QStringLiteral("CallState.callStateNew");
    }
    return {};
}

const QString Host::kDefaultCustomImage = QStringLiteral("assets/images/Corvane-remote-logo.png");

// The only option asks for DTLS-SRTP key agreement.
QJsonObject Host::pcConstraints()
{
    return QJsonObject{{QStringLiteral("mandatory"), QJsonObject{}},
                       {QStringLiteral("optional"),
                        QJsonArray{QJsonObject{{QStringLiteral("DtlsSrtpKeyAgreement"), true}}}}};
}

// Offers to receive video but not audio, and carries a cursor member set to hidden.
QJsonObject Host::sdpConstraints()
{
    return QJsonObject{{QStringLiteral("mandatory"),
                        QJsonObject{{QStringLiteral("OfferToReceiveAudio"), false},
                                    {QStringLiteral("OfferToReceiveVideo"), true}}},
                       {QStringLiteral("optional"), QJsonArray{}},
                       {QStringLiteral("cursor"), QStringLiteral("hidden")}};
}

void Host::setLocalIceAddresses(const QStringList& addresses)
{
    iceAddresses() = addresses;
}

QStringList Host::localIceAddresses()
{
    return iceAddresses();
}

void Host::setReceiveCodecs(const QList<VideoCodec>& codecs)
{
    receiveCodecs() = codecs;
}

// Builds the ICE setup from the services' servers, registers this host with them and starts the
// one-second clock at once, so elapsed time counts from construction.
Host::Host(HostServices& services, const QString& id, QObject* parent)
    : HostLink(parent), services_(services), peerId_(id)
{
    getTurnCredential(ice_, services_.iceServers());
    services_.registerHost(this);
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &Host::addTime);
    startTimer();
}

// Closes the remaining sessions; unlike closeHost, it neither unregisters the host nor emits
// closing.
Host::~Host()
{
    clock_.stop();
    for (const auto& s : std::as_const(sessions_))
        if (s)
            s->close();
}

// Collects the remote video receivers of each live session that has a connection.
QList<VideoReceiver*> Host::remoteStreams() const
{
    QList<VideoReceiver*> out;
    for (const auto& s : sessions_)
        if (s && s->peerConnection())
            out += s->peerConnection()->remoteVideos();
    return out;
}

void Host::setScreenWidth(int width)
{
    if (screenWidth_ == width)
        return;
    screenWidth_ = width;
    emit screenWidthChanged();
}

void Host::setScreenHeight(int height)
{
    if (screenHeight_ == height)
        return;
    screenHeight_ = height;
    emit screenHeightChanged();
}

// Always emits, even when nothing changed, unlike the other setters.
void Host::setCustomImage(int first, int second, const QByteArray& image)
{
    customFirst_ = first;
    customSecond_ = second;
    customImage_ = image;
    emit customImageChanged();
}

void Host::setViewCursor(int shape)
{
    if (viewCursor_ == shape)
        return;
    viewCursor_ = shape;
    emit viewCursorChanged();
}

// --- session clock -----------------------------------------------------------

void Host::startTimer()
{
    clock_.start();
}

// Called once a second by clock_; the text is rebuilt from the whole count each time.
void Host::addTime()
{
    ++elapsed_;
    sessionTime_ = formatSessionTime(elapsed_);
    emit sessionTimeChanged();
}

// 3725 seconds gives h=1, m=125/60=2, s=5, so "01:02:05". Fields are padded to at least two
// digits, so 100 hours shows as "100".
QString Host::formatSessionTime(qint64 seconds)
{
    const qint64 h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

// --- signalling ----------------------------------------------------------------

void Host::sendEnvelope(const QString& type, const QString& from, const QString& to, const QByteArray& payload)
{
    // The payload goes out as JSON text inside a string member. The two branches differ only in
    // key order.
    const QString text = QString::fromUtf8(payload);
    OrderedJson envelope;
    if (type == QLatin1String("candidate")) {
        envelope = OrderedJson{{QStringLiteral("msg"), QStringLiteral("message")},
                               {QStringLiteral("from"), from},
                               {QStringLiteral("type"), type},
                               {QStringLiteral("to"), to},
                               {QStringLiteral("payload"), text}};
    } else {
        envelope = OrderedJson{{QStringLiteral("to"), to},
                               {QStringLiteral("msg"), QStringLiteral("message")},
                               {QStringLiteral("from"), from},
                               {QStringLiteral("type"), type},
                               {QStringLiteral("payload"), text}};
    }
    services_.sendMessage(envelope);
}

void Host::onMessageFromSocket(const QJsonObject& message)
{
    // Missing fields read as empty strings. readPayload runs first, so handlers get an object
    // where the text held one.
    const QString type = message.value(QLatin1String("type")).toString();
    const QString from = message.value(QLatin1String("from")).toString();
    const QString to = message.value(QLatin1String("to")).toString();
    const QJsonValue payload = readPayload(message.value(QLatin1String("payload")));
    if (type == QLatin1String("init"))
        handleInit(from, to);
    else if (type == QLatin1String("offer"))
        handleOffer(from, to, payload);
    else if (type == QLatin1String("answer"))
        handleAnswer(payload);
    else if (type == QLatin1String("candidate"))
        handleCandidate(from, payload);
    // "peers" and anything else: ignored.
}

void Host::handleInit(const QString& from, const QString& to)
{
    // Ignored after closeHost and when the sender is empty, since the offer is addressed back to
    // from.
    if (closed_ || from.isEmpty())
        return;
    // Set before capture starts, so controlled_ and observed hold even when capture or the
    // connection then fail.
    controlled_ = true;
    emit observed();
    // Always captures screen 0; a new capture replaces and stops the previous one.
    ScreenCapture* capture = createLocalStream(0);
    if (!capture)
        return;
    // When a session already exists, createSession adds nothing and its connection is reused.
    if (!createSession(from, to))
        return;
    Session* s = session_;
    PeerConnection* pc = s->peerConnection();
    // A new viewer of an existing session gets the new offer and what
    // follows it.
    s->from = from;
    s->to = to;
    QString error;
    // The screen becomes a video track before the offer is created, so the offer carries it.
    if (!pc->addVideoTrack(capture, &error)) {
        log().error(QStringLiteral("Screen not added to the connection"), error);
        return;
    }
    // The guards let the offer callback skip its work if the host or the session is gone by the
    // time it runs.
    QPointer<Host> self(this);
    QPointer<Session> guard(s);
    pc->createOffer([self, guard, from, to](bool ok, const QString& sdp) {
        if (!self || !guard || !ok || !guard->peerConnection())
            return;
        // The SDP is rewritten before it is set locally and sent, so both sides get the same text.
        const QString fixed = self->fixSdp(sdp);
        guard->peerConnection()->setLocalDescription(QStringLiteral("offer"), fixed);
        const QByteArray payload = OrderedJson{{QStringLiteral("type"), QStringLiteral("offer")},
                                               {QStringLiteral("sdp"), fixed}}
                                       .toJson();
        // Sent from to back to from, so the sender of init receives the offer.
        self->sendEnvelope(QStringLiteral("offer"), to, from, payload);
        emit self->offerSent();
    });
}

void Host::handleOffer(const QString& from, const QString& to, const QJsonValue& payload)
{
    if (closed_)
        return;
    // A missing type defaults below to "offer"; an empty sdp is still passed on.
    const QString type = member(payload, "type");
    const QString sdp = member(payload, "sdp");
    if (!createSession(from, to))
        return;
    Session* s = session_;
    PeerConnection* pc = s->peerConnection();
    // Only a session's first offer prepares the receiver, from that offer's SDP.
    if (!s->videoReceiverPrepared) {
        pc->prepareVideoReceiver(sdp);
        s->videoReceiverPrepared = true;
    }
    QPointer<Host> self(this);
    QPointer<Session> guard(s);
    // Kept candidates are applied only once the remote description is set; on failure they stay
    // kept.
    pc->setRemoteDescription(type.isEmpty() ? QStringLiteral("offer") : type, sdp,
                             [self, guard](bool ok, const QString& error) {
                                 if (!ok)
                                     log().warning(QStringLiteral("Remote offer not applied: %1").arg(error));
                                 else if (self && guard)
                                     self->applyCandidates(guard);
                             });
    // A no-op is installed when no callback is set, so the call below needs no check.
    if (!onCallStateChange)
        onCallStateChange = [](Session*, CallState) {};
    onCallStateChange(s, CallState::New);
}

void Host::handleAnswer(const QJsonValue& payload)
{
    // An answer without a current session is ignored. Otherwise it goes to the current session,
    // whoever sent it.
    if (!session_ || !session_->peerConnection())
        return;
    const QString type = member(payload, "type");
    const QString sdp = member(payload, "sdp");
    QPointer<Host> self(this);
    QPointer<Session> guard(session_.data());
    session_->peerConnection()->setRemoteDescription(
        type.isEmpty() ? QStringLiteral("answer") : type, sdp, [self, guard](bool ok, const QString& error) {
            if (!ok)
                log().warning(QStringLiteral("Remote answer not applied: %1").arg(error));
            else if (self && guard)
                self->applyCandidates(guard);
        });
}

void Host::handleCandidate(const QString& from, const QJsonValue& payload)
{
    const QJsonObject p = payload.toObject();
    // The label may be a number or a string. A non-integer number gives -1 and the candidate is
    // dropped; a missing label or a non-numeric string gives 0.
    const QJsonValue label = p.value(QLatin1String("label"));
    IceCandidate c;
    c.candidate = p.value(QLatin1String("candidate")).toString();
    c.mid = p.value(QLatin1String("id")).toString();
    c.mlineIndex = label.isDouble() ? label.toInt(-1) : label.toString().toInt();
    if (c.candidate.isEmpty() || c.mlineIndex < 0)
        return;
    // With no current session, a candidate from a peer that already has a session makes that
    // session current.
    if (!session_ && sessions_.value(from))
        session_ = sessions_.value(from);
    // Kept candidates are bounded: a party that floods them gets the first
    // ones tried, not this computer's memory.
    if (!session_) {
        if (remoteCandidates_.size() < kMaxKeptCandidates)
            remoteCandidates_.append(c);
        return;
    }
    PeerConnection* pc = session_->peerConnection();
    if (!pc)
        return; // the connection is still being made: dropped
    // Before the remote description exists, candidates wait in the session until applyCandidates
    // runs.
    if (pc->hasRemoteDescription())
        pc->addIceCandidate(c.mlineIndex, c.candidate);
    else if (session_->pendingCandidates.size() < kMaxKeptCandidates)
        session_->pendingCandidates.append(c);
}

void Host::applyCandidates(Session* s)
{
    PeerConnection* pc = s->peerConnection();
    if (!pc)
        return;
    // Host-level candidates come first, then the session's, each in arrival order. Both lists are
    // emptied before any is added, so each candidate is applied once.
    QList<IceCandidate> all = remoteCandidates_ + s->pendingCandidates;
    remoteCandidates_.clear();
    s->pendingCandidates.clear();
    for (const IceCandidate& c : all)
        pc->addIceCandidate(c.mlineIndex, c.candidate);
}

// --- the connection ----------------------------------------------------------------

bool Host::createSession(const QString& from, const QString& to)
{
    // There is at most one current session: later calls reuse it and only report whether it has a
    // connection.
    if (session_)
        return session_->peerConnection() != nullptr;
    auto* s = new Session(this);
    s->from = from;
    s->to = to;
    session_ = s;
    // Keyed by the sender's id, so handleCandidate can find the session by from.
    sessions_.insert(from, s);

    // Reads the process-wide addresses and codecs now, so their setters affect only later
    // sessions.
    PeerConnectionConfig config = ice_.peerConnectionConfig();
    config.localAddresses = localIceAddresses();
    config.receiveCodecs = receiveCodecs();
    auto* pc = new PeerConnection(config);
    QString error;
    if (!pc->start(&error)) {
        log().error(QStringLiteral("No peer connection"), error);
        delete pc;
        return false;
    }
    s->setPeerConnection(pc);
    install(s, pc);
    // This side creates every listed channel; channels the other side announces arrive through
    // install.
    for (const char* label : kChannelLabels)
        createDataChannel(s, QString::fromLatin1(label));
    return true;
}

void Host::createDataChannel(Session* s, const QString& label)
{
    QString error;
    if (DataChannel* c = s->peerConnection()->createDataChannel(label, &error))
        addDataChannel(s, c);
    else
        log().warning(QStringLiteral("Data channel not created: %1").arg(error));
}

void Host::addDataChannel(Session* s, DataChannel* c)
{
    s->addChannel(c);
}

void Host::install(Session* s, PeerConnection* pc)
{
    QPointer<Session> guard(s);
    // Session messages are forwarded as this host's messageReceived.
    connect(s, &Session::messageReceived, this, &Host::messageReceived);
    connect(pc, &PeerConnection::signalingStateChanged, this, [this, guard](const QString& state) {
        if (guard)
            onSignalingState(guard, state);
    });
    // Reports failure at most once per host, and only when the connected computer's id and
    // password are both known, since the signal carries them.
    auto failed = [this](const QString& state) {
        if (state != QLatin1String("failed") || iceFailedReported_)
            return;
        if (computerconnected.idRemote.isEmpty() || computerconnected.passwordRemote.isEmpty())
            return;
        iceFailedReported_ = true;
        emit iceFailed(computerconnected.idRemote, computerconnected.passwordRemote);
    };
    // The ICE state may stay "checking" on a connection without media; the
    // overall state fails too.
    connect(pc, &PeerConnection::iceConnectionStateChanged, this, failed);
    connect(pc, &PeerConnection::connectionStateChanged, this, failed);
    // Local candidates go to the session's from, with its to as sender; empty candidates are not
    // sent.
    connect(pc, &PeerConnection::iceCandidate, this,
            [this, guard](int mline, const QString& mid, const QString& candidate) {
                if (!guard || candidate.isEmpty())
                    return;
                // Uses the same keys handleCandidate reads: the m-line index as a number under
                // label, the mid under id.
                const QByteArray payload = OrderedJson{{QStringLiteral("label"), mline},
                                                       {QStringLiteral("id"), mid},
                                                       {QStringLiteral("candidate"), candidate}}
                                               .toJson();
                sendEnvelope(QStringLiteral("candidate"), guard->to, guard->from, payload);
            });
    connect(pc, &PeerConnection::remoteVideoAdded, this, [this, guard](VideoReceiver* video) {
        if (guard && onAddRemoteStream)
            onAddRemoteStream(guard, video);
    });
    connect(pc, &PeerConnection::remoteVideoRemoved, this, [this, guard](VideoReceiver* video) {
        if (guard && onRemoveRemoteStream)
            onRemoveRemoteStream(guard, video);
    });
    // Channels the other side opens are handed to the session to listen to.
    connect(pc, &PeerConnection::dataChannelAnnounced, this, [guard](DataChannel* c) {
        if (guard)
            guard->listen(c);
    });
}

void Host::onSignalingState(Session* s, const QString& state)
{
    PeerConnection* pc = s->peerConnection();
    // A closed signalling state closes the whole host, not just this session.
    if (state == QLatin1String("closed")) {
        closeHost();
    } else if (state == QLatin1String("have-remote-offer") && pc) {
        QPointer<Host> self(this);
        QPointer<Session> guard(s);
        pc->createAnswer([self, guard](bool ok, const QString& sdp) {
            if (!self || !guard || !ok || !guard->peerConnection())
                return;
            const QString fixed = self->fixSdp(sdp);
            guard->peerConnection()->setLocalDescription(QStringLiteral("answer"), fixed);
            const QByteArray payload = OrderedJson{{QStringLiteral("type"), QStringLiteral("answer")},
                                                   {QStringLiteral("sdp"), fixed}}
                                           .toJson();
            self->sendEnvelope(QStringLiteral("answer"), guard->to, guard->from, payload);
        });
    } else if (state == QLatin1String("have-local-offer")) {
        // Once an offer is set locally, asks the services about the peer and stores the record in
        // computerconnected, which fixSdp and the ICE failure report read.
        QPointer<Host> self(this);
        const QString other = s->from;
        services_.whois(other, [self, other, state](std::optional<QJsonObject> body) {
            if (!self || !body)
                return;
            QString error;
            std::optional<Computer> record = Computer::fromJson(*body, &error);
            // An answer that cannot be read as a Computer leaves the previous record in place.
            if (!record) {
                log().warning(QStringLiteral("whois answer not read: %1").arg(error));
                return;
            }
            self->computerconnected = *record;
            if (self->onPeersUpdate)
                self->onPeersUpdate(QJsonObject{{QStringLiteral("peer"), other}, {QStringLiteral("event"), state}});
        });
    }
}

QString Host::fixSdp(const QString& sdp) const
{
    // Only a peer whose device is "ADR" gets a rewritten SDP: that profile-level-id value is
    // swapped and every "H264" becomes "VP8". Other peers get the SDP unchanged.
    if (computerconnected.device != QLatin1String("ADR"))
        return sdp;
    QString out = sdp;
    out.replace(QStringLiteral("profile-level-id=640c1f"), QStringLiteral("profile-level-id=42e01f"));
    out.replace(QStringLiteral("H264"), QStringLiteral("VP8"));
    return out;
}

// --- screen capture ----------------------------------------------------------------

ScreenCapture* Host::createLocalStream(int screen)
{
    // The index is stored even when the capture then fails.
    screenIndex_ = screen;
    const std::optional<QStringList> screens = services_.screenList();
    if (!screens || screen < 0 || screen >= screens->size()) {
        log().error(QStringLiteral("Screen %1 not in the screen list").arg(screen));
        return nullptr;
    }
    const std::optional<ScreenGeometry> geometry = ScreenGeometry::parse(screens->at(screen));
    if (!geometry) {
        log().error(QStringLiteral("Screen list entry not understood: %1").arg(screens->at(screen)));
        return nullptr;
    }
    auto* capture = new ScreenCapture(*geometry, QString(), this);
    QString error;
    // A capture that fails its check is deleted at once, so the current stream and the screen
    // sizes stay as they were.
    if (!capture->check(&error)) {
        log().error(QStringLiteral("Screen capture refused"), error);
        delete capture;
        return nullptr;
    }
    setScreenWidth(geometry->width);
    setScreenHeight(geometry->height);
    screenLeft_ = geometry->left;
    screenTop_ = geometry->top;
    // The new capture becomes current before the old one is stopped. The old one is deleted later
    // on the event loop, not inside this call.
    ScreenCapture* previous = localStream_;
    localStream_ = capture;
    if (previous) {
        previous->stop();
        previous->deleteLater();
    }
    if (onLocalStream)
        onLocalStream(capture);
    return capture;
}

void Host::changeScreen(int index, std::function<void()> done)
{
    screenIndex_ = index;
    // A failed capture leaves the connection's track as it was; done runs in every case.
    if (ScreenCapture* capture = createLocalStream(index)) {
        if (session_ && session_->peerConnection()) {
            QString error;
            if (!session_->peerConnection()->replaceVideoTrack(capture, &error))
                log().error(QStringLiteral("Screen not switched"), error);
        }
    }
    if (done)
        done();
}

void Host::disposeLocalStream()
{
    if (!localStream_)
        return;
    // After the first call localStream_ is null, so later calls return at once.
    ScreenCapture* capture = localStream_;
    localStream_ = nullptr;
    capture->stop();
    capture->deleteLater();
}

void Host::closeGrabVideo()
{
    disposeLocalStream();
}

// Always returns true; error is never written.
bool Host::closeGrabVideo(QString* error)
{
    Q_UNUSED(error);
    disposeLocalStream();
    return true;
}

void Host::closeHost()
{
    // Runs once; afterwards the init and offer handlers also see closed_ and return.
    if (closed_)
        return;
    closed_ = true;
    // Emitted before anything is torn down, with the services' host flag.
    emit closing(services_.isHost());
    disposeLocalStream();
    clock_.stop();
    for (const auto& s : std::as_const(sessions_))
        if (s)
            s->close();
    services_.unregisterHost(this);
    // Closed sessions stay in sessions_; only the current session pointer is cleared.
    session_ = nullptr;
}

} // namespace corvane
