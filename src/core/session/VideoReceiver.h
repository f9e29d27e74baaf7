#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstSample GstSample;

namespace corvane {

// One decoded picture, shared without copying. Pixels are 32-bit 0xffRRGGBB
// words in native byte order (B, G, R, x in memory): QImage::Format_RGB32.
class VideoFrame {
public:
    VideoFrame() = default;

    bool isNull() const { return !d_; }
    int width() const;
    int height() const;
    int bytesPerLine() const;
    const uchar* bits() const;
    // 0xffRRGGBB; 0 outside the picture.
    quint32 pixel(int x, int y) const;
    // Monotonic time (microseconds, g_get_monotonic_time) of decoding.
    qint64 decodedAtUs() const;
    // Running number of the frame in its stream, from 1.
    quint64 number() const;

    // The picture as a PNG file; empty on failure.
    QByteArray toPng() const;

    struct Data;
    explicit VideoFrame(std::shared_ptr<const Data> d) : d_(std::move(d)) {}

private:
    std::shared_ptr<const Data> d_;
};

// A video stream of the other party: its decoded frames, the newest kept.
class VideoReceiver : public QObject {
    Q_OBJECT
public:
    struct Shared;
    // Internal: made by PeerConnection from the decoding branch it built.
    VideoReceiver(std::shared_ptr<Shared> shared, const QString& id, const QString& codec,
                  QObject* parent = nullptr);
    ~VideoReceiver() override;

    const QString& id() const { return id_; }
    // "H264" or "VP8".
    const QString& codec() const { return codec_; }

    VideoFrame currentFrame() const;
    quint64 framesDecoded() const;
    // RTP bytes received (headers included).
    quint64 bytesReceived() const;
    // PNG bytes of the current frame; empty before the first frame.
    QByteArray captureFrame() const;
    // Asks the sender for a complete picture.
    void requestKeyframe();

    // Internal: links a decoding branch to an RTP pad of the connection, on
    // the streaming thread that announced the pad. Null when the encoding is
    // not one this side decodes.
    static std::shared_ptr<Shared> link(GstElement* bin, GstPad* rtpPad, QString* codec);
    // Internal: removes the branch linked to that pad from the bin.
    static void unlink(GstElement* bin, const std::shared_ptr<Shared>& shared);
    // Internal: drops the references to the branch (the connection stopped).
    // The current frame stays.
    void releaseBranch();

signals:
    // A new frame is current. Coalesced: frames decoded while the event loop
    // was busy are announced once.
    void frameChanged();

private:
    static constexpr int kWatchdogMs = 250;
    void checkProgress();

    std::shared_ptr<Shared> shared_;
    QString id_;
    QString codec_;
    QTimer watchdog_;
    quint64 lastPackets_ = 0;
    quint64 lastFrames_ = 0;
    int stalledTicks_ = 0;
};

} // namespace corvane
