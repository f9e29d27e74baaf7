/*
 * Starts and drives a complete two-display remote viewing session from a test process, using real
 * child programs. Loop::start runs the steps in order: two Xvfb servers, the HostPicture drawn
 * through XClient on the host display, the server (whose port homeIn copies into every later
 * environment), then a keyring and settings for each program, the host and finally the viewer.
 * Every child is tied to the test process by dieWithParent and stopped by stopProcess. Tests read
 * the viewer's screen with XClient::grab, locate the host's picture with findPicture and its
 * Placement, and inject pointer input through XTEST; HostPicture only handles presses while the Qt
 * event loop runs, for instance inside waitUntil.
 */
#pragma once

// A whole viewer session across processes, for the full-loop test and the
// input-to-photon benchmark: corvane-server, the program as host (hidden
// window) on one Xvfb display, the program as viewer (its window) on a
// second one, each with its own home folder, D-Bus session and keyring.
// The host's display shows a known picture: a dark backdrop, a coloured box
// in each corner and, in the middle, a panel that changes colour at every
// button press it receives.
//
// Needs a network namespace with only the loopback (the caller re-executes
// itself through scripts/netns-run.sh) and SERVER_BIN, CORVANE_BIN.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <sys/prctl.h>

namespace corvane::viewerloop {

// Layout of the host's screen.
constexpr int kHostW = 1024, kHostH = 640;
// A box of this size sits in each of the four corners; findPicture measures the scale from the red
// top-left and yellow bottom-right ones.
constexpr int kBoxW = 120, kBoxH = 90;
constexpr int kPanelW = 260, kPanelH = 170;
// The panel is centred: (1024 - 260) / 2 = 382 and (640 - 170) / 2 = 235.
constexpr int kPanelX = (kHostW - kPanelW) / 2, kPanelY = (kHostH - kPanelH) / 2;
// The colours are 0xRRGGBB values that are used directly as pixel values on the 24-bit screens
// Xvfb is started with.
constexpr quint32 kBackdrop = 0x203040, kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kYellow = 0xffff00;
// The panel alternates between these two, starting with kPanelA; HostPicture::panelColour tells
// which one is expected now.
constexpr quint32 kPanelA = 0xffffff, kPanelB = 0xff00ff;

// The host gets it through --set-password, and the viewer gets it on standard input or typed into
// its dialog, so both sides hold the same password.
inline const QString kHostPassword = QStringLiteral("Loop password 9");

// Compares the three low bytes independently and ignores the top byte; each channel may differ by
// at most tolerance. Example: 0x203040 and 0x30284a differ by 16, 8 and 10, so they match at the
// default 48.
inline bool colourNear(quint32 a, quint32 b, int tolerance = 48)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

// PR_SET_PDEATHSIG is set in the child between fork and exec, so the kernel kills it with SIGKILL
// when the process that started it goes away, and no Xvfb, daemon or program outlives a crashed
// test.
inline void dieWithParent(QProcess& p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Does nothing for a null or already stopped process; otherwise sends SIGTERM, waits up to 5 s,
// then SIGKILL and up to 3 s more.
inline void stopProcess(QProcess* p)
{
    if (!p || p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(3000);
    }
}

// Returns an empty string when the file cannot be opened, e.g. before a program has written its
// log, so a caller polling for some text just keeps waiting.
inline QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Creates missing parent folders first; true only if the file opened and every byte was written.
inline bool writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Runs the event loop until pred() or the time-out.
template <typename F>
bool waitUntil(F pred, int timeoutMs)
{
    // The predicate is checked before the deadline, so one that is already true returns true even
    // with a zero time-out. Each round lets queued events, such as HostPicture's socket notifier,
    // run for at most 20 ms, then sleeps 5 ms.
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// An Xvfb server on the first free display number.
class Xvfb {
public:
    ~Xvfb() { stopProcess(&proc_); }
    // -displayfd 1 makes Xvfb choose a free display number and write it, followed by a newline, to
    // its standard output; -nolisten tcp keeps it local, -noreset keeps it running when clients
    // disconnect, and the screen is w × h at depth 24.
    bool start(int w, int h)
    {
        dieWithParent(proc_);
        proc_.setStandardErrorFile(QProcess::nullDevice());
        proc_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(w).arg(h),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
                                             QStringLiteral("-br")});
        if (!proc_.waitForStarted(5000))
            return false;
        // Output may arrive in pieces, so it is collected until a newline appears, 15 s pass or
        // the server exits.
        QByteArray out;
        QDeadlineTimer deadline(15000);
        while (!out.contains('\n') && !deadline.hasExpired() && proc_.state() == QProcess::Running) {
            proc_.waitForReadyRead(100);
            out += proc_.readAllStandardOutput();
        }
        if (!out.contains('\n'))
            return false;
        // Output such as "99\n" becomes the name ":99", usable as DISPLAY.
        name_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return true;
    }
    const QString& name() const { return name_; }

private:
    QProcess proc_;
    QString name_;
};

// One connection to an X server: solid windows, screen readback, XTEST input.
class XClient {
public:
    // XOpenDisplay returns null on failure; the other members use dpy_ without checking, so
    // callers must test ok() first.
    explicit XClient(const QString& display) : dpy_(XOpenDisplay(display.toLatin1().constData())) {}
    ~XClient()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    Display* display() const { return dpy_; }

    // An override-redirect window of one colour; returns it.
    Window add(int x, int y, int w, int h, quint32 rgb, long events = 0)
    {
        // Override-redirect keeps a window manager from placing or decorating the window; the
        // event mask chooses which of its events this connection receives.
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        a.event_mask = events;
        const Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, unsigned(w), unsigned(h), 0,
                                         CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        // Mapping it raised puts each new window above those made before; XSync makes sure the
        // server has it before the handle is returned.
        XMapRaised(dpy_, win);
        XSync(dpy_, False);
        return win;
    }
    void setColour(Window w, quint32 rgb)
    {
        // Changing the background alone does not repaint; XClearWindow repaints with the new
        // colour and XFlush sends the requests without waiting for a reply.
        XSetWindowBackground(dpy_, w, rgb);
        XClearWindow(dpy_, w);
        XFlush(dpy_);
    }

    // 0xRRGGBB of one pixel of the screen.
    quint32 pixel(int x, int y)
    {
        // Returns 0 when the read fails, which cannot be told apart from a black pixel.
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return 0;
        const quint32 v = quint32(XGetPixel(img, 0, 0)) & 0xffffff;
        XDestroyImage(img);
        return v;
    }
    // Copies the whole root window pixel by pixel into an opaque RGB32 image, forcing the alpha
    // byte to 0xff; returns a null image when the read fails.
    QImage grab()
    {
        const int w = DisplayWidth(dpy_, DefaultScreen(dpy_));
        const int h = DisplayHeight(dpy_, DefaultScreen(dpy_));
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!img)
            return {};
        QImage out(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.setPixel(x, y, 0xff000000u | (quint32(XGetPixel(img, x, y)) & 0xffffff));
        XDestroyImage(img);
        return out;
    }

    void move(int x, int y)
    {
        // Screen -1 means the current screen and delay 0 sends the event at once; the pointer
        // moves on the display of this connection.
        XTestFakeMotionEvent(dpy_, -1, x, y, 0);
        XFlush(dpy_);
    }
    void button(bool down)
    {
        // Button 1 is the left button; a press needs a later button(false) to release it.
        XTestFakeButtonEvent(dpy_, 1, down ? True : False, 0);
        XFlush(dpy_);
    }

private:
    Display* dpy_;
};

// The host's picture: backdrop, corner boxes and the panel that answers
// button presses by changing colour.
class HostPicture : public QObject {
public:
    explicit HostPicture(const QString& display) : x_(display) {}
    // Windows stack in creation order: backdrop, the four corner boxes, then the panel on top,
    // which alone selects ButtonPress. The notifier watches the X connection's socket, so pump
    // runs from the Qt event loop whenever data arrives; it returns false only if the display
    // could not be opened.
    bool build()
    {
        if (!x_.ok())
            return false;
        x_.add(0, 0, kHostW, kHostH, kBackdrop);
        x_.add(0, 0, kBoxW, kBoxH, kRed);
        x_.add(kHostW - kBoxW, 0, kBoxW, kBoxH, kGreen);
        x_.add(0, kHostH - kBoxH, kBoxW, kBoxH, kBlue);
        x_.add(kHostW - kBoxW, kHostH - kBoxH, kBoxW, kBoxH, kYellow);
        panel_ = x_.add(kPanelX, kPanelY, kPanelW, kPanelH, kPanelA, ButtonPressMask);
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(x_.display()), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { pump(); });
        return true;
    }
    // Reads the panel's events; a press flips its colour at once.
    void pump()
    {
        // XPending also reads what is waiting on the socket, so the loop drains every queued
        // event; anything that is not a press on the panel is dropped.
        while (XPending(x_.display())) {
            XEvent e;
            XNextEvent(x_.display(), &e);
            if (e.type == ButtonPress && e.xbutton.window == panel_) {
                // Coordinates are relative to the panel window, not to the screen.
                presses.push_back(QPoint(e.xbutton.x, e.xbutton.y));
                colourB_ = !colourB_;
                x_.setColour(panel_, colourB_ ? kPanelB : kPanelA);
            }
        }
    }
    quint32 panelColour() const { return colourB_ ? kPanelB : kPanelA; }
    XClient& x() { return x_; }
    // Press positions in panel coordinates, in the order they arrived.
    std::vector<QPoint> presses;

private:
    XClient x_;
    Window panel_ = 0;
    bool colourB_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// corvane-server in a data folder of its own.
class Server {
public:
    ~Server() { stopProcess(&proc_); }
    bool start(const QString& dataDir)
    {
        dieWithParent(proc_);
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start(QStringLiteral(SERVER_BIN), {"--data", dataDir, "--listen", "127.0.0.1:0"});
        static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && proc_.state() != QProcess::NotRunning) {
            proc_.waitForReadyRead(200);
            // Output is accumulated across reads because the line may arrive split.
            out += proc_.readAll();
            const auto m = re.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                port_ = quint16(m.captured(1).toUInt());
                // The certificate path is the one the programs pin, under the server's data
                // folder.
                cert_ = dataDir + QStringLiteral("/tls/server.crt");
                return true;
            }
        }
        return false;
    }
    void addTo(QProcessEnvironment& env) const
    {
        const QString base = QStringLiteral("https://127.0.0.1:%1").arg(port_);
        env.insert("CORVANE_SIGNALLING_URL", QStringLiteral("wss://127.0.0.1:%1/socket/websocket").arg(port_));
        env.insert("CORVANE_CONTROL_URL", base + "/control");
        env.insert("CORVANE_REST_URL", base + "/rest");
        env.insert("CORVANE_PINNED_CERT", cert_);
    }

private:
    QProcess proc_;
    quint16 port_ = 0;
    QString cert_;
};

// A D-Bus session with an unlocked keyring of its own.
class Keyring {
public:
    // The keyring daemon is stopped before the bus it is connected to.
    ~Keyring()
    {
        stopProcess(&keyring_);
        stopProcess(&bus_);
    }
    // The bus listens on a socket inside runDir; --print-address=1 makes it write its address to
    // standard output once it listens, which is what waitForReadyRead waits for.
    bool start(const QString& runDir, const QProcessEnvironment& home)
    {
        address_ = QStringLiteral("unix:path=") + runDir + QStringLiteral("/bus");
        dieWithParent(bus_);
        bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--address=" + address_, "--print-address=1"});
        if (!bus_.waitForReadyRead(10000))
            return false;
        QProcessEnvironment env = home;
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        dieWithParent(keyring_);
        keyring_.setProcessEnvironment(env);
        keyring_.setStandardOutputFile(QProcess::nullDevice());
        keyring_.setStandardErrorFile(QProcess::nullDevice());
        // With --unlock the daemon reads the unlock password from standard input, which is written
        // next and then closed so that it sees the end.
        keyring_.start(QStringLiteral("gnome-keyring-daemon"), {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted(5000))
            return false;
        keyring_.write("corvane-loop");
        keyring_.waitForBytesWritten(5000);
        keyring_.closeWriteChannel();
        QElapsedTimer t;
        t.start();
        // The service name appears on the bus some time after the daemon starts; gdbus is asked
        // every 100 ms, for up to 15 s, whether org.freedesktop.secrets has an owner, and its
        // reply then contains true.
        while (t.elapsed() < 15000) {
            QProcess q;
            q.setProcessEnvironment(env);
            q.start(QStringLiteral("gdbus"), {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                              "/org/freedesktop/DBus", "--method",
                                              "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"});
            q.waitForFinished(5000);
            if (q.readAllStandardOutput().contains("true"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    const QString& address() const { return address_; }

private:
    QProcess bus_;
    QProcess keyring_;
    QString address_;
};

// Runs a process to its end; exit code, or -1 when it did not end in time.
inline int runToEnd(const QStringList& args, const QProcessEnvironment& env, const QByteArray& input, QString* out,
                    QString* err)
{
    // Runs CORVANE_BIN with args, writes input and closes standard input so the program sees end
    // of input. A crash or a run longer than 60 s gives -1 and the process is stopped; output and
    // error are read afterwards in either case.
    QProcess p;
    dieWithParent(p);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CORVANE_BIN), args);
    p.waitForStarted(10000);
    p.write(input);
    p.waitForBytesWritten(5000);
    p.closeWriteChannel();
    int code = -1;
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
        code = p.exitCode();
    else
        stopProcess(&p);
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return code;
}

// The bounding rectangle of the pixels near rgb; empty when none.
inline QRect findColour(const QImage& image, quint32 rgb, QRect within = {})
{
    // A null within means the whole image; otherwise it is clipped to the image.
    const QRect area = within.isNull() ? image.rect() : within.intersected(image.rect());
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // Each row is read as QRgb words, which assumes a 32-bit format such as the one grab
        // produces.
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            // Uses a tolerance of 30, tighter than colourNear's default. Every matching pixel
            // widens the box, so a stray pixel of a similar colour elsewhere enlarges it.
            if (colourNear(line[x] & 0xffffff, rgb, 30)) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    // x1 stays -1 when nothing matched; QRect(QPoint, QPoint) is inclusive, so the result covers
    // the outermost matching pixels.
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// The whole setup: server, host and viewer programs, displays.
class Loop {
public:
    // After the destructor body has stopped the two programs, the members are destroyed in reverse
    // order: the keyrings, the server, the picture, the two X servers, and last the temporary
    // folder that holds all their files.
    QTemporaryDir root;
    Xvfb hostX;
    Xvfb viewerX;
    std::unique_ptr<HostPicture> picture;
    Server server;
    Keyring hostKeyring;
    Keyring viewerKeyring;
    QProcess host;
    QProcess viewer;
    QString hostId;
    QString hostLog;
    QString viewerLog;
    QString error;

    ~Loop()
    {
        stopProcess(&viewer);
        stopProcess(&host);
    }

    // Gives a program its own home and XDG folders under dir, each named after its variable in
    // lower case (dir/xdg_config_home and so on), and makes the runtime folder owner-only. The
    // inherited session bus and Wayland display are removed and xcb is forced, so the program uses
    // only its own bus and the Xvfb display. Call only after server.start, because the server's
    // URLs are copied in.
    QProcessEnvironment homeIn(const QString& dir) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = dir + "/" + QString::fromLatin1(v).toLower();
            QDir().mkpath(path);
            env.insert(v, path);
        }
        QFile::setPermissions(dir + "/xdg_runtime_dir", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("WAYLAND_DISPLAY");
        env.remove("CORVANE_CONFIG");
        env.insert("CORVANE_ICE_LOCAL_ADDRESSES", "127.0.0.1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        server.addTo(env);
        return env;
    }

    // Keeps the reason for the caller and returns false, so any step can end with return
    // fail(...).
    bool fail(const QString& why)
    {
        error = why;
        return false;
    }

    // Everything up to the viewer's window showing the host's screen.
    bool start(int viewerW = 1600, int viewerH = 1000)
    {
        // Both displays must exist before anything draws or starts on them.
        if (!root.isValid() || !hostX.start(kHostW, kHostH) || !viewerX.start(viewerW, viewerH))
            return fail(QStringLiteral("no Xvfb"));
        picture = std::make_unique<HostPicture>(hostX.name());
        if (!picture->build())
            return fail(QStringLiteral("cannot draw on the host's display"));
        // Started before any call to homeIn, because homeIn copies its port into each environment.
        if (!server.start(root.path() + "/server"))
            return fail(QStringLiteral("corvane-server did not start"));

        // Host: skip the splash and the permission dialog, a custom password.
        const QString hostDir = root.path() + "/host";
        QProcessEnvironment hostEnv = homeIn(hostDir);
        writeText(hostEnv.value("XDG_CONFIG_HOME") + "/corvane/settings.json",
                  R"({"skipsplash": true, "permissionDialog": 1})");
        // Written into the data folder before the keyring daemon starts with that same
        // environment.
        writeText(hostEnv.value("XDG_DATA_HOME") + "/keyrings/default", "login");
        if (!hostKeyring.start(hostEnv.value("XDG_RUNTIME_DIR"), hostEnv))
            return fail(QStringLiteral("no keyring for the host"));
        // Every later run of the program, --set-password included, talks to this keyring's bus.
        hostEnv.insert("DBUS_SESSION_BUS_ADDRESS", hostKeyring.address());
        QString out, err;
        // The password goes in on standard input with a trailing newline; a non-zero code, or -1
        // for a crash or time-out, ends the set-up with the program's error output.
        if (runToEnd({"--set-password"}, hostEnv, kHostPassword.toUtf8() + "\n", &out, &err) != 0)
            return fail(QStringLiteral("--set-password: ") + err);
        if (runToEnd({"--get-id"}, hostEnv, {}, &out, &err) != 0)
            return fail(QStringLiteral("--get-id: ") + err);
        // The host's ID is whatever --get-id prints, trimmed; startViewer connects to it.
        hostId = out.trimmed();
        hostLog = hostEnv.value("XDG_DATA_HOME") + "/corvane/logs/latest.log";
        // A log left from an earlier run would satisfy the CONNECTED check at once, so it is
        // removed first.
        QFile::remove(hostLog);
        hostEnv.insert("DISPLAY", hostX.name());
        dieWithParent(host);
        host.setProcessEnvironment(hostEnv);
        host.setStandardOutputFile(hostDir + "/stdout.txt");
        host.setStandardErrorFile(hostDir + "/stderr.txt");
        // The "hide" argument starts the host without its window; its standard output and error go
        // to files in its folder.
        host.start(QStringLiteral(CORVANE_BIN), {"hide"});
        if (!host.waitForStarted(10000))
            return fail(QStringLiteral("the host did not start"));
        // waitUntil also runs the event loop, so HostPicture keeps handling its events while the
        // host logs in.
        if (!waitUntil([this] { return readText(hostLog).contains("CONNECTED"); }, 30000))
            return fail(QStringLiteral("the host did not log in"));

        // Viewer: its window on the other display, connecting from the
        // command line with the password on standard input.
        return startViewer(root.path() + "/viewer", viewerX.name(), viewerKeyring, viewer, true, &viewerLog);
    }

    // The program as viewer on display, connecting to the host from the
    // command line; the password on standard input, or typed into the
    // password dialog by the caller.
    bool startViewer(const QString& dir, const QString& display, Keyring& keyring, QProcess& proc,
                     bool passwordOnStdin, QString* log)
    {
        // Same per-program set-up as the host: its own folders, settings, keyring and bus. The
        // display, keyring and process come from the caller, so a viewer can be started on any
        // display.
        QProcessEnvironment env = homeIn(dir);
        writeText(env.value("XDG_CONFIG_HOME") + "/corvane/settings.json",
                  R"({"skipsplash": true, "permissionDialog": 1})");
        writeText(env.value("XDG_DATA_HOME") + "/keyrings/default", "login");
        if (!keyring.start(env.value("XDG_RUNTIME_DIR"), env))
            return fail(QStringLiteral("no keyring for the viewer"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", keyring.address());
        env.insert("DISPLAY", display);
        *log = env.value("XDG_DATA_HOME") + "/corvane/logs/latest.log";
        dieWithParent(proc);
        proc.setProcessEnvironment(env);
        proc.setStandardOutputFile(dir + "/stdout.txt");
        proc.setStandardErrorFile(dir + "/stderr.txt");
        // The ID is passed with a space after its third character: "123456789" becomes "123
        // 456789".
        QStringList args{"--connect", hostId.left(3) + " " + hostId.mid(3)};
        if (passwordOnStdin)
            args << "--password-stdin";
        proc.start(QStringLiteral(CORVANE_BIN), args);
        if (!proc.waitForStarted(10000))
            return fail(QStringLiteral("the viewer did not start"));
        // When passwordOnStdin is false, standard input stays open and the password has to be
        // entered in the program's dialog.
        if (passwordOnStdin) {
            proc.write(kHostPassword.toUtf8() + "\n");
            proc.waitForBytesWritten(5000);
            proc.closeWriteChannel();
        }
        return true;
    }

    // Where the host's picture is on the viewer's screen (from the corner
    // boxes); null until the boxes show.
    struct Placement {
        // Top-left corner and size of the host's screen, in viewer screen pixels.
        QRectF picture; // the host's whole screen
        // Viewer pixels per host pixel.
        double scale = 0;
        // With the picture at (100, 50) and scale 1.25, the panel's corner (382, 235) maps to
        // (577.5, 343.75).
        QPointF map(QPointF host) const { return picture.topLeft() + host * scale; }
    };
    // The red box's left edge is host x 0 and the yellow box's right edge is host x 1023, so their
    // span is the host width times the scale. Example: red.left 100 and yellow.right 1379 give
    // 1280 / 1024 = 1.25 and a 1280 × 800 picture. Only the horizontal span is measured; the
    // height uses the same scale.
    std::optional<Placement> findPicture(XClient& viewerScreen)
    {
        const QImage shot = viewerScreen.grab();
        const QRect red = findColour(shot, kRed);
        const QRect yellow = findColour(shot, kYellow);
        // No placement while either box is missing, e.g. before the first frame, or when the two
        // are not in left-to-right order.
        if (red.isEmpty() || yellow.isEmpty() || yellow.right() <= red.left())
            return std::nullopt;
        Placement p;
        p.scale = double(yellow.right() + 1 - red.left()) / kHostW;
        p.picture = QRectF(red.topLeft(), QSizeF(kHostW, kHostH) * p.scale);
        return p;
    }
};

} // namespace corvane::viewerloop
