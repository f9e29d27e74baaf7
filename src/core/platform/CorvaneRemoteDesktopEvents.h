#pragma once

#include "platform/Desktop.h"

namespace corvane {

// The application's access to the installed Desktop (Platform::instance()).
// The pointer operations and the permission requests report a failure on the
// debug console ("Failed to get <method>: '<message>'.") and return nothing;
// every other failure reaches the caller. Without an installed desktop every
// operation fails.
class CorvaneRemoteDesktopEvents {
public:
    CorvaneRemoteDesktopEvents() = delete;

    static DesktopResult<void> keyboardClick(int key, const QString& type);
    static void clickMouse(int x, int y, const QString& type, const QString& button);
    static void moveMouse(int x, int y);
    static void dragMouse(int x, int y);
    static void wheelMouse(int x, int y, int delta);

    static DesktopResult<QString> getMouseCoords();
    // The folder under the pointer, "" for the Desktop folder; none when
    // there is no folder there or on any failure.
    static std::optional<QString> getMousePath();
    static DesktopResult<QStringList> screenList();
    static DesktopResult<QString> screenSize();

    static DesktopResult<bool> hasAXIsProcessTrusted();
    static DesktopResult<bool> hasScreenAccess();
    // "1" when the file manager may be scripted, "0" otherwise.
    static DesktopResult<QString> getFinderControl();
    static void setAXIsProcessTrusted();
    static void setScreenAccess();
    static void setFullAccessDisk();
    static std::optional<int> getPlatformThemeAutomatic();

    static DesktopResult<QString> getClipboardText();
    static DesktopResult<void> setClipboardText(const QString& text);
};

} // namespace corvane
