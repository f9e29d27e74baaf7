#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

namespace corvane {

// The application's main window as the session logic sees it: window
// management, the route and page of the connect screen, and the window's
// events. The widget layer installs the implementation; tests use a fake.
class AppWindow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AppWindow() override;

    // The installed window, null before one is installed.
    static AppWindow* current();
    // Not owned; pass null to uninstall.
    static void setCurrent(AppWindow* window);

    // --- window management
    virtual void setResizable(bool resizable) = 0;
    virtual bool resizable() const = 0;
    virtual void setPreventClose(bool on) = 0;
    virtual bool preventClose() const = 0;
    // Moves the window to the top-left corner of its screen, animated.
    virtual void moveToTopLeft() = 0;
    // Resizes the window; done runs once the new size is in place.
    virtual void resizeTo(QSize size, bool animated, std::function<void()> done) = 0;
    // Keeps width / height at ratio while the user resizes; 0 lifts it.
    virtual void setAspectRatio(double ratio) = 0;
    virtual void center() = 0;
    virtual void setFullScreen(bool on) = 0;
    virtual bool isFullScreen() const = 0;

    // --- routes and pages of the connect screen
    virtual QString currentRoute() const = 0;
    // Closes the current route and opens route in its place.
    virtual void replaceRoute(const QString& route) = 0;
    // Page of the connect screen's page view in front (0 = connect page).
    virtual int shownPage() const = 0;
    // Brings page n to the front, animated over durationMs (0: at once).
    virtual void showPage(int page, int durationMs) = 0;

    // The warning that remote views are still open; dismissed runs when its
    // button is pressed.
    virtual void showCloseDialog(std::function<void()> dismissed) = 0;
    // Closes the window and ends the process with status 0.
    virtual void closeAndExit() = 0;

signals:
    void focused();
    void blurred();
    void restored();
    void maximized();
    void unmaximized();
    // The user is resizing the window; resized() follows when it ended.
    void resizing();
    void resized();
    void enteredFullScreen();
    void leftFullScreen();
    // The window's close button was pressed while prevent-close is on.
    void closeRequested();
};

} // namespace corvane
