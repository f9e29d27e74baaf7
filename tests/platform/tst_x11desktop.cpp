#include "XProbe.h"
#include "XvfbServer.h"

#include "linux/X11Desktop.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <climits>

#include <X11/keysym.h>

using namespace corvane;
using Kind = XProbe::Kind;

namespace {

constexpr int kShift = 56;
constexpr int kCommand = 55;
constexpr int kEscape = 53;

// macOS key codes of the characters of the typing test, with whether Shift is needed.
struct Stroke {
    int mac;
    bool shift;
};
std::vector<Stroke> strokes(const QString& text)
{
    static const QHash<QChar, int> codes = {
        {u'h', 4},  {u'e', 14}, {u'l', 37}, {u'o', 31}, {u',', 43}, {u' ', 49}, {u'w', 13},
        {u'r', 15}, {u'd', 2},  {u'1', 18}, {u'-', 27}, {u'.', 47}, {u'/', 44}, {u'0', 29},
    };
    std::vector<Stroke> out;
    for (QChar c : text) {
        if (c == u'!')
            out.push_back({18, true});
        else
            out.push_back({codes.value(c.toLower(), -1), c.isUpper()});
    }
    return out;
}

bool isEscapePress(const XProbe::Event& e)
{
    return e.kind == Kind::KeyDown && e.keysym == XK_Escape;
}

bool isRightPress(const XProbe::Event& e)
{
    return e.kind == Kind::ButtonDown && e.button == 3;
}

} // namespace

class TestX11Desktop : public QObject {
    Q_OBJECT

    XvfbServer server;
    std::unique_ptr<XProbe> probe;
    std::unique_ptr<X11Desktop> desktop;

    // Presses Escape and returns the window's events before it: everything
    // injected earlier has then been delivered.
    std::vector<XProbe::Event> keysUntilEscape()
    {
        if (!desktop->keyboardClick(kEscape, QStringLiteral("Press")).ok())
            qWarning("Escape not injected");
        auto events = probe->eventsUntil(isEscapePress);
        if (!events.empty() && isEscapePress(events.back()))
            events.pop_back();
        else
            qWarning("Escape not received");
        return events;
    }

    static QString typed(const std::vector<XProbe::Event>& events)
    {
        QString s;
        for (const auto& e : events)
            if (e.kind == Kind::KeyDown)
                s += e.text;
        return s;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY(server.start());
        probe = std::make_unique<XProbe>(server.display());
        QVERIFY(probe->isOpen());
        QVERIFY(probe->openWindow(100, 100, 300, 200));
        desktop = std::make_unique<X11Desktop>(server.display());
    }

    void init()
    {
        if (probe)
            probe->discardEvents();
    }

    void cleanupTestCase()
    {
        desktop.reset();
        probe.reset();
        server.stop();
    }

    void moves_data()
    {
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("origin") << QPoint(0, 0) << QPoint(0, 0);
        QTest::newRow("inside") << QPoint(700, 321) << QPoint(700, 321);
        QTest::newRow("last pixel") << QPoint(1279, 799) << QPoint(1279, 799);
        QTest::newRow("beyond") << QPoint(5000, -20) << QPoint(1279, 0);
        QTest::newRow("extremes") << QPoint(INT_MAX, INT_MIN) << QPoint(1279, 0);
        QTest::newRow("past 16 bits") << QPoint(65536 + 10, 10) << QPoint(1279, 10);
    }
    void moves()
    {
        QFETCH(QPoint, to);
        QFETCH(QPoint, expected);
        QVERIFY(desktop->moveMouse(to.x(), to.y()).ok());
        // The server has the position when the call returns.
        QCOMPARE(probe->pointer(), expected);
        const auto coords = desktop->getMouseCoords();
        QVERIFY(coords.ok());
        QCOMPARE(coords.value(), QStringLiteral("%1:%2").arg(expected.x()).arg(expected.y()));
    }

    void clicks()
    {
        QVERIFY(desktop->clickMouse(150, 160, "Down", "Left").ok());
        QVERIFY(desktop->clickMouse(151, 161, "Up", "Left").ok());
        // Unknown words are ignored: the next thing the window sees is the right button.
        QVERIFY(desktop->clickMouse(160, 170, "Down", "Back").ok());
        QVERIFY(desktop->clickMouse(160, 170, "Click", "Left").ok());
        QVERIFY(desktop->clickMouse(160, 170, "down", "Left").ok());
        QVERIFY(desktop->clickMouse(200, 210, "Down", "Right").ok());
        const auto events = probe->eventsUntil(isRightPress);
        std::vector<XProbe::Event> buttons;
        for (const auto& e : events)
            if (e.kind == Kind::ButtonDown || e.kind == Kind::ButtonUp)
                buttons.push_back(e);
        QCOMPARE(buttons.size(), size_t(3));
        QCOMPARE(buttons[0].kind, Kind::ButtonDown);
        QCOMPARE(buttons[0].button, 1);
        QCOMPARE(QPoint(buttons[0].x, buttons[0].y), QPoint(50, 60));
        QCOMPARE(buttons[1].kind, Kind::ButtonUp);
        QCOMPARE(QPoint(buttons[1].x, buttons[1].y), QPoint(51, 61));
        QCOMPARE(buttons[2].button, 3);
        QCOMPARE(QPoint(buttons[2].x, buttons[2].y), QPoint(100, 110));
        QVERIFY(desktop->clickMouse(200, 210, "Up", "Right").ok());
        unsigned mask = 0;
        probe->pointer(&mask);
        QCOMPARE(mask & 0x1f00u, 0u); // no button left pressed
    }

    void drag()
    {
        QVERIFY(desktop->clickMouse(120, 120, "Down", "Left").ok());
        QVERIFY(desktop->dragMouse(220, 200).ok());
        QVERIFY(desktop->clickMouse(220, 200, "Up", "Left").ok());
        const auto events = probe->eventsUntil([](const auto& e) { return e.kind == Kind::ButtonUp; });
        bool dragged = false;
        for (const auto& e : events)
            if (e.kind == Kind::Motion && e.x == 120 && e.y == 100)
                dragged = (e.state & XProbe::kButton1) != 0;
        QVERIFY2(dragged, "no motion with the left button held at the drag's end");
        QCOMPARE(events.back().button, 1);
    }

    void wheel_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("clicks");
        QTest::newRow("up 3") << 3 << 4 << 3;
        QTest::newRow("down 2") << -2 << 5 << 2;
        QTest::newRow("zero") << 0 << 4 << 0;
        QTest::newRow("huge is capped") << INT_MAX << 4 << 100;
        QTest::newRow("INT_MIN is capped") << INT_MIN << 5 << 100;
    }
    void wheel()
    {
        QFETCH(int, delta);
        QFETCH(int, button);
        QFETCH(int, clicks);
        QVERIFY(desktop->moveMouse(300, 250).ok());
        // The position arguments are not a target: the wheel turns under the pointer.
        QVERIFY(desktop->wheelMouse(5, 5, delta).ok());
        QCOMPARE(probe->pointer(), QPoint(300, 250));
        QVERIFY(desktop->clickMouse(300, 250, "Down", "Right").ok());
        QVERIFY(desktop->clickMouse(300, 250, "Up", "Right").ok());
        const auto events = probe->eventsUntil(isRightPress);
        int presses = 0;
        for (const auto& e : events) {
            if (e.kind == Kind::ButtonDown && e.button != 3) {
                QCOMPARE(e.button, button);
                QCOMPARE(QPoint(e.x, e.y), QPoint(200, 150));
                ++presses;
            }
        }
        QCOMPARE(presses, clicks);
    }

    void typesText()
    {
        const QString text = QStringLiteral("Hello, World!");
        for (const Stroke& s : strokes(text)) {
            QVERIFY(s.mac >= 0);
            // A Mac viewer sends modifiers as their own Down/Up around the key's Press.
            if (s.shift)
                QVERIFY(desktop->keyboardClick(kShift, "Down").ok());
            QVERIFY(desktop->keyboardClick(s.mac, "Press").ok());
            if (s.shift)
                QVERIFY(desktop->keyboardClick(kShift, "Up").ok());
        }
        QCOMPARE(typed(keysUntilEscape()), text);
    }

    void commandIsControl()
    {
        QVERIFY(desktop->keyboardClick(kCommand, "Down").ok());
        unsigned mask = 0;
        probe->pointer(&mask);
        QVERIFY2(mask & XProbe::kControl, "Command down holds Control on the server");
        QVERIFY(desktop->keyboardClick(0, "Press").ok()); // a
        QVERIFY(desktop->keyboardClick(8, "Press").ok()); // c
        QVERIFY(desktop->keyboardClick(kCommand, "Up").ok());
        probe->pointer(&mask);
        QCOMPARE(mask & XProbe::kControl, 0u);
        QVERIFY(desktop->keyboardClick(0, "Press").ok());
        std::vector<XProbe::Event> presses;
        for (const auto& e : keysUntilEscape())
            if (e.kind == Kind::KeyDown && e.keysym != XK_Control_L)
                presses.push_back(e);
        QCOMPARE(presses.size(), size_t(3));
        QCOMPARE(presses[0].keysym, (unsigned long)XK_a);
        QVERIFY(presses[0].state & XProbe::kControl);
        QCOMPARE(presses[1].keysym, (unsigned long)XK_c);
        QVERIFY(presses[1].state & XProbe::kControl);
        QCOMPARE(presses[2].state & XProbe::kControl, 0u);
    }

    void heldModifiers_data()
    {
        QTest::addColumn<int>("mac");
        QTest::addColumn<unsigned>("mask");
        QTest::newRow("shift") << 56 << XProbe::kShift;
        QTest::newRow("right shift") << 60 << XProbe::kShift;
        QTest::newRow("control") << 59 << XProbe::kControl;
        QTest::newRow("right command") << 54 << XProbe::kControl;
        QTest::newRow("option") << 58 << XProbe::kMod1;
    }
    void heldModifiers()
    {
        QFETCH(int, mac);
        QFETCH(unsigned, mask);
        unsigned state = 0;
        QVERIFY(desktop->keyboardClick(mac, "Down").ok());
        probe->pointer(&state);
        QVERIFY(state & mask);
        QVERIFY(desktop->keyboardClick(mac, "Up").ok());
        probe->pointer(&state);
        QCOMPARE(state & mask, 0u);
        keysUntilEscape();
    }

    // Keys pressed by keysym: found plainly, with Shift added, or through a
    // spare keycode the backend maps (F13 is not in Xvfb's keymap).
    void keysyms_data()
    {
        QTest::addColumn<int>("mac");
        QTest::addColumn<unsigned long>("keysym");
        QTest::newRow("return") << 36 << (unsigned long)XK_Return;
        QTest::newRow("tab") << 48 << (unsigned long)XK_Tab;
        QTest::newRow("delete is backspace") << 51 << (unsigned long)XK_BackSpace;
        QTest::newRow("forward delete") << 117 << (unsigned long)XK_Delete;
        QTest::newRow("left") << 123 << (unsigned long)XK_Left;
        QTest::newRow("up") << 126 << (unsigned long)XK_Up;
        QTest::newRow("home") << 115 << (unsigned long)XK_Home;
        QTest::newRow("page down") << 121 << (unsigned long)XK_Next;
        QTest::newRow("f1") << 122 << (unsigned long)XK_F1;
        QTest::newRow("f9 (WINTAB)") << 101 << (unsigned long)XK_F9;
        QTest::newRow("f11 (ShowDesktop)") << 103 << (unsigned long)XK_F11;
        QTest::newRow("f12") << 111 << (unsigned long)XK_F12;
        QTest::newRow("help is insert") << 114 << (unsigned long)XK_Insert;
        QTest::newRow("keypad enter") << 76 << (unsigned long)XK_KP_Enter;
        QTest::newRow("keypad 1, shifted level") << 83 << (unsigned long)XK_KP_1;
        QTest::newRow("keypad decimal") << 65 << (unsigned long)XK_KP_Decimal;
        QTest::newRow("keypad plus") << 69 << (unsigned long)XK_KP_Add;
        QTest::newRow("f13, remapped") << 105 << (unsigned long)XK_F13;
        QTest::newRow("f20, remapped") << 90 << (unsigned long)XK_F20;
        QTest::newRow("f13 again") << 105 << (unsigned long)XK_F13;
    }
    void keysyms()
    {
        QFETCH(int, mac);
        QFETCH(unsigned long, keysym);
        QVERIFY(desktop->keyboardClick(mac, "Press").ok());
        std::vector<XProbe::Event> presses;
        for (const auto& e : keysUntilEscape())
            if (e.kind == Kind::KeyDown && e.keysym != XK_Shift_L)
                presses.push_back(e);
        QCOMPARE(presses.size(), size_t(1));
        QCOMPARE(presses[0].keysym, keysym);
        unsigned state = 0;
        probe->pointer(&state);
        QCOMPARE(state & XProbe::kShift, 0u); // an added Shift is released again
    }

    void downUpPairs()
    {
        // Down/Up of a character key: one press, one release, same key.
        QVERIFY(desktop->keyboardClick(kShift, "Down").ok());
        QVERIFY(desktop->keyboardClick(18, "Down").ok());
        QVERIFY(desktop->keyboardClick(kShift, "Up").ok());
        QVERIFY(desktop->keyboardClick(18, "Up").ok());
        const auto events = keysUntilEscape();
        std::vector<XProbe::Event> one;
        for (const auto& e : events)
            if (e.keysym == XK_exclam || e.keysym == XK_1)
                one.push_back(e);
        QCOMPARE(one.size(), size_t(2));
        QCOMPARE(one[0].kind, Kind::KeyDown);
        QCOMPARE(one[0].text, QStringLiteral("!"));
        QCOMPARE(one[1].kind, Kind::KeyUp);
    }

    void ignoredKeys()
    {
        // "option" (256), Fn, codes no Mac key has, negative codes, other types.
        for (int mac : {256, 63, 52, 66, 127, 128, -1, 1000})
            QVERIFY(desktop->keyboardClick(mac, "Press").ok());
        QVERIFY(desktop->keyboardClick(0, "Tap").ok());
        QVERIFY(desktop->keyboardClick(0, "").ok());
        QVERIFY(typed(keysUntilEscape()).isEmpty());
    }

    void italianLayout()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            QSKIP("setxkbmap is not installed");
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {"-display", server.display(), "it"}), 0);
        // Character keys go by position: the layout of the server decides.
        QVERIFY(desktop->keyboardClick(30, "Press").ok());
        QVERIFY(desktop->keyboardClick(kShift, "Down").ok());
        QVERIFY(desktop->keyboardClick(30, "Press").ok());
        QVERIFY(desktop->keyboardClick(kShift, "Up").ok());
        QVERIFY(desktop->keyboardClick(41, "Press").ok());
        QVERIFY(desktop->keyboardClick(33, "Press").ok());
        QVERIFY(desktop->keyboardClick(42, "Press").ok());
        std::vector<unsigned long> syms;
        for (const auto& e : keysUntilEscape())
            if (e.kind == Kind::KeyDown && e.keysym != XK_Shift_L)
                syms.push_back(e.keysym);
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {"-display", server.display(), "us"}), 0);
        const std::vector<unsigned long> expected = {XK_plus, XK_asterisk, XK_ograve, XK_egrave, XK_ugrave};
        QCOMPARE(syms, expected);
    }

    void screens()
    {
        auto list = desktop->screenList();
        QVERIFY(list.ok());
        QCOMPARE(list.value().size(), 1);
        QVERIFY(list.value().first().endsWith(QStringLiteral("@1280:800:0:0")));
        QCOMPARE(desktop->screenSize().value(), QStringLiteral("1280:800"));

        QVERIFY(probe->setMonitors({{"RIGHT", 640, 0, 640, 800, false, false}, {"LEFT", 0, 0, 640, 800, false, true}}));
        list = desktop->screenList();
        QCOMPARE(list.value(), (QStringList{"LEFT@640:800:0:0", "RIGHT@640:800:640:0"}));
        QCOMPARE(desktop->screenSize().value(), QStringLiteral("640:800"));
        // Injected positions are in the same space as the origins.
        QVERIFY(desktop->moveMouse(640 + 10, 20).ok());
        QCOMPARE(probe->pointer(), QPoint(650, 20));

        // The main screen comes first.
        QVERIFY(probe->setMonitors({{"RIGHT", 640, 0, 640, 800, true, false}}));
        list = desktop->screenList();
        QCOMPARE(list.value(), (QStringList{"RIGHT@640:800:640:0", "LEFT@640:800:0:0"}));
        QCOMPARE(desktop->screenSize().value(), QStringLiteral("640:800"));
        // Repeated asks give the same order.
        QCOMPARE(desktop->screenList().value(), list.value());

        QVERIFY(probe->setMonitors({{"A@B", 0, 0, 1280, 400, false, false}}));
        bool sanitised = false;
        for (const QString& s : desktop->screenList().value())
            sanitised |= s.startsWith(QStringLiteral("A_B@1280:400:0:0"));
        QVERIFY(sanitised);
        probe->deleteMonitors({"LEFT", "RIGHT", "A@B"});
        QCOMPARE(desktop->screenList().value().size(), 1);
    }

    void permissions()
    {
        QCOMPARE(desktop->hasScreenAccess().value(), true);
        QCOMPARE(desktop->hasAXIsProcessTrusted().value(), true);
        QCOMPARE(desktop->getFinderControl().value(), true);
        QCOMPARE(desktop->getMousePath().value(), QString());
        QVERIFY(desktop->setScreenAccess().ok());
        QVERIFY(desktop->setAXIsProcessTrusted().ok());
        QVERIFY(desktop->setFullAccessDisk().ok());
    }

    void headlessClipboard()
    {
        QCOMPARE(desktop->clipboardText().error(), QStringLiteral("the clipboard needs a GUI application"));
        QVERIFY(!desktop->setClipboardText("x").ok());
    }

    void closingRestoresKeymap()
    {
        QVERIFY(desktop->keyboardClick(105, "Press").ok());
        QVERIFY(probe->keycodeOf(XK_F13) != 0);
        QVERIFY(desktop->keyboardClick(kShift, "Down").ok()); // still held when closing
        desktop.reset();
        QCOMPARE(probe->keycodeOf(XK_F13), 0u);
        unsigned state = 0;
        probe->pointer(&state);
        QCOMPARE(state & XProbe::kShift, 0u);
        desktop = std::make_unique<X11Desktop>(server.display());
    }

    void noDisplay()
    {
        const QByteArray saved = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        X11Desktop unset;
        QCOMPARE(unset.moveMouse(1, 1).error(), QStringLiteral("no X display (DISPLAY is not set)"));
        if (!saved.isEmpty())
            qputenv("DISPLAY", saved);

        // Nothing listens on this display.
        X11Desktop absent(QStringLiteral(":4999"));
        const std::vector<QString> errors = {
            absent.keyboardClick(0, "Press").error(),
            absent.clickMouse(1, 1, "Down", "Left").error(),
            absent.moveMouse(1, 1).error(),
            absent.dragMouse(1, 1).error(),
            absent.wheelMouse(1, 1, 1).error(),
            absent.getMouseCoords().error(),
            absent.getMousePath().error(),
            absent.screenList().error(),
            absent.screenSize().error(),
            absent.hasAXIsProcessTrusted().error(),
            absent.hasScreenAccess().error(),
            absent.getFinderControl().error(),
            absent.setAXIsProcessTrusted().error(),
            absent.setScreenAccess().error(),
        };
        for (const QString& e : errors)
            QCOMPARE(e, QStringLiteral("cannot open X display \":4999\""));
        QVERIFY(absent.setFullAccessDisk().ok()); // only writes its advice
    }

    void serverGoesAway()
    {
        XvfbServer other;
        QVERIFY(other.start());
        X11Desktop d(other.display());
        QVERIFY(d.moveMouse(10, 10).ok());
        QVERIFY(d.keyboardClick(kShift, "Down").ok());
        other.stop();
        // Every call fails cleanly while the server is gone...
        QVERIFY(!d.moveMouse(20, 20).ok());
        QVERIFY(!d.keyboardClick(kShift, "Up").ok());
        QVERIFY(!d.screenList().ok());
        QVERIFY(!d.hasScreenAccess().ok());
        // ...and works again once one is back on that display (after a short
        // pause that spares a missing server the reconnect at every call).
        QVERIFY(other.start(other.display()));
        QTRY_VERIFY_WITH_TIMEOUT(d.moveMouse(30, 40).ok(), 3000);
        XProbe p(other.display());
        QCOMPARE(p.pointer(), QPoint(30, 40));
    }
};

QTEST_GUILESS_MAIN(TestX11Desktop)
#include "tst_x11desktop.moc"
