// What a client proves when it creates and activates a session: the server's signature over our
// certificate and nonce, ours over the server's, and the user identity token with its secret encrypted as
// the endpoint's token policy asks.
#pragma once

#include <QString>
#include <optional>

#include "ua_pki.h"
#include "ua_security_policy.h"
#include "ua_services.h"

namespace ua {

// Who the session acts for.
struct UserIdentity {
    enum class Kind { Anonymous, UserName, Certificate };
    Kind kind = Kind::Anonymous;
    QString userName;
    QString password;
};

// Good when the endpoint offers a token for the identity and can carry it without exposing a password:
// BadIdentityTokenInvalid when no token policy fits, BadSecurityPolicyRejected when its policy is unknown,
// BadSecurityModeInsufficient when neither the token policy nor the channel would encrypt the password.
StatusCode checkIdentity(const EndpointDescription &endpoint, const UserIdentity &identity);

// Good when the server signed our certificate and nonce with the certificate it presented.
StatusCode verifyServerSignature(const SecurityPolicy &policy, const crypto::Certificate &server,
                                 const QByteArray &client_certificate, const QByteArray &client_nonce,
                                 const SignatureData &signature);

// Our signature over the server's certificate and nonce.
std::optional<SignatureData> signForServer(const SecurityPolicy &policy, const crypto::PrivateKey &key,
                                           const crypto::Certificate &server, const QByteArray &server_nonce);

struct IdentityProof {
    ExtensionObject token;
    SignatureData tokenSignature;
};

// The identity token for ActivateSession. own is needed for a certificate identity, server for any token
// that is encrypted or signed.
std::optional<IdentityProof> identityToken(const EndpointDescription &endpoint, const UserIdentity &identity,
                                           const crypto::Certificate *server, const OwnCredentials *own,
                                           const QByteArray &server_nonce, StatusCode *error);

}  // namespace ua
