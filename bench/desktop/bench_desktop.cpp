// Input injection latency of the X11 desktop: from the call to the event being
// visible on the X server. Starts its own Xvfb unless --display is given.
//
//   bench_desktop [--display :N] [--count 1000]

#include "XvfbServer.h"

#include "linux/X11Desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>

#include <X11/Xlib.h>

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a steady_clock duration to fractional microseconds, the unit of every sample this
// benchmark prints.
double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes the samples by value, so sorting leaves the caller's vector untouched. A quantile is the
// element at floor(q·n), clamped to the last index. With n = 1000, p50 is element 500 and p99 is
// element 990. The vector must not be empty; main keeps count at 10 or more.
void report(const char* what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
    double sum = 0;
    for (double x : v)
        sum += x;
    std::printf("%-34s n=%zu  p50 %7.1f us  p99 %7.1f us  max %7.1f us  mean %7.1f us\n", what, v.size(), at(0.50),
                at(0.99), v.back(), sum / double(v.size()));
}

// Returns the text after the colon on the first "model name" line of /proc/cpuinfo. It returns "?"
// when the file cannot be read or has no such line.
QString cpuModel()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("model name"))
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
    return QStringLiteral("?");
}

// Waits until the observer sees the pointer arrive at (x, y) on the root window.
bool waitMotion(Display* dpy, int x, int y)
{
    // Queued events are read until a MotionNotify with exactly (x, y) as root coordinates turns
    // up; other events are dropped. When the queue is empty, poll sleeps on the connection's
    // socket for at most 10 ms, so new events are picked up without spinning. After 2 s it gives
    // up and returns false.
    QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired()) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MotionNotify && ev.xmotion.x_root == x && ev.xmotion.y_root == y)
                return true;
        }
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, 10);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString display;
    int count = 1000;
    const QStringList args = app.arguments();
    // Flags are read with the value that follows them; a flag in last place has no value and is
    // ignored. --count is raised to at least 10, so the sample vectors are never empty.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--display"))
            display = args[i + 1];
        else if (args[i] == QLatin1String("--count"))
            count = std::max(10, args[i + 1].toInt());
    }

    // Without --display, a private Xvfb is started and its display name is used for both
    // connections.
    XvfbServer server;
    if (display.isEmpty()) {
        if (!server.start()) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return 1;
        }
        display = server.display();
    }

    Display* observer = XOpenDisplay(display.toLocal8Bit().constData());
    if (!observer) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(display));
        return 1;
    }
    // The observer asks for pointer motion on the root window, whose events carry the root
    // coordinates that waitMotion compares. XSync with discard set empties anything queued before
    // measuring starts.
    XSelectInput(observer, DefaultRootWindow(observer), PointerMotionMask);
    XSync(observer, True);

    X11Desktop desktop(display);
    if (const auto r = desktop.moveMouse(1, 1); !r.ok()) {
        std::fprintf(stderr, "moveMouse: %s\n", qPrintable(r.error()));
        return 1;
    }
    // A first move to (1, 1) proves the desktop connection works and puts the pointer at a known
    // spot; its timing is not recorded.
    waitMotion(observer, 1, 1);

    std::vector<double> returned;
    std::vector<double> observed;
    returned.reserve(size_t(count));
    observed.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Targets alternate between a left and a right band and shift by one pixel every two
        // steps, so each one differs from the one before. For example, i = 0 → (100, 200), i = 1 →
        // (500, 200), i = 2 → (101, 201). waitMotion needs a MotionNotify at exactly the new
        // point.
        const int x = 100 + (i % 2) * 400 + (i / 2) % 200;
        const int y = 200 + (i / 2) % 300;
        // t0→t1 is how long the moveMouse call itself took; t0→t2 lasts until the observer has
        // read the matching event.
        const Clock::time_point t0 = Clock::now();
        const auto r = desktop.moveMouse(x, y);
        const Clock::time_point t1 = Clock::now();
        if (!r.ok() || !waitMotion(observer, x, y)) {
            std::fprintf(stderr, "move %d to %d,%d not seen\n", i, x, y);
            return 1;
        }
        const Clock::time_point t2 = Clock::now();
        returned.push_back(micros(t1 - t0));
        observed.push_back(micros(t2 - t0));
    }

    std::printf("machine: %s, %u cores, %s %s; server %s (Xvfb)\n", qPrintable(cpuModel()),
                std::thread::hardware_concurrency(), qPrintable(QSysInfo::kernelType()),
                qPrintable(QSysInfo::kernelVersion()), qPrintable(display));
    report("moveMouse call (server synced)", returned);
    report("moveMouse -> MotionNotify seen", observed);
    std::sort(observed.begin(), observed.end());
    // The goal check uses the same floor(q·n) index as report on a sorted copy, so it agrees with
    // the printed p99.
    const double p99 = observed[std::min(observed.size() - 1, size_t(0.99 * double(observed.size())))];
    std::printf("goal p99 < 2000 us: %s\n", p99 < 2000 ? "met" : "MISSED");
    XCloseDisplay(observer);
    return 0;
}
