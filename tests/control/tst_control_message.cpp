/*
 * Checks the plain text layer of the control protocol: parseInt's strict reading of decimal
 * integers, how Fields splits a message on "|" and reports missing or empty fields, and that every
 * message builder produces exactly its expected wire text. All cases are data-driven, and none
 * needs an application object.
 */
#include "control/ControlMessage.h"

#include <QTest>

using namespace corvane::control;

class TestControlMessage : public QObject {
    Q_OBJECT

private slots:
    // Only an optional single leading minus followed by ASCII digits within the int range is
    // accepted; signs, blanks, fractions, exponents, hex, words and digits from other scripts are
    // all rejected.
    void parseInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("negative") << "-17" << true << -17;
        QTest::newRow("minus zero") << "-0" << true << 0;
        QTest::newRow("leading zeros") << "007" << true << 7;
        QTest::newRow("int max") << "2147483647" << true << 2147483647;
        // Written through long long because 2147483648 does not fit in an int, so the plain
        // literal -2147483648 is not an int expression.
        QTest::newRow("int min") << "-2147483648" << true << int(-2147483648LL);
        // One past each end of the range must fail rather than wrap around.
        QTest::newRow("above int max") << "2147483648" << false << 0;
        QTest::newRow("below int min") << "-2147483649" << false << 0;
        QTest::newRow("far too long") << "99999999999999999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("minus only") << "-" << false << 0;
        QTest::newRow("plus sign") << "+5" << false << 0;
        QTest::newRow("leading blank") << " 5" << false << 0;
        QTest::newRow("trailing blank") << "5 " << false << 0;
        QTest::newRow("fraction") << "1.5" << false << 0;
        QTest::newRow("exponent") << "1e3" << false << 0;
        QTest::newRow("hex") << "0x10" << false << 0;
        QTest::newRow("null") << "null" << false << 0;
        QTest::newRow("double minus") << "--1" << false << 0;
        // Non-ASCII decimal digits are rejected even though Unicode counts them as digits.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\xd9\xa1\xd9\xa2") << false << 0;
        QTest::newRow("fullwidth digit") << QString::fromUtf8("\xef\xbc\x95") << false << 0;
    }
    void parseInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto r = corvane::control::parseInt(text);
        QCOMPARE(r.has_value(), valid);
        // The value is checked only when parsing succeeds, since a failure carries no value.
        if (valid)
            QCOMPARE(*r, value);
    }

    // The trailing separator gives one more, empty, field; a message without
    // it lacks that field.
    void fieldsAndTrailingSeparator()
    {
        // Splitting "3|Mouse|Move|10|20|" gives six fields, indices 0 to 5, and the last one is
        // empty.
        const Fields move(QStringLiteral("3|Mouse|Move|10|20|"));
        QCOMPARE(move.size(), 6);
        QCOMPARE(*move.integer(3), 10);
        QCOMPARE(*move.integer(4), 20);
        QCOMPARE(*move.text(5), QString());
        QVERIFY(!move.text(6));
        QVERIFY(!move.integer(5)); // empty is not a number

        const Fields cut(QStringLiteral("3|Mouse|Move|10|20"));
        QCOMPARE(cut.size(), 5);
        QVERIFY(!cut.text(5));

        const Fields empty(QStringLiteral("3|Key|Down|13||"));
        QCOMPARE(*empty.text(4), QString());
        // A negative index is out of range just like one past the end.
        QVERIFY(!empty.text(-1));
        // Even an empty message has one field, the empty text before any separator.
        QCOMPARE(Fields(QString()).size(), 1);
    }

    // Every message this system builds, exactly as it travels.
    void catalogue_data()
    {
        // Each row pairs a builder's output with the literal text it must equal.
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("wire");
        // Negative coordinates are written with their sign and no padding.
        QTest::newRow("mouse down") << mouseDown(10, -20, kLeft) << "3|Mouse|Down|10|-20|Left|";
        QTest::newRow("mouse up right") << mouseUp(0, 0, kRight) << "3|Mouse|Up|0|0|Right|";
        QTest::newRow("mouse move") << mouseMove(10, 20) << "3|Mouse|Move|10|20|";
        QTest::newRow("mouse drag") << mouseDrag(5, 6) << "3|Mouse|Drag|5|6|";
        QTest::newRow("mouse wheel") << mouseWheel(1, 2, -35) << "3|Mouse|Wheel|1|2|-35|";
        QTest::newRow("mouse trap") << mouseTrap(300, 400) << "3|MouseTrap|300|400|";
        QTest::newRow("key down") << keyDown(55) << "3|Key|Down|55|";
        QTest::newRow("key up") << keyUp(17) << "3|Key|Up|17|";
        // Press messages put 0 in the code field and carry the character after it, unescaped,
        // non-ASCII included.
        QTest::newRow("key press") << keyPress(QStringLiteral("a")) << "3|Key|Press|0|a|";
        QTest::newRow("key press non-ascii") << keyPress(QStringLiteral("è")) << "3|Key|Press|0|è|";
        // Android key messages carry the code, the name and a trailing "IT" field.
        QTest::newRow("android down") << keyDownAndroid(-1, QStringLiteral("a")) << "3|Key|Down|-1|a|IT|";
        QTest::newRow("android up") << keyUpAndroid(36, QStringLiteral("enter")) << "3|Key|Up|36|enter|IT|";
        QTest::newRow("windows key down") << windowsKeyDown() << "3|KeySYS|Down|91|";
        QTest::newRow("windows key up") << windowsKeyUp() << "3|KeySYS|Up|91|";
        QTest::newRow("show desktop") << showDesktop() << "3|SpecialKey|ShowDesktop|";
        QTest::newRow("task view") << taskView() << "3|SpecialKey|WINTAB|";
        QTest::newRow("security screen") << securityScreen() << "3|SpecialKey|CTRLATLCANC|";
        // The only message here without a trailing separator.
        QTest::newRow("req screen") << reqScreen() << "0|Req|Screen";
        // The field after the height is written as 0, followed by the screen index.
        QTest::newRow("info screen") << infoScreen(1920, 1080, 1) << "0|Info|Screen|1920|1080|0|1|";
        QTest::newRow("gui") << gui() << "0|GUI|";
        QTest::newRow("change monitor") << changeActiveMonitor(2) << "0|ChangeActiveMonitor|2|";
        QTest::newRow("monitor changed") << monitorChanged() << "0|CHMon|";
        QTest::newRow("get clip") << getClip() << "0|GetClip|";
        // Clipboard messages are the prefix 4 followed by the raw text, so separators inside the
        // text are kept and no trailing separator is added.
        QTest::newRow("clipboard") << clipboard(QStringLiteral("a|b ü")) << "4a|b ü";
        QTest::newRow("clipboard empty") << clipboard(QString()) << "4";
        QTest::newRow("exec call") << execCall() << "0|Exec|CCall|";
        QTest::newRow("exec reboot") << exec(QStringLiteral("CReboot")) << "0|Exec|CReboot|";
        QTest::newRow("exec update") << exec(QStringLiteral("CAutoUpdate")) << "0|Exec|CAutoUpdate|";
        QTest::newRow("close") << closeSession() << "0|CClose|";
        // hostGone writes whatever code it is given as the second field.
        QTest::newRow("host gone TU") << hostGone(QStringLiteral("CCloseTU")) << "0|CCloseTU|";
        QTest::newRow("host gone TR") << hostGone(QStringLiteral("CCloseTR")) << "0|CCloseTR|";
        QTest::newRow("host gone IS") << hostGone(QStringLiteral("CCloseIS")) << "0|CCloseIS|";
        QTest::newRow("reconnect") << reconnect() << "0|CReconnect|";
        QTest::newRow("freeze") << freeze() << "0|UAreFreezed|";
        QTest::newRow("drop path") << dropPath(QStringLiteral("/Users/bob/My Files")) << "0|DropPath|/Users/bob/My Files|";
        QTest::newRow("device lock") << deviceCommand(QStringLiteral("lockdc")) << "0|lockdc|";
        QTest::newRow("device home") << deviceCommand(QStringLiteral("homedc")) << "0|homedc|";
    }
    void catalogue()
    {
        QFETCH(QString, built);
        QFETCH(QString, wire);
        QCOMPARE(built, wire);
    }
};

QTEST_APPLESS_MAIN(TestControlMessage)
#include "tst_control_message.moc"
