// libFuzzer entry for the files the service reads back from disk: the
// configuration document and the sealed credential store.
#include "configuration_document.h"
#include "keychain_cipher.h"
#include "secret_fields.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (auto document = runtime::DecodeConfiguration(bytes, nullptr)) {
        runtime::NormalizeLegacyConnectionData(document->protocols);
        runtime::MaskSecrets(document->protocols, runtime::SecretFieldCatalog{{QStringLiteral("Pass")}});
        runtime::EncodeConfiguration(*document);
    }
    static const runtime::KeychainCipher cipher(QByteArray(64, 'a'));
    cipher.Open(bytes);
    return 0;
}
