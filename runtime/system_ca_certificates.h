#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace runtime {

// Debian's bundle of the certificate authorities the system trusts.
inline constexpr const char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// The operating system's trusted root certificates for TLS: the PEM bundle at
// bundlePath, or Qt's system list when the bundle yields no certificate.
QList<QSslCertificate> SystemCaCertificates(const QString& bundlePath = QString::fromLatin1(kSystemCaBundle));

}  // namespace runtime
