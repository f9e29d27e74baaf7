/*
 * Drives ParseMessages through the Rig from ControlFakes.h and compares the recorded sequence of
 * desktop, session, host and hook events with the expected one. The table-driven dispatch test
 * covers every catalogue message on each side (controlled, viewing, view-only) as text and as
 * binary. Focused tests then cover coordinate scaling, wheel deltas, key translation by device
 * kind, screen requests queued during a monitor change, the interpreter being destroyed mid-call
 * or before a delayed step, the mouse trap's folder lookup, and the fallbacks to the settings
 * service and its log when hooks are unset. An in-memory secret store and fixed device info let
 * the settings service start in a temporary directory.
 */
#include "ControlFakes.h"

#include "control/ControlMessage.h"
#include "control/ParseMessages.h"
#include "settings/SecretStore.h"
#include "settings/SettingsService.h"
#include "util/MessageBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Keeps secrets in a map for the settings service; the error output is never written, and every
// write and remove succeeds.
class MemorySecretStore : public SecretStore {
public:
    bool write(const QString& key, const QString& value, QString*) override
    {
        items_[key] = value;
        return true;
    }
    std::optional<QString> read(const QString& key, QString*) override
    {
        // An unknown key gives nullopt, which differs from a stored empty value.
        if (!items_.contains(key))
            return std::nullopt;
        return items_.value(key);
    }
    bool remove(const QString& key, QString*) override
    {
        items_.remove(key);
        return true;
    }

private:
    QMap<QString, QString> items_;
};

class FakeDeviceInfo : public DeviceInfoSource {
public:
    // Always fills the same two entries and reports success.
    bool read(DeviceInfo& info, QString*) override
    {
        info = {{"name", "box"}, {"device", "MAC"}};
        return true;
    }
};

// The answer the controlled side gives with the FakeHost defaults: 800 by 600 at index 0.
const QString kInfo800 = QStringLiteral("send 0|Info|Screen|800|600|0|0|");
const QString kGui = QStringLiteral("send 0|GUI|");

} // namespace

class TestParseMessages : public QObject {
    Q_OBJECT

private slots:
    // Every catalogue entry reaching each side: what the interpreter does with
    // it, in order. "host" is the side being controlled, "viewer" the other,
    // "viewonly" the controlled side while it allows only viewing.
    void dispatch_data()
    {
        // side selects how dispatch sets up the Rig; binary chooses which entry point receives the
        // message.
        QTest::addColumn<QString>("side");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("effects");

        const QStringList none;
        // The trap clicks at the desktop's current pointer position, 10:20 from FakeDesktop, not
        // at the message's coordinates, and after both waits it reports the folder under the
        // pointer.
        const QStringList trap{"click 10 20 Down Left", "wait 200", "click 10 20 Up Left", "wait 400",
                               "send 0|DropPath|/Users/bob/Drop|"};

        // Pointer and keyboard input, binary only.
        QTest::newRow("press") << "host" << true << "3|Mouse|Down|10|20|Left|" << QStringList{"click 10 20 Down Left"};
        QTest::newRow("release right") << "host" << true << "3|Mouse|Up|10|20|Right|" << QStringList{"click 10 20 Up Right"};
        QTest::newRow("press at negative position") << "host" << true << "3|Mouse|Down|-15|-3|Left|"
                                                    << QStringList{"click -15 -3 Down Left"};
        QTest::newRow("other click word passed on") << "host" << true << "3|Mouse|Double|1|2|Middle|"
                                                    << QStringList{"click 1 2 Double Middle"};
        QTest::newRow("move") << "host" << true << "3|Mouse|Move|10|20|" << QStringList{"move 10 20"};
        // Without the trailing separator the message lacks the field after y and is dropped.
        QTest::newRow("move without trailing separator") << "host" << true << "3|Mouse|Move|10|20" << none;
        QTest::newRow("move with null x") << "host" << true << "3|Mouse|Move|null|20|" << none;
        QTest::newRow("press with null x") << "host" << true << "3|Mouse|Down|null|20|Left|" << none;
        QTest::newRow("press with bad y") << "host" << true << "3|Mouse|Down|1|2.5|Left|" << none;
        // A press needs one more field after the button name; without it nothing is clicked.
        QTest::newRow("press without width field") << "host" << true << "3|Mouse|Down|1|2|Left" << none;
        QTest::newRow("drag") << "host" << true << "3|Mouse|Drag|7|8|" << QStringList{"drag 7 8"};
        // An amount of 100 becomes a delta of 1; wheel_data traces more values.
        QTest::newRow("wheel") << "host" << true << "3|Mouse|Wheel|5|6|100|" << QStringList{"wheel 5 6 1"};
        QTest::newRow("wheel without amount") << "host" << true << "3|Mouse|Wheel|5|6" << none;
        QTest::newRow("mouse trap") << "host" << true << "3|MouseTrap|300|400|" << trap;
        QTest::newRow("key") << "host" << true << "3|Key|Down|55|" << QStringList{"key 55 Down"};
        // Each special key becomes a single Press of a fixed code.
        QTest::newRow("show desktop") << "host" << true << "3|SpecialKey|ShowDesktop|" << QStringList{"key 103 Press"};
        QTest::newRow("task view") << "host" << true << "3|SpecialKey|WINTAB|" << QStringList{"key 101 Press"};
        QTest::newRow("security screen ignored") << "host" << true << "3|SpecialKey|CTRLATLCANC|" << none;
        QTest::newRow("windows key ignored") << "host" << true << "3|KeySYS|Down|91|" << none;
        // Accepted on the viewing side but produces no recorded effect.
        QTest::newRow("custom image accepted") << "viewer" << true << "6CUSTOM0102\x01\x02" << none;
        // Input commands are obeyed only when they arrive as binary and only on the controlled
        // side.
        QTest::newRow("input as text ignored") << "host" << false << "3|Mouse|Down|1|2|Left|" << none;
        QTest::newRow("input on the viewer ignored") << "viewer" << true << "3|Mouse|Down|1|2|Left|" << none;
        QTest::newRow("trap on the viewer ignored") << "viewer" << true << "3|MouseTrap|1|2|" << none;
        QTest::newRow("key on the viewer ignored") << "viewer" << true << "3|SpecialKey|ShowDesktop|" << none;

        // Clipboard, either side, binary only.
        QTest::newRow("clipboard digits") << "host" << true << "41234" << QStringList{"clip 1234"};
        QTest::newRow("clipboard empty") << "viewer" << true << "4" << QStringList{"clip "};
        // Everything after the leading 4 is the clipboard text, separators included.
        QTest::newRow("clipboard keeps separators") << "viewer" << true << "4a|b|" << QStringList{"clip a|b|"};
        QTest::newRow("clipboard as text ignored") << "viewer" << false << "4abc" << none;

        // Session commands, controlled side, text only.
        QTest::newRow("screen request") << "host" << false << "0|Req|Screen" << QStringList{kInfo800, kGui};
        // Text commands are found even when other characters surround them.
        QTest::newRow("screen request inside a text") << "host" << false << "xx0|Req|Screen|yy" << QStringList{kInfo800, kGui};
        QTest::newRow("screen request as binary ignored") << "host" << true << "0|Req|Screen" << none;
        QTest::newRow("change monitor") << "host" << false << "0|ChangeActiveMonitor|1|"
                                        << QStringList{"send 0|CHMon|", "changeScreen 1"};
        // FakeDesktop lists two screens, so 2 is past the end and the request is dropped.
        QTest::newRow("change monitor beyond the list") << "host" << false << "0|ChangeActiveMonitor|2|" << none;
        QTest::newRow("change monitor negative") << "host" << false << "0|ChangeActiveMonitor|-1|" << none;
        QTest::newRow("change monitor bad index") << "host" << false << "0|ChangeActiveMonitor|one|" << none;
        // The chat is reset before the Host is closed; viewerClosedMayEndInterpreter expects the
        // same order.
        QTest::newRow("viewer closed") << "host" << false << "0|Exec|CCall|" << QStringList{"resetChat", "closeHost"};
        QTest::newRow("reboot") << "host" << false << "0|Exec|CReboot|" << QStringList{"reboot"};
        QTest::newRow("update") << "host" << false << "0|Exec|CAutoUpdate|" << QStringList{"update"};
        QTest::newRow("freeze") << "host" << false << "0|UAreFreezed|" << QStringList{"closeGrabVideo"};
        QTest::newRow("get clip unanswered") << "host" << false << "0|GetClip|" << none;
        QTest::newRow("reconnect ignored") << "viewer" << false << "0|CReconnect|" << none;
        QTest::newRow("device command ignored") << "host" << false << "0|lockdc|" << none;
        QTest::newRow("gui ignored") << "viewer" << false << "0|GUI|" << none;
        QTest::newRow("unknown ignored") << "host" << false << "0|Nonsense|1|" << none;
        QTest::newRow("empty text ignored") << "host" << false << "" << none;

        // File commands go to the file transfer, by side.
        QTest::newRow("delete file") << "host" << false << "0|DFile|./Users/x"
                                     << QStringList{"file DeleteFile 0|DFile|./Users/x"};
        // Each file command is forwarded as the whole raw message, together with its kind.
        QTest::newRow("list files") << "host" << false << "0|GListFile|/Users|"
                                    << QStringList{"file ListFiles 0|GListFile|/Users|"};
        QTest::newRow("rename file") << "host" << false << "0|RFile|a|b|" << QStringList{"file RenameFile 0|RFile|a|b|"};
        // Messages with the 7R prefix carry no separator fields and are still recognised.
        QTest::newRow("delete folders") << "host" << false << "7R./a#./b" << QStringList{"file DeleteFolders 7R./a#./b"};
        QTest::newRow("make dir") << "host" << false << "0|MkDir|/x|" << QStringList{"file MakeDir 0|MkDir|/x|"};
        // Listings belong to the viewing side and arrive with either prefix.
        QTest::newRow("listing 2L") << "viewer" << false << "2L[]" << QStringList{"file Listing 2L[]"};
        QTest::newRow("listing 7L") << "viewer" << false << "7L[]" << QStringList{"file Listing 7L[]"};
        QTest::newRow("listing on the host ignored") << "host" << false << "2L[]" << none;
        QTest::newRow("delete file on the viewer ignored") << "viewer" << false << "0|DFile|/x" << none;
        QTest::newRow("list files on the viewer ignored") << "viewer" << false << "0|GListFile|/|" << none;
        QTest::newRow("delete folders on the viewer ignored") << "viewer" << false << "7R/a" << none;

        // Viewer answers, text only.
        QTest::newRow("screen size") << "viewer" << false << "0|Info|Screen|1920|1080|0|1|"
                                     << QStringList{"width 1920", "height 1080"};
        // The width is applied before the height is parsed, so a bad height leaves the new width
        // in place.
        QTest::newRow("screen size bad height keeps width") << "viewer" << false << "0|Info|Screen|1920|h|0|1|"
                                                            << QStringList{"width 1920"};
        // With no size fields nothing is changed.
        QTest::newRow("screen size without fields") << "viewer" << false << "0|Info|Screen|" << none;
        QTest::newRow("host gone TU") << "viewer" << false << "0|CCloseTU|" << QStringList{"hostGone 10"};
        QTest::newRow("host gone TR") << "viewer" << false << "0|CCloseTR|" << QStringList{"hostGone 6"};
        QTest::newRow("host gone IS") << "viewer" << false << "0|CCloseIS|" << QStringList{"hostGone 6"};
        QTest::newRow("closed by host") << "viewer" << false << "0|CClose|" << QStringList{"closedByHost"};
        // A notice that the monitor changed makes the viewer request the new screen size.
        QTest::newRow("monitor changed") << "viewer" << false << "0|CHMon|" << QStringList{"send 0|Req|Screen"};

        // Messages of the other role change nothing.
        QTest::newRow("screen request on the viewer") << "viewer" << false << "0|Req|Screen" << none;
        QTest::newRow("screen size on the host") << "host" << false << "0|Info|Screen|1|2|0|0|" << none;
        QTest::newRow("close on the viewer") << "viewer" << false << "0|Exec|CCall|" << none;
        QTest::newRow("reboot on the viewer") << "viewer" << false << "0|Exec|CReboot|" << none;
        QTest::newRow("update on the viewer") << "viewer" << false << "0|Exec|CAutoUpdate|" << none;
        QTest::newRow("freeze on the viewer") << "viewer" << false << "0|UAreFreezed|" << none;
        QTest::newRow("change monitor on the viewer") << "viewer" << false << "0|ChangeActiveMonitor|1|" << none;
        QTest::newRow("host gone on the host") << "host" << false << "0|CCloseTU|" << none;
        QTest::newRow("closed by host on the host") << "host" << false << "0|CClose|" << none;
        QTest::newRow("monitor changed on the host") << "host" << false << "0|CHMon|" << none;

        // Allow only viewing: no input, no restart; the rest as usual.
        QTest::newRow("viewonly press") << "viewonly" << true << "3|Mouse|Down|1|2|Left|" << none;
        // In view-only mode every pointer and keyboard input is dropped, while clipboard, screen,
        // monitor, close and file listing work as on the controlled side.
        QTest::newRow("viewonly move") << "viewonly" << true << "3|Mouse|Move|1|2|" << none;
        QTest::newRow("viewonly wheel") << "viewonly" << true << "3|Mouse|Wheel|1|2|300|" << none;
        QTest::newRow("viewonly trap") << "viewonly" << true << "3|MouseTrap|1|2|" << none;
        QTest::newRow("viewonly key") << "viewonly" << true << "3|Key|Down|55|" << none;
        QTest::newRow("viewonly show desktop") << "viewonly" << true << "3|SpecialKey|ShowDesktop|" << none;
        QTest::newRow("viewonly task view") << "viewonly" << true << "3|SpecialKey|WINTAB|" << none;
        QTest::newRow("viewonly clipboard") << "viewonly" << true << "4abcd" << QStringList{"clip abcd"};
        QTest::newRow("viewonly screen request") << "viewonly" << false << "0|Req|Screen" << QStringList{kInfo800, kGui};
        QTest::newRow("viewonly change monitor") << "viewonly" << false << "0|ChangeActiveMonitor|1|"
                                                 << QStringList{"send 0|CHMon|", "changeScreen 1"};
        QTest::newRow("viewonly viewer closed") << "viewonly" << false << "0|Exec|CCall|"
                                                << QStringList{"resetChat", "closeHost"};
        QTest::newRow("viewonly list files") << "viewonly" << false << "0|GListFile|/|"
                                             << QStringList{"file ListFiles 0|GListFile|/|"};
        // Reboot and update are refused in view-only mode; settingsPreferenceAndLog shows the
        // refusal being logged when the hook is unset.
        QTest::newRow("viewonly reboot refused") << "viewonly" << false << "0|Exec|CReboot|" << none;
        QTest::newRow("viewonly update refused") << "viewonly" << false << "0|Exec|CAutoUpdate|" << none;
    }
    void dispatch()
    {
        QFETCH(QString, side);
        QFETCH(bool, binary);
        QFETCH(QString, message);
        QFETCH(QStringList, effects);
        Rig rig;
        // Only the viewer side is not controlled; view-only is the controlled side with the hook
        // returning true.
        rig.host.isControlled = side != QLatin1String("viewer");
        rig.viewOnly = side == QLatin1String("viewonly");
        if (binary)
            rig.binary(message);
        else
            rig.text(message);
        // effects() leaves out the hand-over to files and chat, so only the interpreter's own
        // actions are compared.
        QCOMPARE(rig.effects(), effects);
    }

    // The file transfer sees every message first, as it arrived; the chat
    // every text and every binary message that is UTF-8.
    void handOverToFilesAndChat()
    {
        // Each message goes first to the file transfer as received, then to the chat, and is then
        // acted on.
        Rig rig;
        rig.binary(QStringLiteral("3|Mouse|Move|1|2|"));
        rig.text(QStringLiteral("5{\"m\":1}"));
        // Bytes that are not valid UTF-8 reach only the file transfer; the chat is skipped.
        rig.parser->parseRTCMessages(QByteArray("\xff\xfe""4abc", 6), true);
        // Starts with the clipboard prefix, but a UTF-8 encoded surrogate is not valid UTF-8, so
        // the clipboard is never set, as checked below.
        rig.parser->parseRTCMessages(QByteArray("4\xed\xa0\x80", 4), true); // a UTF-8 encoded surrogate
        QCOMPARE(rig.events, (QStringList{
                                 "files bin 3|Mouse|Move|1|2|",
                                 "chat 3|Mouse|Move|1|2|",
                                 "move 1 2",
                                 "files text 5{\"m\":1}",
                                 "chat 5{\"m\":1}",
                                 QStringLiteral("files bin ") + QString::fromUtf8(QByteArray("\xff\xfe""4abc", 6)),
                                 QStringLiteral("files bin ") + QString::fromUtf8(QByteArray("4\xed\xa0\x80", 4)),
                             }));
        // The clipboard was never written, not even with an empty string.
        QCOMPARE(rig.desktop->clipboard, QString());
    }

    void coordinates()
    {
        Rig rig;
        // The Host's left edge is added to x only: 100 plus 900 gives 1000, and y stays 50 because
        // top is 0.
        rig.host.left = 900;
        rig.binary(QStringLiteral("3|Mouse|Move|100|50|"));
        QCOMPARE(rig.effects().last(), QStringLiteral("move 1000 50"));

        // A reference width sets the ratio for later messages too.
        rig.host.left = 0;
        // The sixth field is the viewer's width: 800 over 600 gives a ratio of 1.33, so 100 scales
        // to 133.
        rig.binary(QStringLiteral("3|Mouse|Move|100|100|600"));
        QCOMPARE(rig.parser->ratio(), 1.33);
        QCOMPARE(rig.effects().last(), QStringLiteral("move 133 133"));
        // The stored ratio applies to a later press that has no width: 300 times 1.33 is 399, and
        // -300 gives -399.
        rig.binary(QStringLiteral("3|Mouse|Down|300|-300|Left|"));
        QCOMPARE(rig.effects().last(), QStringLiteral("click 399 -399 Down Left"));

        // Widths that name no coordinate space keep the ratio; a non-number
        // drops the message.
        rig.binary(QStringLiteral("3|Mouse|Drag|300|0|0"));
        QCOMPARE(rig.effects().last(), QStringLiteral("drag 399 0"));
        rig.binary(QStringLiteral("3|Mouse|Up|300|0|Left|-600"));
        QCOMPARE(rig.effects().last(), QStringLiteral("click 399 0 Up Left"));
        const qsizetype before = rig.effects().size();
        // A width that is not a number drops the whole message, so the event count and the ratio
        // stay unchanged.
        rig.binary(QStringLiteral("3|Mouse|Move|1|1|wide"));
        QCOMPARE(rig.effects().size(), before);
        QCOMPARE(rig.parser->ratio(), 1.33);

        // Scaled positions round half away from zero.
        rig.binary(QStringLiteral("3|Mouse|Move|3|-3|1600"));
        QCOMPARE(rig.parser->ratio(), 0.5);
        QCOMPARE(rig.effects().last(), QStringLiteral("move 2 -2"));

        // The far ends of the int range stay inside it.
        rig.host.left = 900;
        // A width of 1 gives a ratio of 800, and the left edge of 900 is added as well; the
        // results are expected to clamp to INT_MAX and INT_MIN.
        rig.binary(QStringLiteral("3|Mouse|Move|2147483647|-2147483648|1"));
        QCOMPARE(rig.effects().last(), QStringLiteral("move %1 %2").arg(INT_MAX).arg(INT_MIN));
    }

    void aspectRatio_data()
    {
        // The ratio is the Host's screen width over the given width, rounded to two decimals.
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("ratio");
        QTest::newRow("800 over 600") << 800 << 600 << 1.33;
        QTest::newRow("800 over 1600") << 800 << 1600 << 0.5;
        // 800 over 3 is 266.666..., kept as 266.67.
        QTest::newRow("800 over 3") << 800 << 3 << 266.67;
        QTest::newRow("1920 over 1920") << 1920 << 1920 << 1.0;
        QTest::newRow("2 over 3") << 2 << 3 << 0.67;
        // A width of zero or less cannot define a scale, so the ratio falls back to 1.
        QTest::newRow("zero width keeps 1") << 800 << 0 << 1.0;
        QTest::newRow("negative width keeps 1") << 800 << -5 << 1.0;
    }
    void aspectRatio()
    {
        QFETCH(int, screenWidth);
        QFETCH(int, width);
        QFETCH(double, ratio);
        Rig rig;
        rig.host.width = screenWidth;
        QCOMPARE(rig.parser->aspectRatio(width), ratio);
    }

    void moveWhileButtonHeldDrags()
    {
        Rig rig;
        // Moves are plain until a press marks the button as held; moves made while it is held are
        // sent as drags until the release.
        rig.binary(QStringLiteral("3|Mouse|Move|1|1|"));
        rig.binary(QStringLiteral("3|Mouse|Down|2|2|Left|"));
        QVERIFY(rig.parser->buttonHeld());
        rig.binary(QStringLiteral("3|Mouse|Move|3|3|"));
        // A move with a bad coordinate is dropped even while the button is held.
        rig.binary(QStringLiteral("3|Mouse|Move|null|3|"));
        rig.binary(QStringLiteral("3|Mouse|Up|4|4|Left|"));
        QVERIFY(!rig.parser->buttonHeld());
        rig.binary(QStringLiteral("3|Mouse|Move|5|5|"));
        // A dropped press changes nothing.
        rig.binary(QStringLiteral("3|Mouse|Down|null|2|Left|"));
        rig.binary(QStringLiteral("3|Mouse|Move|6|6|"));
        QCOMPARE(rig.effects(), (QStringList{"move 1 1", "click 2 2 Down Left", "drag 3 3", "click 4 4 Up Left",
                                             "move 5 5", "move 6 6"}));
    }

    void wheel_data()
    {
        // The expected deltas match the amount divided by 200 and rounded half away from zero: 100
        // gives 0.5, so 1; 300 gives 1.5, so 2; 99 gives 0.495, so 0.
        QTest::addColumn<int>("amount");
        QTest::addColumn<int>("delta");
        QTest::newRow("100") << 100 << 1;
        QTest::newRow("-100") << -100 << -1;
        QTest::newRow("99") << 99 << 0;
        QTest::newRow("-99") << -99 << 0;
        QTest::newRow("300") << 300 << 2;
        QTest::newRow("-300") << -300 << -2;
        QTest::newRow("0") << 0 << 0;
        // INT_MAX over 200 is 10737418.2, and the expected 10737418 shows that no overflow happens
        // on the way.
        QTest::newRow("int max") << INT_MAX << 10737418;
    }
    void wheel()
    {
        QFETCH(int, amount);
        QFETCH(int, delta);
        Rig rig;
        // Wheel positions are passed on as they are: no origin, no ratio.
        rig.host.left = 900;
        // Sets a ratio of 0.5 first, so the unscaled 10 and 20 below prove the ratio is not
        // applied to the wheel.
        rig.binary(QStringLiteral("3|Mouse|Move|1|1|1600"));
        rig.binary(QStringLiteral("3|Mouse|Wheel|10|20|%1|").arg(amount));
        QCOMPARE(rig.effects().last(), QStringLiteral("wheel 10 20 %1").arg(delta));
    }

    // Key messages by the viewer's device kind: the native calls they make.
    void keyRules_data()
    {
        // device is the Host's device kind; each message is sent as binary, and the native key
        // calls are compared in order.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("keys");

        QTest::newRow("MAC down and up") << "MAC" << QStringList{"3|Key|Down|55|", "3|Key|Up|55|"}
                                         << QStringList{"key 55 Down", "key 55 Up"};
        // For MAC, Press ignores the code field and takes the code from field 5; without that
        // field nothing is sent.
        QTest::newRow("MAC press takes field 5") << "MAC" << QStringList{"3|Key|Press|0|a|8|"}
                                                 << QStringList{"key 8 Press"};
        QTest::newRow("MAC press without field 5") << "MAC" << QStringList{"3|Key|Press|0|a|"} << QStringList{};
        // A type other than Down, Up or Press is passed on with code -1.
        QTest::newRow("MAC other type") << "MAC" << QStringList{"3|Key|Hold|12|"} << QStringList{"key -1 Hold"};
        QTest::newRow("MAC too few fields") << "MAC" << QStringList{"3|Key|Down|55"} << QStringList{};
        QTest::newRow("MAC code not a number") << "MAC" << QStringList{"3|Key|Down|x|"} << QStringList{};

        // PC codes are translated: 13 becomes 76, whether the name field is empty or absent.
        QTest::newRow("PC enter, empty name") << "PC" << QStringList{"3|Key|Down|13||"} << QStringList{"key 76 Down"};
        QTest::newRow("PC enter as the viewer sends it") << "PC" << QStringList{"3|Key|Down|13|", "3|Key|Up|13|"}
                                                         << QStringList{"key 76 Down", "key 76 Up"};
        QTest::newRow("PC press A") << "PC" << QStringList{"3|Key|Press|0|A|"} << QStringList{"key 0 Press"};
        QTest::newRow("PC press comma") << "PC" << QStringList{"3|Key|Press|0|,|"} << QStringList{"key 43 Press"};
        QTest::newRow("PC control is command") << "PC" << QStringList{"3|Key|Down|17|", "3|Key|Down|67|"}
                                               << QStringList{"key 55 Down", "key 8 Down"};
        // When a PC code has its own entry the name is ignored: 8 with any name gives 51.
        QTest::newRow("PC code with name in list replaced") << "PC" << QStringList{"3|Key|Down|8|whatever|"}
                                                            << QStringList{"key 51 Down"};
        QTest::newRow("PC z by code") << "PC" << QStringList{"3|Key|Down|90|Z|"} << QStringList{"key 6 Down"};
        // Here the name "Return" decides the result, 36, rather than the code 65.
        QTest::newRow("PC name kept outside the list") << "PC" << QStringList{"3|Key|Down|65|Return|"}
                                                       << QStringList{"key 36 Down"};
        // An unknown name gives code 0 instead of dropping the key.
        QTest::newRow("PC unknown name") << "PC" << QStringList{"3|Key|Down|116|F5|"} << QStringList{"key 0 Down"};
        // A code with no entry and an empty name sends nothing.
        QTest::newRow("PC code without a name") << "PC" << QStringList{"3|Key|Down|1||"} << QStringList{};
        // Six alternating caps-lock messages yield only four native calls on PC, so some are
        // swallowed; the IOS row below passes both through.
        QTest::newRow("PC caps lock parity") << "PC"
                                             << QStringList{"3|Key|Down|20|", "3|Key|Up|20|", "3|Key|Down|20|",
                                                            "3|Key|Up|20|", "3|Key|Down|20|", "3|Key|Up|20|"}
                                             << QStringList{"key 57 Down", "key 57 Down", "key 57 Up", "key 57 Down"};

        // ADR messages carry the name and an IT field; known codes such as 36 and 8 are
        // translated.
        QTest::newRow("ADR enter by code 36") << "ADR" << QStringList{"3|Key|Down|36|enter|IT|"} << QStringList{"key 76 Down"};
        QTest::newRow("ADR backspace by code 8") << "ADR" << QStringList{"3|Key|Up|8|x|IT|"} << QStringList{"key 51 Up"};
        QTest::newRow("ADR code with name kept") << "ADR" << QStringList{"3|Key|Down|55|shift|IT|"}
                                                 << QStringList{"key 55 Down"};
        QTest::newRow("ADR empty name maps code") << "ADR" << QStringList{"3|Key|Down|37||"} << QStringList{"key 123 Down"};
        QTest::newRow("ADR empty name unknown code") << "ADR" << QStringList{"3|Key|Down|1||"} << QStringList{};
        QTest::newRow("ADR press by name") << "ADR" << QStringList{"3|Key|Press|0|Enter|"} << QStringList{"key 76 Press"};
        // A Press whose name is "0" or empty takes its code from field 5, and sends nothing when
        // that field is missing.
        QTest::newRow("ADR press by code in field 5") << "ADR" << QStringList{"3|Key|Press|0|0|49|"}
                                                      << QStringList{"key 49 Press"};
        QTest::newRow("ADR press empty name, code") << "ADR" << QStringList{"3|Key|Press|0||12|"}
                                                    << QStringList{"key 12 Press"};
        QTest::newRow("ADR press empty name, no code") << "ADR" << QStringList{"3|Key|Press|0||"} << QStringList{};
        QTest::newRow("ADR other type") << "ADR" << QStringList{"3|Key|Tap|4|a|"} << QStringList{"key -1 Tap"};
        // Names outside ASCII are translated as well.
        QTest::newRow("IOS press by name") << "IOS" << QStringList{"3|Key|Press|0|è|"} << QStringList{"key 33 Press"};
        QTest::newRow("IOS caps lock not swallowed") << "IOS" << QStringList{"3|Key|Down|20||", "3|Key|Up|20||"}
                                                     << QStringList{"key 57 Down", "key 57 Up"};

        // An empty device kind matches no rule, so no key is sent.
        QTest::newRow("unknown device") << "" << QStringList{"3|Key|Down|55|", "3|Key|Press|0|a|8|"} << QStringList{};
        // The Windows key and the security-screen combination are never forwarded as key calls.
        QTest::newRow("windows key and security screen") << "PC"
                                                         << QStringList{"3|KeySYS|Down|91|", "3|KeySYS|Up|91|",
                                                                        "3|SpecialKey|CTRLATLCANC|"}
                                                         << QStringList{};
    }
    void keyRules()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, keys);
        Rig rig;
        rig.host.kind = device;
        for (const QString& m : messages)
            rig.binary(m);
        QCOMPARE(rig.effects(), keys);
    }

    void screenRequestWithoutSession()
    {
        Rig rig;
        // Without a session nothing can be sent: no answer, no monitor change (the index stays 0)
        // and no follow-up request on the viewing side.
        rig.host.hasSession = false;
        rig.text(QStringLiteral("0|Req|Screen"));
        rig.text(QStringLiteral("0|ChangeActiveMonitor|1|"));
        rig.host.isControlled = false;
        rig.text(QStringLiteral("0|CHMon|"));
        QCOMPARE(rig.effects(), QStringList{});
        QCOMPARE(rig.host.index, 0);
    }

    // Before the capture exists the answer has zeros.
    void screenRequestBeforeCapture()
    {
        Rig rig;
        // A zero size stands for a capture that has not started; the request is still answered.
        rig.host.width = 0;
        rig.host.height = 0;
        rig.text(QStringLiteral("0|Req|Screen"));
        QCOMPARE(rig.effects(), (QStringList{"send 0|Info|Screen|0|0|0|0|", kGui}));
    }

    // Screen requests that arrive while the captured screen changes are
    // answered once the new screen is captured, with its size.
    void screenRequestWaitsForMonitorChange()
    {
        Rig rig;
        // The change stays pending until the test calls pendingScreenChange.
        rig.host.holdScreenChange = true;
        rig.text(QStringLiteral("0|ChangeActiveMonitor|1|"));
        // Both requests are queued while the change is pending; neither is answered with the old
        // size.
        rig.text(QStringLiteral("0|Req|Screen"));
        rig.text(QStringLiteral("0|Req|Screen"));
        QCOMPARE(rig.effects(), (QStringList{"send 0|CHMon|", "changeScreen 1"}));
        // Input is not held back while the change is pending.
        rig.binary(QStringLiteral("3|Mouse|Move|10|10|"));
        QCOMPARE(rig.effects().last(), QStringLiteral("move 10 10"));

        // Finishing the change answers each queued request in the order it arrived, with the
        // second screen's size and index 1.
        rig.host.pendingScreenChange();
        const QString info = QStringLiteral("send 0|Info|Screen|1920|1080|0|1|");
        // mid(3) skips the two change events and the move.
        QCOMPARE(rig.effects().mid(3), (QStringList{info, kGui, info, kGui}));

        // Once done, requests are answered at once again.
        rig.text(QStringLiteral("0|Req|Screen"));
        // Only the new answer follows the seven earlier entries.
        QCOMPARE(rig.effects().mid(7), (QStringList{info, kGui}));
    }

    // The host finishing a change after the interpreter is gone is harmless.
    void monitorChangeOutlivesInterpreter()
    {
        Rig rig;
        rig.host.holdScreenChange = true;
        rig.text(QStringLiteral("0|ChangeActiveMonitor|1|"));
        rig.text(QStringLiteral("0|Req|Screen"));
        // The parser is destroyed while the change and a queued request are still pending.
        rig.parser.reset();
        // The callback must do nothing once its interpreter is gone, so no answer is recorded.
        rig.host.pendingScreenChange();
        QCOMPARE(rig.effects(), (QStringList{"send 0|CHMon|", "changeScreen 1"}));
    }

    // closeHost may destroy the interpreter that is handling "0|Exec|CCall|".
    void viewerClosedMayEndInterpreter()
    {
        Rig rig;
        // Destroys the interpreter from inside the closeHost call that the interpreter itself
        // makes.
        rig.host.onCloseHost = [&rig] { rig.parser.reset(); };
        rig.text(QStringLiteral("0|Exec|CCall|"));
        // The parser really was destroyed during handling, and nothing was recorded after
        // closeHost.
        QVERIFY(!rig.parser);
        QCOMPARE(rig.effects(), (QStringList{"resetChat", "closeHost"}));
    }

    void dropFolderUploadsDroppedFiles()
    {
        Rig rig;
        // DropPath is acted on by the viewing side.
        rig.host.isControlled = false;
        rig.host.dropped = QStringList{"/home/me/a.txt", "/home/me/pics"};
        // Each dropped file is sent with the folder from the message, in list order.
        rig.text(QStringLiteral("0|DropPath|/Users/bob/Desktop/|"));
        // Without a folder field the message is ignored.
        rig.text(QStringLiteral("0|DropPath"));
        QCOMPARE(rig.effects(), (QStringList{"sendFile /home/me/a.txt /Users/bob/Desktop/",
                                             "sendFile /home/me/pics /Users/bob/Desktop/"}));
    }

    void mouseTrapFolders_data()
    {
        QTest::addColumn<QString>("coords");
        QTest::addColumn<QString>("path"); // "<none>": no folder
        QTest::addColumn<bool>("session");
        QTest::addColumn<QStringList>("effects");
        QTest::addColumn<bool>("notice");

        // An empty folder answer means the desktop: the parent of the cleaned Documents path, with
        // /Desktop/ appended.
        const QString desktop = QFileInfo(QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)))
                                    .absolutePath()
            + QStringLiteral("/Desktop/");
        // The trap rounds the pointer's 100.5:-0.5 half away from zero to 101 and -1 before
        // clicking.
        const QStringList clicks{"click 101 -1 Down Left", "wait 200", "click 101 -1 Up Left", "wait 400"};

        QTest::newRow("folder") << "100.5:-0.5" << "/Users/bob/x" << true
                                << clicks + QStringList{"send 0|DropPath|/Users/bob/x|"} << false;
        QTest::newRow("desktop") << "100.5:-0.5" << "" << true << clicks + QStringList{"send 0|DropPath|" + desktop + "|"}
                                 << false;
        QTest::newRow("no folder") << "100.5:-0.5" << "<none>" << true << clicks << true;
        // The folder "APP" counts as no folder: the clicks happen, no DropPath is sent, and a
        // notice is posted.
        QTest::newRow("APP") << "100.5:-0.5" << "APP" << true << clicks << true;
        // A folder containing the separator cannot travel in a message, so it is refused with a
        // notice too.
        QTest::newRow("separator in folder") << "100.5:-0.5" << "/tmp/a|b" << true << clicks << true;
        // Without a session nothing is sent and no notice is posted, though the clicks still
        // happen.
        QTest::newRow("no session") << "100.5:-0.5" << "/x" << false << clicks << false;
        // Coordinates that do not parse as two finite numbers stop the trap before any click.
        QTest::newRow("bad coordinates") << "left:top" << "/x" << true << QStringList{} << false;
        QTest::newRow("one coordinate") << "12" << "/x" << true << QStringList{} << false;
        QTest::newRow("infinite coordinate") << "inf:1" << "/x" << true << QStringList{} << false;
    }
    void mouseTrapFolders()
    {
        QFETCH(QString, coords);
        QFETCH(QString, path);
        QFETCH(bool, session);
        QFETCH(QStringList, effects);
        QFETCH(bool, notice);
        Rig rig;
        rig.desktop->mouseCoords = coords;
        rig.desktop->mousePath = path == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(path);
        rig.host.hasSession = session;
        // Notices go out through the MessageBus singleton; the spy counts them.
        QSignalSpy messages(&MessageBus::instance(), &MessageBus::message);
        rig.binary(QStringLiteral("3|MouseTrap|5|5|"));
        QCOMPARE(rig.effects(), effects);
        QCOMPARE(messages.size(), notice ? 1 : 0);
        if (notice) {
            QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Non trovo il path di destinazione"));
            QCOMPARE(messages.at(0).at(1).toInt(), 1);
            QCOMPARE(messages.at(0).at(2).toInt(), 5);
        }
    }

    // With real timers: the release follows the press after 200 ms and the
    // folder is asked 400 ms later; later messages run in between.
    void mouseTrapWaits()
    {
        Rig rig;
        // Clearing the hook makes the interpreter use real timers.
        rig.parser->hooks().later = nullptr;
        QElapsedTimer clock;
        clock.start();
        rig.binary(QStringLiteral("3|MouseTrap|5|5|"));
        // Sent during the waits, this move is handled at once, before the release.
        rig.binary(QStringLiteral("3|Mouse|Move|1|1|"));
        QCOMPARE(rig.effects(), (QStringList{"click 10 20 Down Left", "move 1 1"}));
        // Waits up to three seconds for the release and the folder answer.
        QTRY_COMPARE_WITH_TIMEOUT(rig.effects().size(), 4, 3000);
        // 200 plus 400 ms, less 10 ms of slack for timer precision.
        QVERIFY(clock.elapsed() >= 590);
        QCOMPARE(rig.effects().mid(2), (QStringList{"click 10 20 Up Left", "send 0|DropPath|/Users/bob/Drop|"}));

        // Ending the interpreter cancels what is still to come.
        rig.binary(QStringLiteral("3|MouseTrap|5|5|"));
        // Destroys the parser while its release and folder lookup are still pending.
        rig.parser.reset();
        // Longer than the 600 ms the trap needs, so any surviving step would have fired by now.
        QTest::qWait(700);
        // Five: the first trap's four events plus only the second press.
        QCOMPARE(rig.effects().size(), 5);
    }

    // Injection failures are reported, not fatal: later messages go on.
    void injectionFailureDoesNotStop()
    {
        Rig rig;
        // Every input call now records its event and then returns an error.
        rig.desktop->failInput = true;
        rig.binary(QStringLiteral("3|Mouse|Down|1|1|Left|"));
        rig.binary(QStringLiteral("3|Key|Down|55|"));
        // The failed press still marks the button as held.
        QVERIFY(rig.parser->buttonHeld());
        QCOMPARE(rig.effects(), (QStringList{"click 1 1 Down Left", "key 55 Down"}));
    }

    // Without a Host nothing is obeyed but the clipboard.
    void withoutHost()
    {
        Rig rig;
        // With no Host the interpreter has no side or screen to act on; only the clipboard still
        // works.
        rig.parser->setHost(nullptr);
        rig.binary(QStringLiteral("3|Mouse|Down|1|1|Left|"));
        rig.text(QStringLiteral("0|Req|Screen"));
        rig.text(QStringLiteral("0|Info|Screen|1|1|0|0|"));
        rig.binary(QStringLiteral("4x"));
        QCOMPARE(rig.effects(), QStringList{"clip x"});
    }

    // The default preference and the log lines come from the settings
    // service: "allowonlyviewing" of the "me" record.
    void settingsPreferenceAndLog()
    {
        QTemporaryDir dir;
        // Installed on the platform before the settings service starts.
        Platform::instance().deviceInfo = std::make_unique<FakeDeviceInfo>();
        SettingsService& settings = SettingsService::instance();
        // Settings and the support folder live in the temporary directory, so the log file read
        // below belongs to this test alone.
        QVERIFY(settings.init({dir.filePath("settings.json"), dir.filePath("support")},
                              std::make_unique<MemorySecretStore>()));
        // Reads the whole log each time; a missing file reads as empty.
        auto readLog = [&dir] {
            QFile f(dir.filePath("support/logs/latest.log"));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };

        Rig rig;
        // With these hooks unset the interpreter falls back: the view-only preference comes from
        // settings, and reboot and update requests are refused with a warning.
        rig.parser->hooks().allowOnlyViewing = nullptr;
        rig.parser->hooks().reboot = nullptr;
        rig.parser->hooks().updateApp = nullptr;

        // Before the "me" record is set, this move goes through.
        rig.binary(QStringLiteral("3|Mouse|Move|1|1|"));
        // The preference is read for each message, so setting it to "1" takes effect at once.
        QVERIFY(settings.set("me", QJsonObject{{"id_remote", "1"}, {"allowonlyviewing", "1"}}));
        rig.binary(QStringLiteral("3|Mouse|Move|2|2|"));
        rig.text(QStringLiteral("0|Exec|CReboot|"));
        // A refusal caused by view-only mode is logged.
        QVERIFY(readLog().contains("reboot request ignored: this computer allows only viewing"));
        QVERIFY(settings.set("me", QJsonObject{{"id_remote", "1"}, {"allowonlyviewing", "0"}}));
        rig.binary(QStringLiteral("3|Mouse|Move|3|3|"));
        // The move sent during view-only mode is missing.
        QCOMPARE(rig.effects(), (QStringList{"move 1 1", "move 3 3"}));

        // With the preference off, both requests reach the fallback and are logged as unavailable.
        rig.text(QStringLiteral("0|Exec|CReboot|"));
        rig.text(QStringLiteral("0|Exec|CAutoUpdate|"));
        const QString log = readLog();
        QVERIFY2(log.contains("WARNING reboot request ignored: the update service is not available"), qPrintable(log));
        QVERIFY(log.contains("WARNING update request ignored: the update service is not available"));

        // closeGrabVideo now fails with this text, which the interpreter writes to the log.
        rig.host.grabError = QStringLiteral("track already stopped");
        rig.text(QStringLiteral("0|UAreFreezed|"));
        QVERIFY(readLog().contains("error: track already stopped"));
        // Debug lines ("received : ") stay out of the file.
        QVERIFY(!readLog().contains("received : "));
        // Resets the singleton so its state does not leak into other tests.
        settings.reset();
    }
};

QTEST_GUILESS_MAIN(TestParseMessages)
#include "tst_parse_messages.moc"
