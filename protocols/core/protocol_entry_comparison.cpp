#include "protocol_entry_comparison.h"

#include "protocol_if.h"
#include "protocol_json.h"

#include <algorithm>

namespace {

// Which settings of a protocol's own a comparison passes over.
enum class Skipped { None, IdentifierAndState };

bool SameSettings(const QVariantMap& a, const QVariantMap& b, Skipped skipped = Skipped::None);

bool SameList(const QVariantList& a, const QVariantList& b);

// Equal settings of one type compare directly; anything else (other types,
// values that differ, types the writer turns into something else) compares
// as written, which is exact however rare.
bool SameValue(const QVariant& a, const QVariant& b)
{
    if (a.metaType() == b.metaType()) {
        switch (a.typeId()) {
        case QMetaType::QString:
            if (a.toString() == b.toString())
                return true;
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            if (a == b)
                return true;
            break;
        case QMetaType::Double:
            if (a.toDouble() == b.toDouble())
                return true;
            break;
        case QMetaType::QVariantMap:
            return SameSettings(a.toMap(), b.toMap());
        case QMetaType::QVariantList:
            return SameList(a.toList(), b.toList());
        default:
            break;
        }
    }
    return ProtocolJson::Setting(a) == ProtocolJson::Setting(b);
}

bool SameList(const QVariantList& a, const QVariantList& b)
{
    if (a.isSharedWith(b))
        return true;
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), SameValue);
}

bool IsSkipped(const QString& key, Skipped skipped)
{
    return skipped == Skipped::IdentifierAndState &&
           (key == ProtocolJson::kIdSetting || key == ProtocolJson::kLastConnectionErrorSetting);
}

// Two settings maps as written, without the keys skipped.
bool SameSettings(const QVariantMap& a, const QVariantMap& b, Skipped skipped)
{
    if (a.isSharedWith(b))
        return true;
    auto left = a.cbegin();
    auto right = b.cbegin();
    while (true) {
        while (left != a.cend() && IsSkipped(left.key(), skipped))
            ++left;
        while (right != b.cend() && IsSkipped(right.key(), skipped))
            ++right;
        if (left == a.cend() || right == b.cend())
            return left == a.cend() && right == b.cend();
        if (left.key() != right.key() || !SameValue(left.value(), right.value()))
            return false;
        ++left;
        ++right;
    }
}

bool SameLink(const ProtocolTagLink& a, const ProtocolTagLink& b)
{
    return a.destinationProtocol == b.destinationProtocol && a.destinationTag == b.destinationTag &&
           SameSettings(a.scriptConfig, b.scriptConfig);
}

bool SameTag(const ProtocolTag& a, const ProtocolTag& b)
{
    return a.name == b.name && SameSettings(a.customData, b.customData) &&
           (a.links.isSharedWith(b.links) ||
            std::equal(a.links.cbegin(), a.links.cend(), b.links.cbegin(), b.links.cend(), SameLink));
}

}  // namespace

bool SameConfigurationEntry(const ProtocolData& a, const ProtocolData& b)
{
    const bool sameType = a.type == b.type ||
                          ProtocolIf::GetStringTypeFromProtocolType(a.type) ==
                              ProtocolIf::GetStringTypeFromProtocolType(b.type);
    return sameType && a.icon == b.icon &&
           a.customData.value(ProtocolJson::kIdSetting).toString() == b.customData.value(ProtocolJson::kIdSetting).toString() &&
           SameSettings(a.customData, b.customData, Skipped::IdentifierAndState) &&
           (a.tags.isSharedWith(b.tags) ||
            std::equal(a.tags.cbegin(), a.tags.cend(), b.tags.cbegin(), b.tags.cend(), SameTag));
}

bool SameConfigurationEntries(const QList<ProtocolData>& a, const QList<ProtocolData>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const ProtocolData& x, const ProtocolData& y) {
        return x.name == y.name && SameConfigurationEntry(x, y);
    });
}
