#include "session/ScreenCapture.h"

#include "session/GstSupport.h"

#include <QUuid>

namespace corvane {

std::optional<ScreenGeometry> ScreenGeometry::parse(const QString& entry)
{
    const qsizetype at = entry.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    const QStringList parts = entry.mid(at + 1).split(QLatin1Char(':'));
    if (parts.size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
    }
    if (v[0] <= 0 || v[1] <= 0)
        return std::nullopt;
    return ScreenGeometry{entry.left(at), v[0], v[1], v[2], v[3]};
}

ScreenCapture::ScreenCapture(const ScreenGeometry& screen, const QString& display, QObject* parent)
    : QObject(parent), screen_(screen), display_(display),
      id_(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

ScreenCapture* ScreenCapture::testPattern(int width, int height, QObject* parent)
{
    auto* c = new ScreenCapture(ScreenGeometry{QStringLiteral("pattern"), width, height, 0, 0}, {}, parent);
    c->pattern_ = true;
    return c;
}

void ScreenCapture::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    emit stopped();
}

static GstElement* makeSourceElement(bool pattern, const QString& display, const ScreenGeometry& s)
{
    if (pattern) {
        GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
        if (src)
            g_object_set(src, "is-live", TRUE, "pattern", 18 /* ball */, nullptr);
        return src;
    }
    GstElement* src = gst_element_factory_make("ximagesrc", nullptr);
    if (!src)
        return nullptr;
    if (!display.isEmpty())
        g_object_set(src, "display-name", display.toUtf8().constData(), nullptr);
    // The region is in the coordinates of the X screen, whose origin is the
    // desktop's top-left corner.
    g_object_set(src, "use-damage", FALSE, "show-pointer", FALSE, "startx", guint(std::max(0, s.left)),
                 "starty", guint(std::max(0, s.top)), "endx", guint(std::max(0, s.left) + s.width - 1), "endy",
                 guint(std::max(0, s.top) + s.height - 1), nullptr);
    return src;
}

bool ScreenCapture::check(QString* error) const
{
    if (!gst::init(error))
        return false;
    GstElement* src = makeSourceElement(pattern_, display_, screen_);
    if (!src) {
        if (error)
            *error = QStringLiteral("no screen capture element (ximagesrc)");
        return false;
    }
    gst_object_ref_sink(src);
    const GstStateChangeReturn r = gst_element_set_state(src, GST_STATE_PAUSED);
    gst_element_set_state(src, GST_STATE_NULL);
    gst_object_unref(src);
    if (r == GST_STATE_CHANGE_FAILURE) {
        if (error)
            *error = QStringLiteral("cannot capture the screen of display \"%1\"").arg(display_);
        return false;
    }
    return true;
}

GstElement* ScreenCapture::createSource(int framerate) const
{
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* src = makeSourceElement(pattern_, display_, screen_);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    if (!src || !filter) {
        if (src)
            gst_object_unref(gst_object_ref_sink(src));
        if (filter)
            gst_object_unref(gst_object_ref_sink(filter));
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    GstCaps* caps = pattern_ ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                                   G_TYPE_INT, screen_.width, "height", G_TYPE_INT,
                                                   screen_.height, "framerate", GST_TYPE_FRACTION, framerate,
                                                   1, nullptr)
                             : gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, framerate, 1,
                                                   nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(bin), src, filter, nullptr);
    gst_element_link(src, filter);
    GstPad* pad = gst_element_get_static_pad(filter, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
    return bin;
}

} // namespace corvane
