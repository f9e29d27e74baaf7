#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace corvane {

// Machine facts the signalling login reports, read from the operating system.
class SystemFacts {
public:
    virtual ~SystemFacts() = default;

    // IPv4 address of the primary network interface; "" when it has none;
    // nullopt with a reason when the system cannot be asked.
    virtual std::optional<QString> primaryIPv4(QString* error) = 0;
    // Physical memory in bytes; 0 when unknown.
    virtual qint64 memoryBytes() = 0;
    // Name of the user running this process.
    virtual QString userName() = 0;

    // The installed implementation; a portable one until a backend installs its own.
    static SystemFacts& instance();
    static void install(std::unique_ptr<SystemFacts> facts);
};

// Keeps the display from sleeping while held.
class DisplayWakeLock {
public:
    virtual ~DisplayWakeLock() = default;
    // Both may be called repeatedly; acquiring twice holds one lock.
    virtual void acquire() = 0;
    virtual void release() = 0;
    virtual bool isHeld() const = 0;

    // The installed implementation; one that does nothing until a backend installs its own.
    static DisplayWakeLock& instance();
    static void install(std::unique_ptr<DisplayWakeLock> lock);
};

} // namespace corvane
