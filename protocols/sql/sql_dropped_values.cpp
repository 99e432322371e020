#include "sql_dropped_values.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace {

// Tags named in the details at most.
constexpr qsizetype kTagsNamed = 10;

QString UtcText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace

void SqlDroppedValues::Add(const QString& tag, qint64 from_ms, qint64 to_ms, qint64 count)
{
    fromMs = values == 0 ? from_ms : std::min(fromMs, from_ms);
    toMs = values == 0 ? to_ms : std::max(toMs, to_ms);
    values += count;
    tags.insert(tag);
}

QString SqlDroppedValues::Details() const
{
    return QStringLiteral("values=%1 %2").arg(values).arg(TagsAndTimes());
}

QString SqlDroppedValues::TagsAndTimes() const
{
    QStringList named(tags.cbegin(), tags.cend());
    std::sort(named.begin(), named.end());
    if (named.size() > kTagsNamed) {
        const qsizetype more = named.size() - kTagsNamed;
        named.resize(kTagsNamed);
        named << QStringLiteral("%1 more").arg(more);
    }
    return QStringLiteral("tags=%1 (%2) from=%3 to=%4")
        .arg(tags.size())
        .arg(named.join(QStringLiteral(", ")), UtcText(fromMs), UtcText(toMs));
}

void SqlDroppedValues::Clear()
{
    values = 0;
    tags.clear();
}
