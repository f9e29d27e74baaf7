#pragma once

// Shared by the WebRTC tests and benchmarks: a loopback-only network
// namespace, a private X display with a known picture, process figures.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace corvane::rtctest {

// Re-executes this program inside scripts/netns-run.sh (a network namespace
// with only "lo") unless it already runs in one. Returns normally when
// re-execution is impossible; loopbackOnly() then tells.
void enterLoopbackNamespace(int argc, char** argv, const QString& tcArgs = {});
// The only network interface is the loopback.
bool loopbackOnly();
// The addresses to add to the ICE agent for connections on this machine.
QStringList localIceAddresses();

// A private Xvfb display of the given size; stopped by the destructor.
class XDisplay {
public:
    XDisplay(int width, int height);
    ~XDisplay();
    bool ok() const { return !name_.isEmpty(); }
    const QString& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Fills a rectangle with 0xRRGGBB and waits until the server has drawn it.
    void fill(int x, int y, int w, int h, quint32 rgb);
    // Random pixels (a picture that hardly compresses).
    void noise(int x, int y, int w, int h);
    // The test picture: four quadrants red, green, blue, white on each
    // screen of the display (one screen: the whole display).
    void drawQuadrants(int x, int y, int w, int h);

private:
    QString name_;
    int width_ = 0;
    int height_ = 0;
    qint64 pid_ = 0;
    void* display_ = nullptr; // Display*
};

// Colours are compared with this tolerance per channel (video coding).
bool colourNear(quint32 a, quint32 b, int tolerance = 48);

// Runs the event loop until pred() or the time-out; returns pred().
bool waitFor(const std::function<bool()>& pred, int timeoutMs);

// Figures of this process.
int threadCount();
int openFileCount();
qint64 rssKb();
// CPU time (user + system) of this process in microseconds.
qint64 cpuTimeUs();

} // namespace corvane::rtctest
