/*
 * Drives one viewer session without a window, on a private ConnectController. start() waits for
 * the Peer's login, then asks the controller to connect with retries. The controller's signals
 * come back to attemptStarted, attemptRefused, viewReady and the close and failure lambdas.
 * Progress is timed on clock_ into loginMs_, videoMs_, decodedMs_ and firstFrameMs_, each -1 until
 * reached. done_ lets fail() report once and silences later callbacks. finish() sets done_ too and
 * ends the session in this order: tell the account server, wait for the channel, send the end
 * message, close the connection a second later.
 */
#include "connect/HeadlessViewer.h"

#include "control/ControlMessage.h"
#include "controllers/ConnectController.h"
#include "i18n/AppLocalizations.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "providers/ControlProvider.h"
#include "session/DataChannel.h"
#include "session/Host.h"
#include "session/Session.h"
#include "session/VideoReceiver.h"
#include "util/Config.h"

#include <QTimer>

namespace corvane {

HeadlessViewer::HeadlessViewer(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), controller_(std::make_unique<ConnectController>())
{
    ConnectController* c = controller_.get();
    c->setReopenDelay(0);
    connect(c, &ConnectController::attemptStarted, this, &HeadlessViewer::attemptStarted);
    connect(c, &ConnectController::attemptRefused, this, &HeadlessViewer::attemptRefused);
    connect(c, &ConnectController::remoteViewReady, this, &HeadlessViewer::viewReady);
    // Ignored unless it concerns the current host. Before the first delivered picture a close is a
    // failure; after it, closedByHost is emitted.
    connect(c, &ConnectController::sessionClosedByHost, this, [this](const QString& peerId) {
        if (!host_ || host_->peerId() != peerId)
            return;
        const QString name = host_->computerconnected.computerName;
        if (firstFrameMs_ < 0) {
            fail(tr_(QStringLiteral("connectionto")) + QStringLiteral(" '") + name + QStringLiteral("' ")
                 + tr_(QStringLiteral("closed")));
            return;
        }
        emit closedByHost();
    });
    // The peer is dropped from the open views and the host state is cleared, so the next viewReady
    // can take the host of the retry.
    connect(c, &ConnectController::connectionFailed, this, [this](const QString& peerId) {
        // The controller tries again a few seconds later; that attempt counts.
        QStringList views = controller_->openViews();
        views.removeAll(peerId);
        controller_->setOpenViews(views);
        if (host_ && host_->peerId() == peerId) {
            host_ = nullptr;
            video_ = nullptr;
            viewing_ = false;
        }
    });
    // Answers a two-factor request without a dialog: the callback's trimmed answer, or "0"
    // (cancel) when the callback is unset or returns nothing.
    c->setPasswordDialog([this](const QString& title, std::function<void(const QString&)> reply) {
        const QString code = options_.twoFactorCode ? options_.twoFactorCode(title).trimmed() : QString();
        reply(code.isEmpty() ? QStringLiteral("0") : code);
    });
}

HeadlessViewer::~HeadlessViewer() = default;

Host* HeadlessViewer::host() const
{
    return host_.data();
}

VideoReceiver* HeadlessViewer::video() const
{
    return video_.data();
}

// UniqueConnection keeps a second start() from connecting loggedIn twice. The login timer fails
// only if loginMs_ is still -1 when it fires.
void HeadlessViewer::start()
{
    clock_.start();
    Peer& peer = Peer::instance();
    connect(&peer, &Peer::loggedIn, this, &HeadlessViewer::loggedIn, Qt::UniqueConnection);
    controller_->joinConnection();
    QTimer::singleShot(options_.loginTimeoutMs, this, [this] {
        if (loginMs_ >= 0)
            return;
        fail(tr_(QStringLiteral("notconnected")) + QStringLiteral(": no answer to the login from %1 within %2 s")
                 .arg(Config::instance().signallingUrl())
                 .arg(options_.loginTimeoutMs / 1000));
    });
}

void HeadlessViewer::loggedIn()
{
    // Only the first login after start() counts, and none after the session is done.
    if (loginMs_ >= 0 || done_)
        return;
    loginMs_ = clock_.elapsed();
    Peer& peer = Peer::instance();
    log().info(QStringLiteral("viewer logged in as %1 after %2 ms").arg(peer.idRemote()).arg(loginMs_));
    controller_->reconnect(options_.retrySeconds, options_.idRemote, options_.password, peer.remoteGuid(),
                           options_.isHashed);
}

void HeadlessViewer::attemptStarted()
{
    if (done_)
        return;
    // Counts the first attempt too: with attempts = 3 the fourth attemptStarted cancels and fails.
    ++attemptsStarted_;
    if (attemptsStarted_ <= options_.attempts)
        return;
    controller_->cancelConnecting();
    // The last refusal from the target explains the failure better than the attempt count.
    if (!lastRefusal_.isEmpty())
        fail(lastRefusal_);
    else
        fail(tr_(QStringLiteral("err")) + QStringLiteral(" (no picture from %1 after %2 attempts)")
                 .arg(options_.idRemote)
                 .arg(options_.attempts));
}

// A non-final refusal is only kept, for the message after the last attempt.
void HeadlessViewer::attemptRefused(const QString& message, bool final)
{
    lastRefusal_ = message;
    if (final)
        fail(message);
}

void HeadlessViewer::viewReady(const QString& peerId)
{
    // Only the first ready view is taken; later ones are ignored.
    if (viewing_ || done_)
        return;
    // Looks the host up in the Peer first and falls back to the controller's connected host.
    auto* host = qobject_cast<Host*>(Peer::instance().host(peerId));
    if (!host)
        host = controller_->hostConnected();
    if (!host)
        return;
    viewing_ = true;
    host_ = host;
    videoMs_ = clock_.elapsed();
    const QList<VideoReceiver*> videos = host->remoteStreams();
    for (VideoReceiver* v : videos)
        watchVideo(v);
    QPointer<Host> guard(host);
    // The picture timeout runs from the video's arrival. guard != host_ ignores a timer left over
    // from an earlier host after a retry.
    QTimer::singleShot(options_.firstFrameTimeoutMs, this, [this, guard] {
        if (decodedMs_ >= 0 || !guard || guard != host_)
            return;
        controller_->cancelConnecting();
        fail(tr_(QStringLiteral("err")) + QStringLiteral(" (the video of %1 arrived but no picture could be decoded)")
                 .arg(options_.idRemote));
    });
}

// took runs on each frameChanged. The first decoded frame stores decodedMs_, asks for a key frame,
// and emits firstFrame kSettleMs later: decoded at 1200 ms, delivered at about 1600 ms.
void HeadlessViewer::watchVideo(VideoReceiver* video)
{
    QPointer<VideoReceiver> guard(video);
    auto took = [this, guard] {
        VideoReceiver* video = guard;
        if (!video || decodedMs_ >= 0 || done_ || video->framesDecoded() == 0)
            return;
        decodedMs_ = clock_.elapsed();
        video_ = video;
        // Packets sent before this side's connection was ready are lost, and
        // the first picture can lack what they carried: a fresh key frame is
        // asked for, and the picture a moment later is the one delivered.
        video->requestKeyframe();
        QTimer::singleShot(kSettleMs, this, [this, guard] {
            VideoReceiver* video = guard;
            if (!video || done_ || firstFrameMs_ >= 0)
                return;
            firstFrameMs_ = clock_.elapsed();
            log().info(QStringLiteral("first picture %1x%2 after %3 ms (login %4 ms, video %5 ms, decoded %6 ms)")
                           .arg(video->currentFrame().width())
                           .arg(video->currentFrame().height())
                           .arg(firstFrameMs_)
                           .arg(loginMs_)
                           .arg(videoMs_)
                           .arg(decodedMs_));
            emit firstFrame();
        });
    };
    connect(video, &VideoReceiver::frameChanged, this, took);
    // Frames decoded before the connect may bring no further frameChanged, so the check is also
    // queued once.
    if (video->framesDecoded() > 0)
        QTimer::singleShot(0, this, took);
}

// Every failure path comes through here, so failed is emitted at most once.
void HeadlessViewer::fail(const QString& reason)
{
    if (done_)
        return;
    done_ = true;
    log().warning(QStringLiteral("viewer: ") + reason);
    emit failed(reason);
}

// done_ is set first so no firstFrame or failed can follow a finish.
void HeadlessViewer::finish(std::function<void()> done)
{
    done_ = true;
    // The attempt under way is ended like an open session: its connection
    // may already carry the channels.
    QPointer<Host> host = host_ ? host_.data() : controller_->currentHost();
    controller_->stopConnecting();
    // With no host or no Peer there is no session to end, so done runs at once.
    if (!host || !Peer::exists()) {
        if (done)
            done();
        return;
    }
    const QString id = host->peerId();
    QStringList views = controller_->openViews();
    views.removeAll(id);
    controller_->setOpenViews(views);

    // The host is deleted only if the Peer's entry for id was this host. Another object removed
    // under that id is registered again.
    auto endSession = [host, id, done] {
        if (host) {
            if (Session* s = host->session())
                s->RTCsendMessage(control::execCall());
        }
        bool owned = false;
        if (host) {
            if (HostLink* removed = Peer::instance().removeFromHosts(id)) {
                owned = removed == host.data();
                if (!owned)
                    Peer::instance().registerHost(id, removed);
            }
        }
        // The connection closes a second later, when the message is out.
        QTimer::singleShot(1000, [host, owned, done] {
            if (host) {
                host->closeHost();
                if (owned)
                    host->deleteLater();
            }
            if (done)
                done();
        });
    };
    // The first picture can come before the channels are open: a message
    // sent then would be lost and the host would keep its session.
    auto whenOpen = [this, host, endSession] {
        // Looks for the session channel labelled Session::kChannel. When there is none, or it is
        // already open, the session ends at once.
        DataChannel* channel = nullptr;
        if (Session* s = host ? host->currentSession() : nullptr) {
            for (DataChannel* c : s->channels())
                if (c->label() == QLatin1String(Session::kChannel))
                    channel = c;
        }
        if (!channel || channel->isOpen()) {
            endSession();
            return;
        }
        // wait owns the two connections and the timer. fired makes go run once, on whichever comes
        // first of open, destroyed or timeout, and deleting wait drops the other two.
        auto* wait = new QObject(this);
        auto fired = std::make_shared<bool>(false);
        auto go = [wait, fired, endSession] {
            if (*fired)
                return;
            *fired = true;
            wait->deleteLater();
            endSession();
        };
        connect(channel, &DataChannel::opened, wait, go);
        connect(channel, &QObject::destroyed, wait, go);
        QTimer::singleShot(kChannelOpenTimeoutMs, wait, go);
    };
    ControlProvider* provider = controller_->controlprovider();
    // Without a control provider the account-server step is skipped.
    if (!provider) {
        whenOpen();
        return;
    }
    // The account server learns of the end while the host is still registered.
    provider->controldisconnecthost(Peer::instance(), id, [whenOpen](const ApiAnswer&) { whenOpen(); });
}

} // namespace corvane
