#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>

namespace corvane {

// The pinned server certificate named by the configuration (a PEM file), or a
// null certificate when none is configured or the file cannot be read.
QSslCertificate pinnedCertificate();

// True when the failed validation is only about the pinned certificate: there
// is at least one error, and every error concerns a certificate identical to
// the pinned one.
bool allowedByPin(const QList<QSslError>& errors, const QSslCertificate& pinned);

QString describeSslErrors(const QList<QSslError>& errors);

} // namespace corvane
