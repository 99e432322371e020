#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

// A link forwards a tag's values to a tag of another protocol, found by the
// protocol's name. A configuration whose link names a protocol it does not
// hold would forward nothing, and nobody would be told: a change that
// leaves one is refused instead. The reason names the protocol, the tag and
// the link's destination; nothing when every link of every entry of
// protocols leads to a protocol among names.
std::optional<QString> LinkToMissingProtocol(const QJsonObject& protocols, const QSet<QString>& names);

// The one wording of that refusal, for every path that checks links.
QString MissingLinkDestinationReason(const QString& tag, const QString& protocol, const QString& destinationTag,
                                     const QString& destinationProtocol);
