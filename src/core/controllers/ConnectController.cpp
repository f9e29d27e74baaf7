#include "controllers/ConnectController.h"

#include "log/Logger.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "platform/Desktop.h"
#include "platform/Platform.h"
#include "platform/SystemFacts.h"
#include "providers/ControlProvider.h"
#include "settings/SettingsService.h"
#include "util/Helpers.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <exception>

namespace corvane {

namespace {

QString applicationVersion()
{
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral(CORVANE_VERSION) : v;
}

// A decimal text rounded to a whole number; "0" when it is not a number.
QString wholeNumber(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return QStringLiteral("0");
    return QString::number(qint64(std::llround(v)));
}

} // namespace

ConnectController::ConnectController(QObject* parent) : QObject(parent)
{
    reopen_.setSingleShot(true);
    reopen_.setInterval(kReopenDelayMs);
    QObject::connect(&reopen_, &QTimer::timeout, this, [this] {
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
    const QStringList parts = size ? size->split(QLatin1Char(':')) : QStringList();
    peer.screen_width = parts.size() == 2 ? wholeNumber(parts[0]) : QStringLiteral("0");
    peer.screen_height = parts.size() == 2 ? wholeNumber(parts[1]) : QStringLiteral("0");

    peer.num_monitor = QString::number(numMonitors);
    peer.active_monitor = QStringLiteral("0");
    peer.service = QStringLiteral("0");
    peer.is_onbook = QStringLiteral("0");
    peer.pc_cpu = deviceInfoValue(info, QStringLiteral("arch"));
    peer.pc_ram = QString::number(facts.memoryBytes() / 1048576);
    peer.country = getCountry(QLocale::system().name()).section(QLatin1Char('@'), 0, 0);
    peer.username = facts.userName().trimmed();
    peer.device = deviceInfoValue(info, QStringLiteral("device"));
}

void ConnectController::takeOperator(Peer& peer)
{
    SettingsService& settings = SettingsService::instance();
    const QJsonValue logged = settings.get(QStringLiteral("userlogged"));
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
    QObject::connect(peer_, &Peer::loggedIn, this, &ConnectController::companionChecksDue, Qt::UniqueConnection);
    emit peerChanged();
}

void ConnectController::joinConnection()
{
    try {
        SettingsService& settings = SettingsService::instance();
        const QJsonValue list = settings.get(QStringLiteral("listConnections"));
        recentConnections_ = list.isArray() ? list.toArray() : QJsonArray();
        emit recentConnectionsChanged();

        controlprovider_ = std::make_unique<ControlProvider>();

        if (!peer_) {
            attachPeer();
            collectFacts(*peer_, numMonitors_);
        }
        takeOperator(*peer_);
        if (!peer_->storeIdentity())
            log().error(QStringLiteral("identity not stored"), QStringLiteral("settings store refused \"me\""));

        peer_->stopTimers();
        peer_->socket().close();
        reopen_.start();
    } catch (const std::exception& e) {
        log().error(QStringLiteral("joinConnection failed"), QString::fromUtf8(e.what()));
    }
}

void ConnectController::onInit()
{
    loadDevices();
    afterJoinPending_ = true;
    QObject::connect(this, &ConnectController::joined, this, [this] {
        if (!afterJoinPending_)
            return;
        afterJoinPending_ = false;
        if (!peer_)
            return;
        emit peerChanged();
        Peer* p = peer_;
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
    const bool hasOperator = !peer_->operatorid.value_or(QString()).isEmpty();
    if (loggedIn == hasOperator)
        return;
    afterJoinPending_ = true;
    joinConnection();
}

void ConnectController::onClose()
{
    emit closeWindowRequested();
    reopen_.stop();
    if (peer_) {
        peer_->stopTimers();
        peer_->socket().close();
    }
    QCoreApplication::exit(0);
}

} // namespace corvane
