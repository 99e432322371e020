#include "protocol_json_cache.h"

#include "protocol_json.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace {

template <typename Container>
bool SharedContainer(const QVariant& a, const QVariant& b)
{
    return static_cast<const Container*>(a.constData())->isSharedWith(*static_cast<const Container*>(b.constData()));
}

// Whether two values are one and the same list or map. Only containers can
// be large; everything else is converted again, which costs next to nothing.
bool SameStorage(const QVariant& a, const QVariant& b)
{
    if (a.metaType() != b.metaType())
        return false;
    switch (a.typeId()) {
    case QMetaType::QVariantList:
        return SharedContainer<QVariantList>(a, b);
    case QMetaType::QVariantMap:
        return SharedContainer<QVariantMap>(a, b);
    case QMetaType::QStringList:
        return SharedContainer<QStringList>(a, b);
    default:
        return false;
    }
}

// Whether two settings write the same JSON: of one type throughout and
// equal. A plain comparison of variants takes 1 for true and a whole double
// for an integer, which JSON writes differently.
bool SameSetting(const QVariant& a, const QVariant& b)
{
    if (a.metaType() != b.metaType())
        return false;
    if (SameStorage(a, b))
        return true;
    switch (a.typeId()) {
    case QMetaType::QVariantList: {
        const QVariantList& left = *static_cast<const QVariantList*>(a.constData());
        const QVariantList& right = *static_cast<const QVariantList*>(b.constData());
        return std::equal(left.begin(), left.end(), right.begin(), right.end(), SameSetting);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap& left = *static_cast<const QVariantMap*>(a.constData());
        const QVariantMap& right = *static_cast<const QVariantMap*>(b.constData());
        const auto same = [](const auto& l, const auto& r) {
            return l.first == r.first && SameSetting(l.second, r.second);
        };
        return left.size() == right.size() &&
               std::equal(left.keyValueBegin(), left.keyValueEnd(), right.keyValueBegin(), same);
    }
    default:
        return a == b;
    }
}

// An element's JSON, taking what it shares with the element before from
// that one's JSON: a map that gained or changed a small member keeps the
// JSON of its large ones.
QJsonValue ElementJson(const QVariant& now, const QVariant& before, const QJsonValue& beforeJson)
{
    if (SameSetting(now, before))
        return beforeJson;
    if (now.typeId() != QMetaType::QVariantMap || before.typeId() != QMetaType::QVariantMap || !beforeJson.isObject())
        return ProtocolJson::Element(now);
    const QVariantMap& map = *static_cast<const QVariantMap*>(now.constData());
    const QVariantMap& previous = *static_cast<const QVariantMap*>(before.constData());
    const QJsonObject previousJson = beforeJson.toObject();
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const auto was = previous.constFind(it.key());
        const bool same = was != previous.constEnd() && previousJson.contains(it.key()) && SameSetting(*it, *was);
        object.insert(it.key(), same ? previousJson.value(it.key()) : ProtocolJson::Element(*it));
    }
    return object;
}

// A setting's JSON, taking what it shares with the setting before from that
// one's JSON: a list of large maps in which one map changed, as a settings
// form saves it, costs that map's changed members. Elements are matched by
// their place.
QJsonValue SettingJson(const QVariant& now, const QVariant& before, const QJsonValue& beforeJson)
{
    if (SameSetting(now, before))
        return beforeJson;
    if (now.typeId() != QMetaType::QVariantList || before.typeId() != QMetaType::QVariantList || !beforeJson.isArray())
        return ProtocolJson::Setting(now);
    const QVariantList& list = *static_cast<const QVariantList*>(now.constData());
    const QVariantList& previous = *static_cast<const QVariantList*>(before.constData());
    const QJsonArray previousJson = beforeJson.toArray();
    QJsonArray array;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i < previous.size() && i < previousJson.size())
            array.append(ElementJson(list.at(i), previous.at(i), previousJson.at(i)));
        else
            array.append(ProtocolJson::Element(list.at(i)));
    }
    return array;
}

bool SameTagSettings(const ProtocolTag& a, const ProtocolTag& b)
{
    return a.name == b.name && a.customData.isSharedWith(b.customData) && a.links.isSharedWith(b.links);
}

}  // namespace

QJsonObject ProtocolJsonCache::ToJson(const ProtocolData& data)
{
    const auto found = converted.constFind(data.name);
    const Converted* previous = found != converted.constEnd() ? &*found : nullptr;
    if (previous && previous->data.type == data.type && previous->data.icon == data.icon &&
        previous->data.customData.isSharedWith(data.customData) && previous->data.tags.isSharedWith(data.tags))
        return previous->json;

    Converted next;
    next.data = data;
    next.settings = SettingsJson(data, previous);
    QJsonArray tags;
    for (auto tag = data.tags.constBegin(); tag != data.tags.constEnd(); ++tag) {
        QJsonObject json;  // a tag's JSON is never empty
        if (previous) {
            const auto before = previous->data.tags.constFind(tag.key());
            if (before != previous->data.tags.constEnd() && SameTagSettings(*before, *tag))
                json = previous->tags.value(tag.key());
        }
        if (json.isEmpty())
            json = ProtocolJson::Tag(*tag);
        next.tags.insert(tag.key(), json);
        tags.append(json);
    }
    next.json = ProtocolJson::Entry(data, next.settings, tags);
    const QJsonObject json = next.json;
    converted.insert(data.name, std::move(next));
    return json;
}

void ProtocolJsonCache::Forget(const QString& name)
{
    converted.remove(name);
}

void ProtocolJsonCache::Adopt(ProtocolJsonCache&& other)
{
    for (auto it = other.converted.begin(); it != other.converted.end(); ++it)
        converted.insert(it.key(), std::move(it.value()));
    other.converted.clear();
}

QJsonObject ProtocolJsonCache::SettingsJson(const ProtocolData& data, const Converted* previous) const
{
    if (previous && previous->data.customData.isSharedWith(data.customData))
        return previous->settings;
    QMap<QString, QVariant> fresh = data.customData;
    fresh.remove(ProtocolJson::kIdSetting);
    QJsonObject kept;
    if (previous) {
        for (auto it = data.customData.constBegin(); it != data.customData.constEnd(); ++it) {
            const auto before = previous->data.customData.constFind(it.key());
            if (it.key() == ProtocolJson::kIdSetting || before == previous->data.customData.constEnd())
                continue;
            // A list comes whole from a settings form even when one of its
            // elements changed; other settings that changed are written
            // with the rest in one go.
            if (SameStorage(*before, *it) || it->typeId() == QMetaType::QVariantList) {
                kept.insert(it.key(), SettingJson(*it, *before, previous->settings.value(it.key())));
                fresh.remove(it.key());
            }
        }
    }
    QJsonObject settings = ProtocolJson::Settings(fresh);
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
        settings.insert(it.key(), it.value());
    return settings;
}
