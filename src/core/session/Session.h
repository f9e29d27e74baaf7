#pragma once

#include "session/MessageSink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace corvane {

class DataChannel;
class PeerConnection;

struct IceCandidate {
    QString candidate; // the candidate line
    QString mid;       // its media id
    int mlineIndex = 0;
};

// The peer connection with one remote party and the data channels this side
// created on it. Puts each control message on its channel in its form;
// hands every received message, text or binary, on unchanged.
class Session : public QObject, public MessageSink {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "DataChannel";
    static constexpr const char* kChannelDE = "DataChannelDE";
    static constexpr const char* kChannelFT = "DataChannelFT";

    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    PeerConnection* peerConnection() const { return pc_; }
    // Takes ownership.
    void setPeerConnection(PeerConnection* pc);

    // The channels this side created, in the order their creation completed.
    QList<DataChannel*> channels() const;
    // Registers a channel this side created; its messages are handed on.
    void addChannel(DataChannel* channel);
    // Hands on the messages of a channel the other side announced (it is not
    // used for sending).
    void listen(DataChannel* channel);
    void clearChannels();

    // "0", "5", "7": text on "DataChannel"; "3", "4": UTF-8 bytes on
    // "DataChannelDE"; "1": UTF-8 bytes on "DataChannelFT"; anything else, or
    // no channel of that label: nothing is sent. Never reports failure.
    void RTCsendMessage(const QString& text) override;
    // One binary message on "DataChannelFT"; failures are logged.
    void RTCSendFile(const QByteArray& bytes) override;
    // The same, reporting a missing channel or a refused send.
    bool sendFile(const QByteArray& bytes, QString* error = nullptr);

    // One byte per UTF-16 code unit, its low 8 bits.
    static QByteArray message(const QString& text);

    // Clears the channels, closes the connection and drops it.
    void close();

    // The parties of the message that created the session: "from" (the
    // other party) and "to" (this computer).
    QString from;
    QString to;
    // Whether a receive transceiver was prepared for an offer (answering side).
    bool videoReceiverPrepared = false;
    // Remote candidates waiting for the remote description.
    QList<IceCandidate> pendingCandidates;

signals:
    // One message of any channel of the connection: data is the UTF-8 text of
    // a text message or the bytes of a binary one.
    void messageReceived(const QByteArray& data, bool binary, const QString& channel);

private:
    DataChannel* channel(const char* label) const;

    PeerConnection* pc_ = nullptr;
    QList<QPointer<DataChannel>> channels_;
};

} // namespace corvane
