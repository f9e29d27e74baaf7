#pragma once

#include "controllers/AppWindow.h"

#include <QPointer>
#include <QTimer>

class QPropertyAnimation;

namespace corvane {

class MainWindow;

// The main window as the session logic drives it (AppWindow): size,
// position, full screen, close handling, routes and pages, and its events.
class MainWindowBridge : public AppWindow {
    Q_OBJECT
public:
    // Milliseconds without a resize after which a resize counts as ended.
    static constexpr int kResizeSettleMs = 250;

    explicit MainWindowBridge(MainWindow* window);
    ~MainWindowBridge() override;

    void setResizable(bool resizable) override;
    bool resizable() const override { return resizable_; }
    void setPreventClose(bool on) override;
    bool preventClose() const override;
    void moveToTopLeft() override;
    void resizeTo(QSize size, bool animated, std::function<void()> done) override;
    void setAspectRatio(double ratio) override;
    double aspectRatio() const { return aspect_; }
    void center() override;
    void setFullScreen(bool on) override;
    bool isFullScreen() const override;

    QString currentRoute() const override;
    void replaceRoute(const QString& route) override;
    int shownPage() const override;
    void showPage(int page, int durationMs) override;

    void showCloseDialog(std::function<void()> dismissed) override;
    void closeAndExit() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyAspectHint();
    void applyResizable();

    QPointer<MainWindow> window_;
    bool resizable_ = true;
    double aspect_ = 0;
    QTimer settle_;
    QPointer<QPropertyAnimation> geometryAnim_;
    Qt::WindowStates lastState_ = Qt::WindowNoState;
};

} // namespace corvane
