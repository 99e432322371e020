#include "answer_size.h"

#include "parallel_work.h"
#include "protocol_entry_size.h"
#include "protocol_json.h"

#include <algorithm>
#include <vector>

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

// Whether the entry's settings (which never list "id": it is the entry's
// "Id") hold a text under key.
bool TextSetting(const ProtocolData& data, const QString& key)
{
    const auto setting = data.customData.constFind(key);
    if (setting == data.customData.cend() || key == ProtocolJson::kIdSetting)
        return false;
    return setting->typeId() == QMetaType::QString || ProtocolJson::Setting(*setting).isString();
}

bool SameStorage(const ProtocolData& a, const ProtocolData& b)
{
    return a.type == b.type && a.icon == b.icon && a.customData.isSharedWith(b.customData) &&
           a.tags.isSharedWith(b.tags);
}

}  // namespace

qint64 AnswerSizeEstimate::LargestAnswerBytes(const QList<ProtocolData>& protocols,
                                              const SecretFieldCatalog& catalogue)
{
    // The compact map: its braces, its members and a comma between each two.
    qint64 bytes = kBraces + std::max<qint64>(protocols.size() - 1, 0) + kEnvelope;
    // The entries not measured before are measured several at a time.
    std::vector<qint64> members(static_cast<size_t>(protocols.size()));
    ForEachInParallel(protocols.size(), [&](qsizetype index) {
        const ProtocolData& data = protocols.at(index);
        const auto before = measured.constFind(data.name);
        members[static_cast<size_t>(index)] = before != measured.constEnd() && SameStorage(before->data, data)
                                                  ? before->bytes
                                                  : CompactMemberBytes(data);
    });
    QHash<QString, Measured> now;
    for (qsizetype index = 0; index < protocols.size(); ++index) {
        const ProtocolData& data = protocols.at(index);
        const qint64 member = members[static_cast<size_t>(index)];
        now.insert(data.name, {data, member});
        bytes += member + kListingGrowth + data.name.toUtf8().size();
        // Secrets sit in the entry's own settings only (see secret_fields.h).
        for (const QString& key : catalogue.keys) {
            if (TextSetting(data, key))
                bytes += kReferenceAllowance + key.size();
        }
    }
    measured = std::move(now);
    return bytes;
}

std::optional<QString> AnswerSizeEstimate::LimitExceeded(const QList<ProtocolData>& protocols,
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
