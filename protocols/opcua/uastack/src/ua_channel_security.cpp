#include "ua_channel_security.h"

#include <QtEndian>
#include <openssl/crypto.h>

#include "ua_services.h"
#include "ua_tcp.h"

namespace ua {

namespace {

constexpr int k_extra_padding_threshold = 256;  // keys above 2048 bits need a second padding-size byte

}  // namespace

ChannelSecurity::ChannelSecurity() : m_policy(&securityPolicyNone()), m_mode(SecurityModeNone) {}

ChannelSecurity::ChannelSecurity(const SecurityPolicy &policy, int mode, crypto::Certificate local_certificate,
                                 crypto::PrivateKey local_key, crypto::Certificate remote_certificate)
    : m_policy(&policy),
      m_mode(mode),
      m_local_certificate(std::move(local_certificate)),
      m_local_key(std::move(local_key)),
      m_remote_certificate(std::move(remote_certificate))
{
}

QByteArray ChannelSecurity::newNonce() const
{
    return isNone() ? QByteArray("") : crypto::randomBytes(m_policy->nonceLength);
}

void ChannelSecurity::fillAsymmetricHeader(SecureChunk *header) const
{
    header->securityPolicyUri = m_policy->uri;
    if (isNone())
        return;
    header->senderCertificate = m_local_certificate->der();
    header->receiverThumbprint = m_remote_certificate->thumbprint();
}

StatusCode ChannelSecurity::checkAsymmetricHeader(const SecureChunk &chunk) const
{
    if (chunk.securityPolicyUri != m_policy->uri)
        return Status::BadSecurityPolicyRejected;
    if (isNone())
        return Status::Good;
    // The sender may append its issuers; the first certificate must be the one the endpoint named.
    if (!chunk.senderCertificate.startsWith(m_remote_certificate->der()))
        return Status::BadCertificateInvalid;
    if (chunk.receiverThumbprint != m_local_certificate->thumbprint())
        return Status::BadCertificateInvalid;
    return Status::Good;
}

ChannelSecurity::Keys ChannelSecurity::derive(const QByteArray &secret, const QByteArray &seed) const
{
    const int length = m_policy->signingKeyLength + m_policy->encryptionKeyLength + k_symmetric_block_size;
    const QByteArray bytes = crypto::pHash(m_policy->symmetricSignature, secret, seed, length);
    Keys keys;
    keys.signing = bytes.left(m_policy->signingKeyLength);
    keys.encrypting = bytes.mid(m_policy->signingKeyLength, m_policy->encryptionKeyLength);
    keys.iv = bytes.right(k_symmetric_block_size);
    return keys;
}

StatusCode ChannelSecurity::setToken(uint32_t token_id, const QByteArray &local_nonce, const QByteArray &remote_nonce)
{
    m_previous = m_current;
    m_current = Token();
    m_current.id = token_id;
    if (isNone())
        return Status::Good;
    if (remote_nonce.size() < m_policy->nonceLength || local_nonce.size() < m_policy->nonceLength)
        return Status::BadNonceInvalid;
    // What we send is keyed by the peer's nonce over ours, what we receive by ours over the peer's.
    m_current.local = derive(remote_nonce, local_nonce);
    m_current.remote = derive(local_nonce, remote_nonce);
    return Status::Good;
}

const ChannelSecurity::Token *ChannelSecurity::token(uint32_t id) const
{
    if (id == m_current.id)
        return &m_current;
    if (id == m_previous.id && m_previous.id != 0)
        return &m_previous;
    return nullptr;
}

ChannelSecurity::Layout ChannelSecurity::layout(bool asymmetric, bool sending) const
{
    Layout l;
    if (isNone())
        return l;
    if (!asymmetric) {
        l.signatureSize = crypto::hashSize(m_policy->symmetricSignature);
        l.encrypted = m_mode == SecurityModeSignAndEncrypt;
        l.plainBlock = l.cipherBlock = k_symmetric_block_size;
        return l;
    }
    // The OpenSecureChannel exchange is signed and encrypted in both modes.
    const int signer = sending ? m_local_key->sizeBytes() : m_remote_certificate->keySizeBytes();
    const int encrypter = sending ? m_remote_certificate->keySizeBytes() : m_local_key->sizeBytes();
    l.signatureSize = signer;
    l.encrypted = true;
    l.cipherBlock = encrypter;
    l.plainBlock = encrypter - crypto::rsaPaddingOverhead(m_policy->asymmetricEncryption);
    l.extraPadding = encrypter > k_extra_padding_threshold;
    return l;
}

qsizetype ChannelSecurity::bodyCapacity(bool asymmetric, qsizetype header_size, uint32_t buffer_size) const
{
    const Layout l = layout(asymmetric, true);
    const qsizetype space = static_cast<qsizetype>(buffer_size) - header_size;
    if (!l.encrypted)
        return space - k_sequence_header_size - l.signatureSize;
    const qsizetype plain = space / l.cipherBlock * l.plainBlock;
    return plain - k_sequence_header_size - l.signatureSize - 1 - (l.extraPadding ? 1 : 0);
}

std::optional<QByteArray> ChannelSecurity::protect(const QByteArray &chunk, bool asymmetric,
                                                   qsizetype header_size) const
{
    if (isNone())
        return chunk;
    const Layout l = layout(asymmetric, true);
    QByteArray out = chunk;
    qsizetype final_size = out.size() + l.signatureSize;
    if (l.encrypted) {
        const qsizetype covered = out.size() - header_size + 1 + (l.extraPadding ? 1 : 0) + l.signatureSize;
        const qsizetype padding = (l.plainBlock - covered % l.plainBlock) % l.plainBlock;
        out.append(QByteArray(padding + 1, static_cast<char>(padding & 0xff)));
        if (l.extraPadding)
            out.append(static_cast<char>(padding >> 8));
        final_size = header_size + (out.size() - header_size + l.signatureSize) / l.plainBlock * l.cipherBlock;
    }
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(final_size), out.data() + 4);
    std::optional<QByteArray> signature;
    if (asymmetric)
        signature = m_local_key->sign(m_policy->asymmetricSignature, out);
    else
        signature = crypto::hmac(m_policy->symmetricSignature, m_current.local.signing, out);
    if (!signature || signature->size() != l.signatureSize)
        return std::nullopt;
    out.append(*signature);
    if (!l.encrypted)
        return out;
    const QByteArray plain = out.mid(header_size);
    const std::optional<QByteArray> cipher =
        asymmetric ? m_remote_certificate->encrypt(m_policy->asymmetricEncryption, plain)
                   : crypto::aesCbc(true, m_current.local.encrypting, m_current.local.iv, plain);
    if (!cipher || header_size + cipher->size() != final_size)
        return std::nullopt;
    return out.left(header_size) + *cipher;
}

std::optional<QByteArray> ChannelSecurity::unprotect(const QByteArray &chunk, bool asymmetric, qsizetype header_size,
                                                     uint32_t token_id, StatusCode *error) const
{
    if (isNone())
        return chunk;
    *error = Status::BadSecurityChecksFailed;
    const Token *keys = asymmetric ? &m_current : token(token_id);
    if (!keys) {
        *error = Status::BadSecureChannelTokenUnknown;
        return std::nullopt;
    }
    const Layout l = layout(asymmetric, false);
    QByteArray plain = chunk.mid(header_size);
    if (l.encrypted) {
        if (plain.isEmpty() || plain.size() % l.cipherBlock != 0)
            return std::nullopt;
        const std::optional<QByteArray> decrypted =
            asymmetric ? m_local_key->decrypt(m_policy->asymmetricEncryption, plain)
                       : crypto::aesCbc(false, keys->remote.encrypting, keys->remote.iv, plain);
        if (!decrypted)
            return std::nullopt;
        plain = *decrypted;
    }
    if (plain.size() < k_sequence_header_size + l.signatureSize)
        return std::nullopt;
    const QByteArray signed_part = chunk.left(header_size) + plain.left(plain.size() - l.signatureSize);
    const QByteArray signature = plain.right(l.signatureSize);
    bool valid = false;
    if (asymmetric) {
        valid = m_remote_certificate->verify(m_policy->asymmetricSignature, signed_part, signature);
    } else {
        const QByteArray expected = crypto::hmac(m_policy->symmetricSignature, keys->remote.signing, signed_part);
        valid = expected.size() == signature.size() &&
                CRYPTO_memcmp(expected.constData(), signature.constData(), static_cast<size_t>(expected.size())) == 0;
    }
    if (!valid)
        return std::nullopt;
    if (!l.encrypted)
        return signed_part;
    return stripPadding(signed_part, header_size, l);
}

std::optional<QByteArray> ChannelSecurity::stripPadding(const QByteArray &plain, qsizetype header_size,
                                                        const Layout &l)
{
    const qsizetype size = plain.size();
    const qsizetype tail = l.extraPadding ? 2 : 1;
    if (size - header_size < k_sequence_header_size + tail)
        return std::nullopt;
    const uint8_t low = static_cast<uint8_t>(plain[size - tail]);
    const qsizetype padding = l.extraPadding ? (qsizetype(static_cast<uint8_t>(plain[size - 1])) << 8) | low : low;
    const qsizetype removed = padding + 1 + (l.extraPadding ? 1 : 0);
    if (size - header_size - k_sequence_header_size < removed)
        return std::nullopt;
    for (qsizetype i = size - removed; i < size - removed + padding + 1; ++i)
        if (static_cast<uint8_t>(plain[i]) != low)
            return std::nullopt;
    return plain.left(size - removed);
}

}  // namespace ua
