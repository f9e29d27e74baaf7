#pragma once

#include <QByteArray>
#include <vector>

namespace corvane::server {

// RFC 6455 framing without extensions.
namespace ws {

enum Opcode : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// Close codes.
enum : quint16 {
    CloseNormal = 1000,
    CloseGoingAway = 1001,
    CloseProtocolError = 1002,
    CloseUnsupported = 1003,
    CloseTooBig = 1009,
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
QByteArray acceptKey(const QByteArray& key);

// One frame with FIN set; masked (with a random key) when mask is true.
QByteArray frame(Opcode opcode, const QByteArray& payload, bool mask = false);
QByteArray closeFrame(quint16 code, const QByteArray& reason = {}, bool mask = false);

struct Event {
    enum Kind {
        Text,          // a complete text message
        Binary,        // a complete binary message
        Ping,
        Pong,
        Close,         // code (0 when the frame carried none) and reason
        Dropped,       // a message longer than the limit was skipped
        ProtocolError, // the stream is unusable; nothing follows
    } kind;
    QByteArray payload;
    quint16 code = 0;
};

// Incremental parser. Messages longer than maxMessage are skipped without
// being buffered (one Dropped event each); the connection can go on.
class Parser {
public:
    // requireMask: frames must be masked (a server reading a client).
    Parser(bool requireMask, qint64 maxMessage) : requireMask_(requireMask), maxMessage_(maxMessage) {}

    void feed(const char* data, qint64 size, std::vector<Event>& out);
    bool failed() const { return failed_; }
    // Bytes held for an incomplete message (for memory accounting).
    qsizetype buffered() const { return message_.capacity() + control_.capacity(); }

private:
    bool startFrame(std::vector<Event>& out);
    void finishFrame(std::vector<Event>& out);
    void fail(std::vector<Event>& out, const char* why);

    bool requireMask_;
    qint64 maxMessage_;
    bool failed_ = false;

    // Header being read.
    quint8 header_[14] = {};
    int headerHave_ = 0;
    int headerNeed_ = 2;
    bool inPayload_ = false;

    // Current frame.
    quint8 opcode_ = 0;
    bool fin_ = false;
    bool masked_ = false;
    quint8 mask_[4] = {};
    quint64 remaining_ = 0;
    quint64 position_ = 0;
    bool control_frame_ = false;

    // Current message (data frames).
    bool inMessage_ = false;
    quint8 messageOpcode_ = 0;
    bool discarding_ = false;
    quint64 messageSize_ = 0;
    QByteArray message_;
    QByteArray control_;
};

} // namespace ws
} // namespace corvane::server
