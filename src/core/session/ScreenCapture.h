#pragma once

#include <QObject>
#include <QString>

#include <optional>

typedef struct _GstElement GstElement;

namespace corvane {

// One screen of the desktop, as the desktop backend lists it:
// "name@width:height:left:top".
struct ScreenGeometry {
    QString name;
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;

    // nullopt when the entry is not of that form or a size is not positive.
    static std::optional<ScreenGeometry> parse(const QString& entry);
};

// The capture of one screen: the local media stream of a session, with one
// video track. The pointer is not drawn. Frames are taken at up to
// maxFramerate (the sender lowers the rate on a poor link, never below
// minFramerate).
class ScreenCapture : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinFramerate = 10;
    static constexpr int kMaxFramerate = 30;

    // A region of the X display `display` ("" for $DISPLAY).
    ScreenCapture(const ScreenGeometry& screen, const QString& display = {}, QObject* parent = nullptr);

    // A synthetic moving pattern of the given size instead of a display
    // (benchmarks and tests without a display).
    static ScreenCapture* testPattern(int width, int height, QObject* parent = nullptr);

    const QString& id() const { return id_; }
    const ScreenGeometry& screen() const { return screen_; }
    int width() const { return screen_.width; }
    int height() const { return screen_.height; }
    int left() const { return screen_.left; }
    int top() const { return screen_.top; }

    // The capture can open its display (checked before a session uses it).
    bool check(QString* error = nullptr) const;

    // Stops the track; a stopped capture delivers no more frames.
    void stop();
    bool isStopped() const { return stopped_; }

    // Internal: a new source bin (raw video, capture size) with one ghost
    // "src" pad. Floating reference.
    GstElement* createSource(int framerate) const;

signals:
    void stopped();

private:
    ScreenGeometry screen_;
    QString display_;
    QString id_;
    bool pattern_ = false;
    bool stopped_ = false;
};

} // namespace corvane
