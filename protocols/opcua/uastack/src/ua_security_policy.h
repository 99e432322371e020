// The security policies the client speaks, one row each: what signs and encrypts the asymmetric
// OpenSecureChannel exchange and the session handshake, what protects every later chunk, and how the
// channel's keys are derived from the two nonces.
#pragma once

#include <QByteArray>

#include "ua_crypto.h"

namespace ua {

struct SecurityPolicy {
    const char *uri;
    const char *shortName;
    bool none;        // neither signs nor encrypts
    bool deprecated;  // still spoken, for older servers
    crypto::AsymmetricSignature asymmetricSignature;
    const char *asymmetricSignatureUri;
    crypto::AsymmetricEncryption asymmetricEncryption;
    const char *asymmetricEncryptionUri;
    crypto::Hash symmetricSignature;  // HMAC digest; also the P_hash digest
    int signingKeyLength;
    int encryptionKeyLength;  // AES-128 or AES-256 in CBC mode
    int nonceLength;
};

constexpr int k_symmetric_block_size = 16;

// The policy of this URI, or null when the library does not speak it.
const SecurityPolicy *findSecurityPolicy(const QByteArray &uri);
const SecurityPolicy &securityPolicyNone();

}  // namespace ua
