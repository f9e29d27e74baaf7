// The viewer's session controller without widgets: pointer mapping, input
// handlers and the messages they send for each kind of remote computer,
// toolbar commands, window events, opening a view and closing the session.

#include "ViewerTestSupport.h"
#include "models/Peer.h"
#include "controllers/ConnectController.h"
#include "controllers/ConnectedController.h"
#include "controllers/TrayIconState.h"
#include "i18n/AppLocalizations.h"
#include "util/MessageBus.h"
#include "util/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
// Registering these types lets QTest data columns and QFETCH carry key events and controller
// actions.
Q_DECLARE_METATYPE(corvane::KeyInput)
Q_DECLARE_METATYPE(std::function<void(corvane::ConnectedController*)>)

using test::RecordingHost;
using test::RecordingWindow;

namespace {

// With a 1920 × 1080 remote this view pillarboxes: the picture is 888.889 wide, sits 55.556 from
// the left edge, and one view pixel is 2.16 remote pixels.
const QSizeF kView(1000, 500);

// Records each icon asset the controller asks for instead of changing a real tray icon.
struct Tray : TrayIconState {
    QStringList shown;
    void setIconAuto(const QString& asset) override { shown << asset; }
};

// character is kept only on key down, and charactersIgnoringModifiers falls back to character when
// plain is empty, so key-up events pass plain to keep it.
KeyInput keyEvent(bool down, const QString& label, int mac, const QString& character = {},
                  const QString& plain = {})
{
    KeyInput k;
    k.down = down;
    k.label = label;
    k.macKeyCode = mac;
    k.character = down ? character : QString();
    k.charactersIgnoringModifiers = plain.isEmpty() ? character : plain;
    return k;
}

} // namespace

// Each test builds a fresh host and controller with make; cleanup destroys them and empties the
// registry, so no view or service carries over to the next test.
class TestConnectedController : public QObject {
    Q_OBJECT

    test::NullHostServices services_;
    std::unique_ptr<RecordingHost> host_;
    std::unique_ptr<ConnectedController> c_;

    // Replaces any earlier host and controller; the host's ID is always 812, which the expected
    // messages and file names rely on.
    ConnectedController* make(const QString& device, int w = 1920, int h = 1080)
    {
        host_ = std::make_unique<RecordingHost>(services_, QStringLiteral("812"), device, w, h);
        c_ = std::make_unique<ConnectedController>();
        c_->setHost(host_.get());
        return c_.get();
    }
    // Drains the host's recorded messages, so consecutive calls each return only the new ones.
    QStringList sent() { return host_->recorder->take(); }

private slots:
    void initTestCase()
    {
        // English texts, which the closing message in closeSession is compared against.
        Language::instance().setLanguage(QStringLiteral("en"));
        // Closing sessions must not reach an account server.
        ConnectedController::setDisconnectReporter([](const QString&, std::function<void()> done) { done(); });
    }

    void cleanup()
    {
        // The controller is destroyed first because it refers to the host.
        c_.reset();
        host_.reset();
        Registry::instance().clear();
    }

    // --- mapping -----------------------------------------------------------

    void mapping_data()
    {
        // Each row gives the view size, the remote screen size, a view point and the remote pixel
        // a tap there must produce; points outside the fitted picture map outside the remote
        // screen without being clamped.
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<QSize>("remote");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QPoint>("expected");
        // Pillarbox: the picture fills the height.
        QTest::newRow("centre") << kView << QSize(1920, 1080) << QPointF(500, 250) << QPoint(960, 540);
        // (0 - 55.556) × 2.16 = -120, so the left margin maps to a negative x.
        QTest::newRow("corner left of picture") << kView << QSize(1920, 1080) << QPointF(0, 0) << QPoint(-120, 0);
        // (1000 - 55.556) × 2.16 = 2040 and 500 × 2.16 = 1080.
        QTest::newRow("right edge beyond") << kView << QSize(1920, 1080) << QPointF(1000, 500) << QPoint(2040, 1080);
        // Letterbox: the picture fills the width.
        QTest::newRow("letterbox centre") << QSizeF(800, 800) << QSize(1600, 900) << QPointF(400, 400) << QPoint(800, 450);
        // Scale 2, with the 450-high picture starting 175 below the top: (0 - 175) × 2 = -350.
        QTest::newRow("letterbox above picture") << QSizeF(800, 800) << QSize(1600, 900) << QPointF(0, 0)
                                                 << QPoint(0, -350);
        // Half away from zero: 0.5 remote pixels round up, -0.5 down.
        QTest::newRow("half rounds away") << QSizeF(200, 100) << QSize(100, 50) << QPointF(1, 1) << QPoint(1, 1);
        // A view point of -1 is -0.5 remote pixels, which rounds to -1.
        QTest::newRow("negative half") << QSizeF(200, 100) << QSize(100, 50) << QPointF(-1, -1) << QPoint(-1, -1);
    }
    void mapping()
    {
        QFETCH(QSizeF, view);
        QFETCH(QSize, remote);
        QFETCH(QPointF, at);
        QFETCH(QPoint, expected);
        // A tap down must send exactly one left-button Down at the mapped point, in the form
        // 3|Mouse|Down|x|y|Left|.
        make(QStringLiteral("PC"), remote.width(), remote.height())->onTapDown(at, view);
        QCOMPARE(sent(), QStringList{QStringLiteral("3|Mouse|Down|%1|%2|Left|").arg(expected.x()).arg(expected.y())});
    }

    void mappingMembers()
    {
        // fittedHeight is the height at full view width, 1000 × 1080 / 1920 = 562.5; that exceeds
        // 500, so the picture fits the height instead: width 500 × 1920 / 1080 = 888.889, centred
        // with (1000 - 888.889) / 2 = 55.556 on the left and 0 at the top.
        ConnectedController* c = make(QStringLiteral("PC"));
        c->mouseMove({500, 250}, kView);
        QCOMPARE(c->fittedHeight(), 562.5);
        QVERIFY(qAbs(c->fittedWidth() - 888.889) < 0.001);
        QCOMPARE(c->offsetTop(), 0.0);
        QVERIFY(qAbs(c->offsetLeft() - 55.556) < 0.001);
        // The last mapped point stays readable after the move.
        QCOMPARE(QPoint(c->remoteX(), c->remoteY()), QPoint(960, 540));
    }

    void unknownRemoteSizeSendsNothing()
    {
        // With a 0 × 0 remote size there is no mapping, and every pointer handler sends nothing.
        ConnectedController* c = make(QStringLiteral("MAC"), 0, 0);
        c->onTapDown({10, 10}, kView);
        c->mouseMove({20, 20}, kView);
        c->mouseMoveDrag({20, 20}, kView);
        c->onInteractionStart({20, 20}, kView);
        QCOMPARE(sent(), QStringList());
        // An empty view is no better.
        host_->setScreenWidth(1920);
        host_->setScreenHeight(1080);
        // A known remote size with a 0 × 0 view still sends nothing.
        c->onTapDown({10, 10}, QSizeF(0, 0));
        QCOMPARE(sent(), QStringList());
    }

    // --- pointer handlers ----------------------------------------------------

    void tapThenHoverReleasesFirst()
    {
        // After the tap, Up is sent but pendingUp stays set; the first move then sends another Up
        // at its own point before its Move and clears the flag, so the second move sends only a
        // Move.
        ConnectedController* c = make(QStringLiteral("PC"));
        c->onTapDown({500, 250}, kView);
        c->onTapUp();
        QVERIFY(c->pendingUp());
        c->mouseMove({500, 0}, kView);
        c->mouseMove({500, 0}, kView);
        QCOMPARE(sent(), (QStringList{QStringLiteral("3|Mouse|Down|960|540|Left|"), QStringLiteral("3|Mouse|Up|960|540|Left|"),
                                      QStringLiteral("3|Mouse|Up|960|0|Left|"), QStringLiteral("3|Mouse|Move|960|0|"),
                                      QStringLiteral("3|Mouse|Move|960|0|")}));
        QVERIFY(!c->pendingUp());
    }

    void longPress_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QStringList>("expected");
        // Every row starts with a tap at the view centre, remote (960, 540).
        const QString down = QStringLiteral("3|Mouse|Down|960|540|Left|");
        // (504 - 55.556) × 2.16 = 968.6, rounded to 969. For a Mac the move is sent as a Drag, and
        // after the left Up a right click follows at the last point.
        QTest::newRow("mac, still: right click") << QStringLiteral("MAC") << QPointF(504, 250)
                                                 << QStringList{down, QStringLiteral("3|Mouse|Drag|969|540|"),
                                                                QStringLiteral("3|Mouse|Up|969|540|Left|"),
                                                                QStringLiteral("3|Mouse|Down|969|540|Right|"),
                                                                QStringLiteral("3|Mouse|Up|969|540|Right|")};
        // (600 - 55.556) × 2.16 = 1176 and 300 × 2.16 = 648; for a PC the move is a Move and no
        // right click follows.
        QTest::newRow("pc, moved: no right click") << QStringLiteral("PC") << QPointF(600, 300)
                                                   << QStringList{down, QStringLiteral("3|Mouse|Move|1176|648|"),
                                                                  QStringLiteral("3|Mouse|Up|1176|648|Left|")};
        // 10 / 2.16 view pixels is exactly 10 remote pixels, giving x 970.
        QTest::newRow("10 pixels away is no right click")
            << QStringLiteral("PC") << QPointF(500 + 10 / 2.16, 250)
            << QStringList{down, QStringLiteral("3|Mouse|Move|970|540|"), QStringLiteral("3|Mouse|Up|970|540|Left|")};
    }
    void longPress()
    {
        QFETCH(QString, device);
        QFETCH(QPointF, to);
        QFETCH(QStringList, expected);
        // Drives the whole long-press sequence in order: tap down, start, one move, end.
        ConnectedController* c = make(device);
        c->onTapDown({500, 250}, kView);
        c->onLongPressStart();
        c->onLongPressMoveUpdate(to, kView);
        c->onLongPressEnd();
        QCOMPARE(sent(), expected);
    }

    void rightClickUsesLastMapping()
    {
        // rightClick gets no view size, so it reuses the offset and scale from the previous
        // mouseMove: (55.556 - 55.556) × 2.16 = 0. The sent() call before it discards that Move.
        ConnectedController* c = make(QStringLiteral("MAC"));
        c->mouseMove({500, 250}, kView);
        sent();
        c->rightClick({55.556, 0});
        QCOMPARE(sent(), (QStringList{QStringLiteral("3|Mouse|Down|0|0|Right|"), QStringLiteral("3|Mouse|Up|0|0|Right|")}));
    }

    void dragSendsDownMovesUp()
    {
        ConnectedController* c = make(QStringLiteral("PC"));
        // Down at the start, Move for the update at (600 - 55.556) × 2.16 = 1176, and Up at the
        // last point.
        c->onInteractionStart({500, 250}, kView);
        c->onInteractionUpdate({600, 250}, kView);
        c->onInteractionEnd();
        QCOMPARE(sent(), (QStringList{QStringLiteral("3|Mouse|Down|960|540|Left|"),
                                      QStringLiteral("3|Mouse|Move|1176|540|"), QStringLiteral("3|Mouse|Up|1176|540|Left|")}));
    }

    void scrolling()
    {
        // Each wheel delta is the scroll amount times 10, rounded half away from zero: -20 gives
        // -200, 0.25 gives 2.5 and so 3, -0.25 gives -3. All go out at the last mapped pointer
        // position.
        ConnectedController* c = make(QStringLiteral("PC"));
        c->mouseMove({500, 250}, kView);
        sent();
        // A wheel notch down and up, and rounding half away from zero.
        c->onScroll(-20);
        c->onScroll(20);
        c->onScroll(0.25);
        c->onScroll(-0.25);
        QCOMPARE(sent(), (QStringList{QStringLiteral("3|Mouse|Wheel|960|540|-200|"),
                                      QStringLiteral("3|Mouse|Wheel|960|540|200|"),
                                      QStringLiteral("3|Mouse|Wheel|960|540|3|"),
                                      QStringLiteral("3|Mouse|Wheel|960|540|-3|")}));
        // A trackpad pan also drags the area: only wheel messages go out.
        c->onTrackpadScrollStart();
        // While the trackpad pan is active the interaction handlers send nothing; only 4.4 × 10 =
        // 44 goes out.
        c->onInteractionStart({500, 250}, kView);
        c->onScroll(4.4);
        c->onInteractionUpdate({510, 250}, kView);
        c->onInteractionEnd();
        c->onTrackpadScrollEnd();
        QCOMPARE(sent(), QStringList{QStringLiteral("3|Mouse|Wheel|960|540|44|")});
        // A wheel leaves scrolling on until the next press.
        c->onScroll(1);
        // The wheel sends 10 and leaves scrolling on, so this interaction start is ignored; the
        // tap sends Down and turns scrolling off, and the second interaction start sends Down
        // again: three messages.
        c->onInteractionStart({500, 250}, kView);
        c->onTapDown({500, 250}, kView);
        QVERIFY(!c->scrolling());
        c->onInteractionStart({500, 250}, kView);
        QCOMPARE(sent().size(), 3);
    }

    void dropFiles()
    {
        // A drop sends one MouseTrap message at the mapped point and leaves the file list with the
        // host.
        ConnectedController* c = make(QStringLiteral("MAC"));
        c->dropFiles({QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt")}, {500, 250}, kView);
        QCOMPARE(sent(), QStringList{QStringLiteral("3|MouseTrap|960|540|")});
        QCOMPARE(host_->droppedFiles(), (QStringList{QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt")}));
    }

    void viewOnly()
    {
        // allowonlyviewing "1" makes setNotAllowCursor show the forbidden cursor, and every
        // pointer, drop and key handler below then sends nothing.
        ConnectedController* c = make(QStringLiteral("MAC"));
        host_->computerconnected.allowonlyviewing = QStringLiteral("1");
        c->setNotAllowCursor();
        QCOMPARE(host_->viewCursor(), int(Qt::ForbiddenCursor));
        c->onTapDown({500, 250}, kView);
        c->onTapUp();
        c->mouseMove({1, 1}, kView);
        c->rightClick({1, 1});
        c->onScroll(5);
        c->onInteractionStart({1, 1}, kView);
        c->dropFiles({QStringLiteral("/tmp/x")}, {1, 1}, kView);
        c->keyRawPress(keyEvent(true, QStringLiteral("A"), 0, QStringLiteral("a")));
        QCOMPARE(sent(), QStringList());
        // Toolbar commands stay available.
        c->sendShowDesktop();
        QCOMPARE(sent(), QStringList{QStringLiteral("3|SpecialKey|ShowDesktop|")});
        // Set back to "0", the arrow cursor returns.
        host_->computerconnected.allowonlyviewing = QStringLiteral("0");
        c->setNotAllowCursor();
        QCOMPARE(host_->viewCursor(), int(Qt::ArrowCursor));
    }

    void noSessionSendsNothing()
    {
        // Without a session neither input nor commands send anything, and local state stays as it
        // was: the device stays unlocked, changeMonitor fails and the active monitor remains "0".
        ConnectedController* c = make(QStringLiteral("PC"));
        host_->hasSession = false;
        c->onTapDown({500, 250}, kView);
        c->sendCTRL(QStringLiteral("c"));
        c->sendCommand(QStringLiteral("lockdc"));
        QVERIFY(!c->deviceLocked());
        QVERIFY(!c->changeMonitor(1));
        QCOMPARE(host_->computerconnected.activeMonitor, QStringLiteral("0"));
        // Restored before draining; sent() reads the recorder directly either way.
        host_->hasSession = true;
        QCOMPARE(sent(), QStringList());
    }

    // --- keyboard ----------------------------------------------------------------

    void keys_data()
    {
        // Each row is a device, the key events fed to keyRawPress in order, and the exact messages
        // expected.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QList<KeyInput>>("events");
        QTest::addColumn<QStringList>("expected");

        KeyInput cmdDown = keyEvent(true, QStringLiteral("Meta Left"), 55);
        cmdDown.meta = true;
        KeyInput cDown = keyEvent(true, QStringLiteral("C"), 8, QStringLiteral("c"));
        cDown.meta = true;
        KeyInput cUp = keyEvent(false, QStringLiteral("C"), 8, {}, QStringLiteral("c"));
        cUp.meta = true;
        KeyInput cmdUp = keyEvent(false, QStringLiteral("Meta Left"), 55);
        // To a Mac the key codes pass through unchanged as Down and Up.
        QTest::newRow("mac: command+c") << QStringLiteral("MAC") << QList<KeyInput>{cmdDown, cDown, cUp, cmdUp}
                                        << QStringList{QStringLiteral("3|Key|Down|55|"), QStringLiteral("3|Key|Down|8|"),
                                                       QStringLiteral("3|Key|Up|8|"), QStringLiteral("3|Key|Up|55|")};

        // To a PC a plain letter is one Press carrying its character on key down; the key up sends
        // nothing.
        QTest::newRow("pc: a types a character")
            << QStringLiteral("PC")
            << QList<KeyInput>{keyEvent(true, QStringLiteral("A"), 0, QStringLiteral("a")),
                               keyEvent(false, QStringLiteral("A"), 0, {}, QStringLiteral("a"))}
            << QStringList{QStringLiteral("3|Key|Press|0|a|")};

        KeyInput shiftDown = keyEvent(true, QStringLiteral("Shift Left"), 56);
        shiftDown.shift = true;
        // Shift's code 56 is sent to a PC as 15, on both down and up.
        QTest::newRow("pc: shift alone") << QStringLiteral("PC")
                                         << QList<KeyInput>{shiftDown, keyEvent(false, QStringLiteral("Shift Left"), 56)}
                                         << QStringList{QStringLiteral("3|Key|Down|15|"), QStringLiteral("3|Key|Up|15|")};

        KeyInput ctrlDown = keyEvent(true, QStringLiteral("Control Left"), 59);
        ctrlDown.control = true;
        KeyInput ctrlC = keyEvent(true, QStringLiteral("C"), 8, QStringLiteral("c"));
        ctrlC.control = true;
        KeyInput ctrlCUp = keyEvent(false, QStringLiteral("C"), 8, {}, QStringLiteral("c"));
        ctrlCUp.control = true;
        // Seven messages are expected: code 17 twice on the way down and three times on the way
        // up, around the 67 of C.
        QTest::newRow("pc: control+c is a shortcut")
            << QStringLiteral("PC")
            << QList<KeyInput>{ctrlDown, ctrlC, ctrlCUp, keyEvent(false, QStringLiteral("Control Left"), 59)}
            << QStringList{QStringLiteral("3|Key|Down|17|"), QStringLiteral("3|Key|Down|17|"),
                           QStringLiteral("3|Key|Down|67|"),  QStringLiteral("3|Key|Up|67|"),
                           QStringLiteral("3|Key|Up|17|"),    QStringLiteral("3|Key|Up|17|"),
                           QStringLiteral("3|Key|Up|17|")};

        // Arrow codes 123, 125, 126 and 124 become 37, 40, 38 and 39.
        QTest::newRow("pc: arrows both ways")
            << QStringLiteral("PC")
            << QList<KeyInput>{keyEvent(true, QStringLiteral("Arrow Left"), 123), keyEvent(false, QStringLiteral("Arrow Left"), 123),
                               keyEvent(true, QStringLiteral("Arrow Down"), 125), keyEvent(true, QStringLiteral("Arrow Up"), 126),
                               keyEvent(true, QStringLiteral("Arrow Right"), 124)}
            << QStringList{QStringLiteral("3|Key|Down|37|"), QStringLiteral("3|Key|Up|37|"), QStringLiteral("3|Key|Down|40|"),
                           QStringLiteral("3|Key|Down|38|"), QStringLiteral("3|Key|Down|39|")};

        KeyInput bsDown = keyEvent(true, QStringLiteral("Backspace"), 51, QStringLiteral("\b"));
        bsDown.backspace = true;
        KeyInput enterDown = keyEvent(true, QStringLiteral("Enter"), 36, QStringLiteral("\r"));
        enterDown.enter = true;
        // Backspace sends only a Down with code 8, Enter a Press carrying "\r"; neither key up
        // sends anything.
        QTest::newRow("pc: backspace is a code, enter a character")
            << QStringLiteral("PC")
            << QList<KeyInput>{bsDown, keyEvent(false, QStringLiteral("Backspace"), 51), enterDown,
                               keyEvent(false, QStringLiteral("Enter"), 36)}
            << QStringList{QStringLiteral("3|Key|Down|8|"), QStringLiteral("3|Key|Press|0|\r|")};

        KeyInput altDown = keyEvent(true, QStringLiteral("Alt Right"), 61);
        altDown.alt = true;
        // To an Android device each message carries a code, a name and IT; the letter has code -1
        // and Enter code 13.
        QTest::newRow("android: names and the layout")
            << QStringLiteral("ADR")
            << QList<KeyInput>{keyEvent(true, QStringLiteral("A"), 0, QStringLiteral("a")), enterDown, altDown,
                               keyEvent(false, QStringLiteral("Alt Right"), 61)}
            << QStringList{QStringLiteral("3|Key|Down|-1|a|IT|"), QStringLiteral("3|Key|Down|13|enter|IT|"),
                           QStringLiteral("3|Key|Down|61|altgr|IT|"), QStringLiteral("3|Key|Up|61|altgr|IT|")};

        // An iOS device receives no key messages at all.
        QTest::newRow("ios: nothing") << QStringLiteral("IOS")
                                      << QList<KeyInput>{keyEvent(true, QStringLiteral("A"), 0, QStringLiteral("a")), shiftDown}
                                      << QStringList();
        // A Mac key code of -1 is dropped.
        QTest::newRow("unknown key to a mac: nothing")
            << QStringLiteral("MAC") << QList<KeyInput>{keyEvent(true, QStringLiteral("Launch"), -1)} << QStringList();
    }
    void keys()
    {
        QFETCH(QString, device);
        QFETCH(QList<KeyInput>, events);
        QFETCH(QStringList, expected);
        ConnectedController* c = make(device);
        for (const KeyInput& k : events)
            c->keyRawPress(k);
        QCOMPARE(sent(), expected);
    }

    void ctrlHeldEndsWithTheShortcut()
    {
        // ctrlHeld is set by a Control down and cleared by its up.
        ConnectedController* c = make(QStringLiteral("PC"));
        KeyInput ctrl = keyEvent(true, QStringLiteral("Control Left"), 59);
        ctrl.control = true;
        c->keyRawPress(ctrl);
        QVERIFY(c->ctrlHeld());
        c->keyRawPress(keyEvent(false, QStringLiteral("Control Left"), 59));
        QVERIFY(!c->ctrlHeld());
        // A press resets it too.
        c->keyRawPress(ctrl);
        c->onTapDown({1, 1}, kView);
        QVERIFY(!c->ctrlHeld());
    }

    // --- toolbar commands --------------------------------------------------------

    void commands_data()
    {
        // Each row is a device, an action on a fresh controller, and the exact messages it must
        // send.
        QTest::addColumn<QString>("device");
        QTest::addColumn<std::function<void(ConnectedController*)>>("action");
        QTest::addColumn<QStringList>("expected");
        using F = std::function<void(ConnectedController*)>;
        // sendHotKeys(0) wraps key 0 in Down and Up of Command, 55.
        QTest::newRow("select all, mac") << QStringLiteral("MAC") << F([](auto* c) { c->sendHotKeys(0); })
                                         << QStringList{QStringLiteral("3|Key|Down|55|"), QStringLiteral("3|Key|Down|0|"),
                                                        QStringLiteral("3|Key|Up|0|"), QStringLiteral("3|Key|Up|55|")};
        // sendCTRL("a") wraps 65 in Down and Up of Control, 17.
        QTest::newRow("select all, pc") << QStringLiteral("PC") << F([](auto* c) { c->sendCTRL(QStringLiteral("a")); })
                                        << QStringList{QStringLiteral("3|Key|Down|17|"), QStringLiteral("3|Key|Down|65|"),
                                                       QStringLiteral("3|Key|Up|65|"), QStringLiteral("3|Key|Up|17|")};
        // sendWin wraps a Press of the letter in KeySYS Down and Up of 91.
        QTest::newRow("run") << QStringLiteral("PC") << F([](auto* c) { c->sendWin(QStringLiteral("r")); })
                             << QStringList{QStringLiteral("3|KeySYS|Down|91|"), QStringLiteral("3|Key|Press|0|r|"),
                                            QStringLiteral("3|KeySYS|Up|91|")};
        QTest::newRow("specials") << QStringLiteral("PC") << F([](auto* c) {
            c->sendShowDesktop();
            c->sendAllWinMessage();
            c->sendCTRLALTCANC();
        }) << QStringList{QStringLiteral("3|SpecialKey|ShowDesktop|"), QStringLiteral("3|SpecialKey|WINTAB|"),
                          QStringLiteral("3|SpecialKey|CTRLATLCANC|")};
        // Device commands go out as 0|name| messages.
        QTest::newRow("device commands") << QStringLiteral("ADR") << F([](auto* c) {
            c->sendCommand(QStringLiteral("homedc"));
            c->sendCommand(QStringLiteral("backdc"));
        }) << QStringList{QStringLiteral("0|homedc|"), QStringLiteral("0|backdc|")};
        // toggleMenu releases the left button at the last mapped point.
        QTest::newRow("handle releases the button") << QStringLiteral("MAC") << F([](auto* c) {
            c->mouseMove({500, 250}, kView);
            c->toggleMenu();
        }) << QStringList{QStringLiteral("3|Mouse|Move|960|540|"), QStringLiteral("3|Mouse|Up|960|540|Left|")};
    }
    void commands()
    {
        QFETCH(QString, device);
        QFETCH(std::function<void(ConnectedController*)>, action);
        QFETCH(QStringList, expected);
        action(make(device));
        QCOMPARE(sent(), expected);
    }

    void rebootRemembersTheComputer()
    {
        // The boot command goes out as an Exec message, and bootCommandSent fires once with the
        // connected computer, whose ID is 812.
        ConnectedController* c = make(QStringLiteral("PC"));
        QSignalSpy remembered(c, &ConnectedController::bootCommandSent);
        c->sendBootCommands(QStringLiteral("CReboot"));
        QCOMPARE(sent(), QStringList{QStringLiteral("0|Exec|CReboot|")});
        QCOMPARE(remembered.size(), 1);
        QCOMPARE(remembered.at(0).at(0).value<Computer>().idRemote, QStringLiteral("812"));
    }

    void lockAndMonitor()
    {
        // lockdc and unlockdc switch deviceLocked as they are sent.
        ConnectedController* c = make(QStringLiteral("ADR"));
        c->sendCommand(QStringLiteral("lockdc"));
        QVERIFY(c->deviceLocked());
        c->sendCommand(QStringLiteral("unlockdc"));
        QVERIFY(!c->deviceLocked());
        host_->computerconnected.numMonitor = QStringLiteral("3");
        QCOMPARE(c->monitorCount(), 3);
        QSignalSpy badge(c, &ConnectedController::activeMonitorChanged);
        // Changing to monitor 2 updates activeMonitor, emits activeMonitorChanged once and sends
        // ChangeActiveMonitor.
        QVERIFY(c->changeMonitor(2));
        QCOMPARE(c->activeMonitor(), 2);
        QCOMPARE(badge.size(), 1);
        QCOMPARE(sent(), (QStringList{QStringLiteral("0|lockdc|"), QStringLiteral("0|unlockdc|"),
                                      QStringLiteral("0|ChangeActiveMonitor|2|")}));
        // An empty or non-numeric numMonitor counts as one monitor.
        host_->computerconnected.numMonitor.clear();
        QCOMPARE(c->monitorCount(), 1);
        host_->computerconnected.numMonitor = QStringLiteral("x");
        QCOMPARE(c->monitorCount(), 1);
    }

    void screenshotName()
    {
        // The name is the remote ID, the date as yyyyMMdd and the time as HHmmss, joined by
        // underscores and ending in .png. Each '.' and '/' in the ID becomes '_', so "../../x/y"
        // becomes six underscores followed by x_y.
        const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
        QCOMPARE(ConnectedController::screenshotFileName(QStringLiteral("812"), when),
                 QStringLiteral("812_20240305_140709.png"));
        // A remote ID cannot lead the file out of the folder.
        QCOMPARE(ConnectedController::screenshotFileName(QStringLiteral("../../x/y"), when),
                 QStringLiteral("______x_y_20240305_140709.png"));
    }

    void screenshotWithoutPictureWritesNothing()
    {
        // HOME and the documents folder point into a temporary directory so the real one is never
        // touched; with no picture received, saveImageToFile returns an empty path and creates no
        // folder.
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", home.filePath(QStringLiteral("Documents")).toUtf8());
        ConnectedController* c = make(QStringLiteral("MAC"));
        QCOMPARE(c->saveImageToFile(), QString());
        QVERIFY(!QDir(home.path()).exists(QStringLiteral("Documents/Corvane Remote Screenshots")));
    }

    // --- window ----------------------------------------------------------------

    void windowFit()
    {
        // windowFitFor(900, 1920, 1080) gives 1477 × 881 with a ratio of about 1.677;
        // windowFitFor(1440, 1280, 800) keeps 1280 × 800 but gives the ratio 1280 / 950.
        const auto small = ConnectedController::windowFitFor(900, 1920, 1080);
        QCOMPARE(small.size, QSize(1477, 881));
        QVERIFY(qAbs(small.aspectRatio - 1.677) < 0.001);
        const auto large = ConnectedController::windowFitFor(1440, 1280, 800);
        QCOMPARE(large.size, QSize(1280, 800));
        QCOMPARE(large.aspectRatio, 1280.0 / 950.0);
    }

    void windowEvents()
    {
        // Two controllers on different hosts are initialised, so each window signal must reach
        // both of them.
        RecordingWindow window;
        AppWindow::setCurrent(&window);
        auto* main = Registry::instance().put(std::make_unique<ConnectController>());
        RecordingHost other(services_, QStringLiteral("999"), QStringLiteral("PC"));
        ConnectedController* c = make(QStringLiteral("MAC"));
        c->onInit();
        ConnectedController second;
        second.setHost(&other);
        second.onInit();

        // Losing focus makes every open controller ask its host for the clipboard with GetClip.
        emit window.blurred();
        QCOMPARE(sent(), QStringList{QStringLiteral("0|GetClip|")});
        QCOMPARE(other.recorder->take(), QStringList{QStringLiteral("0|GetClip|")});

        // Resizing hides the menu; the end of the resize shows it again and reshows the main
        // controller's current page with no transition.
        emit window.resizing();
        QCOMPARE(c->menuOpacity(), 0.0);
        main->setCurrentPage(1);
        emit window.resized();
        QCOMPARE(c->menuOpacity(), 1.0);
        QCOMPARE(window.calls.last(), QStringLiteral("page 1 0"));
        emit window.maximized();
        QCOMPARE(c->menuOpacity(), 0.0);
        emit window.focused();
        QCOMPARE(c->menuOpacity(), 1.0);
        // Full screen removes the bottom bar; leaving it restores the 35-pixel bar.
        emit window.enteredFullScreen();
        QCOMPARE(main->bottomBarHeight(), 0.0);
        emit window.leftFullScreen();
        QCOMPARE(main->bottomBarHeight(), 35.0);
        AppWindow::setCurrent(nullptr);
    }

    void closeRequest()
    {
        // Each initialised controller answers a close request with a dialog of its own.
        RecordingWindow window;
        AppWindow::setCurrent(&window);
        RecordingHost other(services_, QStringLiteral("999"), QStringLiteral("PC"));
        ConnectedController* c = make(QStringLiteral("MAC"));
        c->onInit();
        ConnectedController second;
        second.setHost(&other);
        second.onInit();
        // One dialog per session's controller, and none again while shown.
        emit window.closeRequested();
        // The second request finds both dialogs shown, so the count stays at 2.
        emit window.closeRequested();
        QCOMPARE(window.calls.count(QStringLiteral("closeDialog")), 2);
        QVERIFY(c->closeDialogShown() && second.closeDialogShown());
        // Its button allows the next request to show it again.
        for (const auto& dismiss : window.dismissers)
            dismiss();
        QVERIFY(!c->closeDialogShown() && !second.closeDialogShown());
        emit window.closeRequested();
        QCOMPARE(window.calls.count(QStringLiteral("closeDialog")), 4);
        for (const auto& dismiss : window.dismissers)
            dismiss();
        // Away from the main route the window closes and the process ends.
        window.route = QStringLiteral("/profile");
        window.calls.clear();
        // Off /connect, onWindowClose clears the dialog flag and asks the window to close and
        // exit, once per controller.
        second.onWindowClose();
        QVERIFY(!second.closeDialogShown());
        c->onWindowClose();
        QCOMPARE(window.calls, (QStringList{QStringLiteral("closeAndExit"), QStringLiteral("closeAndExit")}));
        AppWindow::setCurrent(nullptr);
    }

    // --- opening and closing -----------------------------------------------------

    void openRemoteView()
    {
        // The first view of a 1280 × 800 Mac makes the window resizable and unclosable, moves it,
        // resizes it to the remote size with ratio 1280 / 950 = 1.347, and selects the /connect
        // route. The returned number is the view's index.
        RecordingWindow window;
        AppWindow::setCurrent(&window);
        auto* tray = Registry::instance().put<TrayIconState>(std::make_unique<Tray>());
        auto* main = Registry::instance().put(std::make_unique<ConnectController>());
        main->setConnecting(true);
        RecordingHost first(services_, QStringLiteral("111"), QStringLiteral("MAC"), 1280, 800);
        RecordingHost phone(services_, QStringLiteral("222"), QStringLiteral("ADR"), 1080, 2340);

        QCOMPARE(ConnectedController::openRemoteView(main, &first), 0);
        QCOMPARE(main->openViews(), QStringList{QStringLiteral("111")});
        // Opening clears the main controller's connecting state and shows the connected tray icon.
        QVERIFY(!main->connecting());
        QVERIFY(ConnectedController::find(QStringLiteral("111")));
        QCOMPARE(ConnectedController::find(QStringLiteral("111"))->host(), &first);
        QCOMPARE(static_cast<Tray*>(tray)->shown, QStringList{TrayIconState::kConnected});
        QCOMPARE(window.calls.mid(0, 6), (QStringList{QStringLiteral("resizable 1"), QStringLiteral("preventClose 1"),
                                                      QStringLiteral("topLeft"), QStringLiteral("resize 1280x800"),
                                                      QStringLiteral("aspect 1.347"), QStringLiteral("route /connect")}));
        // Half a second after the resize the window is centred; two seconds
        // after the video the view comes to the front.
        QTRY_COMPARE_WITH_TIMEOUT(window.calls.count(QStringLiteral("center")), 1, 2000);
        // The view becomes page 1 with a 500 ms transition, and the main controller records it as
        // the current page and remote.
        QTRY_COMPARE_WITH_TIMEOUT(window.page, 1, 3000);
        QCOMPARE(main->currentPage(), 1);
        QCOMPARE(main->currentRemoteId(), QStringLiteral("111"));
        QVERIFY(window.calls.contains(QStringLiteral("page 1 500")));

        // A second view: no resize.
        window.calls.clear();
        // A second view gets index 1 and leaves the window's size alone.
        QCOMPARE(ConnectedController::openRemoteView(main, &phone), 1);
        QVERIFY(!window.calls.join(' ').contains(QStringLiteral("resize")));
        // The same computer again only brings its view to the front.
        window.calls.clear();
        // Reopening 111 adds no view and returns its existing index 0, only setting the route and
        // paging to it.
        QCOMPARE(ConnectedController::openRemoteView(main, &first), 0);
        QCOMPARE(main->openViews().size(), 2);
        QCOMPARE(window.calls, QStringList{QStringLiteral("route /connect")});
        QTRY_COMPARE_WITH_TIMEOUT(window.page, 1, 3000);
        Registry::instance().clear();
        AppWindow::setCurrent(nullptr);
    }

    void firstViewOfAPhoneKeepsTheWindow()
    {
        // A first view of an iOS device keeps the window's size and ratio: only the resizable,
        // close and position calls and the route.
        RecordingWindow window;
        AppWindow::setCurrent(&window);
        auto* main = Registry::instance().put(std::make_unique<ConnectController>());
        RecordingHost phone(services_, QStringLiteral("222"), QStringLiteral("IOS"), 1170, 2532);
        QCOMPARE(ConnectedController::openRemoteView(main, &phone), 0);
        QCOMPARE(window.calls, (QStringList{QStringLiteral("resizable 1"), QStringLiteral("preventClose 1"),
                                            QStringLiteral("topLeft"), QStringLiteral("route /connect")}));
        Registry::instance().clear();
        AppWindow::setCurrent(nullptr);
    }

    void closeSession()
    {
        // Both views are opened and 111's pointer is moved so its release point is known; then the
        // recorded messages and calls are cleared.
        RecordingWindow window;
        AppWindow::setCurrent(&window);
        auto* main = Registry::instance().put(std::make_unique<ConnectController>());
        RecordingHost a(services_, QStringLiteral("111"), QStringLiteral("PC"));
        RecordingHost b(services_, QStringLiteral("222"), QStringLiteral("MAC"));
        ConnectedController::openRemoteView(main, &a);
        ConnectedController::openRemoteView(main, &b);
        ConnectedController::find(QStringLiteral("111"))->mouseMove({500, 250}, kView);
        a.recorder->take();
        window.calls.clear();

        QList<std::function<void()>> pending;
        // The reporter keeps each completion instead of calling it, so the test decides when the
        // account server answers.
        ConnectedController::setDisconnectReporter(
            [&pending](const QString&, std::function<void()> done) { pending << done; });
        QSignalSpy messages(&MessageBus::instance(), &MessageBus::message);
        QStringList chatsReset;
        ConnectedController::hooks().resetChat = [&chatsReset](const QString& id) { chatsReset << id; };

        // Removal updates the open views at once and posts one message-bus message with the
        // closing text and the values 1 and 2.
        ConnectedController::remove(QStringLiteral("111"));
        QCOMPARE(main->openViews(), QStringList{QStringLiteral("222")});
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Connection to 'box-111' closed"));
        QCOMPARE(messages.at(0).at(1).toInt(), 1);
        QCOMPARE(messages.at(0).at(2).toInt(), 2);
        // Another view is open: the window stays as it is.
        QCOMPARE(window.calls, QStringList());
        // Nothing goes to the host before the account server answered.
        QCOMPARE(a.recorder->sent, QStringList());
        QCOMPARE(chatsReset, QStringList());
        // Completing the report sends a left Up at the last pointer point and Exec CCall, then
        // resets that computer's chat; the host is unregistered afterwards, within 2 s.
        pending.takeFirst()();
        QCOMPARE(a.recorder->take(), (QStringList{QStringLiteral("3|Mouse|Up|960|540|Left|"),
                                                  QStringLiteral("0|Exec|CCall|")}));
        QCOMPARE(chatsReset, QStringList{QStringLiteral("111")});
        ConnectedController::hooks().resetChat = nullptr;
        QCOMPARE(services_.unregistered, 0);
        QTRY_COMPARE_WITH_TIMEOUT(services_.unregistered, 1, 2000);
        QCOMPARE(services_.last, &a);

        // The last view: back to the 800 × 600 closable main window.
        window.calls.clear();
        // Removing the last view resets the window: out of full screen, ratio 0, an animated
        // resize to 800 × 600, closable and fixed size, then centred within 1.5 s.
        ConnectedController::remove(QStringLiteral("222"));
        QCOMPARE(main->openViews(), QStringList());
        QCOMPARE(window.calls.mid(0, 5),
                 (QStringList{QStringLiteral("fullScreen 0"), QStringLiteral("aspect 0.000"),
                              QStringLiteral("resize 800x600 animated"), QStringLiteral("preventClose 0"),
                              QStringLiteral("resizable 0")}));
        QTRY_VERIFY_WITH_TIMEOUT(window.calls.contains(QStringLiteral("center")), 1500);
        // The second report is completed and the immediate reporter restored, so later tests are
        // unaffected.
        pending.takeFirst()();
        ConnectedController::setDisconnectReporter([](const QString&, std::function<void()> done) { done(); });
        AppWindow::setCurrent(nullptr);
    }

    void disconnectMovesThePageFirst_data()
    {
        // views is the number of open PC views, front the page shown when that view disconnects,
        // and target the page the window must switch to first.
        QTest::addColumn<int>("views");
        QTest::addColumn<int>("front");
        QTest::addColumn<int>("target");
        QTest::newRow("one view") << 1 << 1 << 0;
        QTest::newRow("first of three") << 3 << 1 << 2;
        QTest::newRow("last of three") << 3 << 3 << 2;
        QTest::newRow("first of two") << 2 << 1 << 0;
    }
    void disconnectMovesThePageFirst()
    {
        QFETCH(int, views);
        QFETCH(int, front);
        QFETCH(int, target);
        RecordingWindow window;
        AppWindow::setCurrent(&window);
        auto* main = Registry::instance().put(std::make_unique<ConnectController>());
        QList<std::shared_ptr<RecordingHost>> hosts;
        // Views get IDs from 100 upward; the test takes page n to show the view with ID 100 + n -
        // 1.
        for (int i = 0; i < views; ++i) {
            hosts << std::make_shared<RecordingHost>(services_, QString::number(100 + i), QStringLiteral("PC"));
            ConnectedController::openRemoteView(main, hosts.last().get());
        }
        window.page = front;
        window.calls.clear();
        const QString id = QString::number(100 + front - 1);
        // disconnectSession first switches the page with a 250 ms transition; the controller still
        // exists right after, is gone within 2 s, and its ID leaves the open views.
        ConnectedController::find(id)->disconnectSession();
        QCOMPARE(window.calls.value(0), QStringLiteral("page %1 250").arg(target));
        QVERIFY(ConnectedController::find(id));
        QTRY_VERIFY_WITH_TIMEOUT(!ConnectedController::find(id), 2000);
        QVERIFY(!main->openViews().contains(id));
        Registry::instance().clear();
        AppWindow::setCurrent(nullptr);
    }
};

// A GUI-less main: the controller needs an event loop and timers but no widgets.
QTEST_GUILESS_MAIN(TestConnectedController)
#include "tst_connected_controller.moc"
