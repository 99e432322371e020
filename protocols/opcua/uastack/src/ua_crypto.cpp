#include "ua_crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace ua::crypto {

namespace {

constexpr int k_aes_block = 16;

const EVP_MD *digest(Hash hash)
{
    return hash == Hash::Sha1 ? EVP_sha1() : EVP_sha256();
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// PEM readers ask for a pass phrase on the terminal unless given a callback: encrypted keys are refused.
int noPassword(char *, int, int, void *)
{
    return 0;
}

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
struct KeyContextDeleter {
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

std::unique_ptr<BIO, BioDeleter> memoryBio(const QByteArray &data)
{
    return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(data.constData(), static_cast<int>(data.size())));
}

bool looksLikePem(const QByteArray &contents)
{
    return contents.contains("-----BEGIN");
}

bool isRsa(EVP_PKEY *key)
{
    return key && EVP_PKEY_is_a(key, "RSA");
}

const EVP_MD *signatureDigest(AsymmetricSignature algorithm)
{
    return algorithm == AsymmetricSignature::RsaPkcs15Sha1 ? EVP_sha1() : EVP_sha256();
}

// PSS signs with a salt as long as the digest and MGF1 over the same digest; the others keep PKCS#1 v1.5.
void setSignaturePadding(AsymmetricSignature algorithm, EVP_PKEY_CTX *context)
{
    if (algorithm != AsymmetricSignature::RsaPssSha256)
        return;
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(context, RSA_PSS_SALTLEN_DIGEST);
    EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256());
}

bool preparePadding(AsymmetricEncryption padding, EVP_PKEY_CTX *context)
{
    switch (padding) {
    case AsymmetricEncryption::RsaPkcs15:
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0;
    case AsymmetricEncryption::RsaOaepSha1:
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0;
    case AsymmetricEncryption::RsaOaepSha256:
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0 &&
               EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha256()) > 0 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) > 0;
    }
    return false;
}

using CryptFunction = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);

// Runs the RSA operation block by block: in_block bytes of input give at most out_block bytes each.
std::optional<QByteArray> rsaBlocks(EVP_PKEY *key, bool encrypt, AsymmetricEncryption padding,
                                    const QByteArray &data, int in_block, int out_block)
{
    std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter> context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || in_block <= 0 || data.isEmpty())
        return std::nullopt;
    const int init = encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get());
    if (init <= 0 || !preparePadding(padding, context.get()))
        return std::nullopt;
    const CryptFunction run = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += in_block) {
        const QByteArray block = data.mid(at, in_block);
        QByteArray result(out_block, '\0');
        size_t length = static_cast<size_t>(result.size());
        if (run(context.get(), bytes(result), &length, bytes(block), static_cast<size_t>(block.size())) <= 0)
            return std::nullopt;
        out.append(result.constData(), static_cast<qsizetype>(length));
    }
    return out;
}

}  // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        qFatal("the system's random generator failed");
    return out;
}

QByteArray sha1(const QByteArray &data)
{
    QByteArray out(20, '\0');
    unsigned int length = 0;
    EVP_Digest(data.constData(), static_cast<size_t>(data.size()), bytes(out), &length, EVP_sha1(), nullptr);
    return out;
}

int hashSize(Hash hash)
{
    return hash == Hash::Sha1 ? 20 : 32;
}

QByteArray hmac(Hash hash, const QByteArray &key, const QByteArray &data)
{
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    HMAC(digest(hash), key.constData(), static_cast<int>(key.size()), bytes(data), static_cast<size_t>(data.size()),
         bytes(out), &length);
    out.truncate(length);
    return out;
}

QByteArray pHash(Hash hash, const QByteArray &secret, const QByteArray &seed, int length)
{
    QByteArray out;
    QByteArray a = seed;  // A(0)
    while (out.size() < length) {
        a = hmac(hash, secret, a);
        out.append(hmac(hash, secret, a + seed));
    }
    out.truncate(length);
    return out;
}

std::optional<QByteArray> aesCbc(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    const EVP_CIPHER *cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 32 ? EVP_aes_256_cbc() : nullptr;
    if (!cipher || iv.size() != k_aes_block || data.size() % k_aes_block != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    QByteArray out(data.size() + k_aes_block, '\0');
    int length = 0;
    int final_length = 0;
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_CipherUpdate(context.get(), bytes(out), &length, bytes(data), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), bytes(out) + length, &final_length) != 1)
        return std::nullopt;
    out.truncate(length + final_length);
    return out;
}

int rsaPaddingOverhead(AsymmetricEncryption encryption)
{
    switch (encryption) {
    case AsymmetricEncryption::RsaPkcs15:
        return 11;
    case AsymmetricEncryption::RsaOaepSha1:
        return 2 * 20 + 2;
    case AsymmetricEncryption::RsaOaepSha256:
        return 2 * 32 + 2;
    }
    return 0;
}

std::optional<PrivateKey> PrivateKey::fromFileContents(const QByteArray &contents)
{
    EVP_PKEY *key = nullptr;
    if (looksLikePem(contents)) {
        const auto bio = memoryBio(contents);
        key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr) : nullptr;
    } else {
        const unsigned char *at = bytes(contents);
        key = d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(contents.size()));
    }
    if (!isRsa(key)) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    PrivateKey result;
    result.m_key.reset(key, EVP_PKEY_free);
    return result;
}

int PrivateKey::sizeBytes() const
{
    return EVP_PKEY_get_size(m_key.get());
}

std::optional<QByteArray> PrivateKey::sign(AsymmetricSignature algorithm, const QByteArray &data) const
{
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    EVP_PKEY_CTX *key_context = nullptr;
    if (!context ||
        EVP_DigestSignInit(context.get(), &key_context, signatureDigest(algorithm), nullptr, m_key.get()) != 1)
        return std::nullopt;
    setSignaturePadding(algorithm, key_context);
    QByteArray out(sizeBytes(), '\0');
    size_t length = static_cast<size_t>(out.size());
    if (EVP_DigestSign(context.get(), bytes(out), &length, bytes(data), static_cast<size_t>(data.size())) != 1)
        return std::nullopt;
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

std::optional<QByteArray> PrivateKey::decrypt(AsymmetricEncryption padding, const QByteArray &data) const
{
    const int block = sizeBytes();
    if (block <= 0 || data.size() % block != 0)
        return std::nullopt;
    return rsaBlocks(m_key.get(), false, padding, data, block, block);
}

std::optional<Certificate> Certificate::fromDer(const QByteArray &der)
{
    const unsigned char *start = bytes(der);
    const unsigned char *at = start;
    X509 *certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
    if (!certificate)
        return std::nullopt;
    Certificate result;
    result.m_certificate.reset(certificate, X509_free);
    result.m_der = der.left(at - start);
    return result;
}

std::optional<Certificate> Certificate::fromFileContents(const QByteArray &contents)
{
    if (!looksLikePem(contents))
        return fromDer(contents);
    const auto bio = memoryBio(contents);
    X509 *certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr) : nullptr;
    if (!certificate)
        return std::nullopt;
    unsigned char *der = nullptr;
    const int length = i2d_X509(certificate, &der);
    X509_free(certificate);
    if (length <= 0)
        return std::nullopt;
    const QByteArray encoded(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return fromDer(encoded);
}

int Certificate::keySizeBytes() const
{
    EVP_PKEY *key = X509_get0_pubkey(m_certificate.get());
    return isRsa(key) ? EVP_PKEY_get_size(key) : 0;
}

bool Certificate::matches(const PrivateKey &key) const
{
    return X509_check_private_key(m_certificate.get(), key.handle()) == 1;
}

bool Certificate::verify(AsymmetricSignature algorithm, const QByteArray &data, const QByteArray &signature) const
{
    EVP_PKEY *key = X509_get0_pubkey(m_certificate.get());
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    EVP_PKEY_CTX *key_context = nullptr;
    if (!isRsa(key) || !context)
        return false;
    if (EVP_DigestVerifyInit(context.get(), &key_context, signatureDigest(algorithm), nullptr, key) != 1)
        return false;
    setSignaturePadding(algorithm, key_context);
    return EVP_DigestVerify(context.get(), bytes(signature), static_cast<size_t>(signature.size()), bytes(data),
                            static_cast<size_t>(data.size())) == 1;
}

std::optional<QByteArray> Certificate::encrypt(AsymmetricEncryption padding, const QByteArray &data) const
{
    EVP_PKEY *key = X509_get0_pubkey(m_certificate.get());
    const int size = keySizeBytes();
    if (size <= 0)
        return std::nullopt;
    return rsaBlocks(key, true, padding, data, size - rsaPaddingOverhead(padding), size);
}

}  // namespace ua::crypto
