#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace corvane {

// Translates the key codes and key names sent by viewers on other platforms
// into macOS virtual key codes. Punctuation follows the Italian keyboard: a
// character maps to the key that carries it there.
class KeyCodeMapping {
public:
    // Viewer key code -> key name (several codes share a name).
    static const QHash<int, QString>& asciicodes();
    // Lower-case key name -> macOS virtual key code.
    static const QHash<QString, int>& keyCode();

    // The name of a viewer key code; none when the code is unknown.
    static std::optional<QString> getStringOfAscii(int code);
    // The macOS key code of a name (looked up in lower case); 0 when unknown.
    static int getKeyCodeOf(const QString& name);
};

} // namespace corvane
