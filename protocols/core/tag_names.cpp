#include "tag_names.h"

#include <QJsonArray>
#include <QSet>

std::optional<QString> UnnamedOrRepeatedTag(const QJsonObject& protocols)
{
    const QString nameKey = QStringLiteral("Name");
    for (auto entry = protocols.constBegin(); entry != protocols.constEnd(); ++entry) {
        const QJsonArray tags = entry.value().toObject().value(QStringLiteral("Tags")).toArray();
        // Stops at the first fault, so a million unnamed tags cost one look.
        QSet<QString> seen;
        for (const QJsonValue& tag : tags) {
            const QString name = tag.toObject().value(nameKey).toString();
            if (name.isEmpty())
                return QStringLiteral("a tag of protocol '%1' has no name").arg(entry.key());
            if (seen.contains(name))
                return QStringLiteral("tag '%1' of protocol '%2' is named more than once").arg(name, entry.key());
            seen.insert(name);
        }
    }
    return std::nullopt;
}
