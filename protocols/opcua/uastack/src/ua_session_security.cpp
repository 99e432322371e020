#include "ua_session_security.h"

namespace ua {

namespace {

// A certificate token whose policy names no signature still has to be signed; this policy's algorithm does.
constexpr const char *k_default_token_signing_policy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

int32_t tokenType(UserIdentity::Kind kind)
{
    switch (kind) {
    case UserIdentity::Kind::UserName:
        return UserTokenPolicy::UserName;
    case UserIdentity::Kind::Certificate:
        return UserTokenPolicy::Certificate;
    case UserIdentity::Kind::Anonymous:
        break;
    }
    return UserTokenPolicy::Anonymous;
}

const UserTokenPolicy *tokenPolicyFor(const EndpointDescription &endpoint, UserIdentity::Kind kind)
{
    for (const UserTokenPolicy &policy : endpoint.userIdentityTokens)
        if (policy.tokenType == tokenType(kind))
            return &policy;
    return nullptr;
}

// The policy that protects the token: its own when it names one, else the channel's.
const SecurityPolicy *tokenSecurityPolicy(const UserTokenPolicy &token, const EndpointDescription &endpoint)
{
    return findSecurityPolicy(token.securityPolicyUri.isEmpty() ? endpoint.securityPolicyUri
                                                                 : token.securityPolicyUri);
}

QByteArray lengthPrefixed(const QByteArray &secret, const QByteArray &nonce)
{
    Encoder e;
    e.u32(static_cast<uint32_t>(secret.size() + nonce.size()));
    e.buffer.append(secret);
    e.buffer.append(nonce);
    return e.buffer;
}

}  // namespace

StatusCode checkIdentity(const EndpointDescription &endpoint, const UserIdentity &identity)
{
    if (identity.kind == UserIdentity::Kind::Anonymous)
        return Status::Good;
    const UserTokenPolicy *token = tokenPolicyFor(endpoint, identity.kind);
    if (!token)
        return Status::BadIdentityTokenInvalid;
    const SecurityPolicy *policy = tokenSecurityPolicy(*token, endpoint);
    if (!policy)
        return Status::BadSecurityPolicyRejected;
    if (identity.kind == UserIdentity::Kind::UserName && policy->none &&
        endpoint.securityMode != SecurityModeSignAndEncrypt)
        return Status::BadSecurityModeInsufficient;
    return Status::Good;
}

StatusCode verifyServerSignature(const SecurityPolicy &policy, const crypto::Certificate &server,
                                 const QByteArray &client_certificate, const QByteArray &client_nonce,
                                 const SignatureData &signature)
{
    if (policy.none)
        return Status::Good;
    return server.verify(policy.asymmetricSignature, client_certificate + client_nonce, signature.signature)
               ? Status::Good
               : Status::BadApplicationSignatureInvalid;
}

std::optional<SignatureData> signForServer(const SecurityPolicy &policy, const crypto::PrivateKey &key,
                                           const crypto::Certificate &server, const QByteArray &server_nonce)
{
    const std::optional<QByteArray> signature = key.sign(policy.asymmetricSignature, server.der() + server_nonce);
    if (!signature)
        return std::nullopt;
    return SignatureData{policy.asymmetricSignatureUri, *signature};
}

std::optional<IdentityProof> identityToken(const EndpointDescription &endpoint, const UserIdentity &identity,
                                           const crypto::Certificate *server, const OwnCredentials *own,
                                           const QByteArray &server_nonce, StatusCode *error)
{
    *error = checkIdentity(endpoint, identity);
    if (*error != Status::Good)
        return std::nullopt;
    IdentityProof proof;
    const UserTokenPolicy *token = tokenPolicyFor(endpoint, identity.kind);
    if (identity.kind == UserIdentity::Kind::Anonymous) {
        const QByteArray id = token ? token->policyId : QByteArray("anonymous");
        proof.token = wrapExtension(Id::AnonymousIdentityToken, AnonymousIdentityToken{id});
        return proof;
    }
    const SecurityPolicy *policy = tokenSecurityPolicy(*token, endpoint);
    if (identity.kind == UserIdentity::Kind::UserName) {
        UserNameIdentityToken user{token->policyId, identity.userName.toUtf8(), identity.password.toUtf8(), {}};
        if (!policy->none) {
            // The server's nonce in the plaintext stops a captured token from being replayed.
            const std::optional<QByteArray> sealed =
                server ? server->encrypt(policy->asymmetricEncryption, lengthPrefixed(user.password, server_nonce))
                       : std::nullopt;
            if (!sealed || server_nonce.isEmpty()) {
                *error = server_nonce.isEmpty() ? Status::BadNonceInvalid : Status::BadCertificateInvalid;
                return std::nullopt;
            }
            user.password = *sealed;
            user.encryptionAlgorithm = policy->asymmetricEncryptionUri;
        }
        proof.token = wrapExtension(Id::UserNameIdentityToken, user);
        return proof;
    }
    if (!own || !server) {
        *error = Status::BadCertificateInvalid;
        return std::nullopt;
    }
    const SecurityPolicy &signing = policy->none ? *findSecurityPolicy(k_default_token_signing_policy) : *policy;
    const std::optional<SignatureData> signature = signForServer(signing, own->key, *server, server_nonce);
    if (!signature) {
        *error = Status::BadCertificateInvalid;
        return std::nullopt;
    }
    proof.token = wrapExtension(Id::X509IdentityToken, X509IdentityToken{token->policyId, own->certificate.der()});
    proof.tokenSignature = *signature;
    return proof;
}

}  // namespace ua
