/*
 * Builds the main window: a stacked widget driven by a Router with a splash route, a kept-alive
 * connect route and a placeholder for any other route, plus a view model shared with screens
 * through UiContext. Building the connect screen starts the controller side. The window takes or
 * registers the ConnectController and PermissionsController, binds them to the view model, and
 * starts only the ones it registered itself. create() records the instance. Closing is refused and
 * turned into closeRequested() until the controller asks the window to close.
 */
#include "MainWindow.h"

#include "ConnectBinding.h"
#include "ConnectViewModel.h"
#include "Icons.h"
#include "Router.h"
#include "Theme.h"
#include "components/MessageBar.h"
#include "remote/RemoteViews.h"
#include "screens/PlaceholderScreen.h"
#include "screens/connect/ConnectScreen.h"
#include "screens/splash/SplashScreen.h"
#include "controllers/ConnectController.h"
#include "permissions/CheckSettingsDialog.h"
#include "permissions/PermissionsController.h"
#include "settings/SettingsService.h"
#include "util/Registry.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>

namespace corvane {

namespace {
// A weak reference, so instance() returns null once the window is deleted.
QPointer<MainWindow> gInstance;
// Process-wide, read each time the connect screen is built; turning it off later does not undo a
// binding already made.
bool gControllersEnabled = true;
constexpr QSize kSize{800, 600};
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    theme::apply();
    setWindowTitle(QStringLiteral("Corvane Remote Desktop"));
    setWindowIcon(QIcon(QPixmap(QStringLiteral(":/assets/images/Corvane-remote-logo.png"))));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    stack_ = new QStackedWidget(this);
    setCentralWidget(stack_);
    vm_ = new ConnectViewModel(this);
    router_ = new Router(stack_, this);
    messages_ = new MessageBarHost(this);
    defineRoutes();
}

MainWindow::~MainWindow() = default;

UiContext MainWindow::context() const
{
    return UiContext{vm_, router_, const_cast<MainWindow*>(this)};
}

void MainWindow::defineRoutes()
{
    router_->define(
        QStringLiteral("/splash"),
        [this](const QString&, QWidget* parent) -> QWidget* { return new SplashScreen(context(), parent); },
        Router::Transition::SlideUp);
    router_->define(
        QStringLiteral("/connect"),
        [this](const QString&, QWidget* parent) -> QWidget* {
            // The route is kept alive, so later visits reuse this page instead of rerunning the
            // factory; startController() also guards against a second binding.
            connectScreen_ = new ConnectScreen(context(), parent);
            startController();
            emit connectScreenCreated(connectScreen_);
            return connectScreen_;
        },
        Router::Transition::None, true);
    // Screens not built yet show the frame around an empty page.
    router_->setFallback([this](const QString& route, QWidget* parent) -> QWidget* {
        return new PlaceholderScreen(context(), route, parent);
    });
}

void MainWindow::setControllersEnabled(bool on)
{
    gControllersEnabled = on;
}

void MainWindow::startController()
{
    // Returns early when disabled or already bound, so the controllers are never bound twice.
    if (!gControllersEnabled || binding_)
        return;
    Registry& registry = Registry::instance();
    ConnectController* controller = registry.find<ConnectController>();
    // A controller already in the registry is bound but not initialised here.
    const bool fresh = !controller;
    if (fresh)
        controller = registry.put(std::make_unique<ConnectController>());
    binding_ = new ConnectBinding(vm_, controller, this);
    attachRemoteViews(this, binding_, controller);
    PermissionsController* permissions = registry.find<PermissionsController>();
    const bool freshPermissions = !permissions;
    if (freshPermissions)
        permissions = registry.put(std::make_unique<PermissionsController>());
    binding_->bindPermissions(permissions);
    // Both the window's request and the permissions controller's own request open the same dialog.
    connect(vm_, &ConnectViewModel::permissionsDialogRequested, this,
            [this, permissions] { CheckSettingsDialog::open(permissions, this); });
    connect(permissions, &PermissionsController::permissionDialogRequested, this,
            [this, permissions] { CheckSettingsDialog::open(permissions, this); });
    // Permission checks are started only for a permissions controller created here.
    if (freshPermissions)
        permissions->startPermissionChecks(PermissionsController::settingsServiceAccess());
    connect(controller, &ConnectController::closeWindowRequested, this, [this] {
        // The guard is lifted first so the close() below passes through closeEvent.
        preventClose_ = false;
        close();
    });
    // onInit runs last, after every connection is made, so the signals it emits reach the binding
    // and the window.
    if (fresh)
        controller->onInit();
}

QString MainWindow::firstRoute()
{
    const QJsonValue skip = SettingsService::instance().get(QStringLiteral("skipsplash"));
    // A missing key, or any value that is not a JSON boolean, such as the string "true", leads to
    // the splash.
    return skip.isBool() && skip.toBool() ? QStringLiteral("/connect") : QStringLiteral("/splash");
}

MainWindow* MainWindow::instance()
{
    return gInstance.data();
}

MainWindow* MainWindow::create(bool hidden)
{
    auto* w = new MainWindow;
    // Recorded before routing, so screens built by the first route can already reach the window
    // through instance().
    gInstance = w;
    w->resize(kSize);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred in the available area: an area centred at (960, 520) puts the top-left corner at
        // (560, 220).
        w->move(area.center() - QPoint(kSize.width() / 2, kSize.height() / 2));
    }
    w->router()->replace(firstRoute());
    w->show();
    w->raise();
    w->activateWindow();
    // After this the window cannot be shrunk below 800 × 600.
    w->setMinimumSize(kSize);
    // A hidden start still goes through show() first, then hides.
    if (hidden)
        w->hide();
    return w;
}

void MainWindow::changeEvent(QEvent* event)
{
    // Coming back from the system's settings refreshes the permission states.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && binding_) {
        if (auto* permissions = Registry::instance().find<PermissionsController>())
            permissions->onWindowFocus();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (preventClose_) {
        // Ignoring the event keeps the window open; only the signal goes out.
        event->ignore();
        emit closeRequested();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace corvane
