/*
 * Starts GStreamer at most once per process and keeps the outcome, so every later call returns the
 * same result and failure text. Also turns possibly null C strings into QString.
 */
#include "session/GstSupport.h"

#include <mutex>

namespace corvane::gst {

bool init(QString* error)
{
    static std::once_flag once;
    static bool ok = false;
    static QString reason;
    std::call_once(once, [] {
        GError* err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err);
        if (!ok) {
            reason = err ? QString::fromUtf8(err->message) : QStringLiteral("gst_init_check failed");
            g_clear_error(&err);
        }
    });
    if (!ok && error)
        *error = reason;
    return ok;
}

QString fromUtf8(const gchar* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

} // namespace corvane::gst
