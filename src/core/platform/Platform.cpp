/*
 * Looks up device facts by key and keeps the one Platform of the process.
 */
#include "platform/Platform.h"

#include "platform/Desktop.h"

namespace corvane {

QString deviceInfoValue(const DeviceInfo& info, const QString& key)
{
    // First match wins; otherwise empty.
    for (const auto& [k, v] : info) {
        if (k == key)
            return v;
    }
    return QString();
}

Platform& Platform::instance()
{
    static Platform platform;
    return platform;
}

} // namespace corvane
