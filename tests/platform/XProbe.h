#pragma once

#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A client of its own on the test's X server: a window that records the input
// it receives, and readbacks of server state. No X types in this header.
class XProbe {
public:
    enum class Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion, Other };
    struct Event {
        Kind kind = Kind::Other;
        unsigned long keysym = 0; // key events: the keysym the event's state selects
        QString text;             // key press: the text it types
        unsigned state = 0;       // modifier and button mask before the event
        int button = 0;
        int x = 0; // window coordinates
        int y = 0;
    };
    // Masks of Event::state and pointer().
    static constexpr unsigned kShift = 1u << 0;
    static constexpr unsigned kControl = 1u << 2;
    static constexpr unsigned kMod1 = 1u << 3;
    static constexpr unsigned kButton1 = 1u << 8;

    struct Monitor {
        QString name;
        int x, y, width, height;
        bool primary;
        bool takesOutput; // takes the server's output, which hides its automatic monitor
    };

    explicit XProbe(const QString& display);
    ~XProbe();
    bool isOpen() const;

    // Creates, maps and focuses a window.
    bool openWindow(int x, int y, int width, int height);
    // Reads events of the window until one satisfies `last` (included) or
    // the time runs out.
    std::vector<Event> eventsUntil(const std::function<bool(const Event&)>& last, int timeoutMs = 3000);
    // Drops every event generated so far.
    void discardEvents();
    // Root position of the pointer; mask receives the modifier/button state.
    QPoint pointer(unsigned* mask = nullptr);

    // Defines RandR monitors (they live as long as this client).
    bool setMonitors(const std::vector<Monitor>& monitors);
    void deleteMonitors(const std::vector<QString>& names);

    // Asks the owner of the CLIPBOARD selection for its text (UTF-8); pump
    // runs the caller's event loop meanwhile (the owner may be in this process).
    std::optional<QString> clipboardText(const std::function<void()>& pump, int timeoutMs = 3000);

    // The keycode that a fresh look at the server's keymap gives the keysym; 0 for none.
    unsigned keycodeOf(unsigned long keysym);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
