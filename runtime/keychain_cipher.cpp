#include "keychain_cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace runtime {

namespace {

constexpr char kMarker[] = "KVCRED01";
constexpr int kMarkerBytes = 8;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr char kKeyInfo[] = "korvane credential store v1";

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

bool DeriveKey(const QByteArray& password, unsigned char* key)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        return false;
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!context)
        return false;
    // OpenSSL's parameter constructors take non-const pointers but only read.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(password.constData()),
                                          static_cast<size_t>(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyInfo), sizeof(kKeyInfo) - 1),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(context, key, KeychainCipher::kKeyBytes, params) == 1;
    EVP_KDF_CTX_free(context);
    return ok;
}

unsigned char* Bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

const unsigned char* Bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

}  // namespace

KeychainCipher::KeychainCipher(const QByteArray& password)
    : valid(!password.isEmpty() && DeriveKey(password, key))
{
}

KeychainCipher::~KeychainCipher()
{
    OPENSSL_cleanse(key, sizeof(key));
}

std::optional<QByteArray> KeychainCipher::Seal(const QByteArray& plaintext) const
{
    if (!valid)
        return std::nullopt;
    QByteArray file(kMarkerBytes + kNonceBytes + plaintext.size() + kTagBytes, '\0');
    memcpy(file.data(), kMarker, kMarkerBytes);
    unsigned char* nonce = Bytes(file) + kMarkerBytes;
    unsigned char* body = nonce + kNonceBytes;
    if (RAND_bytes(nonce, kNonceBytes) != 1)
        return std::nullopt;

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(file), kMarkerBytes) != 1 ||
        EVP_EncryptUpdate(context.get(), body, &length, Bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), body + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plaintext.size()) != 1)
        return std::nullopt;
    return file;
}

std::optional<QByteArray> KeychainCipher::Open(const QByteArray& file) const
{
    if (!valid || file.size() < kMarkerBytes + kNonceBytes + kTagBytes ||
        memcmp(file.constData(), kMarker, kMarkerBytes) != 0)
        return std::nullopt;
    const unsigned char* nonce = Bytes(file) + kMarkerBytes;
    const unsigned char* body = nonce + kNonceBytes;
    const int bodyLength = static_cast<int>(file.size()) - kMarkerBytes - kNonceBytes - kTagBytes;
    QByteArray tag(reinterpret_cast<const char*>(body + bodyLength), kTagBytes);
    QByteArray plaintext(bodyLength, '\0');

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool ok =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(file), kMarkerBytes) == 1 &&
        EVP_DecryptUpdate(context.get(), Bytes(plaintext), &length, body, bodyLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), Bytes(plaintext) + length, &finalLength) == 1;
    if (!ok) {
        OPENSSL_cleanse(plaintext.data(), static_cast<size_t>(plaintext.size()));
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace runtime
