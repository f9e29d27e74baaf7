/*
 * Wraps one GStreamer WebRTC data channel in a QObject. attach takes a reference to the channel
 * and connects its five signals, each with a weak pointer to a shared Core. Those callbacks run on
 * GStreamer threads: they copy their data and post it to the event loop, where it is emitted only
 * if the Core still lives and has an owner. The constructor adopts the Core and reads the label.
 * Destruction clears owner and releases the channel, so events posted earlier are dropped. Sends
 * and state queries check the channel pointer first.
 */
#include "session/DataChannel.h"

#include "session/GstSupport.h"

#include <gst/webrtc/webrtc.h>

namespace corvane {

struct DataChannel::Core {
    DataChannel* owner = nullptr; // touched on the event loop only
    GstWebRTCDataChannel* channel = nullptr;
    // One handler id per signal connected in attach, in the same order; zero means not connected.
    gulong handlers[5] = {};

    // Disconnects the handlers before dropping the reference, so no callback fires for a released
    // core. A second call finds channel null and returns, so both detach and the destructor can
    // call it.
    void release()
    {
        if (!channel)
            return;
        for (gulong id : handlers)
            if (id)
                g_signal_handler_disconnect(channel, id);
        gst_object_unref(channel);
        channel = nullptr;
    }
    ~Core() { release(); }
};

namespace {

using Weak = gst::WeakData<DataChannel::Core>;

// Hands f the owning DataChannel on the event loop. The weak pointer is copied out of the
// handler's data here, on the calling thread, because that data is freed when the handler is
// disconnected.
template <typename F>
void deliver(gpointer data, F&& f)
{
    gst::postToMain([w = Weak::get(data), f = std::forward<F>(f)]() mutable {
        // Both checks are needed: the Core may be gone, or its DataChannel may be destroyed while
        // the Core is still alive.
        if (auto core = w.lock(); core && core->owner)
            f(core->owner);
    });
}

void onString(GstWebRTCDataChannel*, gchar* str, gpointer data)
{
    // Copied here because only the copy travels to the event loop; a null string arrives as an
    // empty text message.
    QByteArray bytes(str ? str : "");
    deliver(data, [bytes](DataChannel* c) { emit c->messageReceived(bytes, false); });
}

void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data)
{
    // The posted lambda holds a QByteArray copy, never the GBytes; a null GBytes arrives as an
    // empty binary message.
    QByteArray copy;
    if (bytes) {
        gsize size = 0;
        const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        copy = QByteArray(p, qsizetype(size));
    }
    deliver(data, [copy](DataChannel* c) { emit c->messageReceived(copy, true); });
}

void onOpen(GstWebRTCDataChannel*, gpointer data)
{
    deliver(data, [](DataChannel* c) { emit c->opened(); });
}

void onClose(GstWebRTCDataChannel*, gpointer data)
{
    deliver(data, [](DataChannel* c) { emit c->closed(); });
}

void onError(GstWebRTCDataChannel*, GError* error, gpointer data)
{
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("data channel error");
    deliver(data, [text](DataChannel* c) { emit c->errorOccurred(text); });
}

} // namespace

std::shared_ptr<DataChannel::Core> DataChannel::attach(GstWebRTCDataChannel* channel)
{
    auto core = std::make_shared<Core>();
    // Reference of its own, dropped by Core::release; taken before connecting, so the channel
    // outlives its handlers.
    core->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
    core->handlers[0] = gst::connectWeak(channel, "on-message-string", G_CALLBACK(onString), core);
    core->handlers[1] = gst::connectWeak(channel, "on-message-data", G_CALLBACK(onData), core);
    core->handlers[2] = gst::connectWeak(channel, "on-open", G_CALLBACK(onOpen), core);
    core->handlers[3] = gst::connectWeak(channel, "on-close", G_CALLBACK(onClose), core);
    core->handlers[4] = gst::connectWeak(channel, "on-error", G_CALLBACK(onError), core);
    return core;
}

DataChannel::DataChannel(std::shared_ptr<Core> core, bool createdLocally, QObject* parent)
    : QObject(parent), core_(std::move(core)), createdLocally_(createdLocally)
{
    // From here on, the core's events are emitted on this object.
    core_->owner = this;
    gchar* label = nullptr;
    g_object_get(core_->channel, "label", &label, nullptr);
    label_ = gst::fromUtf8(label);
    g_free(label);
}

DataChannel::~DataChannel()
{
    // Cleared first, so events already queued on the event loop find no owner and are dropped.
    core_->owner = nullptr;
    core_->release();
}

void DataChannel::detach()
{
    core_->release();
}

QString DataChannel::readyState() const
{
    // Without a channel, after detach, the state reads as closed; any state not listed below also
    // maps to closed.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    if (core_->channel)
        g_object_get(core_->channel, "ready-state", &state, nullptr);
    switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING:
        return QStringLiteral("connecting");
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
        return QStringLiteral("open");
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
        return QStringLiteral("closing");
    default:
        return QStringLiteral("closed");
    }
}

quint64 DataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    if (core_->channel)
        g_object_get(core_->channel, "buffered-amount", &amount, nullptr);
    return amount;
}

// Fails with "channel closed" after detach; otherwise the send call's own result decides, and err
// is read only when it fails.
bool DataChannel::sendText(const QString& text, QString* error)
{
    if (!core_->channel) {
        if (error)
            *error = QStringLiteral("channel closed");
        return false;
    }
    GError* err = nullptr;
    const QByteArray utf8 = text.toUtf8();
    if (gst_webrtc_data_channel_send_string_full(core_->channel, utf8.constData(), &err))
        return true;
    if (error)
        *error = err ? QString::fromUtf8(err->message) : QStringLiteral("send failed");
    g_clear_error(&err);
    return false;
}

bool DataChannel::sendBinary(const QByteArray& data, QString* error)
{
    if (!core_->channel) {
        if (error)
            *error = QStringLiteral("channel closed");
        return false;
    }
    GError* err = nullptr;
    // g_bytes_new copies the data, so the QByteArray need not outlive the send; this function
    // drops its own reference after the call.
    GBytes* bytes = g_bytes_new(data.constData(), gsize(data.size()));
    const bool ok = gst_webrtc_data_channel_send_data_full(core_->channel, bytes, &err);
    g_bytes_unref(bytes);
    if (ok)
        return true;
    if (error)
        *error = err ? QString::fromUtf8(err->message) : QStringLiteral("send failed");
    g_clear_error(&err);
    return false;
}

void DataChannel::close()
{
    // Only asks the channel to close; the closed signal comes later through onClose. After detach
    // it does nothing.
    if (core_->channel)
        gst_webrtc_data_channel_close(core_->channel);
}

} // namespace corvane
