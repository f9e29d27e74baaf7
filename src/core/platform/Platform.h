#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace corvane {

// Facts about this computer, in a fixed key order.
using DeviceInfo = QList<QPair<QString, QString>>;
QString deviceInfoValue(const DeviceInfo& info, const QString& key);

class DeviceInfoSource {
public:
    virtual ~DeviceInfoSource() = default;
    // Fills the map; false with a reason when the system cannot be read.
    virtual bool read(DeviceInfo& info, QString* error) = 0;
};

class Desktop;

// The operating-system services of this process, installed once at start by
// the platform backend (installPlatform() of the backend library).
struct Platform {
    static Platform& instance();

    std::unique_ptr<DeviceInfoSource> deviceInfo;
    std::unique_ptr<Desktop> desktop;
};

} // namespace corvane
