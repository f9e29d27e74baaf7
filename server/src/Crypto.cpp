/*
 * Wraps OpenSSL for the server's cryptography: random bytes and tokens, SHA and HMAC digests,
 * PBKDF2 password hashes in a self-describing text form, Base32 text, and creation of a
 * self-signed TLS certificate with its key. A failing OpenSSL call in the random, digest, HMAC or
 * PBKDF2 helpers aborts the process through qFatal, so callers of these always get a result.
 * Password hashing builds on randomBytes and pbkdf2Sha256, and verification on constantTimeEquals.
 * Certificate generation goes key, fields, extensions, signature, and then writes the key file
 * before the certificate file.
 */
#include "Crypto.h"

#include <QFile>
#include <QHostAddress>
#include <QUrl>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::server {

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    // A request for zero bytes returns an empty array without calling RAND_bytes; a generator
    // failure is fatal, not reported.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        qFatal("RAND_bytes failed");
    return out;
}

QString randomToken(int bytes)
{
    // With the default 32 bytes the text is 43 characters: the Base64 of 32 bytes is 44
    // characters, one of which is the dropped '='.
    return QString::fromLatin1(
        randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

namespace {

QByteArray digest(const EVP_MD* md, const QByteArray& data)
{
    // EVP_MAX_MD_SIZE fits any digest; len then receives the real size, 32 for SHA-256 and 20 for
    // SHA-1, which sizes the result.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), out, &len, md, nullptr) != 1)
        qFatal("EVP_Digest failed");
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

QByteArray hmac(const EVP_MD* md, const QByteArray& key, const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(md, key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
              size_t(data.size()), out, &len))
        qFatal("HMAC failed");
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

} // namespace

QByteArray sha256(const QByteArray& data) { return digest(EVP_sha256(), data); }
QString sha256Hex(const QByteArray& data) { return QString::fromLatin1(sha256(data).toHex()); }
QByteArray sha1(const QByteArray& data) { return digest(EVP_sha1(), data); }
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) { return hmac(EVP_sha256(), key, data); }
QByteArray hmacSha1(const QByteArray& key, const QByteArray& data) { return hmac(EVP_sha1(), key, data); }

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    // The derived key is exactly length bytes, so the caller chooses the output size.
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), length, reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        qFatal("PBKDF2 failed");
    return out;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Two empty arrays are equal without calling CRYPTO_memcmp; otherwise its run time depends
    // only on the length, not on where the bytes differ.
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QString base32Encode(const QByteArray& data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString out;
    // Each 5 bits become one character, rounded up: 1 byte gives 2 characters, 5 bytes give 8.
    out.reserve((data.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int bits = 0;
    for (char c : data) {
        // Only the low bits still to be emitted matter; older bits shift off the top of the
        // unsigned buffer and are masked away by & 31.
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // The last 1 to 4 bits are padded with zeros on the right. Example "f" (0x66): the loop emits
    // 01100, 'M', leaving 3 bits 110, which become 11000, 'Y', so the result is "MY".
    if (bits > 0)
        out += QLatin1Char(alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

bool base32Decode(const QString& text, QByteArray* out)
{
    QByteArray result;
    quint32 buffer = 0;
    int bits = 0;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        int v;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A';
        else if (c >= u'a' && c <= u'z')
            v = c - u'a';
        else if (c >= u'2' && c <= u'7')
            v = c - u'2' + 26;
        else if (c == u'=' || c == u' ' || c == u'-')
            continue;
        else
            return false;
        buffer = (buffer << 5) | quint32(v);
        bits += 5;
        // Each full 8 bits yield a byte. Decoding "MY" gives buffer 12, then 408 with 10 bits, so
        // one byte 408 >> 2 = 0x66 is output; the 2 bits left over at the end are dropped.
        if (bits >= 8) {
            result += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    *out = result;
    return true;
}

QString hashPassword(const QString& password, int iterations)
{
    // The 16-byte salt and 32-byte hash encode to Base64 of 24 and 44 characters; standard Base64
    // has no '$', so the four fields split cleanly.
    const QByteArray salt = randomBytes(16);
    const QByteArray hash = pbkdf2Sha256(password.toUtf8(), salt, iterations, 32);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool verifyPassword(const QString& password, const QString& stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Anything other than exactly four '$'-separated fields under this scheme name counts as a
    // non-match, not an error.
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The bound of 1 to 10 million keeps a malformed stored value from making one check run for an
    // unbounded time.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.size() < 16)
        return false;
    // The key is derived at the stored hash's length, so hashes of any length of 16 bytes or more
    // verify.
    return constantTimeEquals(pbkdf2Sha256(password.toUtf8(), salt, iterations, int(expected.size())), expected);
}

const QString& dummyPasswordHash()
{
    // Built once, on the first call, from a random password that is never kept; it uses the
    // default iteration count, so checking against it costs as much as a real hash.
    static const QString hash = hashPassword(QString::fromLatin1(randomBytes(24).toBase64()));
    return hash;
}

namespace {

// Makes an OpenSSL free function the stateless deleter of a unique_ptr, so each object below is
// released on every return path.
template<typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Gives the Deleter template a plain function taking GENERAL_NAMES* to point to.
void freeGeneralNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, freeGeneralNames>>;

bool addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it signs itself; the "hash" key
    // identifier reads the public key from it, so the key must be set first.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so the extension built here is freed whether or not adding
    // succeeded.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool addSubjectAltNames(X509* cert, const QStringList& hostNames)
{
    GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    for (const QString& host : hostNames) {
        GENERAL_NAME* gen = GENERAL_NAME_new();
        QHostAddress address;
        // Text that parses as an address becomes an IP entry; any other text is taken as a DNS
        // name.
        if (address.setAddress(host)) {
            QByteArray raw;
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                const quint32 v4 = address.toIPv4Address();
                raw = QByteArray(4, 0);
                for (int i = 0; i < 4; ++i)
                    raw[i] = char((v4 >> (24 - 8 * i)) & 0xff);
            } else {
                const Q_IPV6ADDR v6 = address.toIPv6Address();
                raw = QByteArray(reinterpret_cast<const char*>(v6.c), 16);
            }
            ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(ip, reinterpret_cast<const unsigned char*>(raw.constData()), int(raw.size()));
            GENERAL_NAME_set0_value(gen, GEN_IPADD, ip);
        } else {
            // toAce turns an internationalized name into its ASCII form; a name it cannot convert
            // is skipped, not failed.
            const QByteArray dns = QUrl::toAce(host);
            if (dns.isEmpty()) {
                GENERAL_NAME_free(gen);
                continue;
            }
            ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
            ASN1_STRING_set(ia5, dns.constData(), int(dns.size()));
            GENERAL_NAME_set0_value(gen, GEN_DNS, ia5);
        }
        sk_GENERAL_NAME_push(names.get(), gen);
    }
    // The encoded extension is a copy, so the names list is still freed by its owner.
    return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

} // namespace

bool generateSelfSigned(const QStringList& hostNames, const QString& certPath, const QString& keyPath,
                        QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (hostNames.isEmpty())
        return fail(QStringLiteral("no host names for the certificate"));

    // The key is an ECDSA key on the P-256 curve.
    PKeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return fail(QStringLiteral("cannot generate an EC key"));
    X509Ptr cert(X509_new());
    // Version value 2 means an X.509 version 3 certificate, needed for the extensions added below.
    X509_set_version(cert.get(), 2);

    BignumPtr serial(BN_new());
    // 127 random bits give a positive serial that fits well within the 20 octets X.509 allows.
    BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
    // Valid from one hour back, so a client whose clock runs slightly behind accepts it, until ten
    // years ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME* name = X509_get_subject_name(cert.get());
    // The common name is the first host name, cut to 64 bytes, the X.509 upper bound for this
    // field.
    const QByteArray cn = hostNames.first().toUtf8().left(64);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("corvane-server"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()),
                               int(cn.size()), -1, 0);
    // Issuer equals subject because the certificate is signed with its own key.
    X509_set_issuer_name(cert.get(), name);

    if (!addSubjectAltNames(cert.get(), hostNames)
        || !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature")
        || !addExtension(cert.get(), NID_ext_key_usage, "serverAuth")
        || !addExtension(cert.get(), NID_subject_key_identifier, "hash"))
        return fail(QStringLiteral("cannot add certificate extensions"));
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return fail(QStringLiteral("cannot sign the certificate"));

    const QByteArray keyFile = QFile::encodeName(keyPath);
    // The mode given to open only applies when the file is created and is reduced by the umask;
    // the fchmod after it sets 0600 on an existing file too.
    const int kfd = ::open(keyFile.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (kfd < 0)
        return fail(QStringLiteral("cannot write %1").arg(keyPath));
    ::fchmod(kfd, 0600);
    FILE* kf = ::fdopen(kfd, "w");
    const bool keyOk = kf && PEM_write_PrivateKey(kf, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose also closes the descriptor; only when fdopen failed does the descriptor need its own
    // close.
    if (kf)
        std::fclose(kf);
    else
        ::close(kfd);
    if (!keyOk)
        return fail(QStringLiteral("cannot write %1").arg(keyPath));

    const QByteArray certFile = QFile::encodeName(certPath);
    const int cfd = ::open(certFile.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (cfd < 0)
        return fail(QStringLiteral("cannot write %1").arg(certPath));
    ::fchmod(cfd, 0644); // the certificate is public: clients pin it
    FILE* cf = ::fdopen(cfd, "w");
    const bool certOk = cf && PEM_write_X509(cf, cert.get()) == 1;
    if (cf)
        std::fclose(cf);
    else
        ::close(cfd);
    if (!certOk)
        return fail(QStringLiteral("cannot write %1").arg(certPath));
    return true;
}

} // namespace corvane::server
