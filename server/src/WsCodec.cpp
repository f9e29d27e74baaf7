/*
 * Encodes and decodes WebSocket frames. acceptKey answers the handshake, frame and closeFrame
 * build single outgoing frames, and Parser turns a byte stream into Events. feed gathers header
 * bytes, passes a full header to startFrame to check and begin the frame, unmasks the payload into
 * control_ or message_, and calls finishFrame at each frame end. Control frames use their own
 * buffer, so they may come between fragments of a data message and leave it intact.
 */
#include "WsCodec.h"

#include "Crypto.h"

#include <cstring>

namespace corvane::server::ws {

QByteArray acceptKey(const QByteArray& key)
{
    return sha1(key + QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11")).toBase64();
}

QByteArray frame(Opcode opcode, const QByteArray& payload, bool mask)
{
    const quint64 len = quint64(payload.size());
    QByteArray out;
    // The 14 extra bytes cover the largest header: two bytes, eight length bytes and a four-byte
    // key.
    out.reserve(qsizetype(len) + 14);
    out += char(0x80 | opcode);
    const char maskBit = mask ? char(0x80) : char(0);
    // Lengths below 126 fit in the second byte. A 300-byte payload gives 126 followed by 0x01
    // 0x2C, and anything over 65535 gives 127 and eight big-endian bytes.
    if (len < 126) {
        out += char(maskBit | char(len));
    } else if (len <= 0xffff) {
        out += char(maskBit | 126);
        out += char((len >> 8) & 0xff);
        out += char(len & 0xff);
    } else {
        out += char(maskBit | 127);
        for (int i = 7; i >= 0; --i)
            out += char((len >> (8 * i)) & 0xff);
    }
    if (!mask) {
        out += payload;
        return out;
    }
    const QByteArray key = randomBytes(4);
    out += key;
    const qsizetype start = out.size();
    out += payload;
    char* p = out.data() + start;
    for (quint64 i = 0; i < len; ++i)
        p[i] = char(p[i] ^ key[int(i & 3)]);
    return out;
}

QByteArray closeFrame(quint16 code, const QByteArray& reason, bool mask)
{
    QByteArray payload;
    payload += char(code >> 8);
    payload += char(code & 0xff);
    // Two code bytes plus at most 123 reason bytes keep the payload within the 125-byte limit for
    // control frames.
    payload += reason.left(123);
    return frame(Close, payload, mask);
}

void Parser::fail(std::vector<Event>& out, const char* why)
{
    // Setting failed_ ends feed's loop, and the partial buffers are dropped because the stream
    // cannot go on.
    failed_ = true;
    out.push_back({Event::ProtocolError, QByteArray(why), CloseProtocolError});
    message_.clear();
    control_.clear();
}

bool Parser::startFrame(std::vector<Event>& out)
{
    const quint8 b0 = header_[0];
    const quint8 b1 = header_[1];
    fin_ = (b0 & 0x80) != 0;
    opcode_ = b0 & 0x0f;
    masked_ = (b1 & 0x80) != 0;
    if (b0 & 0x70) {
        fail(out, "reserved bits set");
        return false;
    }
    if (requireMask_ && !masked_) {
        fail(out, "unmasked frame");
        return false;
    }
    // For b1 0xFE the frame is masked and its length follows in two bytes, so the key starts at
    // index 4.
    quint64 len = b1 & 0x7f;
    int at = 2;
    if (len == 126) {
        len = (quint64(header_[2]) << 8) | header_[3];
        at = 4;
    } else if (len == 127) {
        len = 0;
        for (int i = 0; i < 8; ++i)
            len = (len << 8) | header_[2 + i];
        at = 10;
        if (len >> 63) {
            fail(out, "frame length out of range");
            return false;
        }
    }
    if (masked_)
        std::memcpy(mask_, header_ + at, 4);
    remaining_ = len;
    position_ = 0;
    control_frame_ = (opcode_ & 0x08) != 0;

    if (control_frame_) {
        if (opcode_ != Close && opcode_ != Ping && opcode_ != Pong) {
            fail(out, "unknown control opcode");
            return false;
        }
        if (!fin_ || len > 125) {
            fail(out, "fragmented or long control frame");
            return false;
        }
        control_.clear();
        return true;
    }
    if (opcode_ == Continuation) {
        if (!inMessage_) {
            fail(out, "continuation without a message");
            return false;
        }
    } else if (opcode_ == Text || opcode_ == Binary) {
        if (inMessage_) {
            fail(out, "new message inside a fragmented message");
            return false;
        }
        inMessage_ = true;
        messageOpcode_ = opcode_;
        discarding_ = false;
        messageSize_ = 0;
        message_.clear();
    } else {
        fail(out, "unknown data opcode");
        return false;
    }
    // messageSize_ adds up the lengths of all fragments. Once the total passes maxMessage_, the
    // buffer is released and later payload of the message is skipped, but the Dropped event still
    // waits for the final fragment.
    messageSize_ += len;
    if (!discarding_ && messageSize_ > quint64(maxMessage_)) {
        discarding_ = true;
        message_ = QByteArray();
    }
    return true;
}

void Parser::finishFrame(std::vector<Event>& out)
{
    if (control_frame_) {
        if (opcode_ == Ping) {
            out.push_back({Event::Ping, control_, 0});
        } else if (opcode_ == Pong) {
            out.push_back({Event::Pong, control_, 0});
        } else {
            quint16 code = 0;
            QByteArray reason;
            // A Close frame with fewer than two payload bytes is reported with code 0 and an empty
            // reason.
            if (control_.size() >= 2) {
                code = quint16((quint8(control_[0]) << 8) | quint8(control_[1]));
                reason = control_.mid(2);
            }
            out.push_back({Event::Close, reason, code});
        }
        control_.clear();
        return;
    }
    // A data frame without FIN keeps the message open for its continuation frames.
    if (!fin_)
        return;
    inMessage_ = false;
    if (discarding_) {
        discarding_ = false;
        // The Dropped payload is the total message size as decimal text.
        out.push_back({Event::Dropped, QByteArray::number(messageSize_), CloseTooBig});
    } else {
        out.push_back({messageOpcode_ == Text ? Event::Text : Event::Binary, message_, 0});
    }
    message_ = QByteArray();
}

void Parser::feed(const char* data, qint64 size, std::vector<Event>& out)
{
    qint64 i = 0;
    while (i < size && !failed_) {
        if (!inPayload_) {
            header_[headerHave_++] = quint8(data[i++]);
            if (headerHave_ == 2) {
                const quint8 len = header_[1] & 0x7f;
                // Once the second byte is known, the full header size follows: 0xFE (masked,
                // 16-bit length) needs 2 + 2 + 4 = 8 bytes.
                headerNeed_ = 2 + (len == 126 ? 2 : len == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
            }
            if (headerHave_ < headerNeed_)
                continue;
            headerHave_ = 0;
            headerNeed_ = 2;
            if (!startFrame(out))
                return;
            inPayload_ = true;
            // A frame with an empty payload goes straight on to finishFrame.
            if (remaining_ > 0)
                continue;
        } else {
            const qint64 take = qint64(std::min<quint64>(remaining_, quint64(size - i)));
            // Skipped payload still moves the counters forward, so the parser stays in step with
            // frame boundaries.
            const bool keep = control_frame_ || !discarding_;
            if (keep) {
                QByteArray& into = control_frame_ ? control_ : message_;
                const qsizetype start = into.size();
                into.append(data + i, take);
                // The key is indexed by position_ within the frame, so a payload split over
                // several feed calls still unmasks correctly.
                if (masked_) {
                    char* p = into.data() + start;
                    for (qint64 k = 0; k < take; ++k)
                        p[k] = char(p[k] ^ mask_[(position_ + quint64(k)) & 3]);
                }
            }
            position_ += quint64(take);
            remaining_ -= quint64(take);
            i += take;
            if (remaining_ > 0)
                continue;
        }
        inPayload_ = false;
        finishFrame(out);
    }
}

} // namespace corvane::server::ws
