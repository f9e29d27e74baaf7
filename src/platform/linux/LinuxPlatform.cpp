#include "PlatformBackend.h"

#include "linux/LinuxDeviceInfo.h"
#include "linux/LinuxSystemFacts.h"
#include "platform/Desktop.h"
#include "platform/Platform.h"

namespace corvane {

void installPlatform()
{
    Platform& p = Platform::instance();
    if (!p.deviceInfo)
        p.deviceInfo = std::make_unique<LinuxDeviceInfo>();
    SystemFacts::install(std::make_unique<LinuxSystemFacts>());
    DisplayWakeLock::install(std::make_unique<LinuxDisplayWakeLock>());
}

} // namespace corvane
