#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace runtime {

// The persisted form of the whole protocol configuration.
struct ConfigurationDocument {
    int schemaVersion = 1;       // 0 for a legacy document read without the member
    std::uint64_t revision = 0;  // save counter kept by the configuration store
    QDateTime savedAt;           // invalid when absent or unreadable
    QJsonObject protocols;       // protocol name -> protocol entry
};

// Indented JSON with the four members; cannot fail.
QByteArray EncodeConfiguration(const ConfigurationDocument& document);
// The decoded document (every entry given an "Id"), or nothing with the reason
// in *error (error may be null).
std::optional<ConfigurationDocument> DecodeConfiguration(const QByteArray& bytes, QString* error);
// The same for text already parsed: json is bytes parsed (or an edit of that
// which names no protocol twice), and bytes are read again only for names
// given twice, which parsing drops.
std::optional<ConfigurationDocument> DecodeConfiguration(const QJsonDocument& json, const QByteArray& bytes,
                                                         QString* error);
// Gives every entry a non-empty string "Id"; existing ones are never changed.
void EnsureProtocolIds(QJsonObject& protocols);
// Folds every entry's legacy "ConnectionData" into its "CustomData".
void NormalizeLegacyConnectionData(QJsonObject& protocols);

}  // namespace runtime
