// The cryptographic primitives a secure channel and a session need, on OpenSSL 3: RSA signatures and
// encryption in the paddings the security policies name, HMAC, AES-CBC without padding and the P_hash key
// derivation. Nothing here logs, and no error text carries key material.
#pragma once

#include <QByteArray>
#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace ua::crypto {

enum class Hash { Sha1, Sha256 };
enum class AsymmetricSignature { RsaPkcs15Sha1, RsaPkcs15Sha256, RsaPssSha256 };
enum class AsymmetricEncryption { RsaPkcs15, RsaOaepSha1, RsaOaepSha256 };

QByteArray randomBytes(int count);
QByteArray sha1(const QByteArray &data);
int hashSize(Hash hash);
QByteArray hmac(Hash hash, const QByteArray &key, const QByteArray &data);
// The TLS-style expansion of secret and seed to length bytes.
QByteArray pHash(Hash hash, const QByteArray &secret, const QByteArray &seed, int length);
// AES-128 or AES-256 (by key length) in CBC mode; data must be whole 16-byte blocks. Nothing on failure.
std::optional<QByteArray> aesCbc(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &data);

// The bytes an RSA block of the padding leaves for plaintext.
int rsaPaddingOverhead(AsymmetricEncryption encryption);

class PrivateKey {
public:
    // A key file's contents, DER or PEM (unencrypted); null when it is neither.
    static std::optional<PrivateKey> fromFileContents(const QByteArray &contents);
    int sizeBytes() const;
    std::optional<QByteArray> sign(AsymmetricSignature algorithm, const QByteArray &data) const;
    // Decrypts whole cipher blocks of the key's size.
    std::optional<QByteArray> decrypt(AsymmetricEncryption padding, const QByteArray &data) const;
    EVP_PKEY *handle() const { return m_key.get(); }

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

class Certificate {
public:
    // DER bytes; a chain sent as concatenated DER gives its first certificate.
    static std::optional<Certificate> fromDer(const QByteArray &der);
    // A certificate file's contents, DER or PEM.
    static std::optional<Certificate> fromFileContents(const QByteArray &contents);
    const QByteArray &der() const { return m_der; }
    QByteArray thumbprint() const { return sha1(m_der); }
    int keySizeBytes() const;
    bool matches(const PrivateKey &key) const;
    bool verify(AsymmetricSignature algorithm, const QByteArray &data, const QByteArray &signature) const;
    // Encrypts in as many blocks as the plaintext needs.
    std::optional<QByteArray> encrypt(AsymmetricEncryption padding, const QByteArray &data) const;
    X509 *handle() const { return m_certificate.get(); }

private:
    std::shared_ptr<X509> m_certificate;
    QByteArray m_der;
};

}  // namespace ua::crypto
