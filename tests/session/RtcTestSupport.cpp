#include "RtcTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace corvane::rtctest {

void enterLoopbackNamespace(int argc, char** argv, const QString& tcArgs)
{
    if (qEnvironmentVariableIsSet("CORVANE_NETNS"))
        return;
    QString script = qEnvironmentVariable("CORVANE_SOURCE_DIR");
    if (script.isEmpty())
        script = QStringLiteral(CORVANE_TEST_SOURCE_DIR);
    script += QStringLiteral("/scripts/netns-run.sh");
    if (!QFileInfo(script).isExecutable())
        return;
    // Probe first: exec'ing a script that cannot create the namespace would
    // end the test instead of skipping it.
    if (QProcess::execute(script, {QStringLiteral("true")}) != 0)
        return;
    std::vector<QByteArray> args;
    args.push_back(script.toLocal8Bit());
    if (!tcArgs.isEmpty()) {
        args.push_back("--tc");
        args.push_back(tcArgs.toLocal8Bit());
    }
    for (int i = 0; i < argc; ++i)
        args.push_back(QByteArray(argv[i]));
    if (!args.empty() && !QFileInfo(QString::fromLocal8Bit(argv[0])).isAbsolute())
        args[tcArgs.isEmpty() ? 1 : 3] = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toLocal8Bit();
    std::vector<char*> raw;
    for (auto& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
}

bool loopbackOnly()
{
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : all)
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

QStringList localIceAddresses()
{
    return {QStringLiteral("127.0.0.1")};
}

XDisplay::XDisplay(int width, int height) : width_(width), height_(height)
{
    for (int n = 77; n < 140 && name_.isEmpty(); ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        QProcess* p = new QProcess;
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("%1x%2x24").arg(width).arg(height),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!p->waitForStarted(5000)) {
            delete p;
            return;
        }
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        QDeadlineTimer deadline(10000);
        Display* d = nullptr;
        while (!deadline.hasExpired() && p->state() == QProcess::Running) {
            if (QFile::exists(socket) && (d = XOpenDisplay(QStringLiteral(":%1").arg(n).toLatin1().constData())))
                break;
            QThread::msleep(50);
        }
        if (!d) {
            p->kill();
            p->waitForFinished(3000);
            delete p;
            continue;
        }
        pid_ = p->processId();
        p->setParent(nullptr);
        // The process object is leaked on purpose: the server is ended by pid.
        display_ = d;
        name_ = QStringLiteral(":%1").arg(n);
    }
}

XDisplay::~XDisplay()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
    if (pid_ > 0) {
        ::kill(pid_t(pid_), SIGTERM);
        for (int i = 0; i < 100 && ::kill(pid_t(pid_), 0) == 0; ++i)
            QThread::msleep(20);
    }
}

void XDisplay::fill(int x, int y, int w, int h, quint32 rgb)
{
    auto* d = static_cast<Display*>(display_);
    if (!d)
        return;
    const int screen = DefaultScreen(d);
    GC gc = XCreateGC(d, RootWindow(d, screen), 0, nullptr);
    XSetForeground(d, gc, rgb); // TrueColor 24 bit: the pixel is 0xRRGGBB
    XFillRectangle(d, RootWindow(d, screen), gc, x, y, unsigned(w), unsigned(h));
    XFreeGC(d, gc);
    XSync(d, False);
}

void XDisplay::noise(int x, int y, int w, int h)
{
    auto* d = static_cast<Display*>(display_);
    if (!d)
        return;
    const int screen = DefaultScreen(d);
    auto* data = static_cast<char*>(malloc(size_t(w) * size_t(h) * 4));
    auto* p = reinterpret_cast<quint32*>(data);
    static quint32 seed = 12345;
    for (qsizetype i = 0; i < qsizetype(w) * h; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = seed >> 8;
    }
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, data, unsigned(w), unsigned(h), 32, 0);
    GC gc = XCreateGC(d, RootWindow(d, screen), 0, nullptr);
    XPutImage(d, RootWindow(d, screen), gc, image, 0, 0, x, y, unsigned(w), unsigned(h));
    XFreeGC(d, gc);
    XDestroyImage(image); // frees data
    XSync(d, False);
}

void XDisplay::drawQuadrants(int x, int y, int w, int h)
{
    const int hw = w / 2, hh = h / 2;
    fill(x, y, hw, hh, 0xff0000);
    fill(x + hw, y, w - hw, hh, 0x00ff00);
    fill(x, y + hh, hw, h - hh, 0x0000ff);
    fill(x + hw, y + hh, w - hw, h - hh, 0xffffff);
}

bool colourNear(quint32 a, quint32 b, int tolerance)
{
    for (int shift : {0, 8, 16}) {
        const int ca = int((a >> shift) & 0xff), cb = int((b >> shift) & 0xff);
        if (std::abs(ca - cb) > tolerance)
            return false;
    }
    return true;
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int openFileCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

qint64 cpuTimeUs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

} // namespace corvane::rtctest
