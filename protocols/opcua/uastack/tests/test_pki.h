// Certificates for the security tests, made with the openssl command: a client certificate carrying the
// gateway's application URI, and a small CA that issues and revokes server certificates.
#pragma once

#include <QString>

namespace uastack_test {

bool opensslAvailable();
// Runs a shell script in dir; false with its output in log on failure.
bool runScript(const QString &dir, const QString &script, QString *log);

// client.pem/client.key.pem and client.der/client.key.der in dir, for the URI.
bool makeClientCertificate(const QString &dir, const QString &application_uri, QString *log);
// ca.pem, server.pem/server.key.pem issued by it for the URI, and ca.crl.pem revoking server.pem.
bool makeRevokedServerCertificate(const QString &dir, const QString &application_uri, QString *log);

}  // namespace uastack_test
