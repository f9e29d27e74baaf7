/*
 * Provides the process-wide SystemFacts and DisplayWakeLock. Each sits in a slot that starts
 * empty. instance() fills the slot with a portable fallback on first use, and install() replaces
 * the slot's content, destroying any earlier object, so references taken from instance() must not
 * outlive an install.
 */
#include "platform/SystemFacts.h"

#include "log/Logger.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace corvane {

namespace {

// Portable fallback: the first running, non-loopback interface with IPv4.
class GenericSystemFacts : public SystemFacts {
public:
    std::optional<QString> primaryIPv4(QString*) override
    {
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& nif : interfaces) {
            const auto flags = nif.flags();
            // Interfaces that are down, not running or loopback are skipped; the first IPv4 entry
            // of the first remaining interface wins.
            if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
                || (flags & QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& e : nif.addressEntries()) {
                if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    return e.ip().toString();
            }
        }
        // Nothing found gives "", never nullopt; the error pointer is unused.
        return QString(QLatin1String(""));
    }
    // Always 0, the 'unknown' value.
    qint64 memoryBytes() override { return 0; }
    QString userName() override
    {
        // USERNAME is read only when USER is empty; both empty yields "".
        QString name = qEnvironmentVariable("USER");
        if (name.isEmpty())
            name = qEnvironmentVariable("USERNAME");
        return name;
    }
};

class NoWakeLock : public DisplayWakeLock {
public:
    void acquire() override
    {
        // Logs once, on the first acquire; isHeld() stays false throughout.
        if (!logged_) {
            logged_ = true;
            log().info(QStringLiteral("display wake lock not available on this system"));
        }
    }
    void release() override {}
    bool isHeld() const override { return false; }

private:
    bool logged_ = false;
};

// Function-local static: created on first call, lives until exit.
std::unique_ptr<SystemFacts>& factsSlot()
{
    static std::unique_ptr<SystemFacts> slot;
    return slot;
}

std::unique_ptr<DisplayWakeLock>& lockSlot()
{
    static std::unique_ptr<DisplayWakeLock> slot;
    return slot;
}

} // namespace

SystemFacts& SystemFacts::instance()
{
    auto& slot = factsSlot();
    if (!slot)
        slot = std::make_unique<GenericSystemFacts>();
    return *slot;
}

void SystemFacts::install(std::unique_ptr<SystemFacts> facts)
{
    factsSlot() = std::move(facts);
}

DisplayWakeLock& DisplayWakeLock::instance()
{
    auto& slot = lockSlot();
    if (!slot)
        slot = std::make_unique<NoWakeLock>();
    return *slot;
}

void DisplayWakeLock::install(std::unique_ptr<DisplayWakeLock> lock)
{
    lockSlot() = std::move(lock);
}

} // namespace corvane
