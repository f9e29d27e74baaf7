#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

namespace corvane {

// One transient message across the top of the window: slides in, stays its
// time, leaves; can be dragged away vertically.
class MessageBar : public QWidget {
    Q_OBJECT
public:
    MessageBar(const QString& text, int level, int seconds, QWidget* parent);

    QString text() const;
    int level() const { return level_; }
    bool isLeaving() const { return leaving_; }
    // Its height for the width of the window.
    int barHeight(int width) const;

    // Starts the entrance to y; later calls move it there.
    void enter(int y);
    void moveTo(int y);
    // Leaves upwards (direction -1) or downwards (1), then deletes itself.
    void dismiss(int direction = -1);

signals:
    void gone(MessageBar* bar);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    static constexpr int kShadow = 6;
    QLabel* icon_;
    QLabel* label_;
    int level_;
    int restY_ = 0;
    bool leaving_ = false;
    bool dragging_ = false;
    double pressY_ = 0;
    QTimer stay_;
    QPointer<QPropertyAnimation> anim_;
};

// Shows the messages of the message bus over a window; several bars stack
// one below the other.
class MessageBarHost : public QObject {
    Q_OBJECT
public:
    explicit MessageBarHost(QWidget* window);

    QList<MessageBar*> bars() const;
    MessageBar* show(const QString& text, int level, int seconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutBars(bool entering = false);
    QWidget* window_;
    QList<QPointer<MessageBar>> bars_;
};

} // namespace corvane
