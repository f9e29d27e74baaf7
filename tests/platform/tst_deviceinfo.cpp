#include "linux/LinuxDeviceInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {
void put(const QTemporaryDir& root, const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(root.filePath(path)).absolutePath());
    QFile f(root.filePath(path));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QStringList keys(const DeviceInfo& info)
{
    QStringList k;
    for (const auto& kv : info)
        k << kv.first;
    return k;
}
} // namespace

class TestDeviceInfo : public QObject {
    Q_OBJECT
private slots:
    void factsFromTheSystemFiles()
    {
        QTemporaryDir root;
        put(root, "etc/os-release",
            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
            "VERSION_CODENAME=bookworm\n");
        put(root, "sys/devices/virtual/dmi/id/product_name", "ThinkPad X1\n");
        put(root, "sys/devices/virtual/dmi/id/sys_vendor", "LENOVO\n");
        put(root, "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        LinuxDeviceInfo source;
        source.root = root.path();
        DeviceInfo info;
        QVERIFY(source.read(info, nullptr));
        QCOMPARE(keys(info), (QStringList{"name", "systemName", "systemVersion", "model", "arch", "device",
                                          "systemGUID", "isPhysicalDevice", "operatingSystem"}));
        QCOMPARE(deviceInfoValue(info, "device"), QStringLiteral("MAC"));
        QCOMPARE(deviceInfoValue(info, "isPhysicalDevice"), QStringLiteral("true"));
        QCOMPARE(deviceInfoValue(info, "operatingSystem"), QStringLiteral("Debian GNU/Linux bookworm"));
        QVERIFY(deviceInfoValue(info, "systemVersion").startsWith("Version 12 (Kernel "));
        QCOMPARE(deviceInfoValue(info, "model"), QStringLiteral("LENOVO ThinkPad X1"));
        QCOMPARE(deviceInfoValue(info, "systemGUID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QVERIFY(!deviceInfoValue(info, "name").isEmpty());
        QCOMPARE(deviceInfoValue(info, "name"), deviceInfoValue(info, "systemName"));
    }

    void sparseSystem()
    {
        QTemporaryDir root; // no os-release, no DMI, no machine-id
        LinuxDeviceInfo source;
        source.root = root.path();
        DeviceInfo info;
        QVERIFY(source.read(info, nullptr));
        QVERIFY(!keys(info).contains("systemGUID"));
        QCOMPARE(deviceInfoValue(info, "operatingSystem"), QStringLiteral("Linux"));
        QCOMPARE(deviceInfoValue(info, "model"), deviceInfoValue(info, "arch"));
        QVERIFY(deviceInfoValue(info, "systemVersion").startsWith("Kernel "));
    }
};

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
