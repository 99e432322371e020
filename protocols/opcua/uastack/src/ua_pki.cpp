#include "ua_pki.h"

#include <QDir>
#include <QFile>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace ua {

namespace {

// A certificate folder is read whole at each connect; these keep a stray or hostile folder cheap.
constexpr qint64 k_max_file_size = 1024 * 1024;
constexpr int k_max_files_per_folder = 1000;

QByteArray readBounded(const QString &path)
{
    QFile file(path);
    if (file.size() > k_max_file_size || !file.open(QIODevice::ReadOnly))
        return {};
    return file.read(k_max_file_size);
}

QList<QByteArray> folderFiles(const QString &dir)
{
    QList<QByteArray> files;
    if (dir.isEmpty())
        return files;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &entry : entries.mid(0, k_max_files_per_folder))
        files.append(readBounded(entry.absoluteFilePath()));
    return files;
}

struct StoreDeleter {
    void operator()(X509_STORE *store) const { X509_STORE_free(store); }
};
struct StoreContextDeleter {
    void operator()(X509_STORE_CTX *context) const { X509_STORE_CTX_free(context); }
};
struct StackDeleter {
    void operator()(STACK_OF(X509) *stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

// Every certificate (or CRL) of a file: one DER object, or any number of PEM blocks.
template <typename T, typename PemReader, typename DerReader>
QList<T *> readObjects(const QByteArray &contents, PemReader pem, DerReader der)
{
    QList<T *> objects;
    if (contents.contains("-----BEGIN")) {
        std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(contents.constData(), static_cast<int>(contents.size())));
        while (T *object = pem(bio.get(), nullptr, nullptr, nullptr))
            objects.append(object);
    } else {
        const unsigned char *at = reinterpret_cast<const unsigned char *>(contents.constData());
        if (T *object = der(nullptr, &at, static_cast<long>(contents.size())))
            objects.append(object);
    }
    return objects;
}

QList<X509 *> certificatesIn(const QString &dir)
{
    QList<X509 *> all;
    for (const QByteArray &contents : folderFiles(dir))
        all += readObjects<X509>(contents, PEM_read_bio_X509, d2i_X509);
    return all;
}

// Loads the CRLs of a folder into the store; answers how many.
int addRevocationLists(X509_STORE *store, const QString &dir)
{
    int count = 0;
    for (const QByteArray &contents : folderFiles(dir)) {
        for (X509_CRL *crl : readObjects<X509_CRL>(contents, PEM_read_bio_X509_CRL, d2i_X509_CRL)) {
            count += X509_STORE_add_crl(store, crl) == 1 ? 1 : 0;
            X509_CRL_free(crl);
        }
    }
    return count;
}

// An issuer that publishes no CRL has revoked nothing we could know of.
int acceptMissingRevocationList(int ok, X509_STORE_CTX *context)
{
    if (!ok && X509_STORE_CTX_get_error(context) == X509_V_ERR_UNABLE_TO_GET_CRL)
        return 1;
    return ok;
}

StatusCode statusOf(int error, int depth)
{
    switch (error) {
    case X509_V_ERR_CERT_REVOKED:
        return depth == 0 ? Status::BadCertificateRevoked : Status::BadCertificateIssuerRevoked;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return Status::BadCertificateTimeInvalid;
    default:
        return Status::BadCertificateUntrusted;
    }
}

}  // namespace

std::optional<OwnCredentials> loadOwnCredentials(const PkiConfiguration &pki, StatusCode *error)
{
    *error = Status::BadCertificateInvalid;
    std::optional<crypto::Certificate> certificate = crypto::Certificate::fromFileContents(
        readBounded(pki.certificateFile));
    std::optional<crypto::PrivateKey> key = crypto::PrivateKey::fromFileContents(readBounded(pki.privateKeyFile));
    if (!certificate || !key || !certificate->matches(*key))
        return std::nullopt;
    *error = Status::Good;
    return OwnCredentials{std::move(*certificate), std::move(*key)};
}

StatusCode verifyCertificate(const crypto::Certificate &certificate, const PkiConfiguration &pki)
{
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackDeleter> issuers(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
    if (!store || !issuers || !context)
        return Status::BadOutOfMemory;
    int trusted = 0;
    for (X509 *anchor : certificatesIn(pki.trustListDir)) {
        trusted += X509_STORE_add_cert(store.get(), anchor) == 1 ? 1 : 0;
        X509_free(anchor);
    }
    if (trusted == 0)
        return Status::BadCertificateUntrusted;
    for (X509 *issuer : certificatesIn(pki.issuerListDir))
        if (sk_X509_push(issuers.get(), issuer) == 0)
            X509_free(issuer);
    const int crls = addRevocationLists(store.get(), pki.revocationListDir) +
                     addRevocationLists(store.get(), pki.issuerRevocationListDir);
    // A trust-list entry is an anchor even when it is not self-signed.
    unsigned long flags = X509_V_FLAG_PARTIAL_CHAIN;
    if (crls > 0)
        flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
    X509_STORE_set_flags(store.get(), flags);
    X509_STORE_set_verify_cb(store.get(), acceptMissingRevocationList);
    if (X509_STORE_CTX_init(context.get(), store.get(), certificate.handle(), issuers.get()) != 1)
        return Status::BadOutOfMemory;
    if (X509_verify_cert(context.get()) == 1)
        return Status::Good;
    return statusOf(X509_STORE_CTX_get_error(context.get()), X509_STORE_CTX_get_error_depth(context.get()));
}

}  // namespace ua
