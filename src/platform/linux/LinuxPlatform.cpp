/*
 * Fills Platform::instance() with the Linux backends. Device info and desktop are set only when
 * still empty, so ones installed earlier are kept. System facts and the wake lock are installed
 * every time.
 */
#include "PlatformBackend.h"

#include "linux/LinuxDeviceInfo.h"
#include "linux/LinuxSystemFacts.h"
#include "linux/X11Desktop.h"
#include "platform/Desktop.h"
#include "platform/Platform.h"

namespace corvane {

void installPlatform()
{
    Platform& p = Platform::instance();
    if (!p.deviceInfo)
        p.deviceInfo = std::make_unique<LinuxDeviceInfo>();
    if (!p.desktop)
        p.desktop = std::make_unique<X11Desktop>();
    SystemFacts::install(std::make_unique<LinuxSystemFacts>());
    DisplayWakeLock::install(std::make_unique<LinuxDisplayWakeLock>());
}

} // namespace corvane
