#pragma once

// GStreamer helpers shared by the session classes. Internal: only the .cpp
// files of this folder include it.

#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API // webrtcbin's library has no stable API yet
#endif
#include <gst/gst.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <memory>
#include <utility>

namespace corvane::gst {

// Initialises GStreamer once per process; false when it cannot start.
bool init(QString* error = nullptr);

struct ObjectUnref {
    void operator()(gpointer p) const
    {
        if (p)
            gst_object_unref(p);
    }
};
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct CapsUnref {
    void operator()(GstCaps* c) const
    {
        if (c)
            gst_caps_unref(c);
    }
};
using CapsRef = std::unique_ptr<GstCaps, CapsUnref>;

// Runs f on the application's event loop. GStreamer calls its callbacks on
// its own threads; they hand their work over with this and touch nothing else.
template <typename F>
void postToMain(F&& f)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::QueuedConnection);
}

// A GObject signal handler whose user data is a heap-allocated weak pointer,
// freed when the handler is disconnected or the object finalised.
template <typename T>
struct WeakData {
    static gpointer make(const std::shared_ptr<T>& p) { return new std::weak_ptr<T>(p); }
    static void destroy(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<T>*>(data); }
    static std::weak_ptr<T> get(gpointer data) { return *static_cast<std::weak_ptr<T>*>(data); }
};

template <typename T>
gulong connectWeak(gpointer instance, const char* signal, GCallback cb, const std::shared_ptr<T>& target)
{
    return g_signal_connect_data(instance, signal, cb, WeakData<T>::make(target), &WeakData<T>::destroy,
                                 GConnectFlags(0));
}

QString fromUtf8(const gchar* s);

} // namespace corvane::gst
