/*
 * Wraps a GStreamer webrtcbin in a pipeline of its own and exposes the WebRTC steps (descriptions,
 * candidates, data channels, sending and receiving video) as Qt calls and signals. start must run
 * first; the other operations report "no connection" or do nothing until it succeeds, and close
 * ends the object for good. webrtcbin signals, bus messages and promise replies arrive on
 * GStreamer threads; they go through Core, which holds only a weak link, and post their work to
 * the event loop, where close has already cleared the owner so late work is dropped. Sending
 * happens in two steps: addVideoTrack reserves a send pad, and the encoder chain is built only
 * once setRemoteDescription of an answer names the codec and payload type. Receiving relies on
 * prepareVideoReceiver running with the remote offer before the answer is created. With adaptive
 * mode on, a 250 ms timer feeds send statistics into the BitrateController, which sets the encoder
 * rate and the frame limit.
 */
#include "session/PeerConnection.h"

#include "log/Logger.h"
#include "session/BitrateController.h"
#include "session/DataChannel.h"
#include "session/GstSupport.h"
#include "session/ScreenCapture.h"
#include "session/VideoReceiver.h"

#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QPointer>
#include <QTimer>

#include <atomic>

namespace corvane {

namespace {

// Header-extension URI for transport-wide sequence numbers; it is looked for in the offer's extmap
// lines and put back into the receive preferences when found.
const char* const kTwccUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// Returns the registered nick of an enum value; a value the enum type does not know comes back as
// its decimal number. The class ref is taken so that the lookup has a live class, then dropped.
QString enumNick(GType type, int value)
{
    auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
    GEnumValue* v = g_enum_get_value(klass, value);
    QString nick = v ? QString::fromUtf8(v->value_nick) : QString::number(value);
    g_type_class_unref(klass);
    return nick;
}

// Reads one enum property of webrtcbin as its nick; without an element (before start or after
// close) the answer is "closed".
QString stateOf(GstElement* webrtc, const char* property, GType type)
{
    if (!webrtc)
        return QStringLiteral("closed");
    int value = 0;
    g_object_get(webrtc, property, &value, nullptr);
    return enumNick(type, value);
}

// Owns one parsed SDP message; msg is null when the text does not parse, and take hands ownership
// to the caller so the destructor frees nothing. Copying is deleted so the message is never freed
// twice.
struct SdpMessage {
    GstSDPMessage* msg = nullptr;
    explicit SdpMessage(const QString& text)
    {
        // A failed parse may still have allocated a message; it is freed here so that msg is
        // either valid or null.
        if (gst_sdp_message_new_from_text(text.toUtf8().constData(), &msg) != GST_SDP_OK) {
            if (msg)
                gst_sdp_message_free(msg);
            msg = nullptr;
        }
    }
    ~SdpMessage()
    {
        if (msg)
            gst_sdp_message_free(msg);
    }
    GstSDPMessage* take()
    {
        GstSDPMessage* m = msg;
        msg = nullptr;
        return m;
    }
    SdpMessage(const SdpMessage&) = delete;
    SdpMessage& operator=(const SdpMessage&) = delete;
};

// Serialises a description's SDP; a null description or one without SDP gives an empty string.
QString sdpText(const GstWebRTCSessionDescription* desc)
{
    if (!desc || !desc->sdp)
        return {};
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

// Returns an empty string on success, "interrupted" when the promise was not answered, or the
// reply's error text ("error" when the error carries none). The promise callbacks below rely on
// the empty string meaning success.
QString promiseError(GstPromise* promise)
{
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("interrupted");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("error");
        g_clear_error(&error);
        return text;
    }
    return {};
}

// The codecs this side sends, the one it prefers first.
GstCaps* sendCodecPreferences()
{
    // H.264 on payload 96 comes first, so it is preferred over VP8 on 97; both ask for NACK, PLI
    // and FIR feedback. The caller owns the returned caps and unrefs them.
    return gst_caps_from_string(
        "application/x-rtp, media=(string)video, encoding-name=(string)H264, clock-rate=(int)90000, "
        "payload=(int)96, packetization-mode=(string)1, profile-level-id=(string)42e01f, "
        "level-asymmetry-allowed=(string)1, rtcp-fb-nack=(boolean)true, rtcp-fb-nack-pli=(boolean)true, "
        "rtcp-fb-ccm-fir=(boolean)true; "
        "application/x-rtp, media=(string)video, encoding-name=(string)VP8, clock-rate=(int)90000, "
        "payload=(int)97, rtcp-fb-nack=(boolean)true, rtcp-fb-nack-pli=(boolean)true, "
        "rtcp-fb-ccm-fir=(boolean)true");
}

// Maps the description type text to the webrtcbin type; any other text gives nullopt, which the
// description setters report as "invalid description".
std::optional<GstWebRTCSDPType> sdpType(const QString& type)
{
    if (type == QLatin1String("offer"))
        return GST_WEBRTC_SDP_TYPE_OFFER;
    if (type == QLatin1String("answer"))
        return GST_WEBRTC_SDP_TYPE_ANSWER;
    if (type == QLatin1String("pranswer"))
        return GST_WEBRTC_SDP_TYPE_PRANSWER;
    if (type == QLatin1String("rollback"))
        return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    return std::nullopt;
}

// Returns null and logs when the element factory is not installed; startSending turns any null
// into "video encoder missing".
GstElement* make(const char* factory, const char* name = nullptr)
{
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e)
        log().error(QStringLiteral("GStreamer element missing: %1").arg(QString::fromUtf8(factory)));
    return e;
}

} // namespace

// ---------------------------------------------------------------------------
// The video sender: capture → frame limiter → convert → encoder → payloader
// → the transceiver's sink pad.

struct PeerConnection::Sender {
    // Weak, so a capture deleted elsewhere reads as null and hasVideoTrack becomes false.
    QPointer<ScreenCapture> capture;
    GstPad* webrtcPad = nullptr; // request pad, owned reference
    GstElement* source = nullptr; // capture bin in the pipeline, or none
    GstElement* convert = nullptr;
    GstElement* rawCaps = nullptr;
    GstElement* queue = nullptr;
    GstElement* encoder = nullptr;
    GstElement* encodedCaps = nullptr;
    GstElement* payloader = nullptr;
    GstElement* filter = nullptr; // optional test element
    // Empty until startSending has built the chain; attachSource connects no capture while it is
    // empty.
    std::optional<VideoCodec> codec;
    // The payload number taken from the answer; startSending compares it with the codec to tell a
    // real renegotiation from a repeat.
    int payloadType = 0;
    // Id of the frame-limiter probe on the converter's sink pad.
    gulong probe = 0;
    // Frame limiter: frames closer than this to the last one kept are dropped.
    std::atomic<gint64> minIntervalNs{0};
    // Timestamp of the last frame let through; none means the next frame always passes. Atomic
    // because the probe reads and writes it on the streaming thread.
    std::atomic<GstClockTime> lastKept{GST_CLOCK_TIME_NONE};
    // For the rate the encoder really produces.
    quint64 lastBytesSent = 0;
    qint64 lastStatsUs = 0;
    // Extended highest sequence number of the last receiver report used; an unchanged value means
    // no new report arrived.
    quint32 lastReportSequence = 0;

    // The chain in link order, skipping what is absent: VP8 has no encodedCaps and the filter
    // exists only when a send filter is set. For H.264 with no filter that is convert, rawCaps,
    // queue, encoder, encodedCaps, payloader.
    std::vector<GstElement*> chain() const
    {
        std::vector<GstElement*> v;
        for (GstElement* e : {convert, rawCaps, queue, encoder, encodedCaps, payloader, filter})
            if (e)
                v.push_back(e);
        return v;
    }
};

// ---------------------------------------------------------------------------
// Callbacks from GStreamer threads reach the connection through Core: they
// hold a weak reference to it and post their work to the event loop.

struct PeerConnection::Core {
    // Cleared by close; each posted piece of work checks it before touching the connection.
    PeerConnection* owner = nullptr; // event loop only

    using Weak = gst::WeakData<Core>;

    // Captures only the weak pointer; when the Core is gone or close has cleared its owner, the
    // posted work is dropped, so a callback can never reach a destroyed connection.
    template <typename F>
    static void deliver(const std::weak_ptr<Core>& w, F&& f)
    {
        gst::postToMain([w, f = std::forward<F>(f)]() mutable {
            if (auto core = w.lock(); core && core->owner)
                f(core->owner);
        });
    }

    static void negotiationNeeded(GstElement*, gpointer data)
    {
        deliver(Weak::get(data), [](PeerConnection* pc) { emit pc->negotiationNeeded(); });
    }

    // The media id is looked up by m-line index in the ids recorded by setLocalDescription; an
    // index beyond that list gives an empty mid.
    static void iceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data)
    {
        deliver(Weak::get(data), [mline, c = gst::fromUtf8(candidate)](PeerConnection* pc) {
            const QString mid = int(mline) < pc->localMids_.size() ? pc->localMids_[int(mline)] : QString();
            emit pc->iceCandidate(int(mline), mid, c);
        });
    }

    static void signalingState(GObject* webrtc, GParamSpec*, gpointer data)
    {
        // The state is read on the notifying thread, at the time of the change, and the text
        // travels with the posted work.
        const QString s = stateOf(GST_ELEMENT(webrtc), "signaling-state", GST_TYPE_WEBRTC_SIGNALING_STATE);
        deliver(Weak::get(data), [s](PeerConnection* pc) { emit pc->signalingStateChanged(s); });
    }

    static void iceConnectionState(GObject* webrtc, GParamSpec*, gpointer data)
    {
        const QString s =
            stateOf(GST_ELEMENT(webrtc), "ice-connection-state", GST_TYPE_WEBRTC_ICE_CONNECTION_STATE);
        deliver(Weak::get(data), [s](PeerConnection* pc) { emit pc->iceConnectionStateChanged(s); });
    }

    static void connectionState(GObject* webrtc, GParamSpec*, gpointer data)
    {
        const QString s =
            stateOf(GST_ELEMENT(webrtc), "connection-state", GST_TYPE_WEBRTC_PEER_CONNECTION_STATE);
        deliver(Weak::get(data), [s](PeerConnection* pc) { emit pc->connectionStateChanged(s); });
    }

    // The shared holder is created before posting so the posted work can see the channel core
    // stored after it; when nothing was stored, or the connection is closed by then, no
    // DataChannel is made. A made one is kept in channels_ and announced.
    static void dataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data)
    {
        // The announcement is posted before the channel is listened to, so
        // that its messages reach the event loop after it.
        auto holder = std::make_shared<std::shared_ptr<DataChannel::Core>>();
        deliver(Weak::get(data), [holder](PeerConnection* pc) {
            if (!*holder || pc->closed_)
                return;
            auto* dc = new DataChannel(*holder, false, pc);
            pc->channels_.append(dc);
            emit pc->dataChannelAnnounced(dc);
        });
        *holder = DataChannel::attach(channel);
    }

    static void padAdded(GstElement* webrtc, GstPad* pad, gpointer data)
    {
        // Only source pads carry received media; sink pads are the ones this side sends into.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // The parent is the pipeline holding webrtcbin; without one there is nowhere to add a
        // branch.
        GstObject* parent = gst_object_get_parent(GST_OBJECT(webrtc));
        if (!parent)
            return;
        QString codec;
        // VideoReceiver::link attaches the pad to a branch and fills in the codec; an empty result
        // means no branch was made for this pad.
        auto shared = VideoReceiver::link(GST_ELEMENT(parent), pad, &codec);
        if (!shared) {
            // Not something this side shows: consume it so that the
            // connection keeps flowing.
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            // Neither waiting for preroll nor syncing to the clock, so the discarding sink never
            // holds up the pipeline's state or data.
            g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
            gst_bin_add(GST_BIN(parent), sink);
            gst_element_sync_state_with_parent(sink);
            GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, sinkPad);
            gst_object_unref(sinkPad);
            gst_object_unref(parent);
            return;
        }
        // The parent reference from gst_object_get_parent is dropped on both paths.
        gst_object_unref(parent);
        gchar* name = gst_pad_get_name(pad);
        const QString id = gst::fromUtf8(name);
        g_free(name);
        // The receiver object is made on the event loop and named after the pad, which is how
        // padRemoved finds it again; a closed connection makes none.
        deliver(Weak::get(data), [shared, id, codec](PeerConnection* pc) {
            if (pc->closed_)
                return;
            auto* video = new VideoReceiver(shared, id, codec, pc);
            pc->remoteVideos_.append(video);
            emit pc->remoteVideoAdded(video);
        });
    }

    // Finds the receiver by pad name, removes the first match from the list, announces it and
    // deletes it later, so slots still running on the removed signal can use it.
    static void padRemoved(GstElement*, GstPad* pad, gpointer data)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        gchar* name = gst_pad_get_name(pad);
        const QString id = gst::fromUtf8(name);
        g_free(name);
        deliver(Weak::get(data), [id](PeerConnection* pc) {
            for (VideoReceiver* v : pc->remoteVideos_) {
                if (v->id() == id) {
                    pc->remoteVideos_.removeOne(v);
                    emit pc->remoteVideoRemoved(v);
                    v->deleteLater();
                    break;
                }
            }
        });
    }

    // A sync handler runs on the thread that posted the message. Latency, error and warning
    // messages are acted on; every message is then dropped, so nothing reaches an asynchronous bus
    // watch.
    static GstBusSyncReply busMessage(GstBus*, GstMessage* message, gpointer data)
    {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_LATENCY) {
            // The data is the heap weak pointer installed in start and freed by freeWeak.
            deliver(*static_cast<std::weak_ptr<Core>*>(data), [](PeerConnection* pc) {
                if (pc->pipeline_)
                    gst_bin_recalculate_latency(GST_BIN(pc->pipeline_));
            });
        } else if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            if (type == GST_MESSAGE_ERROR)
                gst_message_parse_error(message, &error, &debug);
            else
                gst_message_parse_warning(message, &error, &debug);
            // The texts are copied out now because the message is unreferenced before the posted
            // work runs.
            const QString source = GST_MESSAGE_SRC(message) ? gst::fromUtf8(GST_MESSAGE_SRC_NAME(message)) : QString();
            const QString text = error ? QString::fromUtf8(error->message) : QString();
            const QString detail = gst::fromUtf8(debug);
            g_clear_error(&error);
            g_free(debug);
            const bool isError = type == GST_MESSAGE_ERROR;
            deliver(*static_cast<std::weak_ptr<Core>*>(data), [isError, source, text, detail](PeerConnection* pc) {
                if (isError) {
                    log().error(QStringLiteral("WebRTC pipeline error in %1: %2").arg(source, text), detail);
                    emit pc->errorOccurred(text);
                } else {
                    log().debug(QStringLiteral("WebRTC pipeline warning in %1: %2 (%3)").arg(source, text, detail));
                }
            });
        }
        // A handler that drops a message owns it.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    // Destroy notify of the bus handler's data; it runs when close replaces the handler.
    static void freeWeak(gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); }

    // The offer says profile-level-id 42e01f (constrained baseline, level
    // 3.1) with level asymmetry allowed; the payloader would hold the encoder
    // to level 3.1, which has no room for large screens. The payloader does
    // not see the level, and the connection sees the negotiated id.
    static GstPadProbeReturn unlimitedLevel(GstPad*, GstPadProbeInfo* info, gpointer)
    {
        // Works on the payloader's source pad in two directions. A caps query that has come back
        // (PULL) loses its profile-level-id, so the payloader and encoder may settle on any level,
        // e.g. "profile-level-id=42e01f" disappears from each structure. A caps event going to
        // webrtcbin has the field set back to 42e01f, so the connection sees the id it negotiated.
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) {
            GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
            if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS && (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_PULL)) {
                GstCaps* result = nullptr;
                gst_query_parse_caps_result(query, &result);
                if (result && !gst_caps_is_any(result)) {
                    GstCaps* open = gst_caps_copy(result);
                    for (guint i = 0; i < gst_caps_get_size(open); ++i)
                        gst_structure_remove_field(gst_caps_get_structure(open, i), "profile-level-id");
                    gst_query_set_caps_result(query, open);
                    gst_caps_unref(open);
                }
            }
        } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
                GstCaps* caps = nullptr;
                gst_event_parse_caps(event, &caps);
                GstCaps* fixed = gst_caps_copy(caps);
                for (guint i = 0; i < gst_caps_get_size(fixed); ++i)
                    gst_structure_set(gst_caps_get_structure(fixed, i), "profile-level-id", G_TYPE_STRING, "42e01f",
                                      nullptr);
                // The probe swaps in the new caps event; the old one, taken out of the probe data,
                // is unreferenced below.
                GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(fixed);
                gst_caps_unref(fixed);
                gst_event_unref(event);
            }
        }
        return GST_PAD_PROBE_OK;
    }

    // Drops frames that follow the last kept one too closely. At 30 fps the interval is 33.3 ms
    // and, with the 8 ms slack, frames under 25.3 ms apart are dropped: a 60 fps source (16.7 ms)
    // keeps every second frame, while a 30 fps frame arriving after 31 ms still passes. No
    // interval, no timestamp or a timestamp not after the last kept always passes and becomes the
    // new reference.
    static GstPadProbeReturn limitFrames(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* sender = static_cast<Sender*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const gint64 interval = sender->minIntervalNs.load();
        if (!buffer || interval <= 0 || !GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        const GstClockTime last = sender->lastKept.load();
        // Some slack, so that a source at exactly the limit is not halved.
        if (GST_CLOCK_TIME_IS_VALID(last) && pts > last && gint64(pts - last) < interval - 8 * gint64(GST_MSECOND))
            return GST_PAD_PROBE_DROP;
        sender->lastKept.store(pts);
        return GST_PAD_PROBE_OK;
    }

    // Promise callbacks: the promise carries a heap copy of the callback.
    template <typename Result>
    struct Pending {
        std::weak_ptr<Core> core;
        std::function<void(PeerConnection*, Result)> then;
    };
};

// ---------------------------------------------------------------------------

PeerConnection::PeerConnection(PeerConnectionConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)), core_(std::make_shared<Core>()),
      bitrate_(std::make_unique<BitrateController>())
{
    // Rate and frame limit start at the controller's values; they are held here so that a chain
    // built later starts with them.
    core_->owner = this;
    bitrateKbps_ = bitrate_->bitrateKbps();
    maxFps_ = bitrate_->framerate();
}

PeerConnection::~PeerConnection()
{
    // Destruction runs the same tear-down as close, which does nothing when the connection was
    // already closed.
    close();
}

bool PeerConnection::start(QString* error)
{
    // Calling start again after success is a no-op; after close it fails, because closed_ is never
    // reset.
    if (webrtc_)
        return true;
    if (closed_) {
        if (error)
            *error = QStringLiteral("connection closed");
        return false;
    }
    if (!gst::init(error))
        return false;
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", "webrtc");
    if (!pipeline_ || !webrtc_) {
        if (error)
            *error = QStringLiteral("GStreamer webrtcbin is not installed");
        // An element not yet in a bin still has its floating reference; sinking then unreferencing
        // destroys it.
        if (webrtc_)
            gst_object_unref(gst_object_ref_sink(webrtc_));
        webrtc_ = nullptr;
        if (pipeline_)
            gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        return false;
    }
    // The floating pipeline reference becomes this object's own, dropped at the end of close.
    gst_object_ref_sink(pipeline_);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // The bin took webrtcbin's floating reference; the extra one keeps webrtc_ valid until close
    // unreferences it.
    gst_object_ref(webrtc_); // our own reference, dropped in close()

    // All media share one transport; a negative configured latency is clamped to 0.
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 guint(std::max(0, config_.latencyMs)), nullptr);
    // Only the first STUN server is used.
    if (!config_.stunServers.isEmpty())
        g_object_set(webrtc_, "stun-server", config_.stunServers.first().toUtf8().constData(), nullptr);
    for (const QString& turn : config_.turnServers) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", turn.toUtf8().constData(), &ok);
        if (!ok)
            log().warning(QStringLiteral("TURN server not accepted"));
    }
    // The ice-agent property hands out a reference, released after the local addresses are added.
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
        for (const QString& address : config_.localAddresses) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &ok);
            if (!ok)
                log().warning(QStringLiteral("Local ICE address not accepted: %1").arg(address));
        }
        gst_object_unref(ice);
    }

    // Each handler receives a weak link to the current Core, which is how close can cut them off
    // by replacing core_.
    gst::connectWeak(webrtc_, "on-negotiation-needed", G_CALLBACK(&Core::negotiationNeeded), core_);
    gst::connectWeak(webrtc_, "on-ice-candidate", G_CALLBACK(&Core::iceCandidate), core_);
    gst::connectWeak(webrtc_, "notify::signaling-state", G_CALLBACK(&Core::signalingState), core_);
    gst::connectWeak(webrtc_, "notify::ice-connection-state", G_CALLBACK(&Core::iceConnectionState), core_);
    gst::connectWeak(webrtc_, "notify::connection-state", G_CALLBACK(&Core::connectionState), core_);
    gst::connectWeak(webrtc_, "on-data-channel", G_CALLBACK(&Core::dataChannel), core_);
    gst::connectWeak(webrtc_, "pad-added", G_CALLBACK(&Core::padAdded), core_);
    gst::connectWeak(webrtc_, "pad-removed", G_CALLBACK(&Core::padRemoved), core_);

    GstBus* bus = gst_element_get_bus(pipeline_);
    // The handler owns a heap weak pointer to the Core; freeWeak deletes it when the handler is
    // removed.
    gst_bus_set_sync_handler(bus, &Core::busMessage, new std::weak_ptr<Core>(core_), &Core::freeWeak);
    gst_object_unref(bus);

    // A failed start goes through close, which marks the object closed, so it cannot be started
    // again.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (error)
            *error = QStringLiteral("the WebRTC pipeline does not start");
        close();
        return false;
    }
    return true;
}

DataChannel* PeerConnection::createDataChannel(const QString& label, QString* error)
{
    if (!webrtc_) {
        if (error)
            *error = QStringLiteral("no connection");
        return nullptr;
    }
    // Ordered and reliable (no lifetime or retransmission limit), announced
    // in-band; the stream id is left to the stack, which must keep ids apart.
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, "protocol",
                                              G_TYPE_STRING, "sctp", "negotiated", G_TYPE_BOOLEAN, FALSE, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.toUtf8().constData(), options, &channel);
    gst_structure_free(options);
    if (!channel) {
        if (error)
            *error = QStringLiteral("data channel \"%1\" refused").arg(label);
        return nullptr;
    }
    // The channel reference returned by the signal is dropped after DataChannel::attach; channels
    // created here are not announced through dataChannelAnnounced, only returned.
    auto* dc = new DataChannel(DataChannel::attach(channel), true, this);
    gst_object_unref(channel);
    channels_.append(dc);
    return dc;
}

// --- video sending ---------------------------------------------------------

bool PeerConnection::hasVideoTrack() const
{
    // True only while a capture is set and not stopped; a sender without a capture, or with a
    // stopped one, counts as no track.
    return sender_ && sender_->capture && !sender_->capture->isStopped();
}

// The first call requests a send pad on a new transceiver set to send-and-receive with this side's
// codec order and NACK; later calls only replace the capture. No encoder is built here: that waits
// for the answer in startSending.
bool PeerConnection::addVideoTrack(ScreenCapture* capture, QString* error)
{
    if (!webrtc_ || !capture) {
        if (error)
            *error = QStringLiteral("no connection");
        return false;
    }
    if (sender_)
        return replaceVideoTrack(capture, error);
    GstPad* pad = gst_element_request_pad_simple(webrtc_, "sink_%u");
    if (!pad) {
        if (error)
            *error = QStringLiteral("no video transceiver");
        return false;
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        GstCaps* prefs = sendCodecPreferences();
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences",
                     prefs, "do-nack", TRUE, nullptr);
        gst_caps_unref(prefs);
        gst_object_unref(transceiver);
    }
    sender_ = std::make_unique<Sender>();
    sender_->webrtcPad = pad;
    setCapture(capture);
    return true;
}

// Without a sender yet, this is the first add.
bool PeerConnection::replaceVideoTrack(ScreenCapture* capture, QString* error)
{
    if (!sender_)
        return addVideoTrack(capture, error);
    setCapture(capture);
    // Only the capture bin in front of the converter changes; encoder and RTP
    // stream stay, so the other side sees a new picture size, not a new
    // stream, and no renegotiation is needed.
    return attachSource(error);
}

// Moves the stopped-signal connection from the old capture to the new one. When the current
// capture stops, only its source bin is removed; the encoder chain stays for a later capture. The
// lambda checks the capture is still current, since a stale signal could otherwise cut off a newer
// source.
void PeerConnection::setCapture(ScreenCapture* capture)
{
    if (sender_->capture == capture)
        return;
    if (sender_->capture)
        disconnect(sender_->capture, nullptr, this, nullptr);
    sender_->capture = capture;
    if (capture)
        connect(capture, &ScreenCapture::stopped, this, [this, capture] {
            if (sender_ && sender_->capture == capture)
                detachSource();
        });
}

// The old source is brought to NULL before removal so no streaming thread still runs in it; the
// final unref drops the extra reference taken in attachSource.
void PeerConnection::detachSource()
{
    if (!sender_ || !sender_->source)
        return;
    GstElement* old = sender_->source;
    sender_->source = nullptr;
    gst_element_set_state(old, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), old);
    gst_object_unref(old);
}

// Always removes the previous source first. Returns true without a source when no codec was
// negotiated yet or the capture is missing or stopped; startSending calls this again once the
// codec is known.
bool PeerConnection::attachSource(QString* error)
{
    detachSource();
    ScreenCapture* capture = sender_->capture;
    if (!sender_->codec || !capture || capture->isStopped())
        return true; // attached once the answer chose the codec, or stopped
    // The source is asked for the capture's highest rate; the limiter probe brings it down to
    // maxFps_.
    GstElement* source = capture->createSource(ScreenCapture::kMaxFramerate);
    if (!source) {
        if (error)
            *error = QStringLiteral("cannot capture the screen");
        return false;
    }
    gst_bin_add(GST_BIN(pipeline_), source);
    sender_->source = GST_ELEMENT(gst_object_ref(source));
    if (!gst_element_link(source, sender_->convert)) {
        if (error)
            *error = QStringLiteral("cannot link the screen capture");
        detachSource();
        return false;
    }
    // Reset so that the first frame of the new source passes even if its timestamps start below
    // the old source's.
    sender_->lastKept.store(GST_CLOCK_TIME_NONE);
    gst_element_sync_state_with_parent(source);
    // A key frame right away lets the receiver decode the new picture without waiting for the
    // periodic one.
    requestKeyframe();
    return true;
}

// Stops the capture itself, then removes its source bin at once rather than waiting for the
// stopped signal.
void PeerConnection::stopVideoTrack()
{
    if (sender_ && sender_->capture)
        sender_->capture->stop();
    detachSource();
}

void PeerConnection::startSending(VideoCodec codec, int payloadType)
{
    // Runs when an answer names the codec. The same codec and payload type again changes nothing;
    // a different pair removes the old chain and builds a new one.
    if (!sender_ || !pipeline_)
        return;
    if (sender_->codec == codec && sender_->payloadType == payloadType)
        return;
    // A different codec after a new negotiation: rebuild the chain.
    if (sender_->codec) {
        detachSource();
        for (GstElement* e : sender_->chain()) {
            // Each element is stopped before removal; removal drops the bin's reference, which
            // destroys the element.
            gst_element_set_state(e, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline_), e);
        }
        sender_->convert = sender_->rawCaps = sender_->queue = sender_->encoder = sender_->encodedCaps =
            sender_->payloader = sender_->filter = nullptr;
        sender_->codec.reset();
    }

    Sender& s = *sender_;
    s.convert = make("videoconvert");
    s.rawCaps = make("capsfilter");
    s.queue = make("queue");
    if (codec == VideoCodec::H264) {
        s.encoder = make("x264enc");
        s.encodedCaps = make("capsfilter");
        s.payloader = make("rtph264pay");
    } else {
        s.encoder = make("vp8enc");
        s.payloader = make("rtpvp8pay");
    }
    // A parse error is ignored; when parsing returns nothing, the filter is left out.
    if (!sendFilter_.isEmpty()) {
        GError* err = nullptr;
        s.filter = gst_parse_launch(sendFilter_.toUtf8().constData(), &err);
        g_clear_error(&err);
    }
    // Any missing element abandons the chain: the ones created are sunk and unreferenced, all
    // pointers reset and codec left empty, so no capture is attached.
    if (!s.convert || !s.rawCaps || !s.queue || !s.encoder || !s.payloader
        || (codec == VideoCodec::H264 && !s.encodedCaps)) {
        for (GstElement* e : {s.convert, s.rawCaps, s.queue, s.encoder, s.encodedCaps, s.payloader, s.filter})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        s.convert = s.rawCaps = s.queue = s.encoder = s.encodedCaps = s.payloader = s.filter = nullptr;
        emit errorOccurred(QStringLiteral("video encoder missing"));
        return;
    }

    g_object_set(s.convert, "n-threads", 2, nullptr);
    // Both encoders are fed I420.
    GstCaps* raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
    g_object_set(s.rawCaps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    // One picture waits at most: a slow encoder skips pictures instead of
    // falling behind the screen.
    g_object_set(s.queue, "max-size-buffers", 1, "max-size-bytes", 0, "max-size-time", guint64(0), "leaky",
                 2 /* downstream */, nullptr);
    if (codec == VideoCodec::H264) {
        gst_util_set_object_arg(G_OBJECT(s.encoder), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(s.encoder), "speed-preset", "ultrafast");
        // Constant quality with the adapted rate as its ceiling: a still
        // screen costs almost nothing once sharp, a changing one at most
        // the rate the link carries. Pictures are refreshed on request
        // (picture loss indication); a rare periodic key frame bounds the
        // damage of a lost request.
        gst_util_set_object_arg(G_OBJECT(s.encoder), "pass", "qual");
        // key-int-max is counted in frames, so 1800 is one key frame every 60 s at 30 fps; bitrate
        // is in kbit/s here, e.g. 1500.
        g_object_set(s.encoder, "quantizer", guint(kH264Quality), "bitrate", guint(bitrateKbps_), "key-int-max",
                     guint(1800), "vbv-buf-capacity", guint(300), "aud", FALSE, nullptr);
        // Keeps the encoder output constrained baseline in byte-stream form, matching the 42e01f
        // profile offered.
        GstCaps* h264 = gst_caps_from_string(
            "video/x-h264, profile=(string)constrained-baseline, stream-format=(string)byte-stream");
        g_object_set(s.encodedCaps, "caps", h264, nullptr);
        gst_caps_unref(h264);
        // config-interval -1 sends the parameter sets with every key frame; 1200-byte packets
        // leave room under common path MTUs.
        g_object_set(s.payloader, "config-interval", -1, "pt", guint(payloadType), "mtu", guint(1200), nullptr);
        gst_util_set_object_arg(G_OBJECT(s.payloader), "aggregate-mode", "zero-latency");
        GstPad* out = gst_element_get_static_pad(s.payloader, "src");
        gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &Core::unlimitedLevel, nullptr, nullptr);
        gst_object_unref(out);
    } else {
        // Real time, fastest setting, no look-ahead, partitions that two
        // threads can code side by side.
        g_object_set(s.encoder, "deadline", gint64(1), "cpu-used", 16, "threads", 2, "token-partitions", 1,
                     "lag-in-frames", 0, "error-resilient", 1, "keyframe-max-dist", 1800, "target-bitrate",
                     bitrateKbps_ * 1000, "static-threshold", 100, nullptr);
        gst_util_set_object_arg(G_OBJECT(s.encoder), "end-usage", "cbr");
        g_object_set(s.payloader, "pt", guint(payloadType), "mtu", guint(1200), "picture-id-mode", 2, nullptr);
    }

    // Elements are added, linked pairwise in chain order, and the last one is linked to the
    // transceiver's pad. A failed link is logged and reported, yet the chain is kept and the codec
    // still recorded.
    std::vector<GstElement*> chain = s.chain();
    for (GstElement* e : chain)
        gst_bin_add(GST_BIN(pipeline_), e);
    bool linked = true;
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        linked = linked && gst_element_link(chain[i], chain[i + 1]);
    GstPad* out = gst_element_get_static_pad(chain.back(), "src");
    linked = linked && gst_pad_link(out, s.webrtcPad) == GST_PAD_LINK_OK;
    gst_object_unref(out);
    if (!linked) {
        log().error(QStringLiteral("Cannot link the video sender"));
        emit errorOccurred(QStringLiteral("cannot link the video sender"));
    }
    GstPad* in = gst_element_get_static_pad(s.convert, "sink");
    // The limiter sits in front of the converter, so dropped frames are never converted or
    // encoded.
    s.probe = gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, &Core::limitFrames, &s, nullptr);
    gst_object_unref(in);
    // For 30 fps the interval is 1,000,000,000 / 30 = 33,333,333 ns; a frame limit of 0 disables
    // the limiter.
    s.minIntervalNs.store(maxFps_ > 0 ? gint64(GST_SECOND) / maxFps_ : 0);
    // States are synced from the transceiver end back to the converter, so each element is running
    // before the one upstream of it pushes data.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        gst_element_sync_state_with_parent(*it);
    s.codec = codec;
    s.payloadType = payloadType;
    sendingCodec_ = codec;

    // Only now does attachSource find a codec and connect the capture; a failure is logged and
    // leaves the chain without input.
    QString error;
    if (!attachSource(&error))
        log().error(QStringLiteral("Screen capture not started"), error);

    // One timer per connection, made the first time sending starts with adaptive mode on.
    if (adaptive_ && !adaptTimer_) {
        adaptTimer_ = new QTimer(this);
        // Polled often enough to act on each receiver report soon.
        adaptTimer_->setInterval(250);
        connect(adaptTimer_, &QTimer::timeout, this, &PeerConnection::adaptTick);
        adaptTimer_->start();
    }
    emit videoSendingStarted(codec);
}

// The rate never goes below 50 kbit/s (20 becomes 50) and is stored even without an encoder, so a
// chain built later starts with it; H.264 takes kbit/s, VP8 bit/s.
void PeerConnection::setVideoBitrate(int kbps)
{
    bitrateKbps_ = std::max(50, kbps);
    if (!sender_ || !sender_->encoder)
        return;
    if (sender_->codec == VideoCodec::H264)
        g_object_set(sender_->encoder, "bitrate", guint(bitrateKbps_), nullptr);
    else
        g_object_set(sender_->encoder, "target-bitrate", bitrateKbps_ * 1000, nullptr);
}

void PeerConnection::setVideoMaxFramerate(int fps)
{
    // Clamped to 1 up to the capture's maximum, so 0 becomes 1 fps, a 1 s interval.
    maxFps_ = std::clamp(fps, 1, ScreenCapture::kMaxFramerate);
    if (sender_)
        sender_->minIntervalNs.store(gint64(GST_SECOND) / maxFps_);
}

// The request is sent into the encoder's source pad, so it travels upstream into the encoder; TRUE
// asks for all headers with the key frame. Without an encoder nothing happens.
void PeerConnection::requestKeyframe()
{
    if (!sender_ || !sender_->encoder)
        return;
    GstEvent* event = gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0);
    GstPad* pad = gst_element_get_static_pad(sender_->encoder, "src");
    gst_pad_send_event(pad, event);
    gst_object_unref(pad);
}

// Turning it off deletes the timer; turning it on only takes effect the next time startSending
// builds a chain.
void PeerConnection::setAdaptiveBitrate(bool on)
{
    adaptive_ = on;
    if (!on && adaptTimer_) {
        delete adaptTimer_;
        adaptTimer_ = nullptr;
    }
}

void PeerConnection::adaptTick()
{
    // Statistics arrive later on the event loop; the lambda checks the sender and adaptive mode
    // again, since either may have changed meanwhile.
    if (!sender_ || !sender_->codec)
        return;
    getSendStats([this](const SendStats& stats) {
        if (!sender_ || !adaptive_)
            return;
        const qint64 now = g_get_monotonic_time();
        double sentKbps = 0;
        // Bytes over microseconds give kbit/s: 250,000 bytes in 1,000,000 µs is 250,000 × 8 × 1000
        // / 1,000,000 = 2000 kbit/s. A first sample, or a counter that went backwards, yields 0.
        if (sender_->lastStatsUs > 0 && now > sender_->lastStatsUs && stats.bytesSent >= sender_->lastBytesSent)
            sentKbps = double(stats.bytesSent - sender_->lastBytesSent) * 8.0 * 1000.0
                / double(now - sender_->lastStatsUs);
        // Only a new receiver report tells something new. None for longer
        // than the longest usual report interval (5 s) while sending means
        // the reports are lost with the media.
        if (!stats.haveReport || (sender_->lastReportSequence == stats.reportSequence && sender_->lastStatsUs > 0)) {
            if (sender_->lastStatsUs > 0 && now - sender_->lastStatsUs > 6 * G_USEC_PER_SEC) {
                sender_->lastStatsUs = now;
                sender_->lastBytesSent = stats.bytesSent;
                if (bitrate_->update(BitrateController::Sample{0.5, -1, 0, 6000})) {
                    setVideoBitrate(bitrate_->bitrateKbps());
                    setVideoMaxFramerate(bitrate_->framerate());
                }
            }
            return;
        }
        // The first accepted report has no previous time and is given a 1000 ms interval.
        const qint64 previousUs = sender_->lastStatsUs;
        sender_->lastStatsUs = now;
        sender_->lastBytesSent = stats.bytesSent;
        sender_->lastReportSequence = stats.reportSequence;
        BitrateController::Sample sample;
        sample.fractionLost = stats.fractionLost;
        sample.roundTripMs = stats.roundTripMs;
        sample.sentKbps = sentKbps;
        sample.intervalMs = previousUs > 0 ? double(now - previousUs) / 1000.0 : 1000.0;
        // Encoder rate and frame limit change only when the controller reports a change.
        if (bitrate_->update(sample)) {
            log().debug(QStringLiteral("Video rate %1 kbit/s, %2 fps (loss %3, rtt %4 ms, sent %5 kbit/s)")
                            .arg(bitrate_->bitrateKbps())
                            .arg(bitrate_->framerate())
                            .arg(stats.fractionLost, 0, 'f', 3)
                            .arg(stats.roundTripMs, 0, 'f', 1)
                            .arg(sentKbps, 0, 'f', 0));
            setVideoBitrate(bitrate_->bitrateKbps());
            setVideoMaxFramerate(bitrate_->framerate());
        }
    });
}

// --- receiving -------------------------------------------------------------

void PeerConnection::prepareVideoReceiver(const QString& offerSdp)
{
    // Must see the remote offer before the answer is created: it adds a receive-only transceiver
    // holding the offer's own formats of the codecs this side decodes. Only the first video m-line
    // is used; without one, or without a parsable offer, nothing is added.
    if (!webrtc_)
        return;
    SdpMessage sdp(offerSdp);
    if (!sdp.msg)
        return;
    const GstSDPMedia* video = nullptr;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp.msg) && !video; ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp.msg, i);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") == 0)
            video = media;
    }
    if (!video)
        return;
    QByteArray twcc;
    for (guint a = 0; a < gst_sdp_media_attributes_len(video); ++a) {
        const GstSDPAttribute* attr = gst_sdp_media_get_attribute(video, a);
        if (g_strcmp0(attr->key, "extmap") != 0 || !attr->value)
            continue;
        // An extmap value looks like "3 <uri>" or "3/recvonly <uri>"; the number before any slash
        // is kept.
        const QList<QByteArray> parts = QByteArray(attr->value).simplified().split(' ');
        if (parts.size() >= 2 && parts[1] == kTwccUri)
            twcc = parts[0].split('/').value(0);
    }
    // The offer's own formats of the codecs this side decodes, in this
    // side's order of preference: the answer keeps their parameters and
    // payload numbers. With the transport-wide sequence extension in the
    // preferences, the answer keeps it, so that a sender adapting to
    // transport-wide feedback (browsers) gets that feedback.
    GstCaps* prefs = gst_caps_new_empty();
    // Config order decides preference: with receive codecs H.264, VP8 and an offer listing 96 VP8
    // and 102 H264, the preferences become 102 H264 then 96 VP8, each with the offer's parameters.
    for (VideoCodec codec : config_.receiveCodecs) {
        const char* name = codec == VideoCodec::H264 ? "H264" : "VP8";
        for (guint f = 0; f < gst_sdp_media_formats_len(video); ++f) {
            // A format that is not a number gives 0 and is looked up as such.
            const int pt = atoi(gst_sdp_media_get_format(video, f));
            GstCaps* caps = gst_sdp_media_get_caps_from_media(video, pt);
            if (!caps)
                continue;
            GstStructure* st = gst_caps_get_structure(caps, 0);
            if (g_ascii_strcasecmp(gst_structure_get_string(st, "encoding-name"), name) == 0) {
                // Renamed to RTP caps so the transceiver takes them as codec preferences; the
                // extension gets the offer's number, e.g. "extmap-3".
                gst_structure_set_name(st, "application/x-rtp");
                if (!twcc.isEmpty()) {
                    gst_structure_set(st, ("extmap-" + twcc).constData(), G_TYPE_STRING, kTwccUri,
                                      "rtcp-fb-transport-cc", G_TYPE_BOOLEAN, TRUE, nullptr);
                }
                gst_caps_append_structure(prefs, gst_structure_copy(st));
            }
            gst_caps_unref(caps);
        }
    }
    // No match adds no transceiver and leaves twccOffered_ as it was.
    if (gst_caps_is_empty(prefs)) {
        gst_caps_unref(prefs);
        return; // nothing this side can show: the offer's video is refused
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, prefs,
                          &transceiver);
    gst_caps_unref(prefs);
    if (transceiver) {
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
        gst_object_unref(transceiver);
    }
    // Read by configureFeedback once the remote description is set.
    twccOffered_ = !twcc.isEmpty();
}

QList<VideoReceiver*> PeerConnection::remoteVideos() const
{
    return remoteVideos_;
}

// --- negotiation -----------------------------------------------------------

namespace {

struct DescriptionCall {
    std::weak_ptr<PeerConnection::Core> core;
    PeerConnection::DescriptionDone done;
    // Name of the reply field holding the description: "offer" or "answer".
    const char* field;
};

} // namespace

// Runs on a GStreamer thread and posts the SDP text, or the error, to the event loop; nothing is
// set as local description here. A closed connection or an empty callback gets nothing.
static void onDescriptionCreated(GstPromise* promise, gpointer data)
{
    auto* call = static_cast<DescriptionCall*>(data);
    QString error = promiseError(promise);
    QString sdp;
    if (error.isEmpty()) {
        GstWebRTCSessionDescription* desc = nullptr;
        const GstStructure* reply = gst_promise_get_reply(promise);
        gst_structure_get(reply, call->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        if (desc) {
            sdp = sdpText(desc);
            gst_webrtc_session_description_free(desc);
        } else {
            error = QStringLiteral("no description");
        }
    }
    gst::postToMain([w = call->core, done = call->done, error, sdp] {
        auto core = w.lock();
        if (!core || !core->owner || !done)
            return;
        if (error.isEmpty())
            done(true, sdp);
        else
            done(false, error);
    });
    // Drops the reference created with the promise, which the requesting call never released.
    gst_promise_unref(promise);
}

static void freeDescriptionCall(gpointer data)
{
    delete static_cast<DescriptionCall*>(data);
}

// Without a connection the callback is called at once, before returning.
void PeerConnection::createOffer(DescriptionDone done)
{
    if (!webrtc_) {
        if (done)
            done(false, QStringLiteral("no connection"));
        return;
    }
    auto* call = new DescriptionCall{core_, std::move(done), "offer"};
    GstPromise* promise = gst_promise_new_with_change_func(onDescriptionCreated, call, freeDescriptionCall);
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
}

void PeerConnection::createAnswer(DescriptionDone done)
{
    if (!webrtc_) {
        if (done)
            done(false, QStringLiteral("no connection"));
        return;
    }
    auto* call = new DescriptionCall{core_, std::move(done), "answer"};
    GstPromise* promise = gst_promise_new_with_change_func(onDescriptionCreated, call, freeDescriptionCall);
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
}

namespace {

struct SetCall {
    std::weak_ptr<PeerConnection::Core> core;
    std::function<void(PeerConnection*, bool, const QString&)> done;
};

// Posts success or the error to the event loop; success is an empty error text.
void onDescriptionSet(GstPromise* promise, gpointer data)
{
    auto* call = static_cast<SetCall*>(data);
    const QString error = promiseError(promise);
    gst::postToMain([w = call->core, done = call->done, error] {
        auto core = w.lock();
        if (core && core->owner && done)
            done(core->owner, error.isEmpty(), error);
    });
    gst_promise_unref(promise);
}

void freeSetCall(gpointer data)
{
    delete static_cast<SetCall*>(data);
}

} // namespace

// Invalid type or SDP, or no connection, calls done at once. The media ids are recorded before
// setting, so candidates gathered from now on carry their mid.
void PeerConnection::setLocalDescription(const QString& type, const QString& sdp, Done done)
{
    const auto t = sdpType(type);
    SdpMessage msg(sdp);
    if (!webrtc_ || !t || !msg.msg) {
        if (done)
            done(false, webrtc_ ? QStringLiteral("invalid description") : QStringLiteral("no connection"));
        return;
    }
    localMids_ = mediaIds(sdp);
    // The parsed message is handed to the description, which is freed after the emit returns.
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(*t, msg.take());
    auto* call = new SetCall{core_, [done](PeerConnection*, bool ok, const QString& error) {
                                 if (done)
                                     done(ok, error);
                             }};
    GstPromise* promise = gst_promise_new_with_change_func(onDescriptionSet, call, freeSetCall);
    g_signal_emit_by_name(webrtc_, "set-local-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

// On success the connection marks the remote description, sets receiver-report timing and, for an
// answer, starts sending with the first codec the answer accepts. A failure leaves all of that
// untouched and only reports.
void PeerConnection::setRemoteDescription(const QString& type, const QString& sdp, Done done)
{
    const auto t = sdpType(type);
    SdpMessage msg(sdp);
    if (!webrtc_ || !t || !msg.msg) {
        if (done)
            done(false, webrtc_ ? QStringLiteral("invalid description") : QStringLiteral("no connection"));
        return;
    }
    const bool isAnswer = *t == GST_WEBRTC_SDP_TYPE_ANSWER;
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(*t, msg.take());
    auto* call = new SetCall{core_, [done, isAnswer, sdp](PeerConnection* pc, bool ok, const QString& error) {
                                 if (ok) {
                                     pc->haveRemoteDescription_ = true;
                                     pc->configureFeedback();
                                     if (isAnswer) {
                                         if (auto chosen = negotiatedCodec(sdp))
                                             pc->startSending(chosen->first, chosen->second);
                                     }
                                 }
                                 if (done)
                                     done(ok, error);
                             }};
    GstPromise* promise = gst_promise_new_with_change_func(onDescriptionSet, call, freeSetCall);
    g_signal_emit_by_name(webrtc_, "set-remote-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

// Tunes session 0 of webrtcbin's internal rtpbin; without the rtpbin or the session nothing
// changes.
void PeerConnection::configureFeedback()
{
    if (!webrtc_)
        return;
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin)
        return;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-session", 0u, &session);
    if (session) {
        // Receiver reports twice a second instead of every five seconds: the
        // sender adapts its rate from them.
        g_object_set(session, "rtcp-min-interval", guint64(500 * GST_MSECOND), nullptr);
        // Transport-wide feedback every 50 ms lets a browser sender ramp up.
        if (twccOffered_ && g_object_class_find_property(G_OBJECT_GET_CLASS(session), "twcc-feedback-interval"))
            g_object_set(session, "twcc-feedback-interval", guint64(50 * GST_MSECOND), nullptr);
        g_object_unref(session);
    }
    gst_object_unref(rtpbin);
}

void PeerConnection::addIceCandidate(int mlineIndex, const QString& candidate)
{
    // A blank candidate or a negative index is ignored.
    if (!webrtc_ || candidate.trimmed().isEmpty() || mlineIndex < 0)
        return;
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(mlineIndex), candidate.toUtf8().constData());
}

// Each state is read live; after close all three read "closed".
QString PeerConnection::signalingState() const
{
    return stateOf(webrtc_, "signaling-state", GST_TYPE_WEBRTC_SIGNALING_STATE);
}

QString PeerConnection::iceConnectionState() const
{
    return stateOf(webrtc_, "ice-connection-state", GST_TYPE_WEBRTC_ICE_CONNECTION_STATE);
}

QString PeerConnection::connectionState() const
{
    return stateOf(webrtc_, "connection-state", GST_TYPE_WEBRTC_PEER_CONNECTION_STATE);
}

// --- statistics ------------------------------------------------------------

namespace {

struct StatsCall {
    std::weak_ptr<PeerConnection::Core> core;
    std::function<void(const SendStats&)> done;
    guint ssrc = 0;
};

// Collects outbound counters and the other side's report blocks while the statistics are walked,
// to be matched by SSRC afterwards.
struct StatsScan {
    SendStats stats;
    QList<guint> senders; // SSRCs of the streams this side sends
    // Report blocks of the other side, by the SSRC they describe.
    struct Block {
        guint ssrc;
        guint fraction;
        gint lost;
        guint highest;
        guint roundTrip;
    };
    QList<Block> blocks;
};

// Sources without a report block add nothing; fields missing from a block stay 0.
void scanSourceStats(const GstStructure* s, StatsScan* scan)
{
    gboolean haveRb = FALSE;
    if (!gst_structure_get_boolean(s, "have-rb", &haveRb) || !haveRb)
        return;
    StatsScan::Block b{};
    gst_structure_get_uint(s, "rb-ssrc", &b.ssrc);
    gst_structure_get_uint(s, "rb-fractionlost", &b.fraction);
    gst_structure_get_int(s, "rb-packetslost", &b.lost);
    gst_structure_get_uint(s, "rb-exthighestseq", &b.highest);
    gst_structure_get_uint(s, "rb-round-trip", &b.roundTrip);
    scan->blocks.append(b);
}

// Returning TRUE keeps the walk going over all entries. Byte, packet, NACK and PLI counts are
// summed over every outbound stream.
gboolean collectStat(GQuark, const GValue* value, gpointer data)
{
    auto* scan = static_cast<StatsScan*>(data);
    if (!GST_VALUE_HOLDS_STRUCTURE(value))
        return TRUE;
    const GstStructure* s = gst_value_get_structure(value);
    GstWebRTCStatsType type;
    if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
        return TRUE;
    // The receiver reports of the other side are kept with the source that
    // sent them; webrtcbin does not always turn them into
    // "remote-inbound-rtp" entries.
    const GValue* source = gst_structure_get_value(s, "gst-rtpsource-stats");
    if (source && GST_VALUE_HOLDS_STRUCTURE(source))
        scanSourceStats(gst_value_get_structure(source), scan);
    if (type == GST_WEBRTC_STATS_OUTBOUND_RTP) {
        guint64 u = 0;
        guint n = 0;
        if (gst_structure_get_uint(s, "ssrc", &n))
            scan->senders.append(n);
        if (gst_structure_get_uint64(s, "bytes-sent", &u))
            scan->stats.bytesSent += u;
        if (gst_structure_get_uint64(s, "packets-sent", &u))
            scan->stats.packetsSent += u;
        if (gst_structure_get_uint(s, "nack-count", &n))
            scan->stats.nackCount += n;
        if (gst_structure_get_uint(s, "pli-count", &n))
            scan->stats.pliCount += n;
    }
    return TRUE;
}

// Only blocks describing an SSRC this side sends count; with several, the last one walked wins. A
// fraction of 64/256 gives 0.25 loss, and a round trip of 6554 in 16.16 form gives 6554 × 1000 /
// 65536 ≈ 100 ms.
void onStats(GstPromise* promise, gpointer data)
{
    auto* call = static_cast<StatsCall*>(data);
    StatsScan scan;
    if (promiseError(promise).isEmpty()) {
        if (const GstStructure* reply = gst_promise_get_reply(promise))
            gst_structure_foreach(reply, collectStat, &scan);
    }
    SendStats stats = scan.stats;
    for (const StatsScan::Block& b : scan.blocks) {
        if (!scan.senders.contains(b.ssrc))
            continue;
        stats.haveReport = true;
        stats.reportSequence = b.highest;
        stats.fractionLost = b.fraction / 256.0;
        stats.packetsLost = b.lost;
        // 16.16 fixed-point seconds; 0 until a report answered a sender report.
        if (b.roundTrip > 0)
            stats.roundTripMs = b.roundTrip * 1000.0 / 65536.0;
    }
    gst::postToMain([w = call->core, done = call->done, stats] {
        auto core = w.lock();
        if (core && core->owner && done)
            done(stats);
    });
    gst_promise_unref(promise);
}

void freeStatsCall(gpointer data)
{
    delete static_cast<StatsCall*>(data);
}

} // namespace

// Without a connection the callback gets empty statistics at once; otherwise later, on the event
// loop.
void PeerConnection::getSendStats(std::function<void(const SendStats&)> done)
{
    if (!webrtc_) {
        if (done)
            done(SendStats{});
        return;
    }
    auto* call = new StatsCall{core_, std::move(done)};
    GstPromise* promise = gst_promise_new_with_change_func(onStats, call, freeStatsCall);
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
}

// --- SDP helpers -----------------------------------------------------------

std::optional<std::pair<VideoCodec, int>> PeerConnection::negotiatedCodec(const QString& answerSdp)
{
    // Reads the first video m-line with a non-zero port (port 0 is a refused line) and returns the
    // first of its formats, in answer order, that is H.264 or VP8. An answer with "m=video 9 … 97
    // 96" and 97 as VP8 gives VP8 on 97.
    SdpMessage sdp(answerSdp);
    if (!sdp.msg)
        return std::nullopt;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp.msg); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp.msg, i);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0 || gst_sdp_media_get_port(media) == 0)
            continue;
        for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
            bool ok = false;
            const int pt = QString::fromUtf8(gst_sdp_media_get_format(media, f)).toInt(&ok);
            if (!ok)
                continue;
            GstCaps* caps = gst_sdp_media_get_caps_from_media(media, pt);
            if (!caps)
                continue;
            const QString encoding =
                gst::fromUtf8(gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name")).toUpper();
            gst_caps_unref(caps);
            if (encoding == QLatin1String("H264"))
                return std::make_pair(VideoCodec::H264, pt);
            if (encoding == QLatin1String("VP8"))
                return std::make_pair(VideoCodec::VP8, pt);
        }
        // Later video lines are not looked at once the first accepted one has no known codec.
        return std::nullopt;
    }
    return std::nullopt;
}

QStringList PeerConnection::mediaIds(const QString& sdpText)
{
    // One entry per m-line, in order, so the index matches the m-line index of a candidate.
    QStringList mids;
    SdpMessage sdp(sdpText);
    if (!sdp.msg)
        return mids;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp.msg); ++i)
        mids.append(gst::fromUtf8(gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp.msg, i), "mid")));
    return mids;
}

// --- tear-down -------------------------------------------------------------

void PeerConnection::close()
{
    // A second call does nothing.
    if (closed_)
        return;
    closed_ = true;
    // Nothing queued by GStreamer threads reaches this object any more.
    core_->owner = nullptr;
    // The old Core loses its owner and this object lets go of it, so weak links held by callbacks
    // stop locking once nothing else holds it; the fresh Core has no owner.
    core_ = std::make_shared<Core>();
    if (adaptTimer_) {
        delete adaptTimer_;
        adaptTimer_ = nullptr;
    }
    // The pipeline is stopped first; removing the sync handler then runs freeWeak on its weak
    // pointer.
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    // Channels still alive are detached from GStreamer; the objects themselves stay.
    for (const QPointer<DataChannel>& c : channels_)
        if (c)
            c->detach();
    channels_.clear();
    // Receivers give up their pipeline branches but stay in remoteVideos_ as children of this
    // object.
    for (VideoReceiver* v : remoteVideos_)
        v->releaseBranch();
    if (sender_) {
        // Drops the extra source reference; the pipeline still holds the element until its own
        // unref below.
        if (sender_->source)
            gst_object_unref(sender_->source);
        if (sender_->webrtcPad) {
            // The request pad goes back to webrtcbin before this object's reference to it is
            // dropped.
            if (webrtc_)
                gst_element_release_request_pad(webrtc_, sender_->webrtcPad);
            gst_object_unref(sender_->webrtcPad);
        }
        sender_.reset();
    }
    if (webrtc_)
        gst_object_unref(webrtc_);
    webrtc_ = nullptr;
    if (pipeline_)
        gst_object_unref(pipeline_);
    pipeline_ = nullptr;
}

} // namespace corvane
