// A whole remote session across processes, no stand-ins: corvane-server, the
// program itself as host (window hidden, on an Xvfb display of this test with
// two monitors), and viewer processes: `corvane --connect` and a viewer
// driven from standard input (connect_viewer). Runs in a network namespace
// with only the loopback; every WebRTC candidate is 127.0.0.1.
#include "NetTestSupport.h"
#include "RtcTestSupport.h"
#include "XProbe.h"
#include "XvfbServer.h"

#include "i18n/AppLocalizations.h"
#include "models/Peer.h"
#include "providers/ControlProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrlQuery>
#include <QtEndian>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>

#include <csignal>
#include <memory>

#include <sys/prctl.h>

using namespace corvane::rtctest;

namespace {

const QString kHostPassword = QStringLiteral("Unattended pw 7");

// The test picture on the host's display.
constexpr int kScreenW = 1280, kScreenH = 480;
constexpr int kAW = 800, kAH = 480;              // monitor A at (0, 0), the main one
constexpr int kBX = 800, kBW = 480, kBH = 360;   // monitor B at (800, 0)
constexpr int kBoxW = 120, kBoxH = 90;           // a box in each corner of A
constexpr quint32 kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kYellow = 0xffff00, kMagenta = 0xff00ff;

void dieWithTest(QProcess& p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void stopProcess(QProcess* p)
{
    if (!p || p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(3000);
    }
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Windows of solid colour, drawn by the X server itself (they survive the
// host's own windows coming and going).
class Boxes {
public:
    explicit Boxes(const QString& display) : dpy_(XOpenDisplay(display.toLatin1().constData())) {}
    ~Boxes()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    void add(int x, int y, int w, int h, quint32 rgb)
    {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        const Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, unsigned(w), unsigned(h), 0,
                                         CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy_, win);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

// corvane-server in a data folder of its own.
class Server {
public:
    bool start(const QString& dataDir)
    {
        dieWithTest(proc_);
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start(QStringLiteral(SERVER_BIN), {"--data", dataDir, "--listen", "127.0.0.1:0"});
        static const QRegularExpression re("listening on 127\\.0\\.0\\.1:(\\d+)");
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && proc_.state() != QProcess::NotRunning) {
            proc_.waitForReadyRead(200);
            out += proc_.readAll();
            const auto m = re.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                port_ = quint16(m.captured(1).toUInt());
                cert_ = dataDir + "/tls/server.crt";
                return true;
            }
        }
        qWarning("corvane-server did not start: %s", out.constData());
        return false;
    }
    ~Server() { stopProcess(&proc_); }
    // The client settings that point at this server.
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

// A D-Bus session and an unlocked keyring of their own, for the host's
// processes (its secrets never touch the keyring of whoever runs the test).
class Keyring {
public:
    ~Keyring()
    {
        stopProcess(&keyring_);
        stopProcess(&bus_);
    }
    bool start(const QString& runDir, const QProcessEnvironment& home)
    {
        address_ = "unix:path=" + runDir + "/bus";
        dieWithTest(bus_);
        bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus_.start("dbus-daemon", {"--session", "--nofork", "--address=" + address_, "--print-address=1"});
        if (!bus_.waitForReadyRead(10000))
            return false;
        QProcessEnvironment env = home;
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        dieWithTest(keyring_);
        keyring_.setProcessEnvironment(env);
        keyring_.setStandardOutputFile(QProcess::nullDevice());
        keyring_.setStandardErrorFile(QProcess::nullDevice());
        keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted(5000))
            return false;
        keyring_.write("corvane-test");
        keyring_.closeWriteChannel();
        // Ready once the Secret Service is on the bus.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            QProcess q;
            q.setProcessEnvironment(env);
            q.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                              "org.freedesktop.secrets"});
            q.waitForFinished(5000);
            if (q.readAllStandardOutput().contains("true"))
                return true;
            QTest::qWait(100);
        }
        return false;
    }
    const QString& address() const { return address_; }

private:
    QProcess bus_;
    QProcess keyring_;
    QString address_;
};

// Runs a process to its end; its exit code (-1 when it did not end in time).
struct Run {
    int code = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        const QByteArray& input = {}, int timeoutMs = 60000)
{
    QProcess p;
    dieWithTest(p);
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    Run r;
    if (p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    else
        stopProcess(&p);
    r.ms = t.elapsed();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The viewer driven from standard input.
class Viewer {
public:
    Viewer(const QProcessEnvironment& env) { proc.setProcessEnvironment(env); }
    ~Viewer() { stopProcess(&proc); }
    void start(const QString& id)
    {
        dieWithTest(proc);
        proc.start(QStringLiteral(VIEWER_BIN), {id});
        proc.write(kHostPassword.toUtf8() + "\n");
        proc.waitForBytesWritten(2000);
    }
    void say(const QString& command)
    {
        proc.write(command.toUtf8() + "\n");
        proc.waitForBytesWritten(2000);
    }
    // Waits for a line starting with prefix; "" on time-out.
    QString waitLine(const QString& prefix, int timeoutMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            while (proc.canReadLine()) {
                const QString line = QString::fromUtf8(proc.readLine()).trimmed();
                lines << line;
                if (line.startsWith(prefix))
                    return line;
            }
            if (proc.state() == QProcess::NotRunning)
                break;
            proc.waitForReadyRead(100);
        }
        return QString();
    }
    QProcess proc;
    QStringList lines;
};

// RFC 6238 code of a base32 secret at unixTime.
QString totpCode(const QString& base32, qint64 unixTime)
{
    QByteArray key;
    quint64 buffer = 0;
    int bits = 0;
    for (QChar c : base32.toUpper()) {
        const int v = c.isLetter() ? c.unicode() - 'A' : (c >= '2' && c <= '7') ? c.unicode() - '2' + 26 : -1;
        if (v < 0)
            continue;
        buffer = (buffer << 5) | quint64(v);
        bits += 5;
        if (bits >= 8) {
            key += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    QByteArray counter(8, 0);
    qToBigEndian(quint64(unixTime / 30), counter.data());
    const QByteArray h = QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
    const int o = h[h.size() - 1] & 0x0f;
    const quint32 bin = ((quint32(quint8(h[o])) & 0x7f) << 24) | (quint32(quint8(h[o + 1])) << 16)
        | (quint32(quint8(h[o + 2])) << 8) | quint32(quint8(h[o + 3]));
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QChar('0'));
}

bool near(const QImage& image, int x, int y, quint32 rgb)
{
    return colourNear(image.pixel(x, y) & 0xffffff, rgb);
}

} // namespace

class TestConnectEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    XvfbServer xvfb_;
    std::unique_ptr<XProbe> probe_;
    std::unique_ptr<Boxes> boxes_;
    Server server_;
    Keyring keyring_;
    QProcess host_;
    QString hostId_;
    QString hostLog_;
    QProcessEnvironment hostEnv_;
    int viewers_ = 0;

    // A process environment with HOME and the XDG folders under dir.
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
        server_.addTo(env);
        return env;
    }

    // A viewer process's environment: no display, no keyring.
    QProcessEnvironment viewerEnv()
    {
        QProcessEnvironment env = homeIn(root_.path() + QStringLiteral("/viewer%1").arg(++viewers_));
        env.remove("DISPLAY");
        return env;
    }

    int hostLogCount(const QString& text) const { return int(readText(hostLog_).count(text)); }

    // corvane --connect HOST --password-stdin --screenshot file
    Run screenshot(const QString& file, const QByteArray& password, const QString& id = {},
                   QProcessEnvironment* usedEnv = nullptr)
    {
        const QProcessEnvironment env = viewerEnv();
        if (usedEnv)
            *usedEnv = env;
        return run(QStringLiteral(CORVANE_BIN),
                   {"--connect", id.isEmpty() ? hostId_ : id, "--password-stdin", "--screenshot", file}, env,
                   password + "\n", 90000);
    }

    static constexpr const char* kControlled = "remote session: this computer is controlled";
    static constexpr const char* kIdle = "remote session: ended, this computer is idle";

private slots:
    void initTestCase()
    {
        if (!loopbackOnly())
            QSKIP("needs a network namespace with only the loopback (run as root)");
        for (const char* tool : {"Xvfb", "dbus-daemon", "gnome-keyring-daemon", "gdbus"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        QVERIFY(root_.isValid());
        root_.setAutoRemove(qEnvironmentVariableIsEmpty("CORVANE_KEEP_TEST_DIR"));

        // The host's display: monitor A (main) and monitor B to its right.
        QVERIFY(xvfb_.start(QString(), QStringLiteral("%1x%2x24").arg(kScreenW).arg(kScreenH)));
        probe_ = std::make_unique<XProbe>(xvfb_.display());
        QVERIFY(probe_->isOpen());
        QVERIFY(probe_->setMonitors({{"CORVANE-A", 0, 0, kAW, kAH, true, true},
                                     {"CORVANE-B", kBX, 0, kBW, kBH, false, false}}));
        boxes_ = std::make_unique<Boxes>(xvfb_.display());
        QVERIFY(boxes_->ok());
        boxes_->add(0, 0, kBoxW, kBoxH, kRed);
        boxes_->add(kAW - kBoxW, 0, kBoxW, kBoxH, kGreen);
        boxes_->add(0, kAH - kBoxH, kBoxW, kBoxH, kBlue);
        boxes_->add(kAW - kBoxW, kAH - kBoxH, kBoxW, kBoxH, kYellow);
        boxes_->add(kBX, 0, kBW, kBH, kMagenta);

        QVERIFY(server_.start(root_.path() + "/server"));

        // The host: a prepared settings store, its own keyring, a custom
        // password and its ID from the command line, then the program itself.
        const QString hostDir = root_.path() + "/host";
        hostEnv_ = homeIn(hostDir);
        const QString data = hostEnv_.value("XDG_DATA_HOME");
        QVERIFY(writeText(hostEnv_.value("XDG_CONFIG_HOME") + "/corvane/settings.json",
                          R"({"skipsplash": true, "permissionDialog": 1})"));
        QVERIFY(writeText(data + "/keyrings/default", "login"));
        QVERIFY(keyring_.start(hostEnv_.value("XDG_RUNTIME_DIR"), hostEnv_));
        hostEnv_.insert("DBUS_SESSION_BUS_ADDRESS", keyring_.address());

        const Run setPw = run(QStringLiteral(CORVANE_BIN), {"--set-password"}, hostEnv_, kHostPassword.toUtf8() + "\n");
        QVERIFY2(setPw.code == 0, qPrintable(setPw.err));
        const Run getId = run(QStringLiteral(CORVANE_BIN), {"--get-id"}, hostEnv_);
        QVERIFY2(getId.code == 0, qPrintable(getId.err));
        // Nothing but the ID on standard output.
        QVERIFY2(QRegularExpression("^[0-9]{6,12}\n$").match(getId.out).hasMatch(), qPrintable(getId.out));
        hostId_ = getId.out.trimmed();

        hostLog_ = data + "/corvane/logs/latest.log";
        QFile::remove(hostLog_);
        QProcessEnvironment env = hostEnv_;
        env.insert("DISPLAY", xvfb_.display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        dieWithTest(host_);
        host_.setProcessEnvironment(env);
        host_.setStandardOutputFile(hostDir + "/stdout.txt");
        host_.setStandardErrorFile(hostDir + "/stderr.txt");
        host_.start(QStringLiteral(CORVANE_BIN), {"hide"});
        QVERIFY(host_.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(readText(hostLog_).contains("CONNECTED"), 30000);
    }

    void cleanupTestCase()
    {
        stopProcess(&host_);
    }

    // The command line takes the first picture of the host's main monitor
    // and ends the session: the host returns to idle.
    void screenshotOfTheHostScreen()
    {
        const QString file = root_.path() + "/shot.png";
        QProcessEnvironment env;
        // The ID as the window shows it, in groups of three.
        const Run r = screenshot(file, kHostPassword.toUtf8(), hostId_.left(3) + " " + hostId_.mid(3), &env);
        QVERIFY2(r.code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(r.err)));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        QImage shot(file);
        QCOMPARE(shot.size(), QSize(kAW, kAH));
        QVERIFY(near(shot, kBoxW / 2, kBoxH / 2, kRed));
        QVERIFY(near(shot, kAW - kBoxW / 2, kBoxH / 2, kGreen));
        QVERIFY(near(shot, kBoxW / 2, kAH - kBoxH / 2, kBlue));
        QVERIFY(near(shot, kAW - kBoxW / 2, kAH - kBoxH / 2, kYellow));

        const QString viewerLog = readText(env.value("XDG_DATA_HOME") + "/corvane/viewer/logs/latest.log");
        const auto m = QRegularExpression("first picture \\d+x\\d+ after (\\d+) ms \\(login (\\d+) ms, video (\\d+) "
                                          "ms, decoded (\\d+) ms\\)")
                           .match(viewerLog);
        QVERIFY2(m.hasMatch(), qPrintable(viewerLog));
        qInfo("corvane --connect: login %s ms, video %s ms, first decoded picture %s ms, picture taken %s ms "
              "after start; whole run %lld ms",
              qPrintable(m.captured(2)), qPrintable(m.captured(3)), qPrintable(m.captured(4)),
              qPrintable(m.captured(1)), r.ms);

        // "0|Exec|CCall|" ended the host's session (a slow first attempt may
        // have been replaced by a retry).
        QVERIFY(hostLogCount(kControlled) >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(hostLogCount(kIdle), hostLogCount(kControlled), 10000);
    }

    // A wrong password: the check's refusal, in the window's words, at once.
    void wrongPassword()
    {
        const QString file = root_.path() + "/never.png";
        const Run r = screenshot(file, "not the password");
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("corvane: Target computer not found or incorrect password.\n"), qPrintable(r.err));
        QVERIFY2(r.ms < 20000, qPrintable(QString::number(r.ms)));
        qInfo("wrong password: refused after %lld ms", r.ms);
        QVERIFY(!QFile::exists(file));
        const int controlled = hostLogCount(kControlled);
        QTest::qWait(500);
        QCOMPARE(hostLogCount(kControlled), controlled);
    }

    // Stopped by its script (a time limit): the run still ends the session
    // and says why.
    void terminatedRun()
    {
        QProcess p;
        dieWithTest(p);
        p.setProcessEnvironment(viewerEnv());
        p.start(QStringLiteral(CORVANE_BIN),
                {"--connect", hostId_, "--password-stdin", "--screenshot", root_.path() + "/terminated.png"});
        p.write(kHostPassword.toUtf8() + "\n");
        p.waitForBytesWritten(2000);
        QTest::qWait(300);
        p.terminate();
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("corvane: interrupted: ending the session\n"));
    }

    // Pointer and keys from the viewer reach the host's X server; a monitor
    // switch changes the picture and where the pointer goes; leaving ends
    // the host's session.
    void inputAndMonitorSwitch()
    {
        Viewer v(viewerEnv());
        v.start(hostId_);
        const QString frame = v.waitLine("FRAME", 60000);
        QVERIFY2(!frame.isEmpty(), qPrintable(v.lines.join('|') + v.proc.readAllStandardError()));
        // (An earlier viewer's session, if any, has been replaced by now.)
        const int idleBefore = hostLogCount(kIdle);
        const QStringList f = frame.split(' ');
        QCOMPARE(f.value(1) + "x" + f.value(2), QStringLiteral("%1x%2").arg(kAW).arg(kAH));
        qInfo("viewer: login %s ms, video %s ms, first decoded picture %s ms after start", qPrintable(f.value(3)),
              qPrintable(f.value(4)), qPrintable(f.value(6)));

        // The pointer goes where the viewer puts it.
        v.say("move 123 45");
        QTRY_COMPARE_WITH_TIMEOUT(probe_->pointer(), QPoint(123, 45), 5000);

        // A click and five keys into a window of the host's screen.
        QVERIFY(probe_->openWindow(300, 150, 200, 100));
        probe_->discardEvents();
        v.say("down 400 200");
        v.say("up 400 200");
        auto events = probe_->eventsUntil([](const XProbe::Event& e) { return e.kind == XProbe::Kind::ButtonUp; }, 5000);
        int presses = 0;
        QStringList seen;
        for (const auto& e : events) {
            seen << QStringLiteral("%1:%2@%3,%4").arg(int(e.kind)).arg(e.button).arg(e.x).arg(e.y);
            if (e.kind == XProbe::Kind::ButtonDown && e.button == 1 && e.x == 100 && e.y == 50)
                ++presses;
        }
        QVERIFY2(presses == 1, qPrintable(seen.join(' ')));

        QVERIFY(probe_->openWindow(300, 150, 200, 100)); // focused again, whatever the host did meanwhile
        for (int code : {4, 14, 37, 37, 31}) // macOS key codes of h, e, l, l, o
            v.say(QStringLiteral("key %1").arg(code));
        QString typed;
        QStringList keys;
        events = probe_->eventsUntil(
            [&typed, &keys](const XProbe::Event& e) {
                keys << QStringLiteral("%1:%2:%3").arg(int(e.kind)).arg(e.keysym, 0, 16).arg(e.text);
                if (e.kind == XProbe::Kind::KeyDown)
                    typed += e.text;
                return typed.size() >= 5;
            },
            5000);
        QVERIFY2(typed == QStringLiteral("hello"), qPrintable(keys.join(' ')));

        // The second monitor: a smaller picture, the viewer learns its size,
        // the pointer lands on it.
        v.say("monitor 1");
        QString size;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            v.say("size");
            size = v.waitLine("SIZE", 2000);
            if (size == QStringLiteral("SIZE %1 %2 %1 %2").arg(kBW).arg(kBH))
                break;
            QTest::qWait(200);
        }
        QVERIFY2(size == QStringLiteral("SIZE %1 %2 %1 %2").arg(kBW).arg(kBH), qPrintable(size));
        const QString png = root_.path() + "/monitor-b.png";
        v.say("png " + png);
        QCOMPARE(v.waitLine("PNG"), QStringLiteral("PNG %1 %2").arg(kBW).arg(kBH));
        QVERIFY(near(QImage(png), kBW / 2, kBH / 2, kMagenta));
        v.say("move 10 10");
        QTRY_COMPARE_WITH_TIMEOUT(probe_->pointer(), QPoint(kBX + 10, 10), 5000);

        // Leaving: "0|Exec|CCall|" ends the host's session.
        v.say("quit");
        QVERIFY(!v.waitLine("BYE", 15000).isEmpty());
        QVERIFY(v.proc.waitForFinished(10000));
        QCOMPARE(v.proc.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(hostLogCount(kIdle), idleBefore + 1, 10000);
    }

    // A viewer that vanishes without a word: the host ends the session on
    // its own and takes the next viewer.
    void vanishedViewerFreesTheHost()
    {
        int idleBefore = 0;
        {
            Viewer v(viewerEnv());
            v.start(hostId_);
            QVERIFY2(!v.waitLine("FRAME", 60000).isEmpty(), qPrintable(v.lines.join('|')));
            // Watching for a while: the host has the viewer's receiver reports.
            QTest::qWait(4000);
            idleBefore = hostLogCount(kIdle);
            v.proc.kill();
            v.proc.waitForFinished(5000);
        }
        QElapsedTimer t;
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(hostLogCount(kIdle), idleBefore + 1, 45000);
        qInfo("host idle %lld ms after its viewer was killed", t.elapsed());
        const Run r = screenshot(root_.path() + "/after.png", kHostPassword.toUtf8());
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }

    // The host demands a two-factor code: the second line of standard input
    // answers it; without one the attempt ends with the window's message.
    void twoFactorCodeFromStandardInput()
    {
        // Enrolled as the host's owner would, with its ID and GUID.
        const QJsonObject me = QJsonDocument::fromJson(readText(hostEnv_.value("XDG_CONFIG_HOME")
                                                                + "/corvane/settings.json")
                                                           .toUtf8())
                                   .object()
                                   .value("me")
                                   .toObject();
        const QProcessEnvironment env = homeIn(root_.path() + "/enrol");
        for (const char* v : {"CORVANE_SIGNALLING_URL", "CORVANE_CONTROL_URL", "CORVANE_REST_URL", "CORVANE_PINNED_CERT"})
            qputenv(v, env.value(v).toUtf8());
        corvane::Config::instance().reload();
        nettest::openSettings(root_.path() + "/enrol");
        corvane::Peer owner(corvane::SettingsService::instance(), corvane::Config::instance().signallingUrl());
        owner.setIdRemote(hostId_);
        owner.setRemoteGuid(me.value("remote_guid").toString());
        QVERIFY(!owner.remoteGuid().isEmpty());
        corvane::ControlProvider c;
        std::optional<QString> uri;
        c.getQRcode(owner, [&uri](const QString& s) { uri = s; });
        QTRY_VERIFY_WITH_TIMEOUT(uri.has_value(), 10000);
        const QString secret = QUrlQuery(QUrl(*uri).query()).queryItemValue("secret");
        QVERIFY2(!secret.isEmpty(), qPrintable(*uri));
        std::optional<bool> saved;
        c.saveQRcode(totpCode(secret, QDateTime::currentSecsSinceEpoch()), [&saved](bool ok) { saved = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 10000);
        QVERIFY(*saved);

        const QString file = root_.path() + "/two-factor.png";
        Run r = screenshot(file, kHostPassword.toUtf8());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("corvane: A generic connection error occurred\n"), qPrintable(r.err));
        QVERIFY(!QFile::exists(file));

        // A code of the next time step (the enrolling one cannot be used twice).
        const QString code = totpCode(secret, QDateTime::currentSecsSinceEpoch() + 30);
        r = screenshot(file, kHostPassword.toUtf8() + "\n" + code.toUtf8());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(QImage(file).size(), QSize(kAW, kAH));

        std::optional<bool> removed;
        c.remove2FA(owner, [&removed](bool ok) { removed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), 10000);
        QVERIFY(*removed);
    }
};

int main(int argc, char** argv)
{
    enterLoopbackNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    TestConnectEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connect_e2e.moc"
