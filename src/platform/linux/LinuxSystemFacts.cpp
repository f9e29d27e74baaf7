/*
 * Linux system facts and display wake lock. The primary IPv4 address comes from the interface of
 * the default route with the lowest metric in /proc/net/route. If that fails, it comes from the
 * first interface that is up, running, not loopback and has IPv4. Total memory comes from
 * /proc/meminfo and the user name from the password database. The parsers take raw file text and
 * the readers only open files under root. The wake lock asks the desktop's screen-saver D-Bus
 * service to inhibit and keeps the cookie it returns until release().
 */
#include "linux/LinuxSystemFacts.h"

#include "log/Logger.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

#include <pwd.h>
#include <unistd.h>

namespace corvane {

namespace {

QString firstIPv4(const QNetworkInterface& nif)
{
    // Returns the first IPv4 entry in the interface's list; an interface with only IPv6 gives an
    // empty string.
    for (const QNetworkAddressEntry& e : nif.addressEntries()) {
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return e.ip().toString();
    }
    return QString();
}

const char* kService = "org.freedesktop.ScreenSaver";
const char* kPath = "/org/freedesktop/ScreenSaver";

} // namespace

QString LinuxSystemFacts::defaultRouteInterface(const QByteArray& routeTable)
{
    QString best;
    qint64 bestMetric = -1;
    const QList<QByteArray> lines = routeTable.split('\n');
    // The columns used are the interface, destination, flags, metric and mask, all in hexadecimal.
    // A line with fewer than 8 columns, such as a trailing empty line, is skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) { // first line is the header
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool ok = false;
        const uint flags = f[3].toUInt(&ok, 16);
        if (!ok || !(flags & 0x1)) // RTF_UP
            continue;
        if (f[1] != "00000000" || f[7] != "00000000") // destination and mask 0.0.0.0
            continue;
        const qint64 metric = f[6].toLongLong(&ok);
        if (!ok)
            continue;
        // The comparison is strict, so among equal metrics the first listed route wins. With eth0
        // at metric 100 and wlan0 at 600, eth0 is chosen.
        if (bestMetric < 0 || metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromLatin1(f[0]);
        }
    }
    return best;
}

qint64 LinuxSystemFacts::memTotalBytes(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemTotal:"))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 2)
            return 0;
        bool ok = false;
        const qint64 value = f[1].toLongLong(&ok);
        if (!ok || value < 0)
            return 0;
        // The value is taken as kB when the unit is missing or "kB": "MemTotal: 16318480 kB" gives
        // 16318480 × 1024 = 16710123520 bytes. Any other unit leaves the number unchanged.
        const bool kb = f.size() < 3 || f[2].toLower() == "kb";
        return kb ? value * 1024 : value;
    }
    return 0;
}

// std::nullopt is returned only when the route file cannot be opened, and the error is filled in
// that case. Every other path returns a value.
std::optional<QString> LinuxSystemFacts::primaryIPv4(QString* error)
{
    QFile routes(root + QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly)) {
        if (error)
            *error = routes.fileName() + QStringLiteral(": ") + routes.errorString();
        return std::nullopt;
    }
    const QString name = defaultRouteInterface(routes.readAll());
    if (!name.isEmpty()) {
        // If the default-route interface has no IPv4 address, the code falls through to the
        // interface scan below.
        const QString ip = firstIPv4(QNetworkInterface::interfaceFromName(name));
        if (!ip.isEmpty())
            return ip;
    }
    // No default route: the first running, non-loopback interface with IPv4.
    for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
        const auto flags = nif.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const QString ip = firstIPv4(nif);
        if (!ip.isEmpty())
            return ip;
    }
    // When no address is found, the result is an empty string, not std::nullopt.
    return QString(QLatin1String(""));
}

qint64 LinuxSystemFacts::memoryBytes()
{
    QFile meminfo(root + QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    return memTotalBytes(meminfo.readAll());
}

QString LinuxSystemFacts::userName()
{
    // sysconf returns -1 when the system sets no limit; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    QByteArray buffer(size, Qt::Uninitialized);
    passwd pwd{};
    passwd* result = nullptr;
    // Looks up the effective user with the reentrant call. If the call fails or finds no entry,
    // the USER variable is returned, and it may be empty.
    if (getpwuid_r(geteuid(), &pwd, buffer.data(), size_t(buffer.size()), &result) == 0 && result
        && result->pw_name)
        return QString::fromLocal8Bit(result->pw_name);
    return qEnvironmentVariable("USER");
}

LinuxDisplayWakeLock::~LinuxDisplayWakeLock()
{
    // Releases here so an inhibition never outlives the object.
    release();
}

void LinuxDisplayWakeLock::acquire()
{
    // Does nothing while the lock is held, so only one cookie exists at a time.
    if (held_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Checks that the service is registered before calling it, so a desktop without it only gets a
    // log line.
    const bool available = bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QLatin1String(kService)).value();
    if (!available) {
        // A single flag covers both the "missing" and the "refused" case, so only the first
        // failure per object is logged. The lock stays not held, so a later acquire() tries again.
        if (!unavailableLogged_) {
            unavailableLogged_ = true;
            log().info(QStringLiteral("display wake lock: no screen-saver inhibit interface on this desktop"));
        }
        return;
    }
    QDBusInterface screenSaver{QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kService), bus};
    // The 2000 ms timeout limits how long the blocking D-Bus call can wait.
    screenSaver.setTimeout(2000);
    const QDBusReply<quint32> reply = screenSaver.call(QStringLiteral("Inhibit"),
                                                       QStringLiteral("Corvane Remote Desktop"),
                                                       QStringLiteral("remote access"));
    if (!reply.isValid()) {
        if (!unavailableLogged_) {
            unavailableLogged_ = true;
            log().info(QStringLiteral("display wake lock refused: ") + reply.error().message());
        }
        return;
    }
    // UnInhibit needs this cookie to lift this particular inhibition.
    cookie_ = reply.value();
    held_ = true;
}

void LinuxDisplayWakeLock::release()
{
    if (!held_)
        return;
    // The flag is cleared before the call, so the lock counts as released even when the bus is
    // gone or the call fails.
    held_ = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusInterface screenSaver{QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kService), bus};
    screenSaver.setTimeout(2000);
    // The reply is ignored, and the cookie is not sent again.
    screenSaver.call(QStringLiteral("UnInhibit"), cookie_);
}

} // namespace corvane
