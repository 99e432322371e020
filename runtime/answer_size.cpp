#include "answer_size.h"

#include <QJsonDocument>

namespace runtime {

namespace {

// {"secretRef":"config/<Id>/<key>/<uuid>"} in place of a secret, beside the
// key's own length; more than the value it replaces needs.
constexpr qint64 kReferenceAllowance = 128;
// "Name" and "Status" that the listing adds to each entry, beside its name.
constexpr qint64 kListingGrowth = 32;
// The answer's frame header, id, "ok" and "revision".
constexpr qint64 kEnvelope = 1024;

}  // namespace

qint64 LargestAnswerBytes(const QJsonObject& protocols, const SecretFieldCatalog& catalogue)
{
    qint64 bytes = QJsonDocument(protocols).toJson(QJsonDocument::Compact).size() + kEnvelope;
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        bytes += kListingGrowth + it.key().toUtf8().size();
        // Secrets sit in the entry's own settings only (see secret_fields.h).
        const QJsonObject settings = it.value().toObject().value(QStringLiteral("CustomData")).toObject();
        for (const QString& key : catalogue.keys) {
            if (settings.value(key).isString())
                bytes += kReferenceAllowance + key.size();
        }
    }
    return bytes;
}

std::optional<QString> AnswerLimitExceeded(const QJsonObject& protocols, const SecretFieldCatalog& catalogue,
                                           qint64 limitBytes)
{
    if (limitBytes <= 0)
        return std::nullopt;
    const qint64 bytes = LargestAnswerBytes(protocols, catalogue);
    if (bytes <= limitBytes)
        return std::nullopt;
    return QStringLiteral("the configuration would be %1 bytes; the service answers at most %2")
        .arg(bytes)
        .arg(limitBytes);
}

}  // namespace runtime
