#pragma once

namespace corvane {

class ConnectBinding;
class ConnectController;
class MainWindow;

// Hooks the remote views into the main window: a page per open remote view,
// the window as the session logic sees it, the labels of the session
// buttons and the connect flow's requests of the connect page.
void attachRemoteViews(MainWindow* window, ConnectBinding* binding, ConnectController* controller);

} // namespace corvane
