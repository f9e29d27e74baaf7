#pragma once

#include <QColor>
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

namespace corvane {

// One dot per page; the current page's dot is wide and orange. Width and
// colour change over 500 ms.
class PageDots : public QWidget {
    Q_OBJECT
public:
    explicit PageDots(int count, QWidget* parent = nullptr);

    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    int count() const { return int(progress_.size()); }

    // As drawn now.
    double dotWidth(int i) const;
    QColor dotColor(int i) const;

    QSize sizeHint() const override;

signals:
    void dotClicked(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QRectF dotRect(int i) const;
    QList<double> progress_; // 0 plain .. 1 current
    QList<double> from_;
    int current_ = 0;
    QVariantAnimation anim_;
};

} // namespace corvane
