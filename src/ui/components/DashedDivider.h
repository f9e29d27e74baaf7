#pragma once

#include <QWidget>

namespace corvane {

// A vertical dashed line of a fixed length.
class DashedDivider : public QWidget {
public:
    explicit DashedDivider(int length, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace corvane
