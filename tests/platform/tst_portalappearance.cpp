#include "linux/PortalAppearance.h"
#include "linux/X11Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace corvane;

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

} // namespace

// The settings portal, as the desktop would run it, on its own connection.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;
    int reads = 0;

public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        ++reads;
        if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant());
        // The answer comes wrapped twice, as older portals send it.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }
};

class TestPortalAppearance : public QObject {
    Q_OBJECT

    QProcess bus;
    QString address;
    FakePortal portal;

    void announce(const QString& nameSpace, const QString& key, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        QVERIFY(QDBusConnection(QStringLiteral("portal")).send(signal));
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        // A private session bus, before anything in this process touches the bus.
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QByteArray out;
        for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
            bus.waitForReadyRead(100);
            out += bus.readAllStandardOutput();
        }
        address = QString::fromUtf8(out.trimmed());
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        bus.terminate();
        bus.waitForFinished();
    }

    void noPortal()
    {
        PortalAppearance a;
        QVERIFY(a.start());
        QTest::qWait(200);
        QVERIFY(!a.darkPreferred().has_value());
    }

    void readsAndFollows()
    {
        QDBusConnection conn(QStringLiteral("portal"));
        QVERIFY(conn.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(conn.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        PortalAppearance a;
        QVERIFY(a.start());
        QTRY_COMPARE(a.darkPreferred(), std::optional<int>(1));
        QCOMPARE(portal.reads, 1);

        // Another setting changes: no effect.
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2);
        announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 2);
        QTest::qWait(100);
        QCOMPARE(a.darkPreferred(), std::optional<int>(1));

        // A change is visible to a poller well within the tray's 49 ms period.
        for (uint scheme : {2u, 1u, 0u}) {
            QElapsedTimer t;
            t.start();
            announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), scheme);
            const int want = scheme == 1 ? 1 : 0;
            while (a.darkPreferred() != want && t.elapsed() < 1000)
                QTest::qWait(1);
            QCOMPARE(a.darkPreferred(), std::optional<int>(want));
            QVERIFY2(t.elapsed() < 50, qPrintable(QString::number(t.elapsed())));
        }
    }

    void throughTheDesktop()
    {
        portal.scheme = 1;
        // No X server is needed for the appearance.
        X11Desktop desktop(QStringLiteral(":4999"));
        QTRY_COMPARE(desktop.getPlatformThemeAutomatic(), std::optional<int>(1));
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
        QTRY_COMPARE_WITH_TIMEOUT(desktop.getPlatformThemeAutomatic(), std::optional<int>(0), 1000);
    }
};

QTEST_GUILESS_MAIN(TestPortalAppearance)
#include "tst_portalappearance.moc"
