#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvane::server {

QByteArray randomBytes(int n);
// URL-safe Base64 without padding of n random bytes.
QString randomToken(int bytes = 32);

QByteArray sha256(const QByteArray& data);
QString sha256Hex(const QByteArray& data);
QByteArray sha1(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
QByteArray hmacSha1(const QByteArray& key, const QByteArray& data);
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// Compares in time independent of the contents (the lengths are not secret).
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// RFC 4648 Base32, upper case, without padding; decoding ignores case, blanks
// and padding and fails (returns false) on any other character.
QString base32Encode(const QByteArray& data);
bool base32Decode(const QString& text, QByteArray* out);

// Operator passwords: "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>".
inline constexpr int kPasswordIterations = 210000;
QString hashPassword(const QString& password, int iterations = kPasswordIterations);
bool verifyPassword(const QString& password, const QString& stored);
// A hash no password matches, checked in place of an unknown user's.
const QString& dummyPasswordHash();

// Writes a self-signed EC P-256 certificate valid for hostNames (DNS names or
// IP addresses) and its key (mode 0600). False with a reason on failure.
bool generateSelfSigned(const QStringList& hostNames, const QString& certPath, const QString& keyPath,
                        QString* error);

} // namespace corvane::server
