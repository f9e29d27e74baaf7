/*
 * Provides one process-wide message bus, created on first use; showMessage emits its message
 * signal.
 */
#include "util/MessageBus.h"

namespace corvane {

MessageBus& MessageBus::instance()
{
    static MessageBus bus;
    return bus;
}

void showMessage(const QString& text, int level, int durationSeconds)
{
    emit MessageBus::instance().message(text, level, durationSeconds);
}

} // namespace corvane
