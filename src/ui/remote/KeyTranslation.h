#pragma once

#include "controllers/ConnectedController.h"

#include <QHash>
#include <QString>
#include <Qt>

class QKeyEvent;

namespace corvane::keys {

// macOS virtual key code of the key with this X11 key code (the Linux evdev
// code plus 8, what Qt reports as the native scan code on X11). Keys are
// taken by position: the key that sits where a Mac keyboard has its "A"
// gives 0 whatever the layout says it types. The key left of 1 gives 10 and
// the key beside the left Shift 50, as on an ISO Mac keyboard (the host side
// reads them the same way). The PC's Super keys are the Mac's Command keys.
// -1 for a key that a Mac keyboard does not have.
int macKeyCodeFromX11(quint32 x11KeyCode);

// The same from a Qt key, by the key that carries it on a US keyboard; for
// events without a native scan code. Modifiers count as the left ones.
int macKeyCodeFromQtKey(int qtKey);

// The key's name as the keyboard translation reads it: "Shift Left",
// "Control Right", "Meta Left", "Alt Right", "Arrow Up", "Backspace",
// "Enter", "Escape", "Tab", "Page Up", "F5", a letter in upper case, or the
// character the key carries. Left and right come from the scan code when
// there is one.
QString keyLabel(int qtKey, quint32 x11KeyCode);

// Which held modifier a key is.
enum class Held { None, Meta, Control, Alt, Shift, Enter, Backspace, Escape };
Held heldKind(int qtKey);

// Turns Qt key events into the events of the remote view's keyboard
// handling, keeping track of the keys held.
class KeyTracker {
public:
    // The event for e; false for an event that is not passed on (the
    // release half of an auto-repeat).
    bool translate(const QKeyEvent& e, KeyInput* out);
    // Forgets every held key (the view lost the focus).
    void reset() { held_.clear(); }

private:
    QHash<quint64, Held> held_;
};

} // namespace corvane::keys
