#include "connections/workspace_summary.h"

#include <QHash>
#include <QSet>
#include <QVariantList>

#include <utility>
#include <vector>

namespace {

// One direction of a link, named by the two tags it joins. The tags are read
// in place from the caller's map, so their addresses identify them: two
// directions are the same exactly when their end tags are, and a missing
// target (null) can never be the source of the reverse.
using Direction = std::pair<const ProtocolTag*, const ProtocolTag*>;

struct LinkRecord {
    const QString* fromProtocol;
    const ProtocolTag* from;
    const ProtocolTagLink* link;
    const ProtocolTag* to;
};

// A map whose keys are given in ascending order, with null values. Copies of it
// are filled in that order through their iterators: no key is compared and
// each map is allocated once.
QVariantMap Shape(std::initializer_list<const char*> sortedKeys)
{
    QVariantMap shape;
    for (const char* key : sortedKeys)
        shape.insert(shape.cend(), QString::fromLatin1(key), QVariant());
    return shape;
}

template <typename... Values>
QVariantMap Filled(const QVariantMap& shape, Values&&... valuesInKeyOrder)
{
    QVariantMap filled = shape;
    auto slot = filled.begin();
    ((*slot++ = QVariant(std::forward<Values>(valuesInKeyOrder))), ...);
    return filled;
}

// Links mostly point into a few protocols, so their targets are found through
// a hash of the protocols built once rather than by comparing names in the map.
class TagFinder {
public:
    explicit TagFinder(const QMap<QString, ProtocolData>& protocols)
    {
        byName.reserve(protocols.size());
        for (auto protocol = protocols.cbegin(); protocol != protocols.cend(); ++protocol)
            byName.insert(protocol.key(), &protocol.value().tags);
    }

    const ProtocolTag* Find(const ProtocolTagLink& link) const
    {
        const QMap<QString, ProtocolTag>* tags = byName.value(link.destinationProtocol);
        if (tags == nullptr)
            return nullptr;
        const auto tag = tags->constFind(link.destinationTag);
        return tag == tags->constEnd() ? nullptr : &tag.value();
    }

private:
    QHash<QString, const QMap<QString, ProtocolTag>*> byName;
};

}  // namespace

QString WorkspaceSummary::DescribeEndpoint(const QMap<QString, QVariant>& customData)
{
    const QString address = customData.value(QStringLiteral("Ip")).toString().trimmed();
    const QString port = customData.value(QStringLiteral("Port")).toString().trimmed();
    if (address.isEmpty())
        return port;
    if (port.isEmpty())
        return address;
    return address + QLatin1Char(':') + port;
}

QString WorkspaceSummary::DescribeTagAddress(const QString& tagName, const QMap<QString, QVariant>& customData)
{
    // One look-up per key and plain joins: this runs for every tag of the workspace.
    const auto variable = customData.constFind(QStringLiteral("Variable"));
    if (variable != customData.constEnd()) {
        QString text = variable.value().toString();
        if (!text.isEmpty())
            return text;
    }
    const auto assembly = customData.constFind(QStringLiteral("Assembly"));
    if (assembly != customData.constEnd())
        return assembly.value().toString() + QStringLiteral(" offset ") +
               customData.value(QStringLiteral("Offset"), 0).toString();
    const auto address = customData.constFind(QStringLiteral("Address"));
    if (address != customData.constEnd())
        return QStringLiteral("Address ") + address.value().toString();
    return tagName;
}

QVariantMap WorkspaceSummary::Build(const QMap<QString, ProtocolData>& protocols,
                                    const std::function<QString(ProtocolType)>& typeName)
{
    static const QVariantMap connectionShape = Shape({"endpoint", "name", "tags", "type"});
    static const QVariantMap tagShape = Shape({"address", "hasScript", "name"});
    static const QVariantMap mappingShape = Shape(
        {"fromConnection", "fromTag", "hasScript", "pairId", "reverse", "targetMissing", "toConnection", "toTag"});
    const QString scriptKey = QStringLiteral("ScriptConfig");

    const TagFinder targets(protocols);
    QVariantList connections;
    connections.reserve(protocols.size());
    std::vector<LinkRecord> records;
    QSet<Direction> directions;
    for (auto protocol = protocols.cbegin(); protocol != protocols.cend(); ++protocol) {
        QVariantList tags;
        tags.reserve(protocol.value().tags.size());
        // The tag map is keyed by name, so it is already in ascending order.
        for (const ProtocolTag& tag : protocol.value().tags) {
            tags.append(Filled(tagShape, DescribeTagAddress(tag.name, tag.customData),
                                 !tag.customData.value(scriptKey).toMap().isEmpty(), tag.name));
            for (const ProtocolTagLink& link : tag.links) {
                if (link.destinationProtocol.isEmpty() || link.destinationTag.isEmpty())
                    continue;
                records.push_back({&protocol.key(), &tag, &link, targets.Find(link)});
                directions.insert({&tag, records.back().to});
            }
        }
        connections.append(Filled(connectionShape, DescribeEndpoint(protocol.value().customData), protocol.key(),
                                   std::move(tags), typeName(protocol.value().type)));
    }

    QVariantList mappings;
    mappings.reserve(qsizetype(records.size()));
    QHash<Direction, int> pairs;
    int nextPair = 1;
    for (const LinkRecord& record : records) {
        const Direction own{record.from, record.to};
        const Direction reverse{record.to, record.from};
        int pairId = 0;
        bool isReverse = false;
        if (reverse != own && directions.contains(reverse)) {
            const auto opened = pairs.constFind(reverse);
            if (opened != pairs.constEnd()) {
                pairId = opened.value();
                isReverse = true;
            } else {
                pairId = nextPair++;
                pairs.insert(own, pairId);
            }
        }
        mappings.append(Filled(mappingShape, *record.fromProtocol, record.from->name,
                                      !record.link->scriptConfig.isEmpty(), pairId, isReverse, record.to == nullptr,
                                      record.link->destinationProtocol, record.link->destinationTag));
    }
    return {{QStringLiteral("connections"), std::move(connections)}, {QStringLiteral("mappings"), std::move(mappings)}};
}
