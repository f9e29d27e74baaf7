#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace corvane {

// One WebRTC data channel: created by this side or announced by the other.
// Lives on the application's event loop; its messages arrive there in order.
class DataChannel : public QObject {
    Q_OBJECT
public:
    struct Core;
    // Internal (PeerConnection): takes a reference to channel and listens to
    // it; callable on any thread. Events before a DataChannel adopts the core
    // are dropped, so adopt it on the event loop before anything else is
    // posted there.
    static std::shared_ptr<Core> attach(GstWebRTCDataChannel* channel);
    DataChannel(std::shared_ptr<Core> core, bool createdLocally, QObject* parent = nullptr);
    ~DataChannel() override;

    QString label() const { return label_; }
    bool createdLocally() const { return createdLocally_; }
    // "connecting", "open", "closing" or "closed".
    QString readyState() const;
    bool isOpen() const { return readyState() == QLatin1String("open"); }
    // Bytes queued for sending and not yet handed to the transport.
    quint64 bufferedAmount() const;

    // Queue one message; false (with the reason) when the channel refuses it
    // (closed, or larger than the transport accepts). Never blocks.
    bool sendText(const QString& text, QString* error = nullptr);
    bool sendBinary(const QByteArray& data, QString* error = nullptr);

    void close();
    // Stops listening and releases the GStreamer channel; later sends fail.
    void detach();

signals:
    // data: the UTF-8 text of a text message, or the bytes of a binary one.
    void messageReceived(const QByteArray& data, bool binary);
    void opened();
    void closed();
    void errorOccurred(const QString& message);

private:
    std::shared_ptr<Core> core_;
    QString label_;
    bool createdLocally_ = false;
};

} // namespace corvane
