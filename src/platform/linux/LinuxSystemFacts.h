#pragma once

#include "platform/SystemFacts.h"

namespace corvane {

// Machine facts from /proc and the password database.
class LinuxSystemFacts : public SystemFacts {
public:
    std::optional<QString> primaryIPv4(QString* error) override;
    qint64 memoryBytes() override;
    QString userName() override;

    // Interface carrying the default route with the lowest metric, from the
    // text of /proc/net/route; "" when there is none.
    static QString defaultRouteInterface(const QByteArray& routeTable);
    // MemTotal of /proc/meminfo in bytes; 0 when absent.
    static qint64 memTotalBytes(const QByteArray& meminfo);

    // Root of the files read; tests point it at a fixture tree.
    QString root;
};

// The desktop's screen-saver inhibit interface over the session bus; without
// one, acquiring does nothing and logs that once.
class LinuxDisplayWakeLock : public DisplayWakeLock {
public:
    ~LinuxDisplayWakeLock() override;
    void acquire() override;
    void release() override;
    bool isHeld() const override { return held_; }

private:
    bool held_ = false;
    bool unavailableLogged_ = false;
    quint32 cookie_ = 0;
};

} // namespace corvane
