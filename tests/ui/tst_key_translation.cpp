// Keys of a Linux viewer as the remote computer reads them: X11 key codes
// and Qt keys to macOS virtual key codes, key names, and the held keys the
// keyboard translation sees.

#include "remote/KeyTranslation.h"

#include <QKeyEvent>
#include <QTest>

using namespace corvane;

namespace {

// Builds a key event whose native scan code is the given X11 key code. The native virtual key and
// native modifiers stay zero, so the translation under test can only go by the scan code, the Qt
// key, the modifiers and the text.
QKeyEvent keyEvent(QEvent::Type type, int key, quint32 scan, Qt::KeyboardModifiers mods = {}, const QString& text = {},
                bool repeat = false)
{
    return QKeyEvent(type, key, mods, scan, 0, 0, text, repeat);
}

} // namespace

// Each slot ending in _data fills a table of rows, and QtTest runs the slot of the same name
// without the suffix once per row.
class TestKeyTranslation : public QObject {
    Q_OBJECT
private slots:
    // Every key of a PC keyboard, by its evdev code (X11 code = evdev + 8).
    void x11Codes_data()
    {
        QTest::addColumn<int>("evdev");
        QTest::addColumn<int>("mac");
        // Each row holds a key name, its evdev code and the expected macOS key code. For example,
        // "a" is evdev 30, which is X11 code 38 and should give macOS code 0.
        const QList<QPair<const char*, QPair<int, int>>> rows{
            {"esc", {1, 53}},        {"1", {2, 18}},          {"2", {3, 19}},          {"5", {6, 23}},
            {"6", {7, 22}},          {"9", {10, 25}},         {"0", {11, 29}},         {"minus", {12, 27}},
            {"equal", {13, 24}},     {"backspace", {14, 51}}, {"tab", {15, 48}},       {"q", {16, 12}},
            {"t", {20, 17}},         {"y", {21, 16}},         {"p", {25, 35}},         {"[", {26, 33}},
            {"]", {27, 30}},         {"return", {28, 36}},    {"left ctrl", {29, 59}}, {"a", {30, 0}},
            {"s", {31, 1}},          {"g", {34, 5}},          {"h", {35, 4}},          {"l", {38, 37}},
            {";", {39, 41}},         {"'", {40, 39}},         {"grave", {41, 10}},     {"left shift", {42, 56}},
            {"backslash", {43, 42}}, {"z", {44, 6}},          {"c", {46, 8}},          {"v", {47, 9}},
            {"b", {48, 11}},         {"n", {49, 45}},         {"m", {50, 46}},         {",", {51, 43}},
            {".", {52, 47}},         {"/", {53, 44}},         {"right shift", {54, 60}}, {"left alt", {56, 58}},
            {"space", {57, 49}},     {"caps lock", {58, 57}}, {"f1", {59, 122}},       {"f2", {60, 120}},
            {"f3", {61, 99}},        {"f4", {62, 118}},       {"f5", {63, 96}},        {"f10", {68, 109}},
            {"kp7", {71, 89}},       {"kp0", {82, 82}},       {"kp.", {83, 65}},       {"iso <>", {86, 50}},
            {"f11", {87, 103}},      {"f12", {88, 111}},      {"kp enter", {96, 76}},  {"right ctrl", {97, 62}},
            {"right alt", {100, 61}}, {"home", {102, 115}},   {"up", {103, 126}},      {"page up", {104, 116}},
            {"left", {105, 123}},    {"right", {106, 124}},   {"end", {107, 119}},     {"down", {108, 125}},
            {"page down", {109, 121}}, {"insert", {110, 114}}, {"delete", {111, 117}}, {"left super", {125, 55}},
            {"right super", {126, 54}}, {"menu", {127, 110}},
        };
        // The key name becomes the row name, so a failing row reports which key broke.
        for (const auto& [name, codes] : rows)
            QTest::newRow(name) << codes.first << codes.second;
    }
    void x11Codes()
    {
        QFETCH(int, evdev);
        QFETCH(int, mac);
        // The table stores evdev codes, so 8 is added here to make the X11 code. For example, esc
        // is evdev 1, which becomes X11 code 9 and is expected to give 53.
        QCOMPARE(keys::macKeyCodeFromX11(quint32(evdev + 8)), mac);
    }

    // Codes with no mapping must give -1. That covers 0 (below the offset of 8), evdev 240 (X11
    // 248), 100000, and a Qt key with no macOS counterpart.
    void unknownCodes()
    {
        QCOMPARE(keys::macKeyCodeFromX11(0), -1);
        QCOMPARE(keys::macKeyCodeFromX11(8 + 240), -1);
        QCOMPARE(keys::macKeyCodeFromX11(100000), -1);
        QCOMPARE(keys::macKeyCodeFromQtKey(Qt::Key_Launch0), -1);
    }

    // Without a scan code the Qt key decides, by the US keyboard.
    void qtKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mac");
        QTest::newRow("A") << int(Qt::Key_A) << 0;
        QTest::newRow("C") << int(Qt::Key_C) << 8;
        // A shifted symbol maps to the US key that types it. "!" gives 18, the same code as the
        // "1" row above, and "?" gives 44, the code of "/".
        QTest::newRow("! is on 1") << int(Qt::Key_Exclam) << 18;
        QTest::newRow("? is on /") << int(Qt::Key_Question) << 44;
        QTest::newRow("return") << int(Qt::Key_Return) << 36;
        // Return and keypad Enter stay distinct: 36 and 76, matching the return and kp enter rows
        // of the X11 table.
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << 76;
        // Meta expects 55, the same code as the left super row.
        QTest::newRow("meta is command") << int(Qt::Key_Meta) << 55;
        QTest::newRow("control") << int(Qt::Key_Control) << 59;
        QTest::newRow("altgr is right option") << int(Qt::Key_AltGr) << 61;
        // Shift+Tab arrives as Backtab, so it must give 48, the code of Tab itself.
        QTest::newRow("backtab") << int(Qt::Key_Backtab) << 48;
        QTest::newRow("f5") << int(Qt::Key_F5) << 96;
    }
    void qtKeys()
    {
        QFETCH(int, key);
        QFETCH(int, mac);
        QCOMPARE(keys::macKeyCodeFromQtKey(key), mac);
    }

    void labels_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("evdev");
        QTest::addColumn<QString>("label");
        // The same Qt key gets a Left or Right label from the scan code. Key_Shift with evdev 42
        // gives "Shift Left", and with evdev 54 it gives "Shift Right".
        QTest::newRow("left shift") << int(Qt::Key_Shift) << 42 << QStringLiteral("Shift Left");
        QTest::newRow("right shift") << int(Qt::Key_Shift) << 54 << QStringLiteral("Shift Right");
        QTest::newRow("right control") << int(Qt::Key_Control) << 97 << QStringLiteral("Control Right");
        QTest::newRow("altgr") << int(Qt::Key_AltGr) << 100 << QStringLiteral("Alt Right");
        QTest::newRow("super") << int(Qt::Key_Meta) << 125 << QStringLiteral("Meta Left");
        QTest::newRow("right super") << int(Qt::Key_Super_R) << 126 << QStringLiteral("Meta Right");
        QTest::newRow("up") << int(Qt::Key_Up) << 103 << QStringLiteral("Arrow Up");
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << 14 << QStringLiteral("Backspace");
        QTest::newRow("return") << int(Qt::Key_Return) << 28 << QStringLiteral("Enter");
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 109 << QStringLiteral("Page Down");
        QTest::newRow("letter") << int(Qt::Key_Q) << 16 << QStringLiteral("Q");
        QTest::newRow("f12") << int(Qt::Key_F12) << 88 << QStringLiteral("F12");
        // evdev -8 becomes X11 code 0 after the +8 below, meaning no scan code. The label then
        // comes from Qt::Key_Alt alone and is expected to name the left key.
        QTest::newRow("no scan code") << int(Qt::Key_Alt) << -8 << QStringLiteral("Alt Left");
    }
    void labels()
    {
        QFETCH(int, key);
        QFETCH(int, evdev);
        QFETCH(QString, label);
        QCOMPARE(keys::keyLabel(key, quint32(evdev + 8)), label);
    }

    // Ctrl+C as X delivers it: Control held, the letter typing "\x03".
    void controlShortcut()
    {
        // The tracker keeps the held keys between translate calls, and the same KeyInput is
        // refilled by each call.
        keys::KeyTracker t;
        KeyInput in;
        // X11 code 37 is left Control (evdev 29). A true return means the event is passed on.
        QVERIFY(t.translate(keyEvent(QEvent::KeyPress, Qt::Key_Control, 37), &in));
        QVERIFY(in.control && in.down);
        QCOMPARE(in.label, QStringLiteral("Control Left"));
        QCOMPARE(in.macKeyCode, 59);
        // X11 code 54 is evdev 46, the c key, hence macOS code 8. The expected character is plain
        // "c" rather than the control text "\x03" that X delivered.
        QVERIFY(t.translate(keyEvent(QEvent::KeyPress, Qt::Key_C, 54, Qt::ControlModifier, QStringLiteral("\x03")), &in));
        QCOMPARE(in.character, QStringLiteral("c"));
        QCOMPARE(in.macKeyCode, 8);
        QVERIFY(in.control);
        // On the release the character is empty and down is false. Control stays set because the
        // Control key itself is still held.
        QVERIFY(t.translate(keyEvent(QEvent::KeyRelease, Qt::Key_C, 54, Qt::ControlModifier, QStringLiteral("\x03")), &in));
        QVERIFY(in.character.isEmpty());
        QVERIFY(!in.down);
        QVERIFY(t.translate(keyEvent(QEvent::KeyRelease, Qt::Key_Control, 37, Qt::ControlModifier), &in));
        QVERIFY(!in.control);
    }

    void heldKeysAndRepeat()
    {
        keys::KeyTracker t;
        KeyInput in;
        // Both shifts: releasing one leaves Shift held.
        t.translate(keyEvent(QEvent::KeyPress, Qt::Key_Shift, 50), &in);
        t.translate(keyEvent(QEvent::KeyPress, Qt::Key_Shift, 62), &in);
        QCOMPARE(in.label, QStringLiteral("Shift Right"));
        // Shift stays set while the left Shift is still down. It clears only at the next release,
        // when no Shift key remains held.
        t.translate(keyEvent(QEvent::KeyRelease, Qt::Key_Shift, 62), &in);
        QVERIFY(in.shift);
        t.translate(keyEvent(QEvent::KeyRelease, Qt::Key_Shift, 50), &in);
        QVERIFY(!in.shift);
        // Enter is held during its own key-down only.
        t.translate(keyEvent(QEvent::KeyPress, Qt::Key_Return, 36, {}, QStringLiteral("\r")), &in);
        QVERIFY(in.enter);
        QCOMPARE(in.character, QStringLiteral("\r"));
        t.translate(keyEvent(QEvent::KeyRelease, Qt::Key_Return, 36), &in);
        QVERIFY(!in.enter);
        // Auto-repeat: presses pass, the releases between them do not.
        QVERIFY(t.translate(keyEvent(QEvent::KeyPress, Qt::Key_A, 38, {}, QStringLiteral("a"), true), &in));
        QVERIFY(!t.translate(keyEvent(QEvent::KeyRelease, Qt::Key_A, 38, {}, QStringLiteral("a"), true), &in));
        // Losing the focus forgets held keys.
        t.translate(keyEvent(QEvent::KeyPress, Qt::Key_Alt, 64), &in);
        QVERIFY(in.alt);
        // After reset, the next event sees no Alt held, even though Alt was never released.
        t.reset();
        t.translate(keyEvent(QEvent::KeyPress, Qt::Key_B, 56, {}, QStringLiteral("b")), &in);
        QVERIFY(!in.alt);
        QCOMPARE(in.character, QStringLiteral("b"));
        QCOMPARE(in.charactersIgnoringModifiers, QStringLiteral("b"));
    }

    void shiftedCharacters()
    {
        keys::KeyTracker t;
        KeyInput in;
        // X11 code 10 is the 1 key, hence macOS code 18. No Shift press came first, so the shift
        // flag here comes from the event's ShiftModifier.
        t.translate(keyEvent(QEvent::KeyPress, Qt::Key_Exclam, 10, Qt::ShiftModifier, QStringLiteral("!")), &in);
        QCOMPARE(in.character, QStringLiteral("!"));
        QCOMPARE(in.macKeyCode, 18);
        QVERIFY(in.shift);
        // Without a scan code (synthetic events) the Qt key stands in.
        t.translate(keyEvent(QEvent::KeyPress, Qt::Key_Z, 0, {}, QStringLiteral("z")), &in);
        QCOMPARE(in.macKeyCode, 6);
        QCOMPARE(in.label, QStringLiteral("Z"));
    }
};

// This runs the tests without a GUI application. The moc include that follows is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestKeyTranslation)
#include "tst_key_translation.moc"
