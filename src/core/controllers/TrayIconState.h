#pragma once

#include <QString>

namespace corvane {

// The menu-bar icon as the session logic drives it. The tray controller
// implements it and registers itself in the registry under this type; with
// none registered the states are not shown.
class TrayIconState {
public:
    static inline const QString kIdle = QStringLiteral("assets/images/Corvane-remote-logo-systray.png");
    static inline const QString kObserved = QStringLiteral("assets/images/Corvane-remote-logo-systray_observed.png");
    static inline const QString kConnected = QStringLiteral("assets/images/Corvane-remote-logo-systray-connected.png");

    virtual ~TrayIconState() = default;
    // Shows the icon of a state (one of the assets above), in the variant
    // that fits the current appearance.
    virtual void setIconAuto(const QString& asset) = 0;

    // The registered tray's setIconAuto, or nothing.
    static void show(const QString& asset);
};

} // namespace corvane
