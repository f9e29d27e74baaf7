/*
 * Collects Linux device facts into a DeviceInfo list of name and value pairs. The host name and
 * kernel come from uname, product and version from os-release, the model from the DMI files, and
 * the GUID from the machine ID. Every file path is prefixed with root. Only a uname failure makes
 * read() fail; a missing file just removes its fact or replaces it with a default.
 */
#include "linux/LinuxDeviceInfo.h"

#include <QFile>
#include <QSysInfo>

#include <sys/utsname.h>

namespace corvane {

namespace {

// Returns only the first line, trimmed. An unreadable file gives an empty string, which the
// callers treat as absent.
QString readLine(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readLine()).trimmed();
}

// Matching on the key followed by "=" keeps "VERSION" from matching a "VERSION_ID" line. Quotes
// are removed only when the same quote character opens and closes the value.
QString osReleaseValue(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key + '='))
            continue;
        QByteArray v = line.mid(key.size() + 1).trimmed();
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        return QString::fromUtf8(v);
    }
    return QString();
}

} // namespace

bool LinuxDeviceInfo::read(DeviceInfo& info, QString* error)
{
    struct utsname uts{};
    if (::uname(&uts) != 0) {
        if (error)
            *error = QStringLiteral("uname failed");
        return false;
    }
    const QString host = QString::fromLocal8Bit(uts.nodename);

    QByteArray osRelease;
    // The first of the two files that opens is used. If neither opens, the text stays empty and
    // every value lookup returns empty.
    for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile f(root + QLatin1String(p));
        if (f.open(QIODevice::ReadOnly)) {
            osRelease = f.readAll();
            break;
        }
    }
    // Shaped like the macOS facts: "operatingSystem" is the product and its
    // release name ("Debian GNU/Linux bookworm", as "macOS Ventura"),
    // "systemVersion" the version text ("Version 12 (Kernel 6.1.0-13)").
    QString product = osReleaseValue(osRelease, "NAME");
    if (product.isEmpty())
        product = QStringLiteral("Linux");
    // The codename is preferred and VERSION_ID is the fallback. With neither, operatingSystem is
    // the product alone.
    QString release = osReleaseValue(osRelease, "VERSION_CODENAME");
    const QString versionId = osReleaseValue(osRelease, "VERSION_ID");
    if (release.isEmpty())
        release = versionId;
    const QString operatingSystem = release.isEmpty() ? product : product + QLatin1Char(' ') + release;
    // Without VERSION_ID the version is the kernel part alone, for example "Kernel 6.1.0".
    QString version = QStringLiteral("Kernel ") + QString::fromLocal8Bit(uts.release);
    if (!versionId.isEmpty())
        version = QStringLiteral("Version ") + versionId + QStringLiteral(" (") + version + QLatin1Char(')');

    QString model = readLine(root + QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    const QString vendor = readLine(root + QStringLiteral("/sys/devices/virtual/dmi/id/sys_vendor"));
    // The vendor is put in front unless the product name already starts with it: vendor V and
    // model M give "V M". With both empty, the machine type such as "x86_64" is used.
    if (!vendor.isEmpty() && !model.startsWith(vendor))
        model = model.isEmpty() ? vendor : vendor + QLatin1Char(' ') + model;
    if (model.isEmpty())
        model = QString::fromLocal8Bit(uts.machine);

    // The hardware UUID needs root; the machine ID is the stable per-install GUID.
    QString guid = readLine(root + QStringLiteral("/etc/machine-id"));

    // Clears the list first so that a reused info holds only the facts from this read, in the
    // order they are appended below.
    info.clear();
    info.append({QStringLiteral("name"), host});
    info.append({QStringLiteral("systemName"), host});
    info.append({QStringLiteral("systemVersion"), version});
    info.append({QStringLiteral("model"), model});
    info.append({QStringLiteral("arch"), QString::fromLocal8Bit(uts.machine)});
    info.append({QStringLiteral("device"), QStringLiteral("MAC")});
    // With no machine ID, systemGUID is left out entirely rather than stored empty.
    if (!guid.isEmpty())
        info.append({QStringLiteral("systemGUID"), guid});
    info.append({QStringLiteral("isPhysicalDevice"), QStringLiteral("true")});
    info.append({QStringLiteral("operatingSystem"), operatingSystem});
    return true;
}

} // namespace corvane
