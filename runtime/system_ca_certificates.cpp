#include "system_ca_certificates.h"

#include <QSslConfiguration>

namespace runtime {

QList<QSslCertificate> SystemCaCertificates(const QString& bundlePath)
{
    QList<QSslCertificate> certificates;
    for (const QSslCertificate& certificate : QSslCertificate::fromPath(bundlePath, QSsl::Pem)) {
        if (!certificate.isNull())
            certificates.append(certificate);
    }
    if (certificates.isEmpty())
        return QSslConfiguration::systemCaCertificates();
    return certificates;
}

}  // namespace runtime
