#include "answer_size.h"

#include <QJsonDocument>

namespace runtime {

namespace {

// A stored reference ("config/<Id>/<key>/<uuid>") is at most this much
// longer than the "<Id>/<key>" a redaction without a store writes.
constexpr qint64 kReferenceGrowth = 48;
// "Name" and "Status" that the listing adds to each entry, beside its name.
constexpr qint64 kListingGrowth = 32;
// The answer's frame header, id, "ok" and "revision".
constexpr qint64 kEnvelope = 1024;

}  // namespace

qint64 LargestAnswerBytes(const QJsonObject& protocols, const SecretFieldCatalog& catalogue)
{
    QJsonObject redacted = protocols;
    RedactSecrets(redacted, catalogue, {}, nullptr);
    const QByteArray bytes = QJsonDocument(redacted).toJson(QJsonDocument::Compact);
    qint64 listing = 0;
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it)
        listing += kListingGrowth + it.key().toUtf8().size();
    return bytes.size() + bytes.count("\"secretRef\"") * kReferenceGrowth + listing + kEnvelope;
}

}  // namespace runtime
