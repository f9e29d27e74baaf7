#pragma once

#include <QAbstractButton>
#include <QColor>

namespace corvane {

// A filled button with rounded corners and a white centred label. While not
// enabled it keeps its colour and ignores presses.
class RoundedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RoundedButton(const QString& text = {}, const QColor& color = {}, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return color_; }
    // Pixel size of the label (14 unless changed).
    void setTextSize(int px);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QColor color_;
    bool hover_ = false;
    int textSize_ = 14;
};

} // namespace corvane
