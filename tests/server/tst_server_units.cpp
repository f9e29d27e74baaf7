// Building blocks of corvane-server: TOTP and password hashing against the
// published vectors, the failed-attempt throttle, WebSocket framing, HTTP parsing.
#include "Crypto.h"
#include "Http.h"
#include "Throttle.h"
#include "Totp.h"
#include "WsCodec.h"

#include <QRandomGenerator>
#include <QTest>
#include <QUrlQuery>

using namespace corvane::server;

// Registers ws::Event::Kind with Qt's meta-type system, so values of that enum can be carried in a
// QVariant.
Q_DECLARE_METATYPE(ws::Event::Kind)

class TstServerUnits : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs every private slot as a test in declaration order; a slot ending in _data fills
    // the rows, and the slot of the same name without the suffix then runs once per row.
    void hotpRfc4226();
    void totpRfc6238_data();
    void totpRfc6238();
    void totpVerifyWindowAndReplay();
    void provisioningUri();
    void base32_data();
    void base32();
    void pbkdf2AndPasswordHash();
    void throttle();
    void wsAcceptKey();
    void wsParser_data();
    void wsParser();
    void wsParserByteByByte();
    void httpParse_data();
    void httpParse();
    void httpPipelineAndCookies();
    void randomInput();
};

namespace {
// The 20-byte ASCII shared secret used by the published HOTP and TOTP vectors. Its 160 bits come
// out as exactly 32 base32 characters, so no padding appears in the provisioning URI.
const QByteArray kRfcSecret = QByteArrayLiteral("12345678901234567890");

// Builds one WebSocket frame as a client would send it. firstByte carries FIN, the reserved bits
// and the opcode. Then come the length in the shortest form (7 bits, 126 plus 16 bits, or 127 plus
// 64 bits, big-endian) with the mask bit, a fixed four-byte key, and the payload XORed with key[i
// % 4]. For example, a 300-byte masked payload gets 0xFE then 0x01 0x2C.
QByteArray maskedFrame(quint8 firstByte, const QByteArray& payload, bool mask = true)
{
    QByteArray out;
    out += char(firstByte);
    const quint64 len = quint64(payload.size());
    // With mask false the mask bit stays clear and no key is written; the server parser must
    // reject such a frame.
    const char m = mask ? char(0x80) : 0;
    if (len < 126) {
        out += char(m | char(len));
    } else if (len <= 0xffff) {
        out += char(m | 126);
        out += char(len >> 8);
        out += char(len & 0xff);
    } else {
        out += char(m | 127);
        // Writes the eight length bytes most significant first, so 70 000 becomes five zero bytes
        // then 0x01 0x11 0x70.
        for (int i = 7; i >= 0; --i)
            out += char((len >> (8 * i)) & 0xff);
    }
    const QByteArray key("\x11\x22\x33\x44", 4);
    if (mask)
        out += key;
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += mask ? char(payload[i] ^ key[i % 4]) : payload[i];
    return out;
}

// Renders parsed events as one space-separated string, so a whole event sequence compares against
// a single expected text. Text and Ping add up to their first 20 payload bytes, and Close adds its
// code and reason.
QString kinds(const std::vector<ws::Event>& events)
{
    QStringList out;
    for (const ws::Event& e : events) {
        // Indexed by the event kind's numeric value, so this order must follow the order of
        // ws::Event::Kind.
        static const char* names[] = {"Text", "Binary", "Ping", "Pong", "Close", "Dropped", "ProtocolError"};
        QString s = QString::fromLatin1(names[e.kind]);
        if (e.kind == ws::Event::Text || e.kind == ws::Event::Ping)
            s += QLatin1Char(':') + QString::fromUtf8(e.payload.left(20));
        if (e.kind == ws::Event::Close)
            s += QLatin1Char(':') + QString::number(e.code) + QLatin1Char(':') + QString::fromUtf8(e.payload);
        out << s;
    }
    return out.join(QLatin1Char(' '));
}
} // namespace

void TstServerUnits::hotpRfc4226()
{
    const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                              "254676", "287922", "162583", "399871", "520489"};
    // The counter doubles as the index into expected, so entry n is the code for counter n.
    for (quint64 counter = 0; counter < 10; ++counter)
        QCOMPARE(totp::hotp(kRfcSecret, counter), QString::fromLatin1(expected[counter]));
}

void TstServerUnits::totpRfc6238_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");
    // RFC 6238 appendix B, SHA-1 column.
    QTest::newRow("59") << qint64(59) << "94287082";
    QTest::newRow("1111111109") << qint64(1111111109) << "07081804";
    QTest::newRow("1111111111") << qint64(1111111111) << "14050471";
    QTest::newRow("1234567890") << qint64(1234567890) << "89005924";
    QTest::newRow("2000000000") << qint64(2000000000) << "69279037";
    QTest::newRow("20000000000") << qint64(20000000000) << "65353130";
}

void TstServerUnits::totpRfc6238()
{
    QFETCH(qint64, time);
    QFETCH(QString, code);
    // Eight digits come first, as in the vector table. The six-digit default is the same truncated
    // value modulo 10^6: for time 59 (step 1), 94287082 becomes 287082, which is also the HOTP
    // code for counter 1 above.
    QCOMPARE(totp::code(kRfcSecret, time, 8), code);
    // The six-digit code is the last six digits, and verify accepts it.
    const QString six = code.right(6);
    QCOMPARE(totp::code(kRfcSecret, time), six);
    // verify returns the step it matched, here time / 30; for 1234567890 that is 41152263.
    QCOMPARE(totp::verify(kRfcSecret, six, time), time / 30);
}

void TstServerUnits::totpVerifyWindowAndReplay()
{
    // 1234567890 is an exact multiple of 30 (step 41152263), so t - 30 and t + 30 land exactly one
    // step away and t ± 60 exactly two.
    const qint64 t = 1234567890;
    const qint64 step = t / 30;
    const QString now = totp::code(kRfcSecret, t);
    // One step of drift either way, not two.
    QCOMPARE(totp::verify(kRfcSecret, totp::code(kRfcSecret, t - 30), t), step - 1);
    QCOMPARE(totp::verify(kRfcSecret, totp::code(kRfcSecret, t + 30), t), step + 1);
    // Two steps of drift in either direction give -1, the same value every refusal below returns.
    QCOMPARE(totp::verify(kRfcSecret, totp::code(kRfcSecret, t - 60), t), -1);
    QCOMPARE(totp::verify(kRfcSecret, totp::code(kRfcSecret, t + 60), t), -1);
    // Malformed codes.
    for (const QString& bad : {QString(), QStringLiteral("12345"), QStringLiteral("1234567"),
                               now.left(5) + QLatin1Char('x'), QLatin1Char(' ') + now.left(5)})
        QCOMPARE(totp::verify(kRfcSecret, bad, t), -1);
    // An empty secret refuses even the code that matches the current step under the real secret.
    QCOMPARE(totp::verify(QByteArray(), now, t), -1);
    // A code already used (or an earlier one) is refused.
    QCOMPARE(totp::verify(kRfcSecret, now, t, step), -1);
    // The fourth argument is the last step already accepted. A code for that step or any earlier
    // one returns -1, so a code cannot be used twice.
    QCOMPARE(totp::verify(kRfcSecret, totp::code(kRfcSecret, t - 30), t, step - 1), -1);
    // With the last accepted step one behind, the current code is new and returns its own step.
    QCOMPARE(totp::verify(kRfcSecret, now, t, step - 1), step);
}

void TstServerUnits::provisioningUri()
{
    const QUrl uri(totp::provisioningUri(QStringLiteral("Corvane Remote"), QStringLiteral("123456789"), kRfcSecret));
    QCOMPARE(uri.scheme(), QStringLiteral("otpauth"));
    QCOMPARE(uri.host(), QStringLiteral("totp"));
    // The label is issuer and account joined by a colon; FullyDecoded is needed to compare the
    // issuer's space unescaped.
    QCOMPARE(uri.path(QUrl::FullyDecoded), QStringLiteral("/Corvane Remote:123456789"));
    const QUrlQuery q(uri);
    // The secret item is the unpadded base32 of kRfcSecret.
    QCOMPARE(q.queryItemValue(QStringLiteral("secret")), QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    QCOMPARE(q.queryItemValue(QStringLiteral("issuer"), QUrl::FullyDecoded), QStringLiteral("Corvane Remote"));
    QCOMPARE(q.queryItemValue(QStringLiteral("algorithm")), QStringLiteral("SHA1"));
    QCOMPARE(q.queryItemValue(QStringLiteral("digits")), QStringLiteral("6"));
    QCOMPARE(q.queryItemValue(QStringLiteral("period")), QStringLiteral("30"));
}

void TstServerUnits::base32_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("encoded");
    // RFC 4648 section 10, without padding.
    QTest::newRow("empty") << QByteArray() << "";
    // Each input byte adds 8 bits and each output character holds 5. So "f" gives ceil(8 / 5) = 2
    // characters and "foobar" gives ceil(48 / 5) = 10.
    QTest::newRow("f") << QByteArray("f") << "MY";
    QTest::newRow("fo") << QByteArray("fo") << "MZXQ";
    QTest::newRow("foo") << QByteArray("foo") << "MZXW6";
    QTest::newRow("foob") << QByteArray("foob") << "MZXW6YQ";
    QTest::newRow("fooba") << QByteArray("fooba") << "MZXW6YTB";
    QTest::newRow("foobar") << QByteArray("foobar") << "MZXW6YTBOI";
}

void TstServerUnits::base32()
{
    QFETCH(QByteArray, plain);
    QFETCH(QString, encoded);
    QCOMPARE(base32Encode(plain), encoded);
    QByteArray decoded;
    // base32Decode reports success through its return value and writes the bytes through the
    // pointer.
    QVERIFY(base32Decode(encoded, &decoded));
    QCOMPARE(decoded, plain);
    // Lower case and padding are accepted when reading.
    QVERIFY(base32Decode(encoded.toLower() + QStringLiteral("===="), &decoded));
    QCOMPARE(decoded, plain);
    // '1' is outside the base32 alphabet, so a single stray digit fails the whole decode.
    QVERIFY(!base32Decode(encoded + QLatin1Char('1'), &decoded));
}

void TstServerUnits::pbkdf2AndPasswordHash()
{
    // RFC 7914 section 11, PBKDF2-HMAC-SHA256 with one iteration.
    QCOMPARE(pbkdf2Sha256("passwd", "salt", 1, 64).toHex(),
             QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    // The stored form is the scheme, the iteration count, then two more $-separated fields; 1000
    // iterations keeps this test quick.
    const QString stored = hashPassword(QStringLiteral("correct horse"), 1000);
    QVERIFY(stored.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
    // The plaintext must not appear anywhere in the stored string.
    QVERIFY(!stored.contains(QStringLiteral("correct")));
    QVERIFY(verifyPassword(QStringLiteral("correct horse"), stored));
    QVERIFY(!verifyPassword(QStringLiteral("correct hors"), stored));
    QVERIFY(!verifyPassword(QString(), stored));
    // Two hashes of one password differ (random salt).
    QVERIFY(hashPassword(QStringLiteral("correct horse"), 1000) != stored);
    // The stored default makes the slow hash slow.
    QVERIFY(hashPassword(QStringLiteral("x")).startsWith(QStringLiteral("pbkdf2-sha256$210000$")));
    // Each of these has no fields, a zero or non-numeric iteration count, another algorithm, or an
    // empty salt and hash; verifyPassword must return false for all of them.
    for (const QString& bad : {QString(), QStringLiteral("plain"), QStringLiteral("pbkdf2-sha256$0$AAAA$AAAA"),
                               QStringLiteral("pbkdf2-sha256$x$AAAA$AAAA"), QStringLiteral("md5$1$a$b"),
                               QStringLiteral("pbkdf2-sha256$1000$$")})
        QVERIFY2(!verifyPassword(QStringLiteral("x"), bad), qPrintable(bad));
    // dummyPasswordHash gives a stored value that "x" does not match.
    QVERIFY(!verifyPassword(QStringLiteral("x"), dummyPasswordHash()));
}

void TstServerUnits::throttle()
{
    // Judging by the assertions below, five failures inside 60 000 ms start a 60 000 ms block,
    // each later block doubles, and 300 000 ms is the cap. Times are plain millisecond values
    // passed in, so the test needs no clock.
    Throttle t(Throttle::Policy{5, 60'000, 60'000, 300'000});
    const QString k = QStringLiteral("127.0.0.1");
    qint64 now = 1'000'000;
    for (int i = 0; i < 4; ++i)
        t.fail(k, now + i);
    // Four failures are one short of the limit.
    QCOMPARE(t.blockedFor(k, now + 10), qint64(0));
    t.fail(k, now + 10); // fifth failure within the minute
    QCOMPARE(t.blockedFor(k, now + 10), qint64(60'000));
    QCOMPARE(t.blockedFor(QStringLiteral("other"), now + 10), qint64(0));
    // Failures while blocked do not extend the block.
    t.fail(k, now + 20);
    // The block still ends at now + 10 + 60 000, so at now + 20 it has 59 990 ms left.
    QCOMPARE(t.blockedFor(k, now + 20), qint64(59'990));
    // Once the block runs out, every further failure blocks again, twice as long, up to the cap.
    now += 10 + 60'000;
    QCOMPARE(t.blockedFor(k, now), qint64(0));
    t.fail(k, now);
    // The key keeps its history, so a single failure blocks again, now for 120 000 ms.
    QCOMPARE(t.blockedFor(k, now), qint64(120'000));
    now += 120'000;
    t.fail(k, now);
    QCOMPARE(t.blockedFor(k, now), qint64(240'000));
    now += 240'000;
    t.fail(k, now);
    // Doubling would give 480 000 ms; the cap holds it at 300 000.
    QCOMPARE(t.blockedFor(k, now), qint64(300'000));
    // A success forgets the key.
    t.succeed(k);
    QCOMPARE(t.blockedFor(k, now), qint64(0));

    // Failures spread wider than the window never block.
    const QString slow = QStringLiteral("slow");
    // Each round puts four failures within 4 ms, then waits 61 000 ms, longer than the 60 000 ms
    // window, so the count never reaches five.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i)
            t.fail(slow, now + i);
        QCOMPARE(t.blockedFor(slow, now + 4), qint64(0));
        now += 61'000;
    }
    // Sweeping drops quiet keys.
    t.sweep(now + 10'000'000);
    QCOMPARE(t.size(), qsizetype(0));
}

void TstServerUnits::wsAcceptKey()
{
    // RFC 6455 section 1.3.
    QCOMPARE(ws::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
}

void TstServerUnits::wsParser_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("events");

    // 70 000 bytes is over 0xffff, so rows using this payload take the 64-bit length form.
    const QByteArray big(70'000, 'x');
    QTest::newRow("text") << maskedFrame(0x81, "hello") << "Text:hello";
    // 300 bytes needs the 16-bit length form; kinds shows only the first 20 bytes.
    QTest::newRow("16-bit length") << maskedFrame(0x81, QByteArray(300, 'a')) << "Text:aaaaaaaaaaaaaaaaaaaa";
    QTest::newRow("64-bit length") << maskedFrame(0x81, big) << "Text:xxxxxxxxxxxxxxxxxxxx";
    // Control frames may come between fragments of a message. 0x01 starts text without FIN, 0x00
    // continues it and 0x80 ends it. The ping is reported at once, but the text only when its
    // final fragment arrives, so Ping precedes Text.
    QTest::newRow("fragments with a ping between")
        << maskedFrame(0x01, "he") + maskedFrame(0x89, "p") + maskedFrame(0x00, "ll") + maskedFrame(0x80, "o")
        << "Ping:p Text:hello";
    QTest::newRow("binary") << maskedFrame(0x82, "\x01\x02") << "Binary";
    QTest::newRow("pong") << maskedFrame(0x8A, "") << "Pong";
    // The close payload starts with the status as two big-endian bytes, 0x03 0xe8 = 3 * 256 + 232
    // = 1000, followed by the reason.
    QTest::newRow("close with code") << maskedFrame(0x88, QByteArray("\x03\xe8", 2) + "bye") << "Close:1000:bye";
    // An empty close payload reports code 0 and no reason.
    QTest::newRow("close without code") << maskedFrame(0x88, "") << "Close:0:";
    QTest::newRow("empty text") << maskedFrame(0x81, "") << "Text:";
    // Over the limit (100 000 bytes): skipped, and the next message still arrives.
    QTest::newRow("too big, then small") << maskedFrame(0x81, QByteArray(150'000, 'y')) + maskedFrame(0x81, "next")
                                         << "Dropped Text:next";
    // Each fragment is under the limit, but together they make 120 000 bytes, so the message is
    // dropped as a whole.
    QTest::newRow("too big in fragments")
        << maskedFrame(0x01, QByteArray(60'000, 'y')) + maskedFrame(0x80, QByteArray(60'000, 'y'))
               + maskedFrame(0x81, "next")
        << "Dropped Text:next";
    // Protocol errors end the stream.
    QTest::newRow("unmasked") << maskedFrame(0x81, "x", false) + maskedFrame(0x81, "y") << "ProtocolError";
    // 0xC1 sets the first reserved bit on a final text frame.
    QTest::newRow("reserved bit") << maskedFrame(0xC1, "x") << "ProtocolError";
    // Control frames may carry at most 125 bytes; 126 is one over.
    QTest::newRow("long ping") << maskedFrame(0x89, QByteArray(126, 'p')) << "ProtocolError";
    // 0x09 is a ping without FIN, and control frames may not be fragmented.
    QTest::newRow("fragmented ping") << maskedFrame(0x09, "p") << "ProtocolError";
    // A final continuation frame arrives with no message open.
    QTest::newRow("lone continuation") << maskedFrame(0x80, "x") << "ProtocolError";
    // A new text frame starts while the first, unfinished message is still open.
    QTest::newRow("message inside message") << maskedFrame(0x01, "a") + maskedFrame(0x81, "b") << "ProtocolError";
    // Opcode 3 is a reserved data opcode; 0xB on the next row is a reserved control opcode.
    QTest::newRow("unknown opcode") << maskedFrame(0x83, "x") << "ProtocolError";
    QTest::newRow("unknown control opcode") << maskedFrame(0x8B, "x") << "ProtocolError";
    QByteArray huge;
    huge += char(0x81);
    // 0xFF sets the mask bit and the 127 marker, so eight length bytes follow.
    huge += char(0xFF);
    // A 64-bit length with its most significant bit set is not allowed. No payload follows, so the
    // parser must refuse the header itself.
    huge += QByteArray(8, char(0xFF));
    huge += QByteArray(4, char(0x11)); // mask key
    QTest::newRow("length with the top bit") << huge << "ProtocolError";
}

void TstServerUnits::wsParser()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, events);
    // true makes the parser require masked frames, as a server does; 100 000 is the largest
    // message it keeps.
    ws::Parser parser(true, 100'000);
    std::vector<ws::Event> out;
    // The whole stream goes in one call, and events are appended to out.
    parser.feed(stream.constData(), stream.size(), out);
    QCOMPARE(kinds(out), events);
}

void TstServerUnits::wsParserByteByByte()
{
    // The 200-byte fragment needs the 16-bit length and the 70 000-byte message the 64-bit one, so
    // headers, extended lengths and mask keys all get split across calls.
    const QByteArray stream = maskedFrame(0x01, QByteArray(200, 'a')) + maskedFrame(0x89, "ping")
        + maskedFrame(0x80, "b") + maskedFrame(0x81, QByteArray(70'000, 'c'));
    // A limit of 1 000 000 lets the 70 000-byte messages through.
    ws::Parser parser(true, 1'000'000);
    std::vector<ws::Event> out;
    // One byte per call, so the parser must keep partial header, length, key and payload state
    // between calls.
    for (char c : stream)
        parser.feed(&c, 1, out);
    // The ping sent inside the fragmented message comes out first, then the joined 200 + 1 byte
    // text, then the large text.
    QCOMPARE(out.size(), size_t(3));
    QCOMPARE(out[0].kind, ws::Event::Ping);
    QCOMPARE(out[1].payload, QByteArray(200, 'a') + "b");
    QCOMPARE(out[2].payload, QByteArray(70'000, 'c'));

    // Frames the server writes read back through an unmasked parser.
    ws::Parser client(false, 1'000'000);
    out.clear();
    const QByteArray text = QByteArray(70'000, 'z');
    // ws::frame writes unmasked frames by default, and closeFrame puts 1001 and the reason into a
    // close payload.
    const QByteArray frames = ws::frame(ws::Text, text) + ws::closeFrame(1001, "idle");
    client.feed(frames.constData(), frames.size(), out);
    QCOMPARE(out.size(), size_t(2));
    QCOMPARE(out[0].payload, text);
    QCOMPARE(out[1].code, quint16(1001));
    // Masked frames (as a client writes them) read back through the server's parser.
    out.clear();
    // true masks the frame, which the server-side parser requires.
    const QByteArray masked = ws::frame(ws::Text, "masked", true);
    parser.feed(masked.constData(), masked.size(), out);
    QCOMPARE(kinds(out), QStringLiteral("Text:masked"));
}

void TstServerUnits::httpParse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("result"); // 0 incomplete, 1 complete, 2 error
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("post") << QByteArray("POST /a?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody") << 1 << 0
                          << QByteArray("body");
    QTest::newRow("get, no body") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\r\n") << 1 << 0 << QByteArray();
    QTest::newRow("HTTP/1.0 without host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 1 << 0 << QByteArray();
    QTest::newRow("head incomplete") << QByteArray("POST / HTTP/1.1\r\nHost: h\r\n") << 0 << 0 << QByteArray();
    QTest::newRow("body incomplete") << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc") << 0
                                     << 0 << QByteArray();
    // 99 999 exceeds the 64 KiB maxBody set in httpParse, so the head alone is enough to answer
    // 413 without waiting for the body.
    QTest::newRow("body too big") << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999\r\n\r\n") << 2
                                  << 413 << QByteArray();
    QTest::newRow("head too big") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(20'000, 'a') << 2 << 431
                                  << QByteArray();
    // Chunked bodies are refused with 501 rather than parsed.
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n") << 2
                             << 501 << QByteArray();
    // HTTP/1.1 requires Host, while the 1.0 row above passes without it.
    QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 2 << 400 << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01 hello\r\n\r\n") << 2 << 400 << QByteArray();
    // A target that does not start with '/' gives 400.
    QTest::newRow("relative target") << QByteArray("GET x HTTP/1.1\r\nHost: h\r\n\r\n") << 2 << 400 << QByteArray();
    QTest::newRow("version") << QByteArray("GET / HTTP/2.0\r\nHost: h\r\n\r\n") << 2 << 505 << QByteArray();
    QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n") << 2
                                     << 400 << QByteArray();
    // Two Content-Length headers give 400 even though a body is present.
    QTest::newRow("two lengths") << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                 << 2 << 400 << QByteArray();
    // A line starting with a space would continue the previous header; it is refused.
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n") << 2 << 400
                                   << QByteArray();
    // Lines must end in CRLF; bare LF gives 400.
    QTest::newRow("bare LF lines") << QByteArray("GET / HTTP/1.1\nHost: h\n\r\n\r\n") << 2 << 400 << QByteArray();
}

void TstServerUnits::httpParse()
{
    QFETCH(QByteArray, input);
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    http::Limits limits;
    // 64 * 1024 = 65 536 bytes, which the 99 999 row exceeds.
    limits.maxBody = 64 * 1024;
    http::Request r;
    int errorStatus = 0;
    QByteArray buffer = input;
    // parse takes the buffer by reference: it removes a complete request's bytes from it and fills
    // r, or errorStatus on error.
    const http::ParseResult got = http::parse(buffer, r, errorStatus, limits);
    QCOMPARE(int(got), result);
    if (result == 2)
        QCOMPARE(errorStatus, status);
    if (result == 1) {
        QCOMPARE(r.body, body);
        // On Complete the request's bytes, body included, are consumed, so a single request leaves
        // the buffer empty.
        QVERIFY(buffer.isEmpty());
    }
    // Incomplete leaves the buffer untouched, so more bytes can be appended and parsed again.
    if (result == 0)
        QCOMPARE(buffer, input);
}

void TstServerUnits::httpPipelineAndCookies()
{
    // Two requests plus the start of a third sit in one buffer; each parse call takes exactly one
    // request off the front.
    QByteArray buffer("GET /one?q HTTP/1.1\r\nHost: h\r\nCookie: a=1; corvane_mfa=XYZ; Path=/; Secure\r\n"
                      "Connection: close\r\n\r\n"
                      "POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nokGET");
    http::Request r;
    int status = 0;
    // {} gives default limits.
    QCOMPARE(http::parse(buffer, r, status, {}), http::ParseResult::Complete);
    // Path and query are split at '?'.
    QCOMPARE(r.path, QByteArray("/one"));
    QCOMPARE(r.query, QByteArray("q"));
    // The cookie list is split on ';', so extra parts such as Path and Secure do not disturb the
    // lookup of corvane_mfa.
    QCOMPARE(r.cookie("corvane_mfa"), QByteArray("XYZ"));
    QCOMPARE(r.cookie("missing"), QByteArray());
    // Connection: close turns keep-alive off. The second request, HTTP/1.1 without that header,
    // keeps it on.
    QVERIFY(!r.keepAlive());
    QCOMPARE(http::parse(buffer, r, status, {}), http::ParseResult::Complete);
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.body, QByteArray("ok"));
    QVERIFY(r.keepAlive());
    // After the second body's two bytes only "GET" remains, and it stays in the buffer as
    // Incomplete.
    QCOMPARE(http::parse(buffer, r, status, {}), http::ParseResult::Incomplete);
    QCOMPARE(buffer, QByteArray("GET"));

    // The false second argument yields a Connection: close header in the output.
    const QByteArray out = http::serialize(http::Response::text(404, "nope"), false);
    QVERIFY(out.startsWith("HTTP/1.1 404 Not Found\r\n"));
    QVERIFY(out.contains("\r\nContent-Length: 4\r\n"));
    QVERIFY(out.contains("\r\nConnection: close\r\n"));
    // Content-Length 4 matches the body "nope" after the blank line.
    QVERIFY(out.endsWith("\r\n\r\nnope"));
}

void TstServerUnits::randomInput()
{
    // Arbitrary bytes, fed whole and in pieces: the parsers neither crash nor
    // hold more than their limits.
    QRandomGenerator rng(20240601);
    // A fixed seed makes every round repeat identically from run to run.
    for (int round = 0; round < 3000; ++round) {
        // bounded(1, 600) excludes the upper bound, so lengths are 1 to 599. Qt::Uninitialized
        // skips zero-filling, since every byte is overwritten.
        QByteArray data(int(rng.bounded(1, 600)), Qt::Uninitialized);
        for (char& c : data)
            c = char(rng.bounded(256));
        // Plausible starts make the parsers go deeper.
        if (round % 3 == 0)
            data.prepend(round % 2 ? QByteArray("\x81\xFE") : QByteArray("\x01\x80\x00\x00\x00\x00"));
        // Rounds with round % 3 == 0 got a WebSocket frame start above. Rounds with 1 get an HTTP
        // head without its blank line, so the random bytes are read as more head.
        if (round % 3 == 1)
            data.prepend("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n");
        // Even rounds require masking and odd rounds do not; the 4096-byte limit bounds every
        // message.
        ws::Parser parser(round % 2 == 0, 4096);
        std::vector<ws::Event> out;
        qsizetype at = 0;
        // Feeding stops once the parser has failed. Chunks of 1 to 63 bytes split frames at random
        // points.
        while (at < data.size() && !parser.failed()) {
            const qsizetype n = std::min<qsizetype>(data.size() - at, qsizetype(rng.bounded(1, 64)));
            parser.feed(data.constData() + at, n, out);
            at += n;
        }
        for (const ws::Event& e : out)
            QVERIFY(e.payload.size() <= 4096);
        // The parser's internal buffer may hold at most twice the message limit, 8192 bytes.
        QVERIFY(parser.buffered() <= 8192);

        QByteArray buffer = data;
        http::Limits limits;
        limits.maxHead = 256;
        limits.maxBody = 64;
        // Up to four pipelined requests are parsed; any result other than Complete ends the round.
        for (int i = 0; i < 4; ++i) {
            http::Request r;
            int status = 0;
            const http::ParseResult result = http::parse(buffer, r, status, limits);
            if (result != http::ParseResult::Complete)
                break;
            // No complete body may exceed maxBody, 64 bytes.
            QVERIFY(r.body.size() <= 64);
        }
    }
}

// Supplies main with a QCoreApplication and no GUI, and runs every test slot.
QTEST_GUILESS_MAIN(TstServerUnits)
#include "tst_server_units.moc"
