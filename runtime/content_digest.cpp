#include "content_digest.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

namespace runtime {

QByteArray ContentDigest(QByteArrayView bytes)
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_sha256(), nullptr) != 1)
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    digest.resize(length);
    return digest;
}

}  // namespace runtime
