#include "tag_names.h"

#include "parallel_work.h"

#include <QJsonArray>
#include <QSet>


namespace {

std::optional<QString> UnnamedOrRepeatedTagOf(const QString& protocol, const QJsonValue& entry)
{
    const QString nameKey = QStringLiteral("Name");
    const QJsonArray tags = entry.toObject().value(QStringLiteral("Tags")).toArray();
    // Stops at the first fault, so a million unnamed tags cost one look.
    QSet<QString> seen;
    seen.reserve(tags.size());
    for (const QJsonValue& tag : tags) {
        const QString name = tag.toObject().value(nameKey).toString();
        if (name.isEmpty())
            return QStringLiteral("a tag of protocol '%1' has no name").arg(protocol);
        if (seen.contains(name))
            return QStringLiteral("tag '%1' of protocol '%2' is named more than once").arg(name, protocol);
        seen.insert(name);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> UnnamedOrRepeatedTag(const QJsonObject& protocols)
{
    // Several entries at a time; the fault told is the first in the
    // object's order, as if they were looked at one by one.
    return FirstFaultInParallel(protocols.size(), [&](qsizetype index) {
        const auto entry = protocols.constBegin() + index;
        return UnnamedOrRepeatedTagOf(entry.key(), entry.value());
    });
}
