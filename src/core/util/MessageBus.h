#pragma once

#include <QObject>
#include <QString>

namespace corvane {

// Carries transient messages from the logic to whatever shows them (the
// window's message bar, or standard error for command-line runs).
class MessageBus : public QObject {
    Q_OBJECT
public:
    static MessageBus& instance();

signals:
    // level: 1 notice, 2 warning, 3 error, anything else plain.
    void message(const QString& text, int level, int durationSeconds);
};

// Shows a transient message and returns at once.
void showMessage(const QString& text, int level, int durationSeconds = 5);

} // namespace corvane
