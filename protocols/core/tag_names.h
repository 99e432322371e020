#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A protocol's tags are known by their names: links, values and logs find a
// tag by it. A configuration that gives a tag no name, or one name to two
// tags, would lose a tag silently when parsed, so a change that carries one
// is refused instead. The reason names the protocol and the tag; nothing
// when every tag of every entry has a name of its own.
std::optional<QString> UnnamedOrRepeatedTag(const QJsonObject& protocols);
