#pragma once

#include <QList>
#include <QVariantAnimation>
#include <QWidget>

namespace corvane {

// Pages side by side, one shown at a time, changed by dragging (swiping)
// horizontally, the wheel or the arrow keys.
class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(QWidget* parent = nullptr);

    void addPage(QWidget* page);
    int count() const { return int(pages_.size()); }
    int currentIndex() const { return current_; }
    QWidget* page(int i) const { return pages_.value(i); }
    // Moves to page i (animated unless the view is hidden).
    void setCurrentIndex(int i, bool animated = true);

signals:
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void layoutPages();
    QList<QWidget*> pages_;
    int current_ = 0;
    double offset_ = 0; // scroll position in pixels
    bool dragging_ = false;
    double pressX_ = 0;
    double pressOffset_ = 0;
    qint64 pressTime_ = 0;
    QVariantAnimation anim_;
    int wheelAccum_ = 0;
};

} // namespace corvane
