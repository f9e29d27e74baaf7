#include "linux/X11Desktop.h"

#include "linux/PortalAppearance.h"
#include "log/Logger.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// X headers last: their macros (None, Bool, Status, KeyPress...) clash with Qt.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace corvane {

namespace {

// Wheel notches sent for one call at most.
constexpr int kMaxWheelClicks = 100;
// Time after a failed open before the server is tried again.
constexpr qint64 kReopenDelayMs = 1000;

struct MacKey {
    int mac;
    // XKB name of the key at the same place on a PC keyboard, for keys whose
    // character depends on the layout; null for the others.
    const char* position;
    // The key's meaning, used for keys without a position and when the
    // server's keyboard has no such position.
    KeySym sym;
};

// macOS virtual key codes (ANSI names; 10 and 50 as on ISO keyboards, where
// 10 is the key left of 1 and 50 the key beside the left Shift).
//
// Command (55, 54) is pressed as Control: Linux applications use Control for
// the shortcuts Command gives on a Mac (copy, paste, select all...), so a Mac
// viewer's Command+C copies. Control stays Control, Option is Alt and the
// right Option is AltGr (ISO_Level3_Shift), which types the third level of
// the layout as Option does on a Mac. Help (114), the Mac name of the key at
// the Insert position, is Insert. Fn (63) has no X equivalent and is ignored.
constexpr MacKey kMacKeys[] = {
    {0, "AC01", XK_a},
    {1, "AC02", XK_s},
    {2, "AC03", XK_d},
    {3, "AC04", XK_f},
    {4, "AC06", XK_h},
    {5, "AC05", XK_g},
    {6, "AB01", XK_z},
    {7, "AB02", XK_x},
    {8, "AB03", XK_c},
    {9, "AB04", XK_v},
    {10, "TLDE", XK_section},
    {11, "AB05", XK_b},
    {12, "AD01", XK_q},
    {13, "AD02", XK_w},
    {14, "AD03", XK_e},
    {15, "AD04", XK_r},
    {16, "AD06", XK_y},
    {17, "AD05", XK_t},
    {18, "AE01", XK_1},
    {19, "AE02", XK_2},
    {20, "AE03", XK_3},
    {21, "AE04", XK_4},
    {22, "AE06", XK_6},
    {23, "AE05", XK_5},
    {24, "AE12", XK_equal},
    {25, "AE09", XK_9},
    {26, "AE07", XK_7},
    {27, "AE11", XK_minus},
    {28, "AE08", XK_8},
    {29, "AE10", XK_0},
    {30, "AD12", XK_bracketright},
    {31, "AD09", XK_o},
    {32, "AD07", XK_u},
    {33, "AD11", XK_bracketleft},
    {34, "AD08", XK_i},
    {35, "AD10", XK_p},
    {36, nullptr, XK_Return},
    {37, "AC09", XK_l},
    {38, "AC07", XK_j},
    {39, "AC11", XK_apostrophe},
    {40, "AC08", XK_k},
    {41, "AC10", XK_semicolon},
    {42, "BKSL", XK_backslash},
    {43, "AB08", XK_comma},
    {44, "AB10", XK_slash},
    {45, "AB06", XK_n},
    {46, "AB07", XK_m},
    {47, "AB09", XK_period},
    {48, nullptr, XK_Tab},
    {49, nullptr, XK_space},
    {50, "LSGT", XK_grave},
    {51, nullptr, XK_BackSpace},
    {53, nullptr, XK_Escape},
    {54, nullptr, XK_Control_R},
    {55, nullptr, XK_Control_L},
    {56, nullptr, XK_Shift_L},
    {57, nullptr, XK_Caps_Lock},
    {58, nullptr, XK_Alt_L},
    {59, nullptr, XK_Control_L},
    {60, nullptr, XK_Shift_R},
    {61, nullptr, XK_ISO_Level3_Shift},
    {62, nullptr, XK_Control_R},
    {64, nullptr, XK_F17},
    {65, nullptr, XK_KP_Decimal},
    {67, nullptr, XK_KP_Multiply},
    {69, nullptr, XK_KP_Add},
    {71, nullptr, XK_Clear},
    {72, nullptr, XF86XK_AudioRaiseVolume},
    {73, nullptr, XF86XK_AudioLowerVolume},
    {74, nullptr, XF86XK_AudioMute},
    {75, nullptr, XK_KP_Divide},
    {76, nullptr, XK_KP_Enter},
    {78, nullptr, XK_KP_Subtract},
    {79, nullptr, XK_F18},
    {80, nullptr, XK_F19},
    {81, nullptr, XK_KP_Equal},
    {82, nullptr, XK_KP_0},
    {83, nullptr, XK_KP_1},
    {84, nullptr, XK_KP_2},
    {85, nullptr, XK_KP_3},
    {86, nullptr, XK_KP_4},
    {87, nullptr, XK_KP_5},
    {88, nullptr, XK_KP_6},
    {89, nullptr, XK_KP_7},
    {90, nullptr, XK_F20},
    {91, nullptr, XK_KP_8},
    {92, nullptr, XK_KP_9},
    {93, nullptr, XK_yen},
    {94, "AB11", XK_underscore},
    {95, nullptr, XK_KP_Separator},
    {96, nullptr, XK_F5},
    {97, nullptr, XK_F6},
    {98, nullptr, XK_F7},
    {99, nullptr, XK_F3},
    {100, nullptr, XK_F8},
    {101, nullptr, XK_F9},
    {102, nullptr, XK_Eisu_toggle},
    {103, nullptr, XK_F11},
    {104, nullptr, XK_Hiragana_Katakana},
    {105, nullptr, XK_F13},
    {106, nullptr, XK_F16},
    {107, nullptr, XK_F14},
    {109, nullptr, XK_F10},
    {110, nullptr, XK_Menu},
    {111, nullptr, XK_F12},
    {113, nullptr, XK_F15},
    {114, nullptr, XK_Insert},
    {115, nullptr, XK_Home},
    {116, nullptr, XK_Prior},
    {117, nullptr, XK_Delete},
    {118, nullptr, XK_F4},
    {119, nullptr, XK_End},
    {120, nullptr, XK_F2},
    {121, nullptr, XK_Next},
    {122, nullptr, XK_F1},
    {123, nullptr, XK_Left},
    {124, nullptr, XK_Right},
    {125, nullptr, XK_Down},
    {126, nullptr, XK_Up},
};

const MacKey* macKey(int code)
{
    static const std::array<const MacKey*, 128> index = [] {
        std::array<const MacKey*, 128> a{};
        for (const MacKey& k : kMacKeys)
            a[k.mac] = &k;
        return a;
    }();
    return code >= 0 && code < int(index.size()) ? index[code] : nullptr;
}

// XTEST coordinates travel as 16-bit values; the server clamps to the screen.
int clamp16(int v)
{
    return std::clamp(v, -32768, 32767);
}

// Collects the first protocol error of our connection while it is installed;
// errors of other connections go to the handler it replaced. Main thread only.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* dpy)
    {
        display_ = dpy;
        message_.clear();
        previous_ = XSetErrorHandler(&ErrorTrap::handler);
    }
    ~ErrorTrap()
    {
        if (display_)
            XSetErrorHandler(previous_);
        display_ = nullptr;
    }
    // Waits until the server has processed every request; the first error.
    QString finish()
    {
        XSync(display_, False);
        XSetErrorHandler(previous_);
        display_ = nullptr;
        return message_;
    }

private:
    static int handler(Display* dpy, XErrorEvent* e)
    {
        if (dpy != display_)
            return previous_ ? previous_(dpy, e) : 0;
        if (message_.isEmpty()) {
            char text[256] = {};
            XGetErrorText(dpy, e->error_code, text, sizeof text);
            message_ = QStringLiteral("%1 (request %2.%3)")
                           .arg(QString::fromLocal8Bit(text))
                           .arg(e->request_code)
                           .arg(e->minor_code);
        }
        return 0;
    }

    static inline Display* display_ = nullptr;
    static inline XErrorHandler previous_ = nullptr;
    static inline QString message_;
};

// Connections of this backend. A lost connection must not end the process:
// Xlib's default handler of I/O errors exits, so ours returns for these and
// leaves the others to the handler it replaced.
std::vector<Display*> g_ownDisplays;
XIOErrorHandler g_previousIOHandler = nullptr;

int ioErrorHandler(Display* dpy)
{
    if (std::find(g_ownDisplays.begin(), g_ownDisplays.end(), dpy) != g_ownDisplays.end())
        return 0;
    return g_previousIOHandler ? g_previousIOHandler(dpy) : 0;
}

void adoptDisplay(Display* dpy)
{
    const XIOErrorHandler current = XSetIOErrorHandler(&ioErrorHandler);
    if (current != &ioErrorHandler)
        g_previousIOHandler = current;
    g_ownDisplays.push_back(dpy);
}

void releaseDisplay(Display* dpy)
{
    std::erase(g_ownDisplays, dpy);
}

struct Monitor {
    QString name;
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    bool primary = false;
};

} // namespace

struct X11Desktop::Impl {
    QByteArray displayName;
    Display* dpy = nullptr;
    bool broken = false; // the connection failed; reopened at the next call
    // A failed open is not tried again for a moment: calls come in bursts.
    QElapsedTimer lastOpenFailure;
    QString openError;
    bool hasXTest = false;
    int xkbEventBase = -1;

    // Keyboard map, reloaded after the server announced a change.
    XkbDescPtr xkb = nullptr;
    bool keymapDirty = true;
    std::map<std::string, KeyCode> positions; // XKB key name -> keycode
    std::vector<KeyCode> spareCodes;          // keycodes without symbols
    struct Remap {
        KeyCode code;
        KeySym sym;
        quint64 lastUse;
    };
    std::vector<Remap> remaps; // spare keycodes given a keysym by us
    quint64 useCounter = 0;

    std::map<int, KeyCode> heldKeys; // macOS code -> keycode pressed for it
    std::set<unsigned> heldButtons;

    QPointer<PortalAppearance> appearance;

    ~Impl() { disconnect(); }

    static void ioExit(Display*, void* data) { static_cast<Impl*>(data)->broken = true; }

    DesktopResult<void> connect();
    void disconnect();
    DesktopResult<void> connectForInput();
    // Result of a call that sent requests: the trap's error, or a lost server.
    DesktopResult<void> outcome(ErrorTrap& trap);
    void drainEvents();

    void loadKeymap();
    struct KeyAction {
        KeyCode code = 0;
        bool addShift = false;
    };
    std::optional<KeyAction> resolve(int mac);
    std::optional<KeyAction> findKeysym(KeySym sym);
    KeyCode remap(KeySym sym);
    KeyCode plainKeycode(KeySym sym);
    void key(KeyCode code, bool down) { XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime); }

    void moveTo(int x, int y) { XTestFakeMotionEvent(dpy, -1, clamp16(x), clamp16(y), CurrentTime); }
    std::vector<Monitor> monitors();
    void releaseAll();
};

DesktopResult<void> X11Desktop::Impl::connect()
{
    if (dpy && broken)
        disconnect();
    if (dpy)
        return {};
    const char* name = displayName.isEmpty() ? nullptr : displayName.constData();
    if (!name && qEnvironmentVariableIsEmpty("DISPLAY"))
        return DesktopError{QStringLiteral("no X display (DISPLAY is not set)")};
    if (lastOpenFailure.isValid() && !lastOpenFailure.hasExpired(kReopenDelayMs))
        return DesktopError{openError};
    dpy = XOpenDisplay(name);
    if (!dpy) {
        openError = QStringLiteral("cannot open X display \"%1\"")
                        .arg(QString::fromLocal8Bit(name ? QByteArray(name) : qgetenv("DISPLAY")));
        lastOpenFailure.start();
        return DesktopError{openError};
    }
    lastOpenFailure.invalidate();
    broken = false;
    adoptDisplay(dpy);
    XSetIOErrorExitHandler(dpy, &Impl::ioExit, this);

    int event = 0, error = 0, major = 0, minor = 0;
    hasXTest = XTestQueryExtension(dpy, &event, &error, &major, &minor);
    if (hasXTest)
        XTestGrabControl(dpy, True); // keep working while another client grabs the server

    int opcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &opcode, &xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) {
        const unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(dpy, XkbUseCoreKbd, mask, mask);
    } else {
        xkbEventBase = -1;
    }
    keymapDirty = true;
    return {};
}

void X11Desktop::Impl::disconnect()
{
    if (!dpy)
        return;
    if (!broken) {
        releaseAll();
        for (const Remap& r : remaps) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(dpy, r.code, 1, &none, 1);
        }
        XSync(dpy, False);
    }
    if (xkb)
        XkbFreeKeyboard(xkb, 0, True);
    xkb = nullptr;
    XCloseDisplay(dpy);
    releaseDisplay(dpy);
    dpy = nullptr;
    broken = false;
    hasXTest = false;
    positions.clear();
    spareCodes.clear();
    remaps.clear();
    heldKeys.clear();
    heldButtons.clear();
    keymapDirty = true;
}

DesktopResult<void> X11Desktop::Impl::connectForInput()
{
    if (auto r = connect(); !r)
        return r;
    if (!hasXTest)
        return DesktopError{QStringLiteral("the X server has no XTEST extension")};
    drainEvents();
    if (broken)
        return DesktopError{QStringLiteral("the connection to the X server was lost")};
    return {};
}

DesktopResult<void> X11Desktop::Impl::outcome(ErrorTrap& trap)
{
    const QString error = trap.finish();
    if (broken)
        return DesktopError{QStringLiteral("the connection to the X server was lost")};
    if (!error.isEmpty())
        return DesktopError{error};
    return {};
}

void X11Desktop::Impl::drainEvents()
{
    while (!broken && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
            keymapDirty = true;
        } else if (xkbEventBase >= 0 && ev.type == xkbEventBase) {
            keymapDirty = true;
        }
    }
}

void X11Desktop::Impl::loadKeymap()
{
    if (xkb)
        XkbFreeKeyboard(xkb, 0, True);
    positions.clear();
    spareCodes.clear();
    keymapDirty = false;
    xkb = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb)
        return;
    XkbGetNames(dpy, XkbKeyNamesMask | XkbKeyAliasesMask, xkb);

    const auto keyName = [](const char* name) { return std::string(name, strnlen(name, XkbKeyNameLength)); };
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        const bool hasSymbols = XkbKeyNumSyms(xkb, kc) > 0 && XkbKeySymsPtr(xkb, kc)[0] != NoSymbol;
        const bool ours = std::any_of(remaps.begin(), remaps.end(), [kc](const Remap& r) { return r.code == kc; });
        if (!hasSymbols && !ours && kc > 8)
            spareCodes.push_back(KeyCode(kc));
        if (hasSymbols && xkb->names && xkb->names->keys)
            positions.emplace(keyName(xkb->names->keys[kc].name), KeyCode(kc));
    }
    if (xkb->names && xkb->names->key_aliases) {
        for (int i = 0; i < xkb->names->num_key_aliases; ++i) {
            const XkbKeyAliasRec& a = xkb->names->key_aliases[i];
            const auto real = positions.find(keyName(a.real));
            if (real != positions.end())
                positions.emplace(keyName(a.alias), real->second);
        }
    }
    // Forget our remaps that someone else has changed since.
    std::erase_if(remaps, [this](const Remap& r) {
        return !(XkbKeyNumSyms(xkb, r.code) > 0 && XkbKeySymsPtr(xkb, r.code)[0] == r.sym);
    });
    for (const Remap& r : remaps)
        spareCodes.push_back(r.code);
}

std::optional<X11Desktop::Impl::KeyAction> X11Desktop::Impl::resolve(int mac)
{
    const MacKey* k = macKey(mac);
    if (!k)
        return std::nullopt;
    if (keymapDirty)
        loadKeymap();
    if (!xkb)
        return std::nullopt;
    if (k->position) {
        const auto it = positions.find(k->position);
        if (it != positions.end())
            return KeyAction{it->second, false};
    }
    if (auto found = findKeysym(k->sym))
        return found;
    if (const KeyCode code = remap(k->sym))
        return KeyAction{code, false};
    return std::nullopt;
}

// A keycode giving sym in the current group: plain, or with Shift added when
// Shift is not held already.
std::optional<X11Desktop::Impl::KeyAction> X11Desktop::Impl::findKeysym(KeySym sym)
{
    XkbStateRec state{};
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    const unsigned locks = state.locked_mods & ~unsigned(ShiftMask);
    const bool shiftHeld = state.mods & ShiftMask;
    const auto produces = [&](int kc, unsigned mods) {
        KeySym out = NoSymbol;
        unsigned consumed = 0;
        return XkbTranslateKeyCode(xkb, KeyCode(kc), XkbBuildCoreState(mods, state.group), &consumed, &out)
               && out == sym;
    };
    // A key whose own level gives sym is pressed as it is: held modifiers then
    // apply as they would on a keyboard (Shift+Tab stays Shift+Tab).
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        if (XkbKeyNumSyms(xkb, kc) > 0 && produces(kc, locks))
            return KeyAction{KeyCode(kc), false};
    }
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        if (XkbKeyNumSyms(xkb, kc) > 0 && produces(kc, locks | ShiftMask))
            return KeyAction{KeyCode(kc), !shiftHeld};
    }
    return std::nullopt;
}

// Gives sym to a spare keycode (the least recently used one when all are
// taken). The mapping stays until the backend closes, so that clients that
// read the keymap late still see the keysym.
KeyCode X11Desktop::Impl::remap(KeySym sym)
{
    for (Remap& r : remaps) {
        if (r.sym == sym) {
            r.lastUse = ++useCounter;
            return r.code;
        }
    }
    const auto held = [this](KeyCode code) {
        return std::any_of(heldKeys.begin(), heldKeys.end(), [code](const auto& e) { return e.second == code; });
    };
    KeyCode code = 0;
    for (KeyCode c : spareCodes) {
        if (std::none_of(remaps.begin(), remaps.end(), [c](const Remap& r) { return r.code == c; })) {
            code = c;
            break;
        }
    }
    if (!code) {
        Remap* oldest = nullptr;
        for (Remap& r : remaps) {
            if (!held(r.code) && (!oldest || r.lastUse < oldest->lastUse))
                oldest = &r;
        }
        if (!oldest)
            return 0;
        code = oldest->code;
        std::erase_if(remaps, [code](const Remap& r) { return r.code == code; });
    }
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(dpy, code, 2, syms, 1);
    remaps.push_back({code, sym, ++useCounter});
    keymapDirty = true;
    return code;
}

KeyCode X11Desktop::Impl::plainKeycode(KeySym sym)
{
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    return code;
}

std::vector<Monitor> X11Desktop::Impl::monitors()
{
    std::vector<Monitor> list;
    const Window root = DefaultRootWindow(dpy);
    int event = 0, error = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &event, &error) && XRRQueryVersion(dpy, &major, &minor)
        && (major > 1 || (major == 1 && minor >= 5))) {
        int n = 0;
        XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &n);
        for (int i = 0; info && i < n; ++i) {
            Monitor m;
            if (char* name = XGetAtomName(dpy, info[i].name)) {
                m.name = QString::fromUtf8(name);
                XFree(name);
            }
            m.width = info[i].width;
            m.height = info[i].height;
            m.left = info[i].x;
            m.top = info[i].y;
            m.primary = info[i].primary;
            if (m.width > 0 && m.height > 0)
                list.push_back(m);
        }
        if (info)
            XRRFreeMonitors(info);
    }
    if (list.empty()) {
        Window r = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (XGetGeometry(dpy, root, &r, &x, &y, &w, &h, &border, &depth))
            list.push_back(Monitor{QStringLiteral("screen"), int(w), int(h), 0, 0, true});
    }
    // The main screen first, then left to right and top to bottom.
    std::stable_sort(list.begin(), list.end(), [](const Monitor& a, const Monitor& b) {
        if (a.primary != b.primary)
            return a.primary;
        if (a.left != b.left)
            return a.left < b.left;
        if (a.top != b.top)
            return a.top < b.top;
        return a.name < b.name;
    });
    for (Monitor& m : list) {
        // The list's text is split at the at sign.
        m.name.replace(QLatin1Char('@'), QLatin1Char('_'));
        if (m.name.isEmpty())
            m.name = QStringLiteral("screen");
    }
    return list;
}

void X11Desktop::Impl::releaseAll()
{
    if (!dpy || broken || !hasXTest)
        return;
    for (const auto& [mac, code] : heldKeys)
        key(code, false);
    for (unsigned button : heldButtons)
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    heldKeys.clear();
    heldButtons.clear();
    XSync(dpy, False);
}

X11Desktop::X11Desktop(const QString& displayName) : d(std::make_unique<Impl>())
{
    d->displayName = displayName.toLocal8Bit();
}

X11Desktop::~X11Desktop()
{
    if (d->appearance)
        delete d->appearance.data();
}

DesktopResult<void> X11Desktop::keyboardClick(int key, const QString& type)
{
    const bool down = type == QLatin1String("Down");
    const bool up = type == QLatin1String("Up");
    const bool press = type == QLatin1String("Press");
    if (!down && !up && !press)
        return {};
    if (!macKey(key))
        return {};
    if (auto r = d->connectForInput(); !r)
        return r;

    ErrorTrap trap(d->dpy);
    if (up) {
        KeyCode code = 0;
        if (const auto held = d->heldKeys.find(key); held != d->heldKeys.end()) {
            code = held->second;
            d->heldKeys.erase(held);
        } else if (const auto action = d->resolve(key)) {
            code = action->code;
        }
        if (code)
            d->key(code, false);
        return d->outcome(trap);
    }

    const auto action = d->resolve(key);
    if (!action)
        return d->outcome(trap);
    const KeyCode shift = action->addShift ? d->plainKeycode(XK_Shift_L) : KeyCode(0);
    if (shift)
        d->key(shift, true);
    d->key(action->code, true);
    if (press)
        d->key(action->code, false);
    else
        d->heldKeys[key] = action->code;
    if (shift)
        d->key(shift, false);
    return d->outcome(trap);
}

DesktopResult<void> X11Desktop::clickMouse(int x, int y, const QString& type, const QString& button)
{
    unsigned b = 0;
    if (button == QLatin1String("Left"))
        b = Button1;
    else if (button == QLatin1String("Right"))
        b = Button3;
    else if (button == QLatin1String("Middle"))
        b = Button2;
    const bool down = type == QLatin1String("Down");
    const bool up = type == QLatin1String("Up");
    if (!b || (!down && !up))
        return {};
    if (auto r = d->connectForInput(); !r)
        return r;
    ErrorTrap trap(d->dpy);
    d->moveTo(x, y);
    XTestFakeButtonEvent(d->dpy, b, down ? True : False, CurrentTime);
    if (down)
        d->heldButtons.insert(b);
    else
        d->heldButtons.erase(b);
    return d->outcome(trap);
}

DesktopResult<void> X11Desktop::moveMouse(int x, int y)
{
    if (auto r = d->connectForInput(); !r)
        return r;
    ErrorTrap trap(d->dpy);
    d->moveTo(x, y);
    return d->outcome(trap);
}

DesktopResult<void> X11Desktop::dragMouse(int x, int y)
{
    // The server reports motion with a pressed button as a drag.
    return moveMouse(x, y);
}

DesktopResult<void> X11Desktop::wheelMouse(int, int, int delta)
{
    if (auto r = d->connectForInput(); !r)
        return r;
    if (delta == 0)
        return {};
    const unsigned button = delta > 0 ? Button4 : Button5;
    const int clicks = std::min(delta == INT_MIN ? kMaxWheelClicks : std::abs(delta), kMaxWheelClicks);
    ErrorTrap trap(d->dpy);
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(d->dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(d->dpy, button, False, CurrentTime);
    }
    return d->outcome(trap);
}

DesktopResult<QString> X11Desktop::getMouseCoords()
{
    if (auto r = d->connect(); !r)
        return DesktopError{r.error()};
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    ErrorTrap trap(d->dpy);
    const bool ok = XQueryPointer(d->dpy, DefaultRootWindow(d->dpy), &root, &child, &rootX, &rootY, &winX,
                                  &winY, &mask);
    if (auto r = d->outcome(trap); !r)
        return DesktopError{r.error()};
    if (!ok)
        return DesktopError{QStringLiteral("the pointer is on another screen")};
    return QStringLiteral("%1:%2").arg(rootX).arg(rootY);
}

DesktopResult<QString> X11Desktop::getMousePath()
{
    // Which folder a file manager shows under the pointer cannot be known in
    // general on X11: drops go to the Desktop folder.
    if (auto r = d->connect(); !r)
        return DesktopError{r.error()};
    return QString();
}

DesktopResult<QStringList> X11Desktop::screenList()
{
    if (auto r = d->connect(); !r)
        return DesktopError{r.error()};
    ErrorTrap trap(d->dpy);
    const std::vector<Monitor> list = d->monitors();
    if (auto r = d->outcome(trap); !r)
        return DesktopError{r.error()};
    QStringList out;
    for (const Monitor& m : list)
        out << QStringLiteral("%1@%2:%3:%4:%5").arg(m.name).arg(m.width).arg(m.height).arg(m.left).arg(m.top);
    return out;
}

DesktopResult<QString> X11Desktop::screenSize()
{
    if (auto r = d->connect(); !r)
        return DesktopError{r.error()};
    ErrorTrap trap(d->dpy);
    const std::vector<Monitor> list = d->monitors();
    if (auto r = d->outcome(trap); !r)
        return DesktopError{r.error()};
    if (list.empty())
        return DesktopError{QStringLiteral("the X server reports no screen")};
    return QStringLiteral("%1:%2").arg(list.front().width).arg(list.front().height);
}

DesktopResult<bool> X11Desktop::hasAXIsProcessTrusted()
{
    if (auto r = d->connect(); !r)
        return DesktopError{r.error()};
    return d->hasXTest;
}

DesktopResult<bool> X11Desktop::hasScreenAccess()
{
    if (auto r = d->connect(); !r)
        return DesktopError{r.error()};
    ErrorTrap trap(d->dpy);
    XImage* image = XGetImage(d->dpy, DefaultRootWindow(d->dpy), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool readable = image != nullptr;
    if (image)
        XDestroyImage(image);
    const QString error = trap.finish();
    if (d->broken)
        return DesktopError{QStringLiteral("the connection to the X server was lost")};
    // A refused read is the answer, not a failure.
    return readable && error.isEmpty();
}

DesktopResult<bool> X11Desktop::getFinderControl()
{
    // No permission guards the drop folder here (see getMousePath).
    if (auto r = d->connect(); !r)
        return DesktopError{r.error()};
    return true;
}

DesktopResult<void> X11Desktop::setAXIsProcessTrusted()
{
    if (auto r = d->connect(); !r)
        return r;
    if (d->hasXTest)
        log().info(QStringLiteral("Input control: the X server accepts injected input (XTEST); nothing to grant."));
    else
        log().info(QStringLiteral("Input control needs the XTEST extension of the X server; enable it in the "
                                  "server's configuration (Xorg loads it by default) and restart the session."));
    return {};
}

DesktopResult<void> X11Desktop::setScreenAccess()
{
    const DesktopResult<bool> readable = hasScreenAccess();
    if (!readable)
        return DesktopError{readable.error()};
    if (readable.value())
        log().info(QStringLiteral("Screen recording: the X server lets this program read the screen; nothing to grant."));
    else
        log().info(QStringLiteral("Screen recording: the X server refuses to let this program read the screen; run "
                                  "it in an X11 session of the same user, with access to the display."));
    return {};
}

DesktopResult<void> X11Desktop::setFullAccessDisk()
{
    log().info(QStringLiteral("Files and folders: this program needs write access to the documents folder and the "
                              "temporary folder of the user; check their owner and permissions."));
    return {};
}

std::optional<int> X11Desktop::getPlatformThemeAutomatic()
{
    if (!d->appearance) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return std::nullopt;
        // Owned by the application object, so that it goes before the bus does.
        d->appearance = new PortalAppearance(app);
        d->appearance->start();
    }
    return d->appearance->darkPreferred();
}

namespace {

QClipboard* guiClipboard()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}

} // namespace

DesktopResult<QString> X11Desktop::clipboardText()
{
    QClipboard* clipboard = guiClipboard();
    if (!clipboard)
        return DesktopError{QStringLiteral("the clipboard needs a GUI application")};
    return clipboard->text();
}

DesktopResult<void> X11Desktop::setClipboardText(const QString& text)
{
    QClipboard* clipboard = guiClipboard();
    if (!clipboard)
        return DesktopError{QStringLiteral("the clipboard needs a GUI application")};
    clipboard->setText(text);
    return {};
}

void X11Desktop::releaseAll()
{
    d->releaseAll();
}

} // namespace corvane
