#pragma once

#include "frame/FramedScreen.h"

class QLabel;

namespace corvane {

// A framed screen whose content is not built yet: its title and icon.
class PlaceholderScreen : public FramedScreen {
    Q_OBJECT
public:
    PlaceholderScreen(const UiContext& ctx, const QString& route, QWidget* parent = nullptr);
    QString route() const { return route_; }

private:
    QString route_;
    QLabel* title_;
};

} // namespace corvane
