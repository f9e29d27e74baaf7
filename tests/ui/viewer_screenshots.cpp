// Renders the viewer side into PNG files for a visual review:
//   viewer_screenshots <output folder>
// The connect page (offline, online, being controlled), the password
// dialog and a remote view with its toolbar open, showing the screen of a
// second private X display through a real WebRTC session on the loopback,
// in English and Italian. Runs in its own network namespace and X servers.
//   viewer_screenshots --desktop   (internal: paints the remote desktop)

#include "ConnectViewModel.h"
#include "HostFixture.h"
#include "MainWindow.h"
#include "RtcTestSupport.h"
#include "UiTestSupport.h"
#include "components/RoundedPasswordField.h"
#include "controllers/AppWindow.h"
#include "controllers/ConnectController.h"
#include "controllers/ConnectedController.h"
#include "dialogs/PasswordComputerDialog.h"
#include "models/Peer.h"
#include "permissions/PermissionsController.h"
#include "remote/ConnectedScreen.h"
#include "remote/RemoteVideoView.h"
#include "session/Host.h"
#include "session/VideoReceiver.h"
#include "toolbar/SessionToolbar.h"
#include "util/Registry.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTime>

#include <cstdio>

using namespace corvane;
using namespace corvane::rtctest;

namespace {

// Absolute output folder, set once in main and read by each save call.
QString outDir;

void save(QWidget* w, const QString& name)
{
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    // Grabs the window and writes it as "<outDir>/<name>.png"; a failed write goes to stderr and
    // the run continues, a written path is printed on stdout.
    if (!w->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// A desktop for the remote computer to show: wallpaper, top bar, a window
// with a document and a chart, a dock.
class FakeDesktop : public QWidget {
protected:
    // Everything is placed relative to the widget's size, so the picture fills any screen. On the
    // 1440 by 900 host display the window sits at x 172.8, y 90, and is 892.8 wide and 594 high.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QLinearGradient bg(r.topLeft(), r.bottomRight());
        bg.setColorAt(0, QColor(0x1d, 0x2b, 0x53));
        bg.setColorAt(0.55, QColor(0x12, 0x6e, 0x82));
        bg.setColorAt(1, QColor(0x51, 0xc4, 0xd3));
        p.fillRect(r, bg);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 18));
        // Large, nearly transparent white circles laid over the gradient.
        p.drawEllipse(QPointF(r.width() * 0.85, r.height() * 0.2), 380, 380);
        p.drawEllipse(QPointF(r.width() * 0.1, r.height() * 0.95), 300, 300);

        // top bar
        p.fillRect(QRectF(0, 0, r.width(), 30), QColor(0, 0, 0, 150));
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(16, 0, 200, 30), Qt::AlignVCenter, QStringLiteral("Activities"));
        p.drawText(QRectF(0, 0, r.width(), 30), Qt::AlignCenter, QStringLiteral("Tue 14:07"));

        // a window
        const QRectF win(r.width() * 0.12, 90, r.width() * 0.62, r.height() * 0.66);
        p.setBrush(QColor(0, 0, 0, 60));
        // The shadow is the window's rectangle moved down 8 px and grown by 4 px on each side,
        // painted in translucent black before the white window so only its edge shows.
        p.drawRoundedRect(win.translated(0, 8).adjusted(-4, -4, 4, 4), 12, 12);
        p.setBrush(Qt::white);
        p.drawRoundedRect(win, 10, 10);
        QPainterPath title;
        // A rounded rectangle rounds all four corners of the 44 px title band; the 10 px strip
        // from 34 to 44 squares off its lower corners where it meets the document.
        title.addRoundedRect(QRectF(win.left(), win.top(), win.width(), 44), 10, 10);
        p.fillPath(title, QColor(0xf3, 0xf3, 0xf3));
        p.fillRect(QRectF(win.left(), win.top() + 34, win.width(), 10), QColor(0xf3, 0xf3, 0xf3));
        const QColor dots[] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
        for (int i = 0; i < 3; ++i) {
            p.setBrush(dots[i]);
            // Three dots, 22 px apart, centred 22 px down in the title band.
            p.drawEllipse(QPointF(win.left() + 22 + i * 22, win.top() + 22), 6.5, 6.5);
        }
        p.setPen(QColor(0x33, 0x33, 0x33));
        p.drawText(QRectF(win.left(), win.top(), win.width(), 44), Qt::AlignCenter,
                   QStringLiteral("Quarterly report.odt — Writer"));
        f.setPixelSize(26);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0x1d, 0x2b, 0x53));
        p.drawText(QPointF(win.left() + 48, win.top() + 100), QStringLiteral("Quarterly report"));
        f.setBold(false);
        f.setPixelSize(15);
        p.setFont(f);
        p.setPen(QColor(0x55, 0x55, 0x55));
        const char* lines[] = {"Support tickets closed within one day rose to 87 %, and remote",
                               "sessions now resolve most printer and e-mail problems on the",
                               "first call. The chart shows sessions per month."};
        for (int i = 0; i < 3; ++i)
            p.drawText(QPointF(win.left() + 48, win.top() + 140 + i * 26), QString::fromUtf8(lines[i]));
        // Bars stand on a baseline 50 px above the window's bottom; each is 2.4 px per unit high
        // (95 gives 228 px), 46 px wide and 80 px apart, with a 66 px label centred under it (46
        // plus 10 on each side).
        const double baseY = win.bottom() - 50;
        const int values[] = {42, 55, 48, 70, 82, 76, 95};
        const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul"};
        for (int i = 0; i < 7; ++i) {
            const double h = values[i] * 2.4;
            const QRectF bar(win.left() + 60 + i * 80, baseY - h, 46, h);
            QLinearGradient g(bar.topLeft(), bar.bottomLeft());
            g.setColorAt(0, QColor(0xff, 0x8a, 0x4c));
            g.setColorAt(1, QColor(0xff, 0x5f, 0x15));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRoundedRect(bar, 4, 4);
            p.setPen(QColor(0x77, 0x77, 0x77));
            p.drawText(QRectF(bar.left() - 10, baseY + 6, 66, 20), Qt::AlignCenter, months[i]);
        }

        // dock
        const QRectF dock(r.width() / 2 - 230, r.height() - 78, 460, 64);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRoundedRect(dock, 18, 18);
        const QColor icons[] = {QColor(0x42, 0x85, 0xf4), QColor(0xea, 0x43, 0x35), QColor(0xfb, 0xbc, 0x05),
                                QColor(0x34, 0xa8, 0x53), QColor(0x8e, 0x44, 0xad), QColor(0xff, 0x5f, 0x15)};
        for (int i = 0; i < 6; ++i) {
            p.setBrush(icons[i]);
            // Six 44 px icons from 22 px in, 72 px apart, so the last ends at 426 px inside the
            // 460 px dock.
            p.drawRoundedRect(QRectF(dock.left() + 22 + i * 72, dock.top() + 10, 44, 44), 11, 11);
        }
    }
};

QByteArray loginAnswer()
{
    // A compact JSON "authorized" login response for the viewer id; main hands it to
    // Peer::instance().handleMessage as if it had come from the server.
    return QJsonDocument(QJsonObject{{"msg", "response"},
                                     {"result", "authorized"},
                                     {"type", "login"},
                                     {"id_remote", "482193765"},
                                     {"guid_remote", "guid-viewer"},
                                     {"addressbooks", QJsonArray{}},
                                     {"info_version", QJsonArray{}},
                                     {"iceservers", QJsonArray{}},
                                     {"your_ip", "127.0.0.1"}})
        .toJson(QJsonDocument::Compact);
}

// A host ("111222333", the other X display) and the viewer's Host of it.
struct LoopbackCall {
    // Carries messages between the two fake service sides, which the relay knows by their ids.
    Relay relay;
    FakeServices hostSide{relay, QStringLiteral("111222333")};
    FakeServices viewerSide{relay, QStringLiteral("482193765")};
    Host* host = nullptr;
    Host* viewer = nullptr;

    // The screen list is described as "screen0@<width>:<height>:0:0", so 1440 by 900 gives
    // "screen0@1440:900:0:0".
    void start(ConnectController* main, const QString& display, QSize size)
    {
        hostSide.screens = {QStringLiteral("screen0@%1:%2:0:0").arg(size.width()).arg(size.height())};
        hostSide.whoisRecord = QJsonObject{{"id_remote", "482193765"}, {"device", "MAC"}};
        hostSide.hostRole = true;
        // DISPLAY is changed for the whole process before the host Host is built, so what that
        // Host captures is the display passed in, not the viewer's.
        qputenv("DISPLAY", display.toLatin1()); // what the host side captures
        host = new Host(hostSide, QStringLiteral("111222333"));
        viewer = new Host(viewerSide, QStringLiteral("111222333"));
        // The viewer's record of the computer it is connecting to, filled in by hand.
        Computer& c = viewer->computerconnected;
        c.idRemote = QStringLiteral("111222333");
        c.computerName = QStringLiteral("design-studio");
        c.device = QStringLiteral("PC");
        c.numMonitor = QStringLiteral("2");
        c.activeMonitor = QStringLiteral("0");
        viewer->setScreenWidth(size.width());
        viewer->setScreenHeight(size.height());
        // Each handler passes a message on only while its Host is still listed in that side's
        // hosts; otherwise the message is dropped.
        relay.add(QStringLiteral("111222333"), [this](const QJsonObject& m) {
            if (hostSide.hosts.contains(host))
                host->onMessageFromSocket(m);
        });
        relay.add(QStringLiteral("482193765"), [this](const QJsonObject& m) {
            if (viewerSide.hosts.contains(viewer))
                viewer->onMessageFromSocket(m);
        });
        // When the viewer gets the remote video stream, the remote view is opened in the main
        // window through the given controller.
        viewer->onAddRemoteStream = [this, main](corvane::Session*, VideoReceiver*) {
            ConnectedController::openRemoteView(main, viewer);
        };
        // A message built by initEnvelope from the host id and the viewer id is routed to the
        // viewer's id; nothing else in start sends anything, so this is what sets the session
        // going.
        relay.route(QStringLiteral("482193765"),
                    QJsonDocument(initEnvelope(QStringLiteral("111222333"), QStringLiteral("482193765")))
                        .toJson(QJsonDocument::Compact));
    }
};

int desktopMain(int argc, char** argv)
{
    // Runs in the child process started by main with "--desktop" and the host display as DISPLAY;
    // a frameless window the size of the primary screen makes the fake desktop the whole picture
    // the host captures, and app.exec returns only when the process is killed.
    QApplication app(argc, argv);
    FakeDesktop d;
    d.setWindowFlag(Qt::FramelessWindowHint);
    d.setGeometry(QGuiApplication::primaryScreen()->geometry());
    d.show();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // The "--desktop" case is checked before anything else, so the child process skips the
    // namespace, the X displays and the output folder.
    if (argc >= 2 && QByteArray(argv[1]) == "--desktop")
        return desktopMain(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: viewer_screenshots <output folder>\n");
        return 2;
    }
    // The namespace is entered first; when only the loopback is not what remains, the program
    // stops with 1.
    enterLoopbackNamespace(argc, argv);
    outDir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    if (!loopbackOnly()) {
        std::fprintf(stderr, "needs a network namespace with only the loopback (run as root)\n");
        return 1;
    }
    // The host display has the same size that is later passed to session.start, and both must
    // start or the program stops with 1.
    XDisplay viewerX(1920, 1080);
    XDisplay hostX(1440, 900);
    if (!viewerX.ok() || !hostX.ok()) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    QProcess desktop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), hostX.name());
    desktop.setProcessEnvironment(env);
    // The program starts itself again as the desktop painter; only the child's environment points
    // at the host display.
    desktop.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--desktop")});
    desktop.waitForStarted();

    // The viewer display is set before QApplication is made, so the main window opens there.
    qputenv("DISPLAY", viewerX.name().toLatin1());
    test::IsolatedStore store;
    QApplication app(argc, argv);
    store.open();
    Host::setLocalIceAddresses(localIceAddresses());
    // The disconnect reporter calls its completion at once.
    ConnectedController::setDisconnectReporter([](const QString&, std::function<void()> done) { done(); });
    Peer::instance().handleMessage(QString::fromUtf8(loginAnswer()));
    Registry& registry = Registry::instance();
    // The connect controller is kept as main: it switches pages and is where the remote view
    // opens.
    auto* main = registry.put(std::make_unique<ConnectController>());
    registry.put(std::make_unique<PermissionsController>());
    MainWindow::setControllersEnabled(true);
    // "skipsplash" is set before the window is created.
    SettingsService::instance().set(QStringLiteral("skipsplash"), true);
    MainWindow* w = MainWindow::create(false);
    QTest::qWaitForWindowExposed(w);
    QTest::qWait(1500);
    ConnectViewModel* vm = w->viewModel();

    LoopbackCall session;
    // One pass per language; the loopback session is started only in the first pass, while
    // session.host is still null, and reused in the second.
    for (const QString lang : {QStringLiteral("en"), QStringLiteral("it")}) {
        Language::instance().setLanguage(lang);
        main->setCurrentPage(0);
        QTest::qWait(600);

        vm->setPeerExists(true);
        vm->setConnected(false);
        vm->setIsHost(false);
        QTest::qWait(200);
        save(w, QStringLiteral("viewer-connect-offline-%1").arg(lang));

        vm->setIdRemote(QStringLiteral("482193765"));
        vm->setPasswordRemote(QStringLiteral("730941"));
        vm->setConnected(true);
        vm->setScreenRecording(true);
        vm->setAccessibility(true);
        vm->setFilesAndFolders(true);
        vm->setFinderControl(QStringLiteral("1"));
        QTest::qWait(200);
        save(w, QStringLiteral("viewer-connect-online-%1").arg(lang));

        vm->setIsHost(true);
        vm->setControlPeerId(QStringLiteral("981234567"));
        vm->setControlComputerName(QStringLiteral("reception-pc"));
        QTest::qWait(200);
        save(w, QStringLiteral("viewer-connect-controlled-%1").arg(lang));
        // The controlled state is cleared before the dialogs so later shots show the plain connect
        // page.
        vm->setIsHost(false);
        vm->setControlPeerId(QString());
        QTest::qWait(200);

        // A password dialog with an empty title and typed text, then one titled with the
        // translated "tfatitle" string; each is cancelled after its shot.
        PasswordComputerDialog* d = passwordComputerDialog(w, QString(), {});
        QTest::keyClicks(d->field()->lineEdit(), QStringLiteral("secret"));
        QTest::qWait(400);
        save(w, QStringLiteral("viewer-password-dialog-%1").arg(lang));
        d->cancel();
        d = passwordComputerDialog(w, tr_(QStringLiteral("tfatitle")), {});
        QTest::qWait(400);
        save(w, QStringLiteral("viewer-tfa-dialog-%1").arg(lang));
        d->cancel();
        QTest::qWait(200);

        if (!session.host)
            session.start(main, hostX.name(), QSize(1440, 900));
        ConnectedController* c = nullptr;
        // Polls for up to 20 s until the controller for the host id exists and its renderer holds
        // a non-null frame; the check after it covers only the controller and the renderer, and
        // exits with 1 if either is missing.
        waitFor([&] {
            c = ConnectedController::find(QStringLiteral("111222333"));
            return c && c->renderer() && !c->renderer()->currentFrame().isNull();
        }, 20000);
        if (!c || !c->renderer()) {
            std::fprintf(stderr, "no remote picture\n");
            return 1;
        }
        QTest::qWait(2800); // the view comes to the front, the window settles
        AppWindow::current()->showPage(1, 0);
        // The same remote view is saved with its toolbar menu collapsed, then expanded.
        c->setMenuExpanded(false);
        QTest::qWait(400);
        save(w, QStringLiteral("viewer-remote-view-%1").arg(lang));
        c->setMenuExpanded(true);
        QTest::qWait(600);
        save(w, QStringLiteral("viewer-remote-view-toolbar-%1").arg(lang));
        // Page 0 then shows the open session on the connect page; page 1 is shown again before the
        // next language's pass.
        main->setCurrentPage(0);
        QTest::qWait(600);
        save(w, QStringLiteral("viewer-connect-sessions-%1").arg(lang));
        main->setCurrentPage(1);
        QTest::qWait(400);
    }
    // The desktop child is killed and reaped before leaving.
    desktop.kill();
    desktop.waitForFinished();
    std::fflush(stdout);
    // _Exit runs no destructors and no atexit handlers, so stdout is flushed by hand first to keep
    // the printed paths.
    std::_Exit(0);
}
