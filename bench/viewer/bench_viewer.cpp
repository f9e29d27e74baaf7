// Input-to-photon of the viewer: from a button press in the viewer's window
// to the host's answer (a panel changing colour) showing in that window.
//   bench_viewer [presses]
// Runs corvane-server, the program as host on one Xvfb display and the
// program as viewer on another, in a network namespace with only the
// loopback (re-executes itself through scripts/netns-run.sh; needs root).
// Each press is made with XTEST on the viewer's display; the viewer's screen
// is read back every millisecond at the panel's place until its colour
// flips. The host's side of the press (its X server delivering the button
// event to the panel) is timed too, splitting the loop into the input leg
// and the picture leg.

#include "RtcTestSupport.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>

// X headers last: their macros clash with Qt.
#include "ViewerLoop.h"

using namespace corvane::viewerloop;

namespace {

double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const size_t i = size_t(at);
    const double f = at - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

void report(const char* name, const std::vector<double>& v)
{
    std::printf("%-28s n=%zu  median %.1f ms  p95 %.1f ms  min %.1f ms  max %.1f ms\n", name, v.size(),
                percentile(v, 0.5), percentile(v, 0.95), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char** argv)
{
    corvane::rtctest::enterLoopbackNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    if (!corvane::rtctest::loopbackOnly()) {
        std::fprintf(stderr, "needs a network namespace with only the loopback (run as root)\n");
        return 1;
    }
    Loop loop;
    const double t0 = nowMs();
    if (!loop.start()) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(loop.error));
        return 1;
    }
    XClient screen(loop.viewerX.name());
    std::optional<Loop::Placement> at;
    if (!waitUntil([&] { return bool(at = loop.findPicture(screen)); }, 60000)) {
        std::fprintf(stderr, "the viewer never showed the host's screen\n%s\n", qPrintable(readText(loop.viewerLog)));
        return 1;
    }
    std::printf("viewer started to host's screen shown: %.0f ms (host start and login included)\n", nowMs() - t0);
    waitUntil([] { return false; }, 3000); // the window settles
    at = loop.findPicture(screen);
    if (!at) {
        std::fprintf(stderr, "the host's screen went away\n");
        return 1;
    }
    HostPicture& host = *loop.picture;
    const QPoint v = at->map(QPointF(kPanelX + kPanelW / 2.0, kPanelY + kPanelH / 2.0)).toPoint();
    std::printf("host screen %dx%d shown at %.2f scale; panel at viewer (%d,%d)\n", kHostW, kHostH, at->scale, v.x(),
                v.y());
    screen.move(v.x(), v.y());
    waitUntil([] { return false; }, 300);

    std::vector<double> loopMs, inputMs, pictureMs;
    int lost = 0;
    for (int i = 0; i < presses; ++i) {
        const quint32 before = host.panelColour();
        const quint32 after = before == kPanelA ? kPanelB : kPanelA;
        const size_t pressesBefore = host.presses.size();
        const double start = nowMs();
        screen.button(true);
        double hostAt = -1, seenAt = -1;
        while (nowMs() - start < 3000) {
            host.pump();
            if (hostAt < 0 && host.presses.size() > pressesBefore)
                hostAt = nowMs();
            if (colourNear(screen.pixel(v.x(), v.y()), after)) {
                seenAt = nowMs();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        screen.button(false);
        if (seenAt < 0 || hostAt < 0) {
            ++lost;
        } else {
            loopMs.push_back(seenAt - start);
            inputMs.push_back(hostAt - start);
            pictureMs.push_back(seenAt - hostAt);
        }
        // A pause that does not line up with the capture's frame period.
        waitUntil([] { return false; }, 250 + int(QRandomGenerator::global()->bounded(120)));
        host.pump();
    }
    if (loopMs.empty()) {
        std::fprintf(stderr, "no press came back\n");
        return 1;
    }
    report("input-to-photon", loopMs);
    report("  click -> host press", inputMs);
    report("  host press -> viewer", pictureMs);
    if (lost)
        std::printf("presses without an answer within 3 s: %d\n", lost);
    return 0;
}
