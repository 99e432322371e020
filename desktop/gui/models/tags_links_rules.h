#pragma once

#include "protocol_data.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The rules tags and links share between the editor's working copy and the
// protocols' tags: the key of a link within its source protocol, the names a
// new tag or link may carry, and when two tag maps count as the same.
namespace TagsLinks {

// Whether a protocol of this type holds tags and links (not an unknown
// type, not an MQTT Broker).
bool CarriesTags(ProtocolType type);
// Tag names without duplicates, in case-sensitive order.
QStringList UniqueSorted(QStringList names);
// A link to protocol's tag under its own link name.
ProtocolTagLink MakeLink(const QString& protocol, const QString& tag, const QVariantMap& script_config = {});

// "source tag::destination protocol::destination tag".
QString BuildKey(const QString& source_tag, const QString& destination_protocol, const QString& destination_tag);
// Splits at every "::"; everything after the second one is the destination
// tag. True when all three parts are non-empty; the outputs stay untouched
// for a key of fewer than three parts.
bool ParseKey(const QString& key, QString& source_tag, QString& destination_protocol, QString& destination_tag);

// A link target "protocol::tag" split at its first "::".
void SplitTarget(const QString& target, QString& protocol, QString& tag);

// Why a new tag name cannot be stored, or empty when it can. Names already
// stored are never checked: they load as they are.
QString TagNameError(const QString& name);
// Why a link cannot be stored, or empty when it can: a key cannot carry a
// source tag or destination protocol holding "::".
QString LinkNameError(const QString& source_tag, const QString& destination_protocol);
// The first such reason among link rows ({"protocol", "tag",
// "bidirectional"}) that one sender tag is to send, the links back of
// two-way rows included.
QString LinkRowsNameError(const QString& sender_protocol, const QString& sender_tag, const QVariantList& rows);

// Same tag names and, per tag, the same name, settings and links; values,
// times and script flags are not compared.
bool SameTags(const QMap<QString, ProtocolTag>& left, const QMap<QString, ProtocolTag>& right);
bool SameTag(const ProtocolTag& left, const ProtocolTag& right);

// The editor's changes (from opened to edited) made to current, the
// protocol as it is now: tags, links and settings the user left alone stay
// as current has them, so what others changed since the editor opened is
// kept; a tag the user added or removed is taken from edited, and of a tag
// the user changed, the settings and each link the user changed.
ProtocolData MergeEdits(const ProtocolData& current, const ProtocolData& opened, const ProtocolData& edited);

}  // namespace TagsLinks
