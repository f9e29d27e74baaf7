/*
 * Declares a self-painting widget configured by a colour and a stroke width, with show and hide
 * hooks, and a timer and step counter kept as private state.
 */
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace corvane {

// An indeterminate progress ring.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(const QColor& color, int stroke, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QColor color_;
    int stroke_;
    QTimer timer_;
    int step_ = 0;
};

} // namespace corvane
