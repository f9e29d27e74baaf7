#include "session/VideoReceiver.h"

#include "log/Logger.h"
#include "session/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace corvane {

struct VideoFrame::Data {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    bool mapped = false;
    qint64 decodedAtUs = 0;
    quint64 number = 0;

    ~Data()
    {
        if (mapped)
            gst_video_frame_unmap(&frame);
        if (sample)
            gst_sample_unref(sample);
    }
};

int VideoFrame::width() const { return d_ ? GST_VIDEO_FRAME_WIDTH(&d_->frame) : 0; }
int VideoFrame::height() const { return d_ ? GST_VIDEO_FRAME_HEIGHT(&d_->frame) : 0; }
int VideoFrame::bytesPerLine() const { return d_ ? GST_VIDEO_FRAME_PLANE_STRIDE(&d_->frame, 0) : 0; }
const uchar* VideoFrame::bits() const
{
    return d_ ? static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&d_->frame, 0)) : nullptr;
}
qint64 VideoFrame::decodedAtUs() const { return d_ ? d_->decodedAtUs : 0; }
quint64 VideoFrame::number() const { return d_ ? d_->number : 0; }

quint32 VideoFrame::pixel(int x, int y) const
{
    if (!d_ || x < 0 || y < 0 || x >= width() || y >= height())
        return 0;
    const uchar* p = bits() + qsizetype(y) * bytesPerLine() + qsizetype(x) * 4;
    return 0xff000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

QByteArray VideoFrame::toPng() const
{
    if (!d_)
        return {};
    GstCaps* caps = gst_caps_new_empty_simple("image/png");
    GError* error = nullptr;
    GstSample* png = gst_video_convert_sample(d_->sample, caps, 5 * GST_SECOND, &error);
    gst_caps_unref(caps);
    if (!png) {
        log().error(QStringLiteral("Frame capture failed"), error ? QString::fromUtf8(error->message) : QString());
        g_clear_error(&error);
        return {};
    }
    QByteArray out;
    GstBuffer* buffer = gst_sample_get_buffer(png);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        out = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(png);
    return out;
}

struct VideoReceiver::Shared {
    std::mutex mutex;
    std::shared_ptr<const VideoFrame::Data> latest;
    quint64 count = 0;
    bool pending = false;
    // RTP packets and their bytes that reached the branch (counted on the
    // streaming thread).
    std::atomic<quint64> packets{0};
    std::atomic<quint64> bytes{0};
    // The depayloader's output: key-frame requests are sent upstream from it.
    GstPad* depayOut = nullptr;
    VideoReceiver* owner = nullptr; // event loop only
    // The branch: elements in the bin (references held) and the pad feeding it.
    std::vector<GstElement*> elements;
    GstPad* rtpPad = nullptr;

    ~Shared()
    {
        for (GstElement* e : elements)
            gst_object_unref(e);
        if (rtpPad)
            gst_object_unref(rtpPad);
        if (depayOut)
            gst_object_unref(depayOut);
    }
};

namespace {

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data)
{
    auto shared = static_cast<std::weak_ptr<VideoReceiver::Shared>*>(data)->lock();
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    if (!shared) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    auto d = std::make_shared<VideoFrame::Data>();
    d->sample = sample;
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || !gst_video_frame_map(&d->frame, &info, buffer, GST_MAP_READ))
        return GST_FLOW_OK;
    d->mapped = true;
    d->decodedAtUs = g_get_monotonic_time();
    bool post = false;
    {
        std::lock_guard lock(shared->mutex);
        d->number = ++shared->count;
        shared->latest = std::move(d);
        post = !shared->pending;
        shared->pending = true;
    }
    if (post) {
        gst::postToMain([w = std::weak_ptr<VideoReceiver::Shared>(shared)] {
            auto s = w.lock();
            if (!s)
                return;
            {
                std::lock_guard lock(s->mutex);
                s->pending = false;
            }
            if (s->owner)
                emit s->owner->frameChanged();
        });
    }
    return GST_FLOW_OK;
}

GstPadProbeReturn countPacket(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* shared = static_cast<VideoReceiver::Shared*>(data);
    shared->packets.fetch_add(1, std::memory_order_relaxed);
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        shared->bytes.fetch_add(gst_buffer_get_size(buffer), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void freeShared(gpointer data)
{
    delete static_cast<std::weak_ptr<VideoReceiver::Shared>*>(data);
}

GstElement* make(const char* factory)
{
    return gst_element_factory_make(factory, nullptr);
}

} // namespace

std::shared_ptr<VideoReceiver::Shared> VideoReceiver::link(GstElement* bin, GstPad* rtpPad, QString* codec)
{
    GstCaps* caps = gst_pad_get_current_caps(rtpPad);
    if (!caps)
        caps = gst_pad_query_caps(rtpPad, nullptr);
    QString encoding;
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        encoding = gst::fromUtf8(gst_structure_get_string(s, "encoding-name")).toUpper();
        if (QString::fromUtf8(gst_structure_get_string(s, "media")) != QLatin1String("video"))
            encoding.clear();
    }
    if (caps)
        gst_caps_unref(caps);

    GstElement *depay = nullptr, *decoder = nullptr;
    if (encoding == QLatin1String("H264")) {
        depay = make("rtph264depay");
        decoder = make("avdec_h264");
        if (decoder) // frame threading would delay every picture by a frame per thread
            g_object_set(decoder, "thread-type", 2 /* slice */, "max-threads", 2, nullptr);
    } else if (encoding == QLatin1String("VP8")) {
        depay = make("rtpvp8depay");
        decoder = make("vp8dec");
        if (decoder)
            g_object_set(decoder, "threads", 2, nullptr);
    }
    if (depay)
        g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    GstElement* queue = make("queue");
    GstElement* convert = make("videoconvert");
    GstElement* filter = make("capsfilter");
    GstElement* sink = make("appsink");
    std::vector<GstElement*> all{queue, depay, decoder, convert, filter, sink};
    bool complete = true;
    for (GstElement* e : all)
        complete = complete && e;
    if (!complete) {
        for (GstElement* e : all)
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    *codec = encoding;

    g_object_set(convert, "n-threads", 2, nullptr);
    GstCaps* raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    g_object_set(filter, "caps", raw, nullptr);
    gst_caps_unref(raw);
    g_object_set(sink, "sync", FALSE, "max-buffers", 2, "drop", TRUE, "enable-last-sample", FALSE, nullptr);

    auto shared = std::make_shared<Shared>();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<Shared>(shared), freeShared);

    for (GstElement* e : all) {
        gst_bin_add(GST_BIN(bin), e);
        shared->elements.push_back(GST_ELEMENT(gst_object_ref(e)));
    }
    if (!gst_element_link_many(queue, depay, decoder, convert, filter, sink, nullptr)) {
        log().error(QStringLiteral("Cannot link the video decoder"));
        unlink(bin, shared);
        return nullptr;
    }
    for (GstElement* e : all)
        gst_element_sync_state_with_parent(e);
    GstPad* sinkPad = gst_element_get_static_pad(queue, "sink");
    const GstPadLinkReturn r = gst_pad_link(rtpPad, sinkPad);
    gst_object_unref(sinkPad);
    if (r != GST_PAD_LINK_OK) {
        log().error(QStringLiteral("Cannot link the received video"));
        unlink(bin, shared);
        return nullptr;
    }
    shared->rtpPad = GST_PAD(gst_object_ref(rtpPad));
    shared->depayOut = gst_element_get_static_pad(depay, "src");
    GstPad* depayIn = gst_element_get_static_pad(depay, "sink");
    gst_pad_add_probe(depayIn, GST_PAD_PROBE_TYPE_BUFFER, countPacket, shared.get(), nullptr);
    gst_object_unref(depayIn);
    return shared;
}

void VideoReceiver::unlink(GstElement* bin, const std::shared_ptr<Shared>& shared)
{
    if (!shared)
        return;
    for (GstElement* e : shared->elements) {
        gst_element_set_state(e, GST_STATE_NULL);
        if (GST_OBJECT_PARENT(e) == GST_OBJECT(bin))
            gst_bin_remove(GST_BIN(bin), e);
    }
}

VideoReceiver::VideoReceiver(std::shared_ptr<Shared> shared, const QString& id, const QString& codec,
                             QObject* parent)
    : QObject(parent), shared_(std::move(shared)), id_(id), codec_(codec)
{
    shared_->owner = this;
    connect(&watchdog_, &QTimer::timeout, this, &VideoReceiver::checkProgress);
    watchdog_.start(kWatchdogMs);
}

void VideoReceiver::checkProgress()
{
    // The depayloader asks for a key frame when it sees a packet lost; when
    // that key frame is lost as well, nothing asks again and the picture
    // stays frozen while packets keep arriving. Ask again after half a
    // second without a picture, then once a second.
    const quint64 packets = shared_->packets.load(std::memory_order_relaxed);
    const quint64 frames = framesDecoded();
    const bool flowing = packets != lastPackets_;
    if (frames != lastFrames_ || !flowing)
        stalledTicks_ = 0;
    else
        ++stalledTicks_;
    lastPackets_ = packets;
    lastFrames_ = frames;
    if (stalledTicks_ == 2 || (stalledTicks_ > 2 && stalledTicks_ % 4 == 2))
        requestKeyframe();
}

void VideoReceiver::requestKeyframe()
{
    GstPad* pad = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->depayOut)
            pad = GST_PAD(gst_object_ref(shared_->depayOut));
    }
    if (!pad)
        return;
    gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
}

VideoReceiver::~VideoReceiver()
{
    shared_->owner = nullptr;
}

VideoFrame VideoReceiver::currentFrame() const
{
    std::lock_guard lock(shared_->mutex);
    return VideoFrame(shared_->latest);
}

quint64 VideoReceiver::framesDecoded() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->count;
}

void VideoReceiver::releaseBranch()
{
    watchdog_.stop();
    std::vector<GstElement*> elements;
    GstPad* pad = nullptr;
    GstPad* depayOut = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        elements.swap(shared_->elements);
        std::swap(pad, shared_->rtpPad);
        std::swap(depayOut, shared_->depayOut);
    }
    for (GstElement* e : elements)
        gst_object_unref(e);
    if (pad)
        gst_object_unref(pad);
    if (depayOut)
        gst_object_unref(depayOut);
}

quint64 VideoReceiver::bytesReceived() const
{
    return shared_->bytes.load(std::memory_order_relaxed);
}

QByteArray VideoReceiver::captureFrame() const
{
    return currentFrame().toPng();
}

} // namespace corvane
