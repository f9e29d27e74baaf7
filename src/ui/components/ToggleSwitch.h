#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace corvane {

// An on/off switch: orange track while on, the thumb slides between the ends.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void animateTo(bool on);
    QVariantAnimation anim_;
    double pos_ = 0; // 0 off .. 1 on
};

} // namespace corvane
