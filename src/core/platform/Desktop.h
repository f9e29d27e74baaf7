#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace corvane {

// The platform's reason for a failed desktop operation.
struct DesktopError {
    QString message;
};

// Outcome of a desktop operation: a value, or a DesktopError.
template <typename T>
class DesktopResult {
public:
    DesktopResult(T value) : value_(std::move(value)) {}
    DesktopResult(DesktopError error) : error_(std::move(error.message)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const& { return *value_; }
    T value() && { return std::move(*value_); }
    const QString& error() const { return error_; }

private:
    std::optional<T> value_;
    QString error_;
};

template <>
class DesktopResult<void> {
public:
    DesktopResult() = default;
    DesktopResult(DesktopError error) : ok_(false), error_(std::move(error.message)) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const QString& error() const { return error_; }

private:
    bool ok_ = true;
    QString error_;
};

// The native side of remote control on this computer: input injection, the
// pointer, the screens, the permissions remote control needs, the menu-bar
// appearance and the clipboard. One implementation per windowing system;
// everything is called from the main thread.
//
// Coordinates are in the desktop space in which screenList() reports screen
// origins and sizes. Key codes are macOS virtual key codes, which is what the
// control messages carry; each backend maps them onto its own keyboard.
class Desktop {
public:
    virtual ~Desktop() = default;

    // type: "Down", "Up" or "Press" (down then up). Codes the backend does
    // not know and other types are ignored without error.
    virtual DesktopResult<void> keyboardClick(int key, const QString& type) = 0;
    // Moves to (x, y), then presses ("Down") or releases ("Up") the button
    // ("Left", "Right"). Other types and buttons are ignored.
    virtual DesktopResult<void> clickMouse(int x, int y, const QString& type, const QString& button) = 0;
    virtual DesktopResult<void> moveMouse(int x, int y) = 0;
    // Moves with the button pressed by the last clickMouse "Down" held.
    virtual DesktopResult<void> dragMouse(int x, int y) = 0;
    // Scrolls at the pointer by delta notches: positive up, negative down.
    virtual DesktopResult<void> wheelMouse(int x, int y, int delta) = 0;

    // "x:y", the pointer position.
    virtual DesktopResult<QString> getMouseCoords() = 0;
    // The folder shown under the pointer; "" for the user's Desktop folder;
    // "APP" when there is no folder under the pointer.
    virtual DesktopResult<QString> getMousePath() = 0;
    // One "name@width:height:left:top" per screen, in screen index order.
    virtual DesktopResult<QStringList> screenList() = 0;
    // "width:height" of the main screen.
    virtual DesktopResult<QString> screenSize() = 0;

    // May inject input.
    virtual DesktopResult<bool> hasAXIsProcessTrusted() = 0;
    // May read the screen.
    virtual DesktopResult<bool> hasScreenAccess() = 0;
    // May find the folder under the pointer (scripting of the file manager).
    virtual DesktopResult<bool> getFinderControl() = 0;
    // Ask the user for the permissions above.
    virtual DesktopResult<void> setAXIsProcessTrusted() = 0;
    virtual DesktopResult<void> setScreenAccess() = 0;
    virtual DesktopResult<void> setFullAccessDisk() = 0;

    // Non-zero while the menu bar is dark (the tray needs the light icon), 0
    // while it is light, none when unknown. Cheap: kept current by the
    // backend and meant to be polled.
    virtual std::optional<int> getPlatformThemeAutomatic() = 0;

    // The system clipboard's text.
    virtual DesktopResult<QString> clipboardText() = 0;
    virtual DesktopResult<void> setClipboardText(const QString& text) = 0;
};

} // namespace corvane
