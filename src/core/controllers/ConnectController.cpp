/*
 * Drives the connect screen's session logic: it attaches the shared Peer, fills it with this
 * computer's facts and the logged-in operator, then closes and later reopens the peer socket so
 * that joined() fires. Connecting to another computer is a chain of asynchronous calls:
 * connectToHost asks the control provider where the host is, checkAnswered handles refusals and
 * the second-factor prompt, and registered fills a new Host from the answer and sends the init
 * message; openRemoteView follows when a remote stream arrives. Every callback in the chain
 * carries the attempt number taken in connectToHost and returns when stale() holds for it. The
 * retry timer repeats startAttempt while reconnecting, and host-gone or failed-connection events
 * feed back into reconnect.
 */
#include "controllers/ConnectController.h"

#include "connect/HostWiring.h"
#include "control/ControlMessage.h"
#include "control/ParseMessages.h"
#include "i18n/AppLocalizations.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "platform/Desktop.h"
#include "platform/Platform.h"
#include "platform/SystemFacts.h"
#include "providers/ControlProvider.h"
#include "session/Host.h"
#include "session/Session.h"
#include "settings/SettingsService.h"
#include "util/Helpers.h"
#include "util/MessageBus.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <exception>

namespace corvane {

namespace {

QString applicationVersion()
{
    // An empty application version falls back to the compile-time CORVANE_VERSION.
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral(CORVANE_VERSION) : v;
}

// A decimal text rounded to a whole number; "0" when it is not a number.
QString wholeNumber(const QString& text)
{
    // Example: "1919.5" gives "1920" (llround rounds halves away from zero), " 800 " gives "800",
    // and "abc" or "inf" give "0".
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return QStringLiteral("0");
    return QString::number(qint64(std::llround(v)));
}

} // namespace

ConnectController::ConnectController(QObject* parent) : QObject(parent)
{
    // Every retry tick passes tick=true, so startAttempt closes the previous attempt's host before
    // it tries again.
    QObject::connect(&retry_, &QTimer::timeout, this, [this] { startAttempt(true); });
    // Single-shot, so each joinConnection reconnects the socket once, kReopenDelayMs after closing
    // it; a restart during the wait pushes the reopen later.
    reopen_.setSingleShot(true);
    reopen_.setInterval(kReopenDelayMs);
    QObject::connect(&reopen_, &QTimer::timeout, this, [this] {
        // With no peer attached there is no socket to reopen. Otherwise joined() is emitted after
        // the reconnect, which is the signal onInit's handler waits for.
        if (!peer_)
            return;
        peer_->socket().connect();
        emit peerChanged();
        emit peer_->updated();
        emit joined();
    });
}

ConnectController::~ConnectController() = default;

void ConnectController::setOpenViews(const QStringList& views)
{
    // Each setter here emits its change signal only when the value differs, so writing the same
    // value again emits nothing; the bar height uses exact double comparison.
    if (openViews_ == views)
        return;
    openViews_ = views;
    emit openViewsChanged();
}

void ConnectController::setCurrentPage(int page)
{
    if (currentPage_ == page)
        return;
    currentPage_ = page;
    emit currentPageChanged();
}

void ConnectController::setCurrentRemoteId(const QString& id)
{
    if (currentRemoteId_ == id)
        return;
    currentRemoteId_ = id;
    emit currentRemoteIdChanged();
}

void ConnectController::setBarsHidden(bool hidden)
{
    if (barsHidden_ == hidden)
        return;
    barsHidden_ = hidden;
    emit barsHiddenChanged();
}

void ConnectController::setBottomBarHeight(double height)
{
    if (bottomBarHeight_ == height)
        return;
    bottomBarHeight_ = height;
    emit bottomBarHeightChanged();
}

void ConnectController::setUpdateReady(bool ready)
{
    if (updateReady_ == ready)
        return;
    updateReady_ = ready;
    emit updateReadyChanged();
}

void ConnectController::setConnecting(bool connecting)
{
    if (connecting_ == connecting)
        return;
    connecting_ = connecting;
    emit connectingChanged();
}

std::optional<QString> ConnectController::screenSizeText()
{
    // Without a desktop backend no size is reported, and collectFacts then stores "0" for both
    // dimensions.
    Desktop* desktop = Platform::instance().desktop.get();
    if (!desktop)
        return std::nullopt;
    const DesktopResult<QString> size = desktop->screenSize();
    if (!size) {
        log().error(QStringLiteral("screen size not available"), size.error());
        return std::nullopt;
    }
    return size.value();
}

void ConnectController::loadDevices()
{
    Desktop* desktop = Platform::instance().desktop.get();
    if (!desktop)
        return;
    const DesktopResult<QStringList> list = desktop->screenList();
    if (!list) {
        log().error(QStringLiteral("screen list not available"), list.error());
        return;
    }
    screens_ = list.value();
    // numMonitors_ follows the list length and is what joinConnection passes to collectFacts on
    // the first attach.
    numMonitors_ = int(screens_.size());
    emit screensChanged();
}

void ConnectController::collectFacts(Peer& peer, int numMonitors)
{
    SettingsService& settings = SettingsService::instance();
    const DeviceInfo& info = settings.deviceInfo();
    SystemFacts& facts = SystemFacts::instance();

    peer.ipaddress_public = QStringLiteral("");
    QString why;
    const std::optional<QString> ip = facts.primaryIPv4(&why);
    if (!ip) {
        log().error(QStringLiteral("Failed to get Wifi IPv4"), why);
        peer.ipaddress_lan = QStringLiteral("0.0.0.0");
    } else {
        peer.ipaddress_lan = ip->isEmpty() ? QStringLiteral("0.0.0.0") : *ip;
    }
    const QString os = deviceInfoValue(info, QStringLiteral("operatingSystem"));
    const QString systemVersion = deviceInfoValue(info, QStringLiteral("systemVersion"));
    peer.os_version_number = os;
    peer.os_version_full = os + QLatin1Char(' ') + systemVersion;
    peer.version = systemVersion;
    peer.version_remote = applicationVersion();

    // "width:height", each part possibly fractional.
    const std::optional<QString> size = screenSizeText();
    // Example: "1920:1080" gives "1920" and "1080", "1440.5:900" gives "1441" and "900"; no size,
    // or any number of parts other than two, gives "0" for both.
    const QStringList parts = size ? size->split(QLatin1Char(':')) : QStringList();
    peer.screen_width = parts.size() == 2 ? wholeNumber(parts[0]) : QStringLiteral("0");
    peer.screen_height = parts.size() == 2 ? wholeNumber(parts[1]) : QStringLiteral("0");

    peer.num_monitor = QString::number(numMonitors);
    peer.active_monitor = QStringLiteral("0");
    peer.service = QStringLiteral("0");
    peer.is_onbook = QStringLiteral("0");
    peer.pc_cpu = deviceInfoValue(info, QStringLiteral("arch"));
    // Bytes divided by 1048576 give whole mebibytes, e.g. 17179869184 becomes "16384".
    peer.pc_ram = QString::number(facts.memoryBytes() / 1048576);
    // Only the text before the first '@' is kept; a result without '@' is kept whole.
    peer.country = getCountry(QLocale::system().name()).section(QLatin1Char('@'), 0, 0);
    peer.username = facts.userName().trimmed();
    peer.device = deviceInfoValue(info, QStringLiteral("device"));
}

void ConnectController::takeOperator(Peer& peer)
{
    SettingsService& settings = SettingsService::instance();
    const QJsonValue logged = settings.get(QStringLiteral("userlogged"));
    // Only an object counts as a logged-in user; anything else clears id, password and token, so a
    // logout removes them from the peer at the next join.
    if (logged.isObject()) {
        const QJsonObject u = logged.toObject();
        peer.operatorid = u.value(QLatin1String("usernameLogin")).toString();
        peer.operatorpwd = u.value(QLatin1String("password")).toString();
        peer.token = u.value(QLatin1String("access_token")).toString();
    } else {
        peer.operatorid = QStringLiteral("");
        peer.operatorpwd = QStringLiteral("");
        peer.token = QStringLiteral("");
    }
}

void ConnectController::attachPeer()
{
    peer_ = &Peer::instance();
    // Qt::UniqueConnection stops repeated attaches from connecting the same slot twice.
    QObject::connect(peer_, &Peer::loggedIn, this, &ConnectController::companionChecksDue, Qt::UniqueConnection);
    HostWiring& wiring = HostWiring::of(*peer_);
    wiring.setController(this);
    QObject::connect(&wiring, &HostWiring::hostCreated, this, &ConnectController::hostCreated, Qt::UniqueConnection);
    // acceptControl may run before any peer exists; the flag replays it on the wiring once one is
    // attached.
    if (acceptControl_)
        wiring.acceptControl();
    emit peerChanged();
}

void ConnectController::joinConnection()
{
    try {
        SettingsService& settings = SettingsService::instance();
        const QJsonValue list = settings.get(QStringLiteral("listConnections"));
        // A missing or non-array setting yields an empty list.
        recentConnections_ = list.isArray() ? list.toArray() : QJsonArray();
        emit recentConnectionsChanged();

        // Each join replaces the provider with a fresh one.
        controlprovider_ = std::make_unique<ControlProvider>();

        // Facts are collected only on the first attach; later joins refresh only the operator
        // fields.
        if (!peer_) {
            attachPeer();
            collectFacts(*peer_, numMonitors_);
        }
        takeOperator(*peer_);
        // A refused store is logged and the join continues.
        if (!peer_->storeIdentity())
            log().error(QStringLiteral("identity not stored"), QStringLiteral("settings store refused \"me\""));

        // Timers stop and the socket closes now; reopen_ reconnects it after the delay.
        peer_->stopTimers();
        peer_->socket().close();
        reopen_.start();
    } catch (const std::exception& e) {
        // Any std::exception is logged and not rethrown; the steps done before it stay done.
        log().error(QStringLiteral("joinConnection failed"), QString::fromUtf8(e.what()));
    }
}

void ConnectController::onInit()
{
    // Control is accepted before the first join so that attachPeer applies it to the wiring.
    acceptControl();
    loadDevices();
    afterJoinPending_ = true;
    // The handler stays connected, but afterJoinPending_ lets it run only once per arming; onInit
    // and onLoginStateChanged arm it.
    QObject::connect(this, &ConnectController::joined, this, [this] {
        if (!afterJoinPending_)
            return;
        afterJoinPending_ = false;
        if (!peer_)
            return;
        emit peerChanged();
        Peer* p = peer_;
        // Every peer update now re-emits the change signals, until registered replaces this
        // handler.
        peer_->onPeersUpdate = [this, p](const QJsonObject&) {
            emit peerChanged();
            emit p->updated();
            emit p->addressbooksChanged();
        };
        emit afterJoin();
    });
    joinConnection();
}

void ConnectController::onLoginStateChanged(bool loggedIn)
{
    if (!peer_)
        return;
    // Rejoins only when the login state disagrees with the peer: logged in while no operator id is
    // set, or logged out while one is.
    const bool hasOperator = !peer_->operatorid.value_or(QString()).isEmpty();
    if (loggedIn == hasOperator)
        return;
    afterJoinPending_ = true;
    joinConnection();
}

void ConnectController::onClose()
{
    // The window is asked to close first, then timers and socket stop, then the event loop exits
    // with status 0.
    emit closeWindowRequested();
    reopen_.stop();
    retry_.stop();
    if (peer_) {
        peer_->stopTimers();
        peer_->socket().close();
    }
    QCoreApplication::exit(0);
}

// --- connecting to another computer ---------------------------------------------

namespace {

// A member of an answer as text: texts as they are, numbers in decimal,
// anything else (null, missing) empty.
QString textOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    // Numbers are truncated through qint64, e.g. 3.7 gives "3".
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return QString();
}

bool isEmptyText(const QJsonValue& v)
{
    // Only an empty string counts; a missing or null member does not, so an answer without "err"
    // is not treated as reachable.
    return v.isString() && v.toString().isEmpty();
}

} // namespace

void ConnectController::acceptControl()
{
    acceptControl_ = true;
    if (peer_)
        HostWiring::of(*peer_).acceptControl();
}

Host* ConnectController::hostConnected() const
{
    return hostConnected_.data();
}

Host* ConnectController::currentHost() const
{
    return currentHost_.data();
}

std::optional<ConnectController::Target> ConnectController::chooseTarget() const
{
    // The id given to reconnect wins; an empty or absent one falls back to the reboot record's id,
    // and no id at all means no attempt.
    Target t;
    if (argIdRemote_ && !argIdRemote_->isEmpty())
        t.idRemote = *argIdRemote_;
    else if (reboot_)
        t.idRemote = reboot_->idRemote;
    if (t.idRemote.isEmpty())
        return std::nullopt;
    if (argPasswordRemote_)
        t.passwordRemote = *argPasswordRemote_;
    else if (reboot_)
        t.passwordRemote = reboot_->passwordRemote;
    // An explicit guid wins, then the peer's, else empty text.
    t.remoteguid = argRemoteguid_ ? *argRemoteguid_ : (peer_ ? peer_->remoteGuid() : QString());
    t.isHashed = argIsHashed_;
    // The rebooted computer's password goes with the form it was typed in.
    if ((!argIdRemote_ || argIdRemote_->isEmpty()) && reboot_ && !reboot_->isHashed.isEmpty())
        t.isHashed = reboot_->isHashed;
    return t;
}

void ConnectController::reconnect(int seconds, const std::optional<QString>& idRemote,
                                  const std::optional<QString>& passwordRemote,
                                  const std::optional<QString>& remoteguid, const QString& isHashed)
{
    argIdRemote_ = idRemote;
    argPasswordRemote_ = passwordRemote;
    argRemoteguid_ = remoteguid;
    // An empty form counts as "1".
    argIsHashed_ = isHashed.isEmpty() ? QStringLiteral("1") : isHashed;
    // Without a target nothing starts and the retry timer is left as it was.
    if (!chooseTarget())
        return;
    setConnecting(true);
    // The first attempt runs at once with tick=false; the timer then repeats every `seconds`, at
    // least one, so reconnect(0) retries every 1000 ms.
    startAttempt(false);
    retry_.stop();
    retry_.setInterval(std::max(1, seconds) * 1000);
    retry_.start();
}

void ConnectController::startAttempt(bool tick)
{
    // currentHost_ is cleared before closeHost runs, so it never points at a host being closed.
    if (tick && currentHost_) {
        Host* previous = currentHost_;
        currentHost_ = nullptr;
        previous->closeHost();
    }
    const std::optional<Target> t = chooseTarget();
    if (!t)
        return;
    QPointer<ConnectController> self(this);
    connectToHost(t->idRemote, t->passwordRemote, t->remoteguid, t->isHashed, std::nullopt, std::nullopt,
                  [self, tick](bool) {
                      // Once a retried attempt finishes, the reboot record is dropped and later
                      // targets come only from reconnect's arguments.
                      if (self && tick)
                          self->reboot_.reset();
                  });
}

void ConnectController::stopConnecting()
{
    // cancelledAt_ records the current attempt number; the retry timer stops and connecting ends.
    cancelledAt_ = attempt_;
    retry_.stop();
    setConnecting(false);
}

void ConnectController::cancelConnecting()
{
    cancelledAt_ = attempt_;
    retry_.stop();
    // Unlike stopConnecting, this also detaches the current host and closes it unless its view is
    // open.
    if (Host* h = currentHost_) {
        currentHost_ = nullptr;
        // A host whose view is open is not the attempt's to end.
        if (!openViews_.contains(h->peerId()))
            h->closeHost();
    }
    setConnecting(false);
}

void ConnectController::connectToHost(const QString& idRemote, const QString& passwordRemote,
                                      const QString& idComputer, const QString& isHashed,
                                      const std::optional<QString>& totpCode, const std::optional<QString>& idPc,
                                      std::function<void(bool)> done)
{
    setConnecting(true);
    if (!peer_)
        attachPeer();
    if (!controlprovider_)
        controlprovider_ = std::make_unique<ControlProvider>();
    // Each request gets a new number, which its callbacks pass to stale().
    const quint64 attempt = ++attempt_;
    emit attemptStarted(idRemote);
    QPointer<ConnectController> self(this);
    controlprovider_->whereisthehost(
        idRemote, passwordRemote, idComputer, isHashed, totpCode, idPc,
        [self, attempt, idRemote, passwordRemote, idComputer, isHashed, done](const ApiAnswer& answer) {
            if (!self || self->stale(attempt))
                return;
            self->checkAnswered(idRemote, passwordRemote, idComputer, isHashed, answer, done);
        });
}

void ConnectController::checkAnswered(const QString& idRemote, const QString& passwordRemote,
                                      const QString& idComputer, const QString& isHashed, const ApiAnswer& answer,
                                      std::function<void(bool)> done)
{
    const QJsonObject body = answer.body.toObject();
    // Reachable requires a successful call, an object body, and both "err" and "warning" present
    // as empty strings.
    const bool reachable = answer.isSuccess() && answer.bodyIsObject()
        && isEmptyText(body.value(QLatin1String("err"))) && isEmptyText(body.value(QLatin1String("warning")));
    if (!reachable) {
        setConnecting(false);
        QString message = tr_(QStringLiteral("err"));
        bool final = false;
        // A text body leaves the retry timer running and the refusal is not final; any other
        // refusal stops retrying and is final.
        if (answer.bodyIsText()) {
            // The server's own words; the attempt is repeated at every tick.
            if (!answer.body.toString().isEmpty())
                message = answer.body.toString();
        } else {
            retry_.stop();
            final = true;
            if (answer.hasBody()) {
                const QString err = textOf(body, "err");
                if (err == QLatin1String("HNOTF")) {
                    message = tr_(QStringLiteral("hnotf"));
                } else if (err == QLatin1String("MFA_REQUIRED")) {
                    // The answer's "id" goes back as idPc together with the code.
                    const QString idPc = textOf(body, "id");
                    const quint64 attempt = attempt_;
                    QPointer<ConnectController> self(this);
                    auto reply = [self, attempt, idRemote, passwordRemote, idComputer, isHashed, idPc,
                                  done](const QString& code) {
                        if (!self || self->stale(attempt))
                            return;
                        // An empty code or "0" counts as refused; without a password dialog the
                        // prompt is refused at once.
                        if (!code.isEmpty() && code != QLatin1String("0")) {
                            emit self->peerChanged();
                            // Retrying with the code starts a new attempt number, which makes this
                            // one stale.
                            self->connectToHost(idRemote, passwordRemote, idComputer, isHashed, code, idPc, done);
                            return;
                        }
                        const QString message = tr_(QStringLiteral("err"));
                        showMessage(message, 3);
                        emit self->attemptRefused(message, true);
                        emit self->peerChanged();
                        if (done)
                            done(true);
                    };
                    if (passwordDialog_)
                        passwordDialog_(tr_(QStringLiteral("tfatitle")), reply);
                    else
                        reply(QStringLiteral("0"));
                    return;
                } else if (err == QLatin1String("MFA_INVALID")) {
                    message = tr_(QStringLiteral("tfainvalid"));
                }
            }
        }
        showMessage(message, 3);
        emit attemptRefused(message, final);
        emit peerChanged();
        if (done)
            done(true);
        return;
    }

    // The new host becomes both the connected and the current host before registration is asked.
    peer_->is_onbook = textOf(body, "is_onbook");
    Host* host = newHost(idRemote);
    hostConnected_ = host;
    currentHost_ = host;
    const quint64 attempt = attempt_;
    QPointer<ConnectController> self(this);
    QPointer<Host> guard(host);
    controlprovider_->controlconnecthost(
        *peer_, idRemote,
        [self, attempt, guard, idRemote, passwordRemote, isHashed, done](const ApiAnswer& answer) {
            if (!self || self->stale(attempt))
                return;
            if (!guard) {
                // A retry tick ended this attempt meanwhile.
                if (done)
                    done(true);
                return;
            }
            self->registered(guard, idRemote, passwordRemote, isHashed, answer, done);
        });
}

void ConnectController::registered(Host* host, const QString& idRemote, const QString& passwordRemote,
                                   const QString& isHashed, const ApiAnswer& answer, std::function<void(bool)> done)
{
    if (!answer.isSuccess() || !answer.bodyIsObject()) {
        setConnecting(false);
        QStringList shown;
        // The status text and body text are each shown when not empty and joined with a space in
        // the refusal; if neither is present a generic error is used.
        for (const QString& text : {answer.statusText, answer.bodyText}) {
            if (text.isEmpty())
                continue;
            showMessage(text, 3);
            shown << text;
        }
        if (shown.isEmpty())
            showMessage(tr_(QStringLiteral("err")), 3);
        emit attemptRefused(shown.isEmpty() ? tr_(QStringLiteral("err")) : shown.join(QLatin1Char(' ')), false);
        // This is the only path that reports false to done.
        if (done)
            done(false);
        return;
    }
    const QJsonObject b = answer.body.toObject();
    // idsession is kept only when it is a string; any other value leaves the host without a
    // session id.
    const std::optional<QString> session = b.value(QLatin1String("idsession")).isString()
        ? std::optional<QString>(b.value(QLatin1String("idsession")).toString())
        : std::nullopt;
    host->setIdSession(session);
    // toInt yields 0 for a missing or non-numeric size.
    host->setScreenWidth(b.value(QLatin1String("screen_width")).toInt());
    host->setScreenHeight(b.value(QLatin1String("screen_height")).toInt());
    Computer& c = host->computerconnected;
    c.ipaddressLan = textOf(b, "ipaddress_lan");
    c.ipaddressPublic = textOf(b, "ipaddress_public");
    c.computerName = textOf(b, "computer_name");
    c.computerDescr = textOf(b, "computer_descr");
    c.organizationName = textOf(b, "organization_name");
    c.osVersionFull = textOf(b, "os_version_full");
    c.device = textOf(b, "device");
    c.osVersionNumber = textOf(b, "os_version_number");
    c.numMonitor = textOf(b, "num_monitor");
    c.activeMonitor = textOf(b, "active_monitor");
    c.allowonlyviewing = textOf(b, "allowonlyviewing");
    c.customPassword = textOf(b, "custom_password");
    c.language = textOf(b, "language");
    c.cpu = textOf(b, "cpu");
    bool ramOk = false;
    // Example: "8192" or the number 8192 give 8192; "" or "8GB" leave ram unset.
    const qint64 ram = textOf(b, "ram").trimmed().toLongLong(&ramOk);
    c.ram = ramOk ? std::optional<qint64>(ram) : std::nullopt;
    c.idRemote = idRemote;
    c.passwordRemote = passwordRemote;
    c.isHashed = isHashed;

    Peer* p = peer_;
    QPointer<ConnectController> self(this);
    // Replaces the handler set in onInit; this one checks the controller still exists and no
    // longer emits addressbooksChanged.
    p->onPeersUpdate = [self, p](const QJsonObject&) {
        if (self)
            emit self->peerChanged();
        emit p->updated();
    };
    QPointer<Host> guard(host);
    // The empty handlers leave only the arrival of a remote stream with an effect: opening the
    // view.
    host->onCallStateChange = [](Session*, CallState) {};
    host->onLocalStream = [](ScreenCapture*) {};
    host->onAddRemoteStream = [self, guard](Session*, VideoReceiver*) {
        if (self && guard)
            self->openRemoteView(guard);
    };
    host->onRemoveRemoteStream = [](Session*, VideoReceiver*) {};

    OrderedJson init;
    init.set(QStringLiteral("msg"), QStringLiteral("message"));
    init.set(QStringLiteral("to"), host->peerId());
    init.set(QStringLiteral("from"), p->idRemote());
    init.set(QStringLiteral("type"), QStringLiteral("init"));
    init.set(QStringLiteral("payload"), QStringLiteral(""));
    init.set(QStringLiteral("device"), QStringLiteral("MAC"));
    p->sendMessage(init);

    // The host is registered with the peer only after the init message has been sent.
    p->registerHost(idRemote, host);
    emit peerChanged();
    emit p->updated();
    if (done)
        done(true);
}

Host* ConnectController::newHost(const QString& idRemote)
{
    return HostWiring::of(*peer_).makeHost(idRemote);
}

void ConnectController::openRemoteView(Host* host)
{
    // Retrying stops as soon as a view opens; without an opener the id is added once and
    // connecting ends here.
    retry_.stop();
    const QString id = host->peerId();
    if (remoteViewOpener_) {
        remoteViewOpener_(host);
    } else {
        if (!openViews_.contains(id))
            setOpenViews(openViews_ + QStringList{id});
        setConnecting(false);
    }
    emit remoteViewReady(id);
}

void ConnectController::onHostGone(Host* host, int seconds)
{
    const QString id = host->peerId();
    if (reboot_) {
        // With a reboot record, only the delay is passed and chooseTarget supplies the target.
        reconnect(seconds);
    } else {
        // No reboot was asked from here: the same computer, as it was reached.
        const Computer& c = host->computerconnected;
        reconnect(seconds, c.idRemote, c.passwordRemote, std::nullopt,
                  c.isHashed.isEmpty() ? QStringLiteral("1") : c.isHashed);
    }
    emit hostGoingAway(id, seconds);
}

void ConnectController::onSessionClosedByHost(Host* host)
{
    emit sessionClosedByHost(host->peerId());
}

void ConnectController::onConnectionFailed(Host* host)
{
    const Computer& c = host->computerconnected;
    const QString id = c.idRemote;
    const QString password = c.passwordRemote;
    // An empty form counts as "0" here, whereas onHostGone uses "1".
    const QString hashed = c.isHashed.isEmpty() ? QStringLiteral("0") : c.isHashed;
    emit connectionFailed(host->peerId());
    QPointer<ConnectController> self(this);
    // After kReconnectAfterFailureMs, the same computer is retried every kRetrySeconds with the
    // peer's guid; self guards against the controller being gone.
    QTimer::singleShot(kReconnectAfterFailureMs, this, [self, id, password, hashed] {
        if (!self)
            return;
        self->reconnect(kRetrySeconds, id, password,
                        self->peer_ ? std::optional<QString>(self->peer_->remoteGuid()) : std::nullopt, hashed);
    });
}

void ConnectController::closeControl()
{
    if (!peer_)
        return;
    // Only the host that controls this computer is closed.
    auto* host = qobject_cast<Host*>(peer_->controlConnectedHost());
    if (!host)
        return;
    // The close message goes out on the data channel before the interpreter is detached, so no
    // further input is applied.
    if (Session* s = host->session())
        s->RTCsendMessage(control::closeSession());
    // Control ends now; the connection a moment later, when the message is out.
    if (ParseMessages* parser = HostWiring::interpreter(host))
        parser->setHost(nullptr);
    host->closeGrabVideo();
    QPointer<Host> guard(host);
    // closeHost runs after kCloseControlDelayMs; the guard skips it if the host was destroyed
    // meanwhile.
    QTimer::singleShot(kCloseControlDelayMs, this, [guard] {
        if (guard)
            guard->closeHost();
    });
}

} // namespace corvane
