#pragma once

#include "platform/Desktop.h"

#include <QString>

#include <memory>

namespace corvane {

// The desktop of an X server: input through the XTEST extension, screens
// from the RandR monitors, the menu-bar appearance from the desktop's
// colour-scheme setting and the clipboard through Qt.
//
// The backend keeps its own connection to the server, opened on first use
// (and again after the server went away); without a server every operation
// fails with a reason. Each injection is synchronised with the server before
// the call returns, so events are in place, in call order, on return.
//
// Keys: macOS virtual key codes. Keys that produce characters are pressed by
// position (the server's layout decides the character, as on a Mac); other
// keys by keysym, with Shift added for a keysym on the shifted level and a
// spare keycode mapped for a keysym the keymap lacks. Command is pressed as
// Control, so that Command+C from a Mac viewer is Linux's copy shortcut.
class X11Desktop : public Desktop {
public:
    // displayName: as for XOpenDisplay; empty = $DISPLAY.
    explicit X11Desktop(const QString& displayName = {});
    // Releases what it holds down and restores the keys it remapped.
    ~X11Desktop() override;

    DesktopResult<void> keyboardClick(int key, const QString& type) override;
    DesktopResult<void> clickMouse(int x, int y, const QString& type, const QString& button) override;
    DesktopResult<void> moveMouse(int x, int y) override;
    DesktopResult<void> dragMouse(int x, int y) override;
    // x and y are not used: the wheel turns under the pointer.
    DesktopResult<void> wheelMouse(int x, int y, int delta) override;

    DesktopResult<QString> getMouseCoords() override;
    // Always "" (the Desktop folder) while the server is reachable.
    DesktopResult<QString> getMousePath() override;
    DesktopResult<QStringList> screenList() override;
    DesktopResult<QString> screenSize() override;

    DesktopResult<bool> hasAXIsProcessTrusted() override;
    DesktopResult<bool> hasScreenAccess() override;
    DesktopResult<bool> getFinderControl() override;
    DesktopResult<void> setAXIsProcessTrusted() override;
    DesktopResult<void> setScreenAccess() override;
    DesktopResult<void> setFullAccessDisk() override;
    std::optional<int> getPlatformThemeAutomatic() override;

    DesktopResult<QString> clipboardText() override;
    DesktopResult<void> setClipboardText(const QString& text) override;

    // Releases every key and button pressed through this backend.
    void releaseAll();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace corvane
