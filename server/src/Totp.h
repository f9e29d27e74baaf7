#pragma once

#include <QByteArray>
#include <QString>

namespace corvane::server::totp {

inline constexpr int kPeriod = 30;
inline constexpr int kDigits = 6;

// RFC 4226 HOTP value of counter, truncated to digits (6..8) decimal digits.
QString hotp(const QByteArray& secret, quint64 counter, int digits = kDigits);
// RFC 6238 code (HMAC-SHA-1, 30-second steps) at unixTime.
QString code(const QByteArray& secret, qint64 unixTime, int digits = kDigits);

// Checks a six-digit code at unixTime, accepting one step of clock drift either
// way. Returns the matching time step, or -1. A step not greater than
// lastUsedStep is refused so that a code cannot be used twice.
qint64 verify(const QByteArray& secret, const QString& code, qint64 unixTime, qint64 lastUsedStep = -1);

// otpauth://totp/<issuer>:<account>?secret=...&issuer=...&algorithm=SHA1&digits=6&period=30
QString provisioningUri(const QString& issuer, const QString& account, const QByteArray& secret);

} // namespace corvane::server::totp
