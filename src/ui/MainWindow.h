#pragma once

#include "UiContext.h"

#include <QMainWindow>

class QStackedWidget;

namespace corvane {

class ConnectBinding;
class ConnectScreen;
class ConnectViewModel;
class MessageBarHost;
class Router;

// The single main window: routes, transient message bars, prevent-close.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Builds the window, prepares it (800 × 600, centred, white, minimum
    // size, shown and focused, hidden again when `hidden`) and shows the
    // first screen: "/connect" when "skipsplash" holds true, "/splash"
    // otherwise.
    static MainWindow* create(bool hidden);
    // The window made by create(), if any.
    static MainWindow* instance();

    // "/connect" when the settings key "skipsplash" holds the boolean true.
    static QString firstRoute();

    Router* router() const { return router_; }
    ConnectViewModel* viewModel() const { return vm_; }
    MessageBarHost* messageBars() const { return messages_; }
    UiContext context() const;
    // The connect screen once built.
    ConnectScreen* connectScreen() const { return connectScreen_; }

    // On by default: building the connect screen registers the main window
    // controller (or takes the registered one), binds it to the window and,
    // when newly registered, starts it. Tests turn it off.
    static void setControllersEnabled(bool on);

    // On by default: the close button only emits closeRequested().
    void setPreventClose(bool on) { preventClose_ = on; }
    bool preventClose() const { return preventClose_; }

signals:
    void closeRequested();
    // The connect screen was built: time to start the main window controller.
    void connectScreenCreated(ConnectScreen* screen);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void defineRoutes();
    void startController();

    QStackedWidget* stack_;
    ConnectViewModel* vm_;
    Router* router_;
    MessageBarHost* messages_;
    ConnectScreen* connectScreen_ = nullptr;
    ConnectBinding* binding_ = nullptr;
    bool preventClose_ = true;
};

} // namespace corvane
