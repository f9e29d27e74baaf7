#pragma once

#include "UiContext.h"

#include <QPointer>
#include <QWidget>

class QStackedWidget;
class QPushButton;

namespace corvane {

class AppBar;
class ConnectBody;
class CustomBottomNavBar;
class SessionBar;

// The home screen: application bar, session bar while remote views are
// open, the pages (connect page, then one per remote view), bottom bar and
// the floating button that hides or shows the bars.
class ConnectScreen : public QWidget {
    Q_OBJECT
public:
    explicit ConnectScreen(const UiContext& ctx, QWidget* parent = nullptr);

    ConnectBody* body() const { return body_; }
    AppBar* appBar() const { return appBar_; }
    SessionBar* sessionBar() const { return sessionBar_; }
    CustomBottomNavBar* bottomBar() const { return bottomBar_; }
    QPushButton* barsButton() const { return fab_; }
    QStackedWidget* pages() const { return pages_; }

    // Shows page n (0 = connect page), animated over durationMs (0: at
    // once; -1: the page view's own timing).
    void showPage(int n, int durationMs = -1);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void syncPages();
    void refresh();
    void placeFab();
    void slideTo(int index, int duration);

    UiContext ctx_;
    AppBar* appBar_;
    SessionBar* sessionBar_;
    QStackedWidget* pages_;
    ConnectBody* body_;
    CustomBottomNavBar* bottomBar_;
    QPushButton* fab_;
    int nextDuration_ = -1;
    // The remote view page in front.
    QPointer<QWidget> shown_;
};

} // namespace corvane
