#pragma once

#include <QByteArray>

#include <optional>

namespace runtime {

// The sealed form of the credential store file: the marker "KVCRED01", a
// 12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte tag. The
// marker is authenticated with the data, so a file cannot be passed off as
// another format.
class KeychainCipher {
public:
    // Derives the file key from the keychain password (HKDF-SHA-256).
    explicit KeychainCipher(const QByteArray& password);
    ~KeychainCipher();
    KeychainCipher(const KeychainCipher&) = delete;
    KeychainCipher& operator=(const KeychainCipher&) = delete;

    // False when the key could not be derived; every Seal and Open then fails.
    bool IsValid() const { return valid; }
    // The file bytes with a fresh nonce, or nothing when encryption failed.
    std::optional<QByteArray> Seal(const QByteArray& plaintext) const;
    // The plaintext, or nothing when the file is malformed or its tag does
    // not verify under this key.
    std::optional<QByteArray> Open(const QByteArray& file) const;

    static constexpr int kKeyBytes = 32;

private:
    unsigned char key[kKeyBytes] = {};
    bool valid = false;
};

}  // namespace runtime
