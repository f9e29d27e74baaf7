#pragma once

class QWidget;

namespace corvane {

class ConnectViewModel;
class Router;

// What the screens and bars of the main window work with.
struct UiContext {
    ConnectViewModel* vm = nullptr;
    Router* router = nullptr;
    QWidget* window = nullptr; // hosts overlays (logout sheet)
};

} // namespace corvane
