#pragma once

#include <QByteArray>
#include <QString>

namespace corvane {

// Where the control-message interpreter sends its messages: the data channels
// of one session. Implemented by Session; tests substitute their own.
class MessageSink {
public:
    virtual ~MessageSink() = default;

    // Sends one control message on the channel its first character selects
    // ("0", "5", "7": text on "DataChannel"; "3", "4": UTF-8 bytes on
    // "DataChannelDE"; "1": UTF-8 bytes on "DataChannelFT"). Returns at once;
    // a message that cannot be sent is dropped silently.
    virtual void RTCsendMessage(const QString& text) = 0;

    // Sends one binary message on "DataChannelFT". Implementations report a
    // missing file channel to the caller (Session::sendFile returns false; the
    // failure is also logged).
    virtual void RTCSendFile(const QByteArray& bytes) = 0;
};

} // namespace corvane
