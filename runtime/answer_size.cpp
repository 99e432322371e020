#include "answer_size.h"

#include <QJsonDocument>

#include <algorithm>

namespace runtime {

namespace {

// {"secretRef":"config/<Id>/<key>/<uuid>"} in place of a secret, beside the
// key's own length; more than the value it replaces needs.
constexpr qint64 kReferenceAllowance = 128;
// "Name" and "Status" that the listing adds to each entry, beside its name.
constexpr qint64 kListingGrowth = 32;
// The answer's frame header, id, "ok" and "revision".
constexpr qint64 kEnvelope = 1024;
// The braces of the map.
constexpr qint64 kBraces = 2;

// "name":entry as a member of a compact map.
qint64 MemberBytes(const QString& name, const QJsonValue& entry)
{
    return QJsonDocument(QJsonObject{{name, entry}}).toJson(QJsonDocument::Compact).size() - kBraces;
}

}  // namespace

qint64 AnswerSizeEstimate::LargestAnswerBytes(const QJsonObject& protocols, const SecretFieldCatalog& catalogue)
{
    // The compact map: its braces, its members and a comma between each two.
    qint64 bytes = kBraces + std::max<qint64>(protocols.size() - 1, 0) + kEnvelope;
    QHash<QString, Measured> now;
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        const QJsonValue entry = it.value();
        const auto before = measured.constFind(it.key());
        const qint64 member =
            before != measured.constEnd() && before->entry == entry ? before->bytes : MemberBytes(it.key(), entry);
        now.insert(it.key(), {entry, member});
        bytes += member + kListingGrowth + it.key().toUtf8().size();
        // Secrets sit in the entry's own settings only (see secret_fields.h).
        const QJsonObject settings = entry.toObject().value(QStringLiteral("CustomData")).toObject();
        for (const QString& key : catalogue.keys) {
            if (settings.value(key).isString())
                bytes += kReferenceAllowance + key.size();
        }
    }
    measured = std::move(now);
    return bytes;
}

std::optional<QString> AnswerSizeEstimate::LimitExceeded(const QJsonObject& protocols,
                                                         const SecretFieldCatalog& catalogue, qint64 limitBytes)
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
