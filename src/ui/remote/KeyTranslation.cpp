/*
 * Turns Qt key events into KeyInput records for a macOS peer: a macOS virtual key code, a label,
 * modifier flags and the typed characters. The key code comes first from the native scan code,
 * read as an X11 keycode (evdev code plus 8) and looked up in a 256-entry table built from kEvdev.
 * If that fails, the Qt key is looked up in kQtKeys. KeyTracker remembers which modifier and
 * special keys are down, keyed by scan code when there is one, so state stays right when the left
 * and right keys are pressed together. The remaining functions are plain lookups on a key code.
 */
#include "remote/KeyTranslation.h"

#include <QKeyEvent>

#include <array>

namespace corvane::keys {

namespace {

// One mapping row: a source key code and the macOS virtual key code it becomes.
struct Pair {
    int from;
    int mac;
};

// Linux evdev codes (linux/input-event-codes.h) -> macOS virtual key codes.
constexpr Pair kEvdev[] = {
    {1, 53},    // ESC
    {2, 18},    // 1
    {3, 19},    // 2
    {4, 20},    // 3
    {5, 21},    // 4
    {6, 23},    // 5
    {7, 22},    // 6
    {8, 26},    // 7
    {9, 28},    // 8
    {10, 25},   // 9
    {11, 29},   // 0
    {12, 27},   // MINUS
    {13, 24},   // EQUAL
    {14, 51},   // BACKSPACE
    {15, 48},   // TAB
    {16, 12},   // Q
    {17, 13},   // W
    {18, 14},   // E
    {19, 15},   // R
    {20, 17},   // T
    {21, 16},   // Y
    {22, 32},   // U
    {23, 34},   // I
    {24, 31},   // O
    {25, 35},   // P
    {26, 33},   // LEFTBRACE
    {27, 30},   // RIGHTBRACE
    {28, 36},   // ENTER
    {29, 59},   // LEFTCTRL
    {30, 0},    // A
    {31, 1},    // S
    {32, 2},    // D
    {33, 3},    // F
    {34, 5},    // G
    {35, 4},    // H
    {36, 38},   // J
    {37, 40},   // K
    {38, 37},   // L
    {39, 41},   // SEMICOLON
    {40, 39},   // APOSTROPHE
    {41, 10},   // GRAVE (left of 1)
    {42, 56},   // LEFTSHIFT
    {43, 42},   // BACKSLASH
    {44, 6},    // Z
    {45, 7},    // X
    {46, 8},    // C
    {47, 9},    // V
    {48, 11},   // B
    {49, 45},   // N
    {50, 46},   // M
    {51, 43},   // COMMA
    {52, 47},   // DOT
    {53, 44},   // SLASH
    {54, 60},   // RIGHTSHIFT
    {55, 67},   // KPASTERISK
    {56, 58},   // LEFTALT
    {57, 49},   // SPACE
    {58, 57},   // CAPSLOCK
    {59, 122},  // F1
    {60, 120},  // F2
    {61, 99},   // F3
    {62, 118},  // F4
    {63, 96},   // F5
    {64, 97},   // F6
    {65, 98},   // F7
    {66, 100},  // F8
    {67, 101},  // F9
    {68, 109},  // F10
    {69, 71},   // NUMLOCK (the Mac keypad's Clear)
    {70, 107},  // SCROLLLOCK (F14 on a Mac extended keyboard)
    {71, 89},   // KP7
    {72, 91},   // KP8
    {73, 92},   // KP9
    {74, 78},   // KPMINUS
    {75, 86},   // KP4
    {76, 87},   // KP5
    {77, 88},   // KP6
    {78, 69},   // KPPLUS
    {79, 83},   // KP1
    {80, 84},   // KP2
    {81, 85},   // KP3
    {82, 82},   // KP0
    {83, 65},   // KPDOT
    {86, 50},   // 102ND (beside the left Shift)
    {87, 103},  // F11
    {88, 111},  // F12
    {89, 94},   // RO (JIS underscore)
    {93, 104},  // KATAKANAHIRAGANA (JIS Kana)
    {94, 102},  // MUHENKAN (JIS Eisu)
    {96, 76},   // KPENTER
    {97, 62},   // RIGHTCTRL
    {98, 75},   // KPSLASH
    {99, 105},  // SYSRQ (F13)
    {100, 61},  // RIGHTALT
    {102, 115}, // HOME
    {103, 126}, // UP
    {104, 116}, // PAGEUP
    {105, 123}, // LEFT
    {106, 124}, // RIGHT
    {107, 119}, // END
    {108, 125}, // DOWN
    {109, 121}, // PAGEDOWN
    {110, 114}, // INSERT (the Mac's Help)
    {111, 117}, // DELETE
    {113, 74},  // MUTE
    {114, 73},  // VOLUMEDOWN
    {115, 72},  // VOLUMEUP
    {117, 81},  // KPEQUAL
    {119, 113}, // PAUSE (F15)
    {121, 95},  // KPCOMMA
    {124, 93},  // YEN
    {125, 55},  // LEFTMETA (Command)
    {126, 54},  // RIGHTMETA (right Command)
    {127, 110}, // COMPOSE (menu key)
    {183, 105}, // F13
    {184, 107}, // F14
    {185, 113}, // F15
    {186, 106}, // F16
    {187, 64},  // F17
    {188, 79},  // F18
    {189, 80},  // F19
    {190, 90},  // F20
};

// Qt keys -> macOS virtual key codes, by the US keyboard key carrying them.
constexpr Pair kQtKeys[] = {
    {Qt::Key_A, 0},          {Qt::Key_S, 1},           {Qt::Key_D, 2},           {Qt::Key_F, 3},
    {Qt::Key_H, 4},          {Qt::Key_G, 5},           {Qt::Key_Z, 6},           {Qt::Key_X, 7},
    {Qt::Key_C, 8},          {Qt::Key_V, 9},           {Qt::Key_B, 11},          {Qt::Key_Q, 12},
    {Qt::Key_W, 13},         {Qt::Key_E, 14},          {Qt::Key_R, 15},          {Qt::Key_Y, 16},
    {Qt::Key_T, 17},         {Qt::Key_1, 18},          {Qt::Key_Exclam, 18},     {Qt::Key_2, 19},
    {Qt::Key_At, 19},        {Qt::Key_3, 20},          {Qt::Key_NumberSign, 20}, {Qt::Key_4, 21},
    {Qt::Key_Dollar, 21},    {Qt::Key_6, 22},          {Qt::Key_AsciiCircum, 22}, {Qt::Key_5, 23},
    {Qt::Key_Percent, 23},   {Qt::Key_Equal, 24},      {Qt::Key_Plus, 24},       {Qt::Key_9, 25},
    {Qt::Key_ParenLeft, 25}, {Qt::Key_7, 26},          {Qt::Key_Ampersand, 26},  {Qt::Key_Minus, 27},
    {Qt::Key_Underscore, 27}, {Qt::Key_8, 28},         {Qt::Key_Asterisk, 28},   {Qt::Key_0, 29},
    {Qt::Key_ParenRight, 29}, {Qt::Key_BracketRight, 30}, {Qt::Key_BraceRight, 30}, {Qt::Key_O, 31},
    {Qt::Key_U, 32},         {Qt::Key_BracketLeft, 33}, {Qt::Key_BraceLeft, 33}, {Qt::Key_I, 34},
    {Qt::Key_P, 35},         {Qt::Key_Return, 36},     {Qt::Key_L, 37},          {Qt::Key_J, 38},
    {Qt::Key_Apostrophe, 39}, {Qt::Key_QuoteDbl, 39},  {Qt::Key_K, 40},          {Qt::Key_Semicolon, 41},
    {Qt::Key_Colon, 41},     {Qt::Key_Backslash, 42},  {Qt::Key_Bar, 42},        {Qt::Key_Comma, 43},
    {Qt::Key_Less, 43},      {Qt::Key_Slash, 44},      {Qt::Key_Question, 44},   {Qt::Key_N, 45},
    {Qt::Key_M, 46},         {Qt::Key_Period, 47},     {Qt::Key_Greater, 47},    {Qt::Key_Tab, 48},
    {Qt::Key_Backtab, 48},   {Qt::Key_Space, 49},      {Qt::Key_QuoteLeft, 50},  {Qt::Key_AsciiTilde, 50},
    {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53},     {Qt::Key_Super_R, 54},    {Qt::Key_Meta, 55},
    {Qt::Key_Super_L, 55},   {Qt::Key_Shift, 56},      {Qt::Key_CapsLock, 57},   {Qt::Key_Alt, 58},
    {Qt::Key_Control, 59},   {Qt::Key_AltGr, 61},      {Qt::Key_F17, 64},        {Qt::Key_VolumeUp, 72},
    {Qt::Key_VolumeDown, 73}, {Qt::Key_VolumeMute, 74}, {Qt::Key_Enter, 76},     {Qt::Key_F18, 79},
    {Qt::Key_F19, 80},       {Qt::Key_F20, 90},        {Qt::Key_F5, 96},         {Qt::Key_F6, 97},
    {Qt::Key_F7, 98},        {Qt::Key_F3, 99},         {Qt::Key_F8, 100},        {Qt::Key_F9, 101},
    {Qt::Key_F11, 103},      {Qt::Key_F13, 105},       {Qt::Key_F16, 106},       {Qt::Key_F14, 107},
    {Qt::Key_F10, 109},      {Qt::Key_Menu, 110},      {Qt::Key_F12, 111},       {Qt::Key_F15, 113},
    {Qt::Key_Insert, 114},   {Qt::Key_Help, 114},      {Qt::Key_Home, 115},      {Qt::Key_PageUp, 116},
    {Qt::Key_Delete, 117},   {Qt::Key_F4, 118},        {Qt::Key_End, 119},       {Qt::Key_F2, 120},
    {Qt::Key_PageDown, 121}, {Qt::Key_F1, 122},        {Qt::Key_Left, 123},      {Qt::Key_Right, 124},
    {Qt::Key_Down, 125},     {Qt::Key_Up, 126},        {Qt::Key_NumLock, 71},    {Qt::Key_Clear, 71},
    {Qt::Key_ScrollLock, 107}, {Qt::Key_Pause, 113},   {Qt::Key_Print, 105},
};

// X11 key codes of the right-hand modifiers.
constexpr quint32 kRightShift = 54 + 8;
// Right-hand modifier and keypad Enter codes in X11 form, evdev code plus 8, the same offset
// macKeyCodeFromX11 uses.
constexpr quint32 kRightCtrl = 97 + 8;
constexpr quint32 kRightAlt = 100 + 8;
constexpr quint32 kRightMeta = 126 + 8;
constexpr quint32 kKeypadEnter = 96 + 8;

// Built once on first use from kQtKeys. Shifted symbols share their key's code, so Key_1 and
// Key_Exclam both give 18.
const QHash<int, int>& qtKeyTable()
{
    static const QHash<int, int> table = [] {
        QHash<int, int> t;
        for (const Pair& p : kQtKeys)
            t.insert(p.from, p.mac);
        return t;
    }();
    return table;
}

// True for the Meta, Control, Alt and Shift kinds, which through heldKind() include AltGr and both
// Super keys.
bool isModifierKey(int key)
{
    switch (heldKind(key)) {
    case Held::Meta:
    case Held::Control:
    case Held::Alt:
    case Held::Shift:
        return true;
    default:
        return false;
    }
}

// What the key types without modifiers, from the Qt key; "" when nothing.
QString plainCharacter(int key)
{
    // Letters come back lower case: Key_A through Key_Z hold the upper-case ASCII codes, so Key_C
    // gives "c".
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(key - Qt::Key_A + 'a'));
    if (key == Qt::Key_Space)
        return QStringLiteral(" ");
    // Other Qt keys in the printable ASCII range equal their character, so Key_Slash gives "/".
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return QString(QChar(key));
    return {};
}

bool printable(const QString& text)
{
    // False for empty text, for control characters below 0x20 and for DEL. A Ctrl+C event whose
    // text is 0x03 is therefore not printable.
    return !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f;
}

} // namespace

int macKeyCodeFromX11(quint32 x11KeyCode)
{
    // Built once. Every entry starts at -1, and each evdev code is stored at code + 8, so X11
    // keycode 38 (evdev 30, A) gives 0.
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t;
        t.fill(-1);
        for (const Pair& p : kEvdev)
            t[size_t(p.from + 8)] = p.mac;
        return t;
    }();
    // Keycodes of 256 or more, and any keycode with no entry, give -1.
    return x11KeyCode < table.size() ? table[x11KeyCode] : -1;
}

int macKeyCodeFromQtKey(int qtKey)
{
    // A Qt key with no entry gives -1.
    return qtKeyTable().value(qtKey, -1);
}

Held heldKind(int key)
{
    // Return and Enter both count as Enter, AltGr counts as Alt, and Meta and both Super keys
    // count as Meta.
    switch (key) {
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return Held::Meta;
    case Qt::Key_Control:
        return Held::Control;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return Held::Alt;
    case Qt::Key_Shift:
        return Held::Shift;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Held::Enter;
    case Qt::Key_Backspace:
        return Held::Backspace;
    case Qt::Key_Escape:
        return Held::Escape;
    default:
        return Held::None;
    }
}

QString keyLabel(int key, quint32 sc)
{
    // A key is labelled Right when the caller forces it or when the scan code equals the
    // right-hand code. A zero scan code always means Left, so Shift with scan code 62 gives "Shift
    // Right", and Shift without a scan code gives "Shift Left".
    auto side = [sc](const char* name, quint32 right, bool rightByKey = false) {
        const bool isRight = rightByKey || (sc != 0 && sc == right);
        return QLatin1String(name) + (isRight ? QStringLiteral(" Right") : QStringLiteral(" Left"));
    };
    switch (key) {
    case Qt::Key_Shift:
        return side("Shift", kRightShift);
    case Qt::Key_Control:
        return side("Control", kRightCtrl);
    case Qt::Key_Alt:
        return side("Alt", kRightAlt);
    case Qt::Key_AltGr:
        // AltGr, like Super_R below, is always labelled as a right-hand key, whatever its scan
        // code.
        return side("Alt", kRightAlt, true);
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return side("Meta", kRightMeta);
    case Qt::Key_Super_R:
        return side("Meta", kRightMeta, true);
    case Qt::Key_Up:
        return QStringLiteral("Arrow Up");
    case Qt::Key_Down:
        return QStringLiteral("Arrow Down");
    case Qt::Key_Left:
        return QStringLiteral("Arrow Left");
    case Qt::Key_Right:
        return QStringLiteral("Arrow Right");
    case Qt::Key_Backspace:
        return QStringLiteral("Backspace");
    case Qt::Key_Return:
        return QStringLiteral("Enter");
    case Qt::Key_Enter:
        // Key_Enter is labelled as the keypad key unless its scan code is known and is not the
        // keypad one. In that case it is labelled like Return.
        return sc == kKeypadEnter || sc == 0 ? QStringLiteral("Numpad Enter") : QStringLiteral("Enter");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QStringLiteral("Tab");
    case Qt::Key_Space:
        // Space is labelled by the character itself, not by a name.
        return QStringLiteral(" ");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_PageUp:
        return QStringLiteral("Page Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page Down");
    case Qt::Key_CapsLock:
        return QStringLiteral("Caps Lock");
    case Qt::Key_NumLock:
        return QStringLiteral("Num Lock");
    case Qt::Key_Menu:
        return QStringLiteral("Context Menu");
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    // Letters keep their upper-case code, so Key_Q gives "Q".
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(key));
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return QString(QChar(key));
    // Below 0x1000000 a Qt key is a Unicode code point, so any other printable one is returned
    // upper-cased. Qt's special keys at or above that value, and any key not printable, give an
    // empty label.
    if (key > 0 && key < 0x1000000 && QChar::isPrint(char32_t(key)))
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1).toUpper();
    return {};
}

bool KeyTracker::translate(const QKeyEvent& e, KeyInput* out)
{
    // Every event type other than KeyPress counts as a release.
    const bool down = e.type() == QEvent::KeyPress;
    // Auto-repeat arrives as release + press pairs; the presses go on as
    // repeated key-downs, the releases are not passed on.
    if (!down && e.isAutoRepeat())
        return false;
    const int key = e.key();
    const quint32 sc = e.nativeScanCode();
    // Keys held state by the scan code tagged with bit 32 when there is one, or by the Qt key
    // otherwise; the tag keeps those two ranges apart. With separate scan codes, holding both
    // Shift keys and releasing one still leaves Shift held.
    const quint64 id = sc != 0 ? (quint64(1) << 32) | sc : quint64(quint32(key));
    const Held kind = heldKind(key);
    // Only keys known to heldKind() are tracked, and releasing one that was never recorded just
    // removes nothing.
    if (kind != Held::None) {
        if (down)
            held_.insert(id, kind);
        else
            held_.remove(id);
    }
    // Scans every held entry and reports whether any has the given kind.
    auto isHeld = [this](Held k) {
        for (auto it = held_.cbegin(); it != held_.cend(); ++it)
            if (it.value() == k)
                return true;
        return false;
    };

    KeyInput in;
    in.down = down;
    in.label = keyLabel(key, sc);
    // The scan-code table is tried first, and the Qt key table only when that gives -1.
    in.macKeyCode = sc != 0 ? macKeyCodeFromX11(sc) : -1;
    if (in.macKeyCode < 0)
        in.macKeyCode = macKeyCodeFromQtKey(key);
    // The Enter, Backspace and Escape flags report whether such a key is held, this event
    // included.
    in.enter = isHeld(Held::Enter);
    in.backspace = isHeld(Held::Backspace);
    in.escape = isHeld(Held::Escape);
    if (isModifierKey(key)) {
        // For a modifier key's own event, the tracked set already reflects this press or release,
        // so the flags show the new state.
        in.meta = isHeld(Held::Meta);
        in.control = isHeld(Held::Control);
        in.alt = isHeld(Held::Alt);
        in.shift = isHeld(Held::Shift);
    } else {
        // The window system's state is the better witness for other keys.
        const Qt::KeyboardModifiers m = e.modifiers();
        in.meta = m.testFlag(Qt::MetaModifier);
        in.control = m.testFlag(Qt::ControlModifier);
        // Alt also counts when it is tracked as held; that covers AltGr, which heldKind() files
        // under Alt.
        in.alt = m.testFlag(Qt::AltModifier) || isHeld(Held::Alt);
        in.shift = m.testFlag(Qt::ShiftModifier);
    }
    const QString text = e.text();
    const QString plain = plainCharacter(key);
    // Text typed with Control, Meta or Alt, or text that is not printable, falls back to the plain
    // key character, and to the raw text when there is none. Shift+A keeps "A", while Ctrl+C gives
    // "c".
    in.charactersIgnoringModifiers = (!in.control && !in.meta && !in.alt && printable(text)) ? text : plain;
    if (in.charactersIgnoringModifiers.isEmpty())
        in.charactersIgnoringModifiers = text;
    // Characters are filled only on key-down; a release leaves character at KeyInput's default.
    if (down) {
        // A Control or Meta chord whose text is not printable sends the key's own character, so
        // Ctrl+C sends "c". Otherwise the event's text is sent as it is.
        if ((in.control || in.meta) && !printable(text))
            in.character = plain; // a shortcut: the key's own character
        else
            in.character = text;
    }
    *out = in;
    return true;
}

} // namespace corvane::keys
