// What one secure channel's policy and mode do to each chunk: the asymmetric protection of the
// OpenSecureChannel exchange (signed with our key, encrypted for the peer's certificate), the keys both
// sides derive from the two nonces, and the symmetric protection of every later chunk. Chunks go in and
// come out in the clear; everything received is checked within its bounds and refused with a Bad status.
#pragma once

#include <QByteArray>
#include <optional>

#include "ua_crypto.h"
#include "ua_security_policy.h"
#include "ua_status.h"

namespace ua {

struct SecureChunk;

class ChannelSecurity {
public:
    // Policy None: chunks pass unchanged.
    ChannelSecurity();
    ChannelSecurity(const SecurityPolicy &policy, int mode, crypto::Certificate local_certificate,
                    crypto::PrivateKey local_key, crypto::Certificate remote_certificate);

    const SecurityPolicy &policy() const { return *m_policy; }
    int mode() const { return m_mode; }
    bool isNone() const { return m_policy->none; }

    // A fresh nonce of the policy's length; empty under None.
    QByteArray newNonce() const;
    // Fills the asymmetric security header of an outgoing OpenSecureChannel chunk.
    void fillAsymmetricHeader(SecureChunk *header) const;
    // Good when an incoming OpenSecureChannel chunk names our policy, the peer's certificate and ours.
    StatusCode checkAsymmetricHeader(const SecureChunk &chunk) const;

    // Derives both sides' keys for the token; the previous token's keys stay for what is still under way.
    StatusCode setToken(uint32_t token_id, const QByteArray &local_nonce, const QByteArray &remote_nonce);

    // How many body bytes fit in one chunk of buffer_size bytes whose headers before the sequence header
    // take header_size bytes.
    qsizetype bodyCapacity(bool asymmetric, qsizetype header_size, uint32_t buffer_size) const;
    // Pads, signs and encrypts a chunk built in the clear; its size field is rewritten.
    std::optional<QByteArray> protect(const QByteArray &chunk, bool asymmetric, qsizetype header_size) const;
    // Decrypts and verifies a received chunk and strips its padding and signature.
    std::optional<QByteArray> unprotect(const QByteArray &chunk, bool asymmetric, qsizetype header_size,
                                        uint32_t token_id, StatusCode *error) const;

private:
    struct Keys {
        QByteArray signing;
        QByteArray encrypting;
        QByteArray iv;
    };
    struct Token {
        uint32_t id = 0;
        Keys local;   // protect what we send
        Keys remote;  // check what we receive
    };
    struct Layout {
        int signatureSize = 0;
        bool encrypted = false;
        int plainBlock = 1;
        int cipherBlock = 1;
        bool extraPadding = false;
    };

    Keys derive(const QByteArray &secret, const QByteArray &seed) const;
    // Sending uses our key for the signature and the peer's for encryption; receiving the other way round.
    Layout layout(bool asymmetric, bool sending) const;
    const Token *token(uint32_t id) const;
    static std::optional<QByteArray> stripPadding(const QByteArray &plain, qsizetype header_size, const Layout &l);

    const SecurityPolicy *m_policy;
    int m_mode;
    std::optional<crypto::Certificate> m_local_certificate;
    std::optional<crypto::PrivateKey> m_local_key;
    std::optional<crypto::Certificate> m_remote_certificate;
    Token m_current;
    Token m_previous;
};

}  // namespace ua
