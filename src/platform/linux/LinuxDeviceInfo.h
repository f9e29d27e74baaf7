#pragma once

#include "platform/Platform.h"

namespace corvane {

// Device facts from /etc/os-release, the DMI tables and the kernel.
class LinuxDeviceInfo : public DeviceInfoSource {
public:
    bool read(DeviceInfo& info, QString* error) override;

    // Root of the files read; tests point it at a fixture tree.
    QString root;
};

} // namespace corvane
