#pragma once

#include <QString>

#include <optional>

namespace corvane {

class MainWindow;

// "corvane --connect ID": once this computer is logged in to the signalling
// server, connects to ID from the main window as the connect page does. The
// password is the one given (read from standard input), or the password
// dialog asks for it; cancelling it connects to nothing.
void connectOnStart(MainWindow* window, const QString& idRemote, const std::optional<QString>& password);

} // namespace corvane
