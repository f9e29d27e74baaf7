/*
 * Makes and checks time-based one-time codes. hotp turns a counter into a decimal code by
 * HMAC-SHA-1 and truncation, code and verify turn Unix time into 30-second steps, and
 * provisioningUri gives the secret in base32 for enrolment.
 */
#include "Totp.h"

#include "Crypto.h"

#include <QUrl>

namespace corvane::server::totp {

QString hotp(const QByteArray& secret, quint64 counter, int digits)
{
    // The counter is written big-endian into eight bytes, so counter 1 gives seven zero bytes and
    // then 0x01.
    QByteArray message(8, 0);
    for (int i = 7; i >= 0; --i) {
        message[i] = char(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray mac = hmacSha1(secret, message);
    // The low nibble of the last MAC byte picks an offset of 0..15, so the four bytes read end at
    // index 18 at most; the top bit is masked to keep the value 31-bit.
    const int offset = mac[19] & 0x0f;
    const quint32 binary = (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16)
        | (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    quint32 modulo = 1;
    for (int i = 0; i < digits; ++i)
        modulo *= 10;
    return QStringLiteral("%1").arg(binary % modulo, digits, 10, QLatin1Char('0'));
}

QString code(const QByteArray& secret, qint64 unixTime, int digits)
{
    // Integer division gives the step: unixTime 59 gives step 1, and 60 gives step 2.
    return hotp(secret, quint64(unixTime / kPeriod), digits);
}

qint64 verify(const QByteArray& secret, const QString& code, qint64 unixTime, qint64 lastUsedStep)
{
    if (secret.isEmpty() || code.size() != kDigits || unixTime < 0)
        return -1;
    for (QChar c : code) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    const QByteArray given = code.toLatin1();
    const qint64 now = unixTime / kPeriod;
    qint64 matched = -1;
    // Every candidate is computed and compared, so the time taken does not
    // tell which step matched.
    for (qint64 step = now - 1; step <= now + 1; ++step) {
        if (step < 0)
            continue;
        const bool equal = constantTimeEquals(hotp(secret, quint64(step)).toLatin1(), given);
        if (equal && step > lastUsedStep && matched < 0)
            matched = step;
    }
    return matched;
}

QString provisioningUri(const QString& issuer, const QString& account, const QByteArray& secret)
{
    const QString label = QString::fromLatin1(QUrl::toPercentEncoding(issuer)) + QLatin1Char(':')
        + QString::fromLatin1(QUrl::toPercentEncoding(account));
    return QStringLiteral("otpauth://totp/%1?secret=%2&issuer=%3&algorithm=SHA1&digits=%4&period=%5")
        .arg(label, base32Encode(secret), QString::fromLatin1(QUrl::toPercentEncoding(issuer)))
        .arg(kDigits)
        .arg(kPeriod);
}

} // namespace corvane::server::totp
