#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;
class QTimer;

namespace corvane {

class DataChannel;
class ScreenCapture;
class VideoReceiver;
class BitrateController;

// The video codecs this side sends and receives.
enum class VideoCodec { H264, VP8 };

// ICE and media settings of one peer connection.
struct PeerConnectionConfig {
    // "stun://host:port"; only the first STUN server is used.
    QStringList stunServers;
    // "turn://user:password@host:port" or "turns://…", user and password
    // percent-encoded.
    QStringList turnServers;
    // Addresses added to the ICE agent's local addresses (127.0.0.1 for
    // connections on one machine, which the agent otherwise ignores).
    QStringList localAddresses;
    // Jitter-buffer latency of received media, in milliseconds.
    int latencyMs = 50;
    // Codecs accepted for received video, the preferred first.
    QList<VideoCodec> receiveCodecs{VideoCodec::H264, VideoCodec::VP8};
};

// Statistics of the video this side sends, from the RTCP receiver reports of
// the other side.
struct SendStats {
    bool haveReport = false;    // a receiver report arrived
    quint32 reportSequence = 0; // highest sequence number it covers (tells reports apart)
    double fractionLost = 0;    // of the last report interval, 0..1
    qint64 packetsLost = 0;     // cumulative
    double roundTripMs = -1;    // -1 when unknown
    quint64 bytesSent = 0;      // cumulative RTP payload bytes
    quint64 packetsSent = 0;
    quint64 nackCount = 0;
    quint64 pliCount = 0;
};

// One WebRTC peer connection (GStreamer webrtcbin) on the application's event
// loop: descriptions, ICE candidates, data channels, one video sender (screen
// capture, H.264 or VP8 as the answer chooses) and the received video.
//
// Every signal is emitted on the event loop. close() (also run by the
// destructor) stops all media and releases every GStreamer object.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    explicit PeerConnection(PeerConnectionConfig config, QObject* parent = nullptr);
    ~PeerConnection() override;

    // Builds and starts the connection; false with the reason when
    // GStreamer or one of its elements is missing.
    bool start(QString* error = nullptr);
    bool isStarted() const { return webrtc_ != nullptr; }
    bool isClosed() const { return closed_; }

    // A data channel created by this side: ordered and reliable, not
    // pre-negotiated, the stream id chosen by the stack. Null on failure.
    DataChannel* createDataChannel(const QString& label, QString* error = nullptr);

    // Adds the send-and-receive video transceiver fed by capture (which must
    // outlive its use here or be replaced). It offers H.264 (constrained
    // baseline, 42e01f) and VP8; media flows once an answer chose one.
    bool addVideoTrack(ScreenCapture* capture, QString* error = nullptr);
    // Replaces the captured screen without renegotiation.
    bool replaceVideoTrack(ScreenCapture* capture, QString* error = nullptr);
    // Stops sending video (the capture's tracks stopped).
    void stopVideoTrack();
    bool hasVideoTrack() const;

    // Prepares a receive-only video transceiver matched to the remote offer
    // (H.264 and VP8, transport-wide congestion-control feedback when the
    // offer carries it). Call before setRemoteDescription of an offer.
    void prepareVideoReceiver(const QString& offerSdp);

    using DescriptionDone = std::function<void(bool ok, const QString& sdpOrError)>;
    using Done = std::function<void(bool ok, const QString& error)>;
    void createOffer(DescriptionDone done);
    void createAnswer(DescriptionDone done);
    void setLocalDescription(const QString& type, const QString& sdp, Done done = {});
    void setRemoteDescription(const QString& type, const QString& sdp, Done done = {});
    bool hasRemoteDescription() const { return haveRemoteDescription_; }
    // An empty candidate line is ignored.
    void addIceCandidate(int mlineIndex, const QString& candidate);

    // "stable", "have-local-offer", "have-remote-offer", …, "closed".
    QString signalingState() const;
    QString iceConnectionState() const;
    QString connectionState() const;

    // The video sender's codec after the answer; nullopt before.
    std::optional<VideoCodec> sendingCodec() const { return sendingCodec_; }
    void getSendStats(std::function<void(const SendStats&)> done);
    // Encoder rate (kbit/s) and maximum frame rate of the video sent.
    void setVideoBitrate(int kbps);
    void setVideoMaxFramerate(int fps);
    int videoBitrate() const { return bitrateKbps_; }
    int videoMaxFramerate() const { return maxFps_; }
    void requestKeyframe();
    // Adapts the sent video to the link from RTCP reports; on by default.
    void setAdaptiveBitrate(bool on);
    BitrateController* bitrateController() const { return bitrate_.get(); }

    // Inserts an element between payloader and connection (tests: packet
    // loss with "identity drop-probability=…"); before the answer.
    void setSendFilterForTests(const QString& description) { sendFilter_ = description; }

    QList<VideoReceiver*> remoteVideos() const;

    // Stops all media and the connection; releases every GStreamer object.
    // Signals already queued are not delivered afterwards.
    void close();

    // Constant-quality factor of the H.264 encoder (lower is sharper).
    static constexpr int kH264Quality = 23;
    // Payload types and caps this side offers.
    static constexpr int kH264PayloadType = 96;
    static constexpr int kVp8PayloadType = 97;

    // Chooses the codec (and payload type) the answer sdp selected for the
    // first video section: the first format that is H.264 or VP8.
    static std::optional<std::pair<VideoCodec, int>> negotiatedCodec(const QString& answerSdp);
    // The media ids of the description's sections, in order.
    static QStringList mediaIds(const QString& sdp);

signals:
    void signalingStateChanged(const QString& state);
    void iceConnectionStateChanged(const QString& state);
    void connectionStateChanged(const QString& state);
    void iceCandidate(int mlineIndex, const QString& mid, const QString& candidate);
    void negotiationNeeded();
    // A channel the other side created.
    void dataChannelAnnounced(DataChannel* channel);
    void remoteVideoAdded(VideoReceiver* video);
    void remoteVideoRemoved(VideoReceiver* video);
    // The video sender started with the codec the answer chose.
    void videoSendingStarted(VideoCodec codec);
    void errorOccurred(const QString& message);

public:
    struct Core;

    struct Sender;

private:
    friend struct Core;
    void startSending(VideoCodec codec, int payloadType);
    void setCapture(ScreenCapture* capture);
    bool attachSource(QString* error);
    void detachSource();
    void configureFeedback();
    void adaptTick();

    PeerConnectionConfig config_;
    std::shared_ptr<Core> core_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::unique_ptr<Sender> sender_;
    QList<QPointer<DataChannel>> channels_;
    QList<VideoReceiver*> remoteVideos_;
    QStringList localMids_;
    std::optional<VideoCodec> sendingCodec_;
    bool haveRemoteDescription_ = false;
    bool twccOffered_ = false;
    bool closed_ = false;
    int bitrateKbps_ = 2500;
    int maxFps_ = 30;
    bool adaptive_ = true;
    std::unique_ptr<BitrateController> bitrate_;
    QTimer* adaptTimer_ = nullptr;
    QString sendFilter_;
};

} // namespace corvane
