#pragma once

#include "protocol_data.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

// How a protocol is written into the configuration JSON, piece by piece, so
// that a writer that keeps pieces between calls writes exactly what a whole
// conversion would.
namespace ProtocolJson {

// The custom-data key that holds the protocol's identifier; it is written
// as the entry's "Id" and left out of "CustomData".
inline const QString kIdSetting = QStringLiteral("id");
// The setting in which a driver keeps why its last connect failed: the
// window shows it, and the entry carries it, but it is the protocol's state
// rather than its configuration. A failed connect changes nothing that a
// save or an apply looks at.
inline const QString kLastConnectionErrorSetting = QStringLiteral("LastConnectionError");

// "CustomData" of these settings (the identifier already taken out).
QJsonObject Settings(const QMap<QString, QVariant>& settings);
// One setting as Settings writes it, for the rare value that a reader of
// settings does not handle by its type.
QJsonValue Setting(const QVariant& value);
// One element of a list setting as Settings writes it.
QJsonValue Element(const QVariant& value);
QJsonObject Tag(const ProtocolTag& tag);
// The entry of data with its settings and tags already written.
QJsonObject Entry(const ProtocolData& data, const QJsonObject& settings, const QJsonArray& tags);

}  // namespace ProtocolJson
