// The viewer side in the real main window: the connect form starting the
// connect flow, the waiting overlay's cancel, remote view pages and their
// session buttons, the session toolbar's messages for Mac and PC targets,
// pointer and key input on the video area, the close-request dialog, the
// password dialog and the window's size when the last view closes.

#include "ConnectViewModel.h"
#include "MainWindow.h"
#include "Router.h"
#include "UiTestSupport.h"
#include "ViewerTestSupport.h"
#include "components/RoundedButton.h"
#include "components/RoundedInputField.h"
#include "components/RoundedPasswordField.h"
#include "frame/SessionBar.h"
#include "models/Peer.h"
#include "controllers/ConnectController.h"
#include "controllers/ConnectedController.h"
#include "dialogs/CloseRequestDialog.h"
#include "dialogs/PasswordComputerDialog.h"
#include "permissions/PermissionsController.h"
#include "remote/ConnectedScreen.h"
#include "remote/MainWindowBridge.h"
#include "remote/RemoteVideoView.h"
#include "screens/connect/ConnectBody.h"
#include "screens/connect/ConnectScreen.h"
#include "screens/connect/Loading.h"
#include "toolbar/SessionToolbar.h"
#include "util/MessageBus.h"
#include "util/Registry.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>

using namespace corvane;
using test::RecordingHost;

namespace {

// The login reply is compact JSON with an authorized result and empty lists; initTestCase hands it
// to Peer::handleMessage so the app counts as logged in to the signalling server without any
// network exchange.
QByteArray loginAnswer()
{
    return QJsonDocument(QJsonObject{{"msg", "response"},
                                     {"result", "authorized"},
                                     {"type", "login"},
                                     {"id_remote", "555666777"},
                                     {"guid_remote", "guid-viewer"},
                                     {"addressbooks", QJsonArray{}},
                                     {"info_version", QJsonArray{}},
                                     {"iceservers", QJsonArray{}},
                                     {"your_ip", "127.0.0.1"}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// All tests share one window and one ConnectController made in initTestCase;
// cancelStopsTheRetryTimer begins by checking that the attempt started in typingAnIdConnects is
// still retrying, so those two must run in this order.
class TestUiViewer : public QObject {
    Q_OBJECT

    test::IsolatedStore store_;
    // Accepts the account server's connections and never answers: an
    // attempt stays under way.
    QTcpServer silent_;
    // Accepted sockets are kept here; typingAnIdConnects waits for this list to fill as proof that
    // the account server was contacted.
    QList<QTcpSocket*> held_;
    test::NullHostServices services_;
    // Owns the recording hosts; views get raw pointers from open, so a host must live until its
    // view is removed, which is why closeAll clears this list last.
    QList<std::shared_ptr<RecordingHost>> hosts_;
    MainWindow* window_ = nullptr;
    // Owned by the Registry, which took the unique_ptr in put; the Registry is cleared in
    // cleanupTestCase.
    ConnectController* controller_ = nullptr;

    ConnectScreen* screen() const { return window_->connectScreen(); }
    ControlForm* form() const { return screen()->body()->controlForm(); }
    ConnectViewModel* vm() const { return window_->viewModel(); }

    // Opens a remote view on a recording host with the given id, device code and remote screen
    // size (1280×800 by default) and returns the host, whose recorder collects the messages sent
    // to that remote.
    RecordingHost* open(const QString& id, const QString& device, int w = 1280, int h = 800)
    {
        hosts_ << std::make_shared<RecordingHost>(services_, id, device, w, h);
        ConnectedController::openRemoteView(controller_, hosts_.last().get());
        return hosts_.last().get();
    }
    ConnectedScreen* page(const QString& id) const
    {
        // Linear search of the view model's remote views; nullptr when no view has that id.
        for (const auto& v : vm()->remoteViews())
            if (v.remoteId == id)
                return qobject_cast<ConnectedScreen*>(v.page);
        return nullptr;
    }
    void closeAll()
    {
        // The ids are copied first because each remove changes the list of open views; QTRY then
        // waits, since the view model may drop its entries after remove returns.
        const QStringList ids = controller_->openViews();
        for (const QString& id : ids)
            ConnectedController::remove(id);
        QTRY_VERIFY(vm()->remoteViews().isEmpty());
        hosts_.clear();
    }

private slots:
    void initTestCase()
    {
        // The silent server listens on a free localhost port and every service URL below points at
        // it, so each request reaches a socket that never answers; the variables are set before
        // any controller or window exists.
        QVERIFY(silent_.listen(QHostAddress::LocalHost));
        connect(&silent_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = silent_.nextPendingConnection())
                held_ << s;
        });
        const QString base = QStringLiteral("https://127.0.0.1:%1").arg(silent_.serverPort());
        qputenv("CORVANE_CONTROL_URL", (base + QStringLiteral("/control")).toUtf8());
        qputenv("CORVANE_REST_URL", (base + QStringLiteral("/rest")).toUtf8());
        qputenv("CORVANE_SIGNALLING_URL", QStringLiteral("wss://127.0.0.1:%1/socket/websocket").arg(silent_.serverPort()).toUtf8());
        store_.open();
        // The reporter calls done at once, so removing a view never waits on a disconnect report.
        ConnectedController::setDisconnectReporter([](const QString&, std::function<void()> done) { done(); });
        // This computer is logged in to the signalling server.
        Peer::instance().handleMessage(QString::fromUtf8(loginAnswer()));
        QVERIFY(Peer::instance().isconnected());

        Registry& registry = Registry::instance();
        // Controllers are registered and enabled before the window is created.
        controller_ = registry.put(std::make_unique<ConnectController>());
        registry.put(std::make_unique<PermissionsController>());
        MainWindow::setControllersEnabled(true);
        // A stored boolean true makes the first route /connect, so the connect form is shown at
        // once.
        SettingsService::instance().set(QStringLiteral("skipsplash"), true);
        window_ = MainWindow::create(false);
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        QCOMPARE(window_->router()->current(), QStringLiteral("/connect"));
        QVERIFY(AppWindow::current());
    }

    void cleanupTestCase()
    {
        closeAll();
        window_->setPreventClose(false);
        delete window_;
        Registry::instance().clear();
    }

    void cleanup()
    {
        // Any modal overlay still open is finished before the views close, so the next test starts
        // with none.
        for (auto* d : window_->findChildren<ModalOverlay*>())
            d->finish();
        closeAll();
    }

    // --- connect form and waiting overlay -------------------------------------

    void typingAnIdConnects()
    {
        QSignalSpy attempts(controller_, &ConnectController::attemptStarted);
        vm()->setConnected(true);
        QLineEdit* id = form()->remoteIdField()->lineEdit();
        QLineEdit* password = form()->passwordField()->lineEdit();
        id->setFocus();
        // The typed spaces are stripped, "123 456 789" being reported as "123456789"; Return in
        // the id field moves focus to the password field, and Return there starts the attempt.
        QTest::keyClicks(id, QStringLiteral("123 456 789"));
        QTest::keyClick(id, Qt::Key_Return);
        QVERIFY(password->hasFocus());
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        QTest::keyClick(password, Qt::Key_Return);

        QCOMPARE(attempts.size(), 1);
        QCOMPARE(attempts.at(0).at(0).toString(), QStringLiteral("123456789"));
        // A first attempt leaves the controller both connecting and retrying, with a retryInterval
        // of 5.
        QVERIFY(controller_->connecting());
        QVERIFY(controller_->retrying());
        QCOMPARE(controller_->retryInterval(), 5);
        // The account server is asked (here: a server that never answers).
        QTRY_VERIFY(!held_.isEmpty());
        QTRY_VERIFY(screen()->body()->loading()->isVisible());
    }

    void cancelStopsTheRetryTimer()
    {
        // Starts from the attempt typingAnIdConnects left running on the shared window.
        QVERIFY(controller_->retrying());
        QSignalSpy attempts(controller_, &ConnectController::attemptStarted);
        Loading* overlay = screen()->body()->loading();
        QVERIFY(overlay->isVisible());
        // The cancel button clears both flags at once; the overlay may hide later, hence QTRY.
        QTest::mouseClick(overlay->cancelButton(), Qt::LeftButton);
        QVERIFY(!controller_->retrying());
        QVERIFY(!controller_->connecting());
        QTRY_VERIFY(!overlay->isVisible());
        // No attempt follows at the next tick.
        QTest::qWait(5600);
        // qWait runs the event loop for 5.6 s, so a retry timer still armed would fire and emit
        // attemptStarted; the spy must stay empty.
        QCOMPARE(attempts.size(), 0);
    }

    // --- pages and session buttons ------------------------------------------------

    void sessionButtonsSwitchPages()
    {
        // Index 0 of the stack is the connect page, so views start at 1: 111 at index 1, 222 at
        // index 2.
        open(QStringLiteral("111"), QStringLiteral("MAC"));
        open(QStringLiteral("222"), QStringLiteral("PC"));
        SessionBar* bar = screen()->sessionBar();
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->sessions()->buttons().size(), 2);
        // A session button's label pairs a name with the remote id in parentheses.
        QCOMPARE(bar->sessions()->buttons().at(0)->text(), QStringLiteral("box-111 (111)"));
        // The second view comes to the front two seconds after its video.
        QTRY_COMPARE_WITH_TIMEOUT(screen()->pages()->currentIndex(), 2, 4000);
        // Clicking the first button brings 111 to the front; the stack index and the controller's
        // currentPage agree at 1.
        QTest::mouseClick(bar->sessions()->buttons().at(0), Qt::LeftButton);
        QCOMPARE(screen()->pages()->currentIndex(), 1);
        QCOMPARE(controller_->currentPage(), 1);
        QCOMPARE(controller_->currentRemoteId(), QStringLiteral("111"));
        QCOMPARE(screen()->pages()->currentWidget(), page(QStringLiteral("111")));

        open(QStringLiteral("333"), QStringLiteral("PC"));
        QCOMPARE(bar->sessions()->buttons().size(), 3);
        // The third view, 333, lands at index 3 and comes to the front after its delay; the second
        // button then selects 222 at index 2 and is the only checked one of the first two.
        QTRY_COMPARE_WITH_TIMEOUT(screen()->pages()->currentIndex(), 3, 4000);
        QTest::mouseClick(bar->sessions()->buttons().at(1), Qt::LeftButton);
        QCOMPARE(screen()->pages()->currentIndex(), 2);
        QCOMPARE(controller_->currentRemoteId(), QStringLiteral("222"));
        QVERIFY(bar->sessions()->buttons().at(1)->isChecked());
        QVERIFY(!bar->sessions()->buttons().at(0)->isChecked());

        // Closing a view before the one in front keeps that one in front.
        ConnectedController::remove(QStringLiteral("111"));
        // Removing 111 shifts 222 from index 2 to 1; it stays the current widget and currentPage
        // follows it to 1.
        QTRY_COMPARE(bar->sessions()->buttons().size(), 2);
        QCOMPARE(screen()->pages()->currentWidget(), page(QStringLiteral("222")));
        QCOMPARE(controller_->currentPage(), 1);
    }

    // --- toolbar -------------------------------------------------------------------

    void toolbarMessages_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("role");
        QTest::addColumn<QStringList>("expected");
        using R = SessionToolbar::Role;
        // Each shortcut row is four messages, modifier down, key down, key up, modifier up, with
        // Mac and PC using different codes; the PC run, settings and files rows instead wrap one
        // Key Press carrying a letter between a KeySYS down and up.
        const QStringList macSelectAll{"3|Key|Down|55|", "3|Key|Down|0|", "3|Key|Up|0|", "3|Key|Up|55|"};
        QTest::newRow("mac select all") << "MAC" << int(R::SelectAll) << macSelectAll;
        QTest::newRow("mac copy") << "MAC" << int(R::Copy)
                                  << QStringList{"3|Key|Down|55|", "3|Key|Down|8|", "3|Key|Up|8|", "3|Key|Up|55|"};
        QTest::newRow("mac cut") << "MAC" << int(R::Cut)
                                 << QStringList{"3|Key|Down|55|", "3|Key|Down|7|", "3|Key|Up|7|", "3|Key|Up|55|"};
        QTest::newRow("mac paste") << "MAC" << int(R::Paste)
                                   << QStringList{"3|Key|Down|55|", "3|Key|Down|9|", "3|Key|Up|9|", "3|Key|Up|55|"};
        QTest::newRow("mac undo") << "MAC" << int(R::Undo)
                                  << QStringList{"3|Key|Down|55|", "3|Key|Down|6|", "3|Key|Up|6|", "3|Key|Up|55|"};
        QTest::newRow("mac task view") << "MAC" << int(R::TaskView) << QStringList{"3|SpecialKey|WINTAB|"};
        QTest::newRow("mac show desktop") << "MAC" << int(R::ShowDesktop) << QStringList{"3|SpecialKey|ShowDesktop|"};
        QTest::newRow("pc select all") << "PC" << int(R::SelectAll)
                                       << QStringList{"3|Key|Down|17|", "3|Key|Down|65|", "3|Key|Up|65|", "3|Key|Up|17|"};
        QTest::newRow("pc copy") << "PC" << int(R::Copy)
                                 << QStringList{"3|Key|Down|17|", "3|Key|Down|67|", "3|Key|Up|67|", "3|Key|Up|17|"};
        QTest::newRow("pc paste") << "PC" << int(R::Paste)
                                  << QStringList{"3|Key|Down|17|", "3|Key|Down|86|", "3|Key|Up|86|", "3|Key|Up|17|"};
        QTest::newRow("pc undo") << "PC" << int(R::Undo)
                                 << QStringList{"3|Key|Down|17|", "3|Key|Down|90|", "3|Key|Up|90|", "3|Key|Up|17|"};
        QTest::newRow("pc security screen") << "PC" << int(R::Security) << QStringList{"3|SpecialKey|CTRLATLCANC|"};
        QTest::newRow("pc run") << "PC" << int(R::Run)
                                << QStringList{"3|KeySYS|Down|91|", "3|Key|Press|0|r|", "3|KeySYS|Up|91|"};
        QTest::newRow("pc settings") << "PC" << int(R::Settings)
                                     << QStringList{"3|KeySYS|Down|91|", "3|Key|Press|0|i|", "3|KeySYS|Up|91|"};
        QTest::newRow("pc files") << "PC" << int(R::Files)
                                  << QStringList{"3|KeySYS|Down|91|", "3|Key|Press|0|e|", "3|KeySYS|Up|91|"};
        // An empty list: this click must send nothing at all.
        QTest::newRow("pc win key sends nothing") << "PC" << int(R::WinKey) << QStringList{};
        // Device rows send a single message each, with a 0 prefix instead of 3.
        QTest::newRow("android home") << "ADR" << int(R::Home) << QStringList{"0|homedc|"};
        QTest::newRow("android back") << "ADR" << int(R::Back) << QStringList{"0|backdc|"};
        QTest::newRow("android power") << "ADR" << int(R::Power) << QStringList{"0|powerdc|"};
        QTest::newRow("android recents") << "ADR" << int(R::Recents) << QStringList{"0|recentsdc|"};
        QTest::newRow("android settings") << "ADR" << int(R::DeviceSettings) << QStringList{"0|settingsdc|"};
    }
    void toolbarMessages()
    {
        QFETCH(QString, device);
        QFETCH(int, role);
        QFETCH(QStringList, expected);
        RecordingHost* host = open(QStringLiteral("812"), device);
        ConnectedScreen* p = page(QStringLiteral("812"));
        QVERIFY(p && p->toolbar());
        // A device code of ADR builds the Device toolbar; MAC and PC build the Desktop one.
        QCOMPARE(p->toolbar()->kind(), device == QLatin1String("ADR") ? SessionToolbar::Kind::Device
                                                                       : SessionToolbar::Kind::Desktop);
        // The role travels through the data table as an int and is cast back to the enum here.
        ToolbarButton* b = p->toolbar()->button(SessionToolbar::Role(role));
        QVERIFY(b);
        // take() empties the recorder, so messages sent while the view opened are dropped and only
        // the click's messages are compared.
        host->recorder->take();
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(host->recorder->take(), expected);
    }

    void toolbarVisibility()
    {
        using R = SessionToolbar::Role;
        RecordingHost* mac = open(QStringLiteral("111"), QStringLiteral("MAC"));
        SessionToolbar* t = page(QStringLiteral("111"))->toolbar();
        // On a Mac each PC-only button exists but is hidden, so button() returns it and isHidden
        // is what gets checked.
        for (R r : {R::Security, R::Run, R::Settings, R::Files, R::RemoteCommands, R::WinKey})
            QVERIFY2(t->button(r)->isHidden(), "PC-only button shown for a Mac");
        QVERIFY(t->button(R::Monitor)->isHidden()); // one monitor
        QVERIFY(t->button(R::AddDevice)->isHidden()); // not logged in
        QVERIFY(!t->button(R::FileTransfer)->isHidden());

        // The handle slides the toolbar in and releases the remote button.
        ConnectedController* c = ConnectedController::find(QStringLiteral("111"));
        mac->recorder->take();
        QWidget* view = page(QStringLiteral("111"));
        // Closed, only a strip kClosedWidth wide shows at the view's right edge; after the handle
        // click the toolbar moves in to its full kWidth.
        QTRY_COMPARE(t->pos().x(), view->width() - SessionToolbar::kClosedWidth);
        QTest::mouseClick(t->handle(), Qt::LeftButton);
        QVERIFY(c->menuExpanded());
        // The handle click sends exactly one left mouse-up, at position 0,0.
        QCOMPARE(mac->recorder->take(), QStringList{QStringLiteral("3|Mouse|Up|0|0|Left|")});
        QTRY_COMPARE(t->pos().x(), view->width() - SessionToolbar::kWidth);
        // Session time on top.
        QVERIFY(t->sessionLabel()->text().startsWith(QStringLiteral("Session:\n")));

        RecordingHost* pc = open(QStringLiteral("222"), QStringLiteral("PC"));
        pc->computerconnected.numMonitor = QStringLiteral("3");
        SessionToolbar* tp = page(QStringLiteral("222"))->toolbar();
        // numMonitor changes after the view opened, so refresh() makes the toolbar read it again;
        // with three monitors the PC buttons and Monitor show, the badge starting at 1.
        tp->refresh();
        for (R r : {R::Security, R::Run, R::Settings, R::Files, R::RemoteCommands, R::WinKey, R::Monitor})
            QVERIFY(!tp->button(r)->isHidden());
        QCOMPARE(tp->button(R::Monitor)->badge(), 1);

        // Monitor menu: three items; the third sends index 2 and moves the badge.
        pc->recorder->take();
        QTest::mouseClick(tp->button(R::Monitor), Qt::LeftButton);
        QMenu* menu = tp->lastMenu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 3);
        // Triggering the third action sends index 2 and the badge becomes 3: the badge shows the
        // index plus one.
        menu->actions().at(2)->trigger();
        QCOMPARE(pc->recorder->take(), QStringList{QStringLiteral("0|ChangeActiveMonitor|2|")});
        QCOMPARE(tp->button(R::Monitor)->badge(), 3);
        menu->close();

        // Remote commands: reboot remembers the computer for the reconnection.
        QTest::mouseClick(tp->button(R::RemoteCommands), Qt::LeftButton);
        menu = tp->lastMenu();
        QCOMPARE(menu->actions().size(), 2);
        menu->actions().at(0)->trigger();
        QCOMPARE(pc->recorder->take(), QStringList{QStringLiteral("0|Exec|CReboot|")});
        // Reboot leaves the remote id stored for the reconnection; it is reset so later tests find
        // no pending reboot.
        QVERIFY(controller_->reboot().has_value());
        QCOMPARE(controller_->reboot()->idRemote, QStringLiteral("222"));
        controller_->setReboot(std::nullopt);
        menu->close();

        // The Win-menu button only changes its look.
        QTest::mouseClick(tp->button(R::WinKey), Qt::LeftButton);
        QVERIFY(tp->button(R::WinKey)->selected());

        // The file transfer button opens the file transfer.
        ConnectedController* cp = ConnectedController::find(QStringLiteral("222"));
        QTest::mouseClick(tp->button(R::FileTransfer), Qt::LeftButton);
        QVERIFY(cp->fileTransferOpen());

        // Disconnect: the menu's one item closes the session a second later.
        QTest::mouseClick(tp->disconnectButton(), Qt::LeftButton);
        menu = tp->lastMenu();
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Disconnect"));
        menu->actions().at(0)->trigger();
        // The view is still there right after the trigger and must be gone within 2.5 s.
        QVERIFY(ConnectedController::find(QStringLiteral("222")));
        QTRY_VERIFY_WITH_TIMEOUT(!ConnectedController::find(QStringLiteral("222")), 2500);
        // The recorder outlives the view, so its last two sent messages show the order on
        // disconnect: a left mouse-up first, then the Exec message; afterwards only 111 is open.
        QCOMPARE(pc->recorder->sent.mid(pc->recorder->sent.size() - 2),
                 (QStringList{QStringLiteral("3|Mouse|Up|0|0|Left|"), QStringLiteral("0|Exec|CCall|")}));
        QCOMPARE(controller_->openViews(), QStringList{QStringLiteral("111")});
    }

    void androidToolbar()
    {
        RecordingHost* phone = open(QStringLiteral("444"), QStringLiteral("ADR"), 1080, 2340);
        SessionToolbar* t = page(QStringLiteral("444"))->toolbar();
        QCOMPARE(t->kind(), SessionToolbar::Kind::Device);
        QVERIFY(t->sessionLabel()->text().startsWith(QStringLiteral("Session:\n")));
        phone->recorder->take();
        ToolbarButton* lock = t->button(SessionToolbar::Role::Lock);
        // Lock toggles: the first click sends lockdc, the second unlockdc.
        QTest::mouseClick(lock, Qt::LeftButton);
        QTest::mouseClick(lock, Qt::LeftButton);
        QCOMPARE(phone->recorder->take(), (QStringList{QStringLiteral("0|lockdc|"), QStringLiteral("0|unlockdc|")}));
        // A tap on the toolbar outside the buttons slides it; no message.
        ConnectedController* c = ConnectedController::find(QStringLiteral("444"));
        const bool before = c->menuExpanded();
        // The point kHandle + 25 px from the left and 4 px above the bottom edge is on the toolbar
        // but on no button; the click flips menuExpanded whichever way it stood.
        QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(SessionToolbar::kHandle + 25, t->height() - 4));
        QCOMPARE(c->menuExpanded(), !before);
        QCOMPARE(phone->recorder->take(), QStringList());

        // An iPhone gets no buttons.
        open(QStringLiteral("555"), QStringLiteral("IOS"), 1170, 2532);
        // For IOS the toolbar has no Home button, so button() returns null.
        QVERIFY(!page(QStringLiteral("555"))->toolbar()->button(SessionToolbar::Role::Home));
    }

    // --- input on the video area ---------------------------------------------------

    void pointerInput()
    {
        RecordingHost* host = open(QStringLiteral("812"), QStringLiteral("PC"), 1600, 900);
        ConnectedScreen* p = page(QStringLiteral("812"));
        QTRY_COMPARE_WITH_TIMEOUT(screen()->pages()->currentWidget(), p, 4000);
        RemoteVideoView* video = p->video();
        const QSize s = video->size();
        // fitRect places the 1600×900 remote picture inside the widget; its centre must map back
        // to the remote's centre, 800,450, within 2 px of rounding.
        const QRectF fit = RemoteVideoView::fitRect(s, QSizeF(1600, 900));
        const QPoint centre = fit.center().toPoint();
        host->recorder->take();
        QTest::mouseClick(video, Qt::LeftButton, {}, centre);
        const QStringList clicked = host->recorder->take();
        // A click gives exactly two messages, down and up at the same remote coordinates, and
        // gives the video keyboard focus.
        QCOMPARE(clicked.size(), 2);
        QVERIFY2(clicked.at(0).startsWith(QStringLiteral("3|Mouse|Down|")), qPrintable(clicked.at(0)));
        // Fields 3 and 4 of "3|Mouse|Down|x|y|..." are the remote x and y.
        const QStringList f = clicked.at(0).split(QLatin1Char('|'));
        QVERIFY(qAbs(f.at(3).toInt() - 800) <= 2 && qAbs(f.at(4).toInt() - 450) <= 2);
        QCOMPARE(clicked.at(1), QStringLiteral("3|Mouse|Up|%1|%2|Left|").arg(f.at(3), f.at(4)));
        QVERIFY(video->hasFocus());
        // Right button: a right click.
        QTest::mouseClick(video, Qt::RightButton, {}, centre);
        QCOMPARE(host->recorder->take(),
                 (QStringList{QStringLiteral("3|Mouse|Down|%1|%2|Right|").arg(f.at(3), f.at(4)),
                              QStringLiteral("3|Mouse|Up|%1|%2|Right|").arg(f.at(3), f.at(4))}));
        // A drag: press, move beyond the slop, release.
        QTest::mousePress(video, Qt::LeftButton, {}, centre);
        QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(40, 0)), video->mapToGlobal(QPointF(centre + QPoint(40, 0))),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(video, &move);
        QTest::mouseRelease(video, Qt::LeftButton, {}, centre + QPoint(40, 0));
        // A 40 px drag yields four messages in this order: two downs, a move and an up.
        const QStringList drag = host->recorder->take();
        QCOMPARE(drag.size(), 4);
        QVERIFY(drag.at(0).startsWith(QStringLiteral("3|Mouse|Down|")));
        QVERIFY(drag.at(1).startsWith(QStringLiteral("3|Mouse|Down|")));
        QVERIFY(drag.at(2).startsWith(QStringLiteral("3|Mouse|Move|")));
        QVERIFY(drag.at(3).startsWith(QStringLiteral("3|Mouse|Up|")));
        // A wheel notch down.
        QWheelEvent wheel(QPointF(centre), video->mapToGlobal(QPointF(centre)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(video, &wheel);
        // One notch, an angle delta of -120, sends a wheel message whose field 5 is -200.
        QCOMPARE(host->recorder->take().value(0).section(QLatin1Char('|'), 5, 5), QStringLiteral("-200"));
    }

    // Real key events of the X server reach a Mac as macOS key codes.
    void keysFromTheXServer()
    {
        // Runs only on an X display with xdotool, so the key events come from the platform rather
        // than from QTest.
        if (QGuiApplication::platformName() != QLatin1String("xcb") || QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs an X display and xdotool");
        RecordingHost* host = open(QStringLiteral("812"), QStringLiteral("MAC"));
        ConnectedScreen* p = page(QStringLiteral("812"));
        QTRY_COMPARE_WITH_TIMEOUT(screen()->pages()->currentWidget(), p, 4000);
        window_->activateWindow();
        p->video()->setFocus();
        QTRY_VERIFY(p->video()->hasFocus());
        QTRY_VERIFY(window_->isActiveWindow());
        host->recorder->take();
        // super+c, then a, then Return gives eight messages; the first four equal the "mac copy"
        // toolbar row, so a real shortcut and the toolbar button send the same thing.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   QStringLiteral("keydown super keydown c keyup c keyup super key a key Return")
                                       .split(QLatin1Char(' '))),
                 0);
        // QTRY waits until all eight have arrived before take() compares them.
        QTRY_COMPARE(host->recorder->sent.size(), 8);
        QCOMPARE(host->recorder->take(),
                 (QStringList{"3|Key|Down|55|", "3|Key|Down|8|", "3|Key|Up|8|", "3|Key|Up|55|", "3|Key|Down|0|",
                              "3|Key|Up|0|", "3|Key|Down|36|", "3|Key|Up|36|"}));
    }

    void viewOnlyShowsTheForbiddenCursor()
    {
        RecordingHost* host = open(QStringLiteral("812"), QStringLiteral("PC"));
        // View-only is switched on after opening; the enter event makes the video show the
        // forbidden cursor, and a click and a key then send nothing.
        host->computerconnected.allowonlyviewing = QStringLiteral("1");
        RemoteVideoView* video = page(QStringLiteral("812"))->video();
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), video->mapToGlobal(QPointF(10, 10)));
        QApplication::sendEvent(video, &enter);
        QCOMPARE(video->cursor().shape(), Qt::ForbiddenCursor);
        host->recorder->take();
        QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClick(video, Qt::Key_A);
        QCOMPARE(host->recorder->take(), QStringList());
    }

    // --- window ------------------------------------------------------------------------

    void closeRequestDialog()
    {
        open(QStringLiteral("812"), QStringLiteral("PC"));
        // An open view turns the close guard on; close() returns false and one CloseRequestDialog
        // appears.
        QVERIFY(window_->preventClose());
        QVERIFY(!window_->close());
        QTRY_COMPARE(window_->findChildren<CloseRequestDialog*>().size(), 1);
        CloseRequestDialog* d = window_->findChildren<CloseRequestDialog*>().first();
        QCOMPARE(d->textLabel()->text(), tr_(QStringLiteral("avoidclosing")));
        QCOMPARE(d->okButton()->text(), QStringLiteral("ok"));
        // A second request while it is shown opens no second one.
        QVERIFY(!window_->close());
        QCOMPARE(window_->findChildren<CloseRequestDialog*>().size(), 1);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
        QTRY_VERIFY(window_->findChildren<CloseRequestDialog*>().isEmpty());
        // After OK the window stays visible and the guard is still on, so the next close() shows
        // the dialog again; cleanup finishes that one.
        QVERIFY(window_->isVisible());
        QVERIFY(!window_->close());
        QTRY_COMPARE(window_->findChildren<CloseRequestDialog*>().size(), 1);
    }

    void lastViewRestoresTheWindow()
    {
        open(QStringLiteral("812"), QStringLiteral("MAC"), 1280, 800);
        // The first view sizes the window to the remote's 1280×800 with no maximum, and the
        // bridge's aspect ratio becomes 1280/950, about 1.347.
        QTRY_COMPARE(window_->size(), QSize(1280, 800));
        QCOMPARE(window_->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        auto* bridge = window_->findChild<MainWindowBridge*>();
        QTRY_VERIFY(qAbs(bridge->aspectRatio() - 1280.0 / 950.0) < 1e-9);
        open(QStringLiteral("813"), QStringLiteral("PC"), 1920, 1080);
        // A second view leaves the size alone.
        QTest::qWait(300);
        QCOMPARE(window_->size(), QSize(1280, 800));
        ConnectedController::remove(QStringLiteral("812"));
        QTest::qWait(400);
        // Removing one of two views also leaves the size alone.
        QCOMPARE(window_->size(), QSize(1280, 800));
        ConnectedController::remove(QStringLiteral("813"));
        // Only removing the last view brings back 800×600, fixed by equal minimum and maximum once
        // the resize ends, with the guard off and the aspect ratio at 0.
        QTRY_COMPARE(window_->size(), QSize(800, 600));
        // Not resizable once the resize has ended.
        QTRY_COMPARE(window_->maximumSize(), QSize(800, 600));
        QCOMPARE(window_->minimumSize(), QSize(800, 600));
        QVERIFY(!window_->preventClose());
        QCOMPARE(bridge->aspectRatio(), 0.0);
        // Centred half a second later.
        const QRect area = window_->screen()->availableGeometry();
        QTRY_VERIFY(qAbs(window_->frameGeometry().center().x() - area.center().x()) <= 2);
        // The stack is back on the connect page, index 0, with the session bar hidden.
        QTRY_COMPARE(screen()->pages()->currentIndex(), 0);
        QVERIFY(screen()->sessionBar()->isHidden());
        // The guard is turned back on because the window is shared with the tests that follow.
        window_->setPreventClose(true);
    }

    // --- password dialog ------------------------------------------------------------

    void passwordDialog()
    {
        QStringList results;
        PasswordComputerDialog* d =
            passwordComputerDialog(window_, QString(), [&results](const QString& r) { results << r; });
        QCOMPARE(d->titleLabel()->text(), tr_(QStringLiteral("insertpasswordlabel")));
        QTRY_VERIFY(d->field()->lineEdit()->hasFocus());
        // Nothing typed: a message, and the dialog stays.
        QSignalSpy messages(&MessageBus::instance(), &MessageBus::message);
        // Return on an empty field posts one message with the credentialsnotvalid text and 3 as
        // its second argument, and gives no answer.
        QTest::keyClick(d->field()->lineEdit(), Qt::Key_Return);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), tr_(QStringLiteral("credentialsnotvalid")));
        QCOMPARE(messages.at(0).at(1).toInt(), 3);
        QVERIFY(d->isVisible());
        QVERIFY(results.isEmpty());
        // A click outside the card does not close it.
        QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(d->isVisible());
        QTest::keyClicks(d->field()->lineEdit(), QStringLiteral("428 113"));
        QTest::mouseClick(d->connectButton(), Qt::LeftButton);
        // The typed text is answered unchanged, spaces included.
        QCOMPARE(results, QStringList{QStringLiteral("428 113")});

        // With a title; closing answers "0".
        d = passwordComputerDialog(window_, tr_(QStringLiteral("tfatitle")), [&results](const QString& r) { results << r; });
        QCOMPARE(d->titleLabel()->text(), tr_(QStringLiteral("tfatitle")));
        QTest::keyClicks(d->field()->lineEdit(), QStringLiteral("123456"));
        QTest::mouseClick(d->closeButton(), Qt::LeftButton);
        // Closing answers "0" even with text typed, and the dialog is then no longer a child of
        // the window.
        QCOMPARE(results.last(), QStringLiteral("0"));
        QTRY_VERIFY(window_->findChildren<PasswordComputerDialog*>().isEmpty());
    }
};

QTEST_MAIN(TestUiViewer)
#include "tst_ui_viewer.moc"
