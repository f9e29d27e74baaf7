#pragma once

#include "remote/KeyTranslation.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace corvane {

class ConnectedController;
class Spinner;
class VideoReceiver;

// The video area of a remote view: draws the remote picture scaled to fit
// with its aspect ratio kept, and hands every pointer, scroll, key and file
// drop event to the session's controller.
//
// The picture is drawn straight from the decoder's buffer (no copy) by the
// raster engine's bilinear scaler, and only the picture's rectangle is
// repainted for a new frame.
class RemoteVideoView : public QWidget {
    Q_OBJECT
public:
    // Milliseconds a press is held still before it is a long press.
    static constexpr int kLongPressMs = 500;
    // Pixels a pressed pointer moves before it drags.
    static constexpr double kDragSlop = 2.0;
    // Logical pixels one wheel notch scrolls.
    static constexpr double kPixelsPerNotch = 20.0;

    RemoteVideoView(ConnectedController* controller, QWidget* parent = nullptr);

    // Where a picture of this size goes in a view of that size.
    static QRectF fitRect(QSizeF view, QSizeF picture);
    QRectF pictureRect() const;

    // Frames painted so far and the time their painting took.
    quint64 framesPainted() const { return painted_; }
    double paintMilliseconds() const { return paintNs_ / 1e6; }

signals:
    // A frame was painted: its running number and when (monotonic µs).
    void framePainted(quint64 number, qint64 atUs);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    enum class Gesture { None, Pressed, Dragging, LongPress };
    void attachRenderer();
    void attachHost();
    void onFrame();
    void key(QKeyEvent* e);
    bool inputAllowed() const;

    QPointer<ConnectedController> c_;
    QPointer<VideoReceiver> video_;
    QMetaObject::Connection frameConnection_;
    QMetaObject::Connection cursorConnection_;
    Spinner* spinner_;
    keys::KeyTracker keys_;
    Gesture gesture_ = Gesture::None;
    QPointF pressPos_;
    QTimer longPress_;
    QRect lastPicture_;
    quint64 painted_ = 0;
    qint64 paintNs_ = 0;
};

} // namespace corvane
