#include "net/CertificatePin.h"

#include "log/Logger.h"
#include "util/Config.h"

#include <QFile>
#include <QStringList>

namespace corvane {

QSslCertificate pinnedCertificate()
{
    const QString path = Config::instance().pinnedCertPath();
    if (path.isEmpty())
        return QSslCertificate();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("pinned certificate %1 cannot be read").arg(path), file.errorString());
        return QSslCertificate();
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certs.isEmpty()) {
        log().error(QStringLiteral("pinned certificate %1 holds no PEM certificate").arg(path));
        return QSslCertificate();
    }
    return certs.first();
}

bool allowedByPin(const QList<QSslError>& errors, const QSslCertificate& pinned)
{
    if (pinned.isNull() || errors.isEmpty())
        return false;
    for (const QSslError& e : errors) {
        if (e.certificate().isNull() || e.certificate() != pinned)
            return false;
    }
    return true;
}

QString describeSslErrors(const QList<QSslError>& errors)
{
    QStringList parts;
    for (const QSslError& e : errors)
        parts << e.errorString();
    return parts.join(QStringLiteral("; "));
}

} // namespace corvane
