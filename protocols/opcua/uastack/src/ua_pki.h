// The client's certificate store on disk: its own certificate and private key, and the folders that decide
// which peer certificates it trusts (trust list, issuers, and the revocation lists of both).
#pragma once

#include <QString>
#include <optional>

#include "ua_crypto.h"
#include "ua_status.h"

namespace ua {

struct PkiConfiguration {
    QString certificateFile;  // DER or PEM
    QString privateKeyFile;   // DER or PEM, unencrypted
    QString trustListDir;
    QString revocationListDir;
    QString issuerListDir;
    QString issuerRevocationListDir;
};

struct OwnCredentials {
    crypto::Certificate certificate;
    crypto::PrivateKey key;
};

// Our certificate and its key; BadCertificateInvalid when either is missing, unreadable or they do not
// belong together. The error never names the key's contents.
std::optional<OwnCredentials> loadOwnCredentials(const PkiConfiguration &pki, StatusCode *error);

// Good when the certificate chains to one in the trust list (issuers may fill the gap) and nothing in the
// chain is revoked; otherwise BadCertificateUntrusted, BadCertificateRevoked, BadCertificateIssuerRevoked or
// BadCertificateTimeInvalid. An empty trust list trusts nothing.
StatusCode verifyCertificate(const crypto::Certificate &certificate, const PkiConfiguration &pki);

}  // namespace ua
