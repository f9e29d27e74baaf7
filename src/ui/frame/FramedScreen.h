#pragma once

#include "UiContext.h"

#include <QWidget>

class QVBoxLayout;

namespace corvane {

class AppBar;
class CustomBottomNavBar;
class TopBar;

// A screen in the main window frame: application bar, top bar, the content
// on the page background, bottom bar.
class FramedScreen : public QWidget {
    Q_OBJECT
public:
    explicit FramedScreen(const UiContext& ctx, QWidget* parent = nullptr);

    // The area between the top bar and the bottom bar.
    QWidget* content() const { return content_; }
    AppBar* appBar() const { return appBar_; }
    TopBar* topBar() const { return topBar_; }
    CustomBottomNavBar* bottomBar() const { return bottomBar_; }

protected:
    UiContext ctx_;

private:
    AppBar* appBar_;
    TopBar* topBar_;
    QWidget* content_;
    CustomBottomNavBar* bottomBar_;
};

} // namespace corvane
