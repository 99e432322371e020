#include "configuration_document.h"

#include "repeated_names.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QUuid>
#include <QVariant>

namespace runtime {

namespace {

const QString kSchemaVersion = QStringLiteral("schemaVersion");
const QString kRevision = QStringLiteral("revision");
const QString kSavedAt = QStringLiteral("savedAt");
const QString kProtocols = QStringLiteral("protocols");
const QString kId = QStringLiteral("Id");
const QString kCustomData = QStringLiteral("CustomData");
const QString kConnectionData = QStringLiteral("ConnectionData");

// 2^64: the first revision an unsigned 64-bit counter cannot hold.
constexpr double kRevisionLimit = 18446744073709551616.0;

std::optional<ConfigurationDocument> Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

}  // namespace

QByteArray EncodeConfiguration(const ConfigurationDocument& document)
{
    QJsonObject root;
    root.insert(kSchemaVersion, document.schemaVersion);
    root.insert(kRevision, static_cast<double>(document.revision));
    root.insert(kSavedAt, document.savedAt.isValid() ? document.savedAt.toUTC().toString(Qt::ISODateWithMs)
                                                     : QString());
    root.insert(kProtocols, document.protocols);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<ConfigurationDocument> DecodeConfiguration(const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Fail(error, parseError.errorString());
    return DecodeConfiguration(json, bytes, error);
}

std::optional<ConfigurationDocument> DecodeConfiguration(const QJsonDocument& json, const QByteArray& bytes,
                                                         QString* error)
{
    if (!json.isObject())
        return Fail(error, QStringLiteral("configuration is not a JSON object"));
    const QJsonObject root = json.object();

    ConfigurationDocument document;
    if (root.contains(kSchemaVersion)) {
        const QJsonValue version = root.value(kSchemaVersion);
        if (version.toInt(-1) != 1) {
            return Fail(error, QStringLiteral("unsupported configuration schema version %1")
                                   .arg(version.toVariant().toString()));
        }
        const QJsonValue protocols = root.value(kProtocols);
        if (!protocols.isObject())
            return Fail(error, QStringLiteral("configuration has no protocol map"));
        const QJsonValue revision = root.value(kRevision);
        const double revisionNumber = revision.isDouble() ? revision.toDouble() : -1.0;
        // A revision beyond the counter's range is as unusable as a negative one.
        if (revisionNumber < 0.0 || revisionNumber >= kRevisionLimit)
            return Fail(error, QStringLiteral("configuration has no valid revision"));
        document.schemaVersion = 1;
        document.revision = static_cast<std::uint64_t>(revisionNumber);
        document.savedAt = QDateTime::fromString(root.value(kSavedAt).toString(), Qt::ISODateWithMs);
        document.protocols = protocols.toObject();
    } else {
        document.schemaVersion = 0;
        document.revision = 0;
        document.protocols = root;
    }
    // The parser keeps the last of two protocols of one name and drops the
    // other without a word.
    const RepeatedNames repeated = FindRepeatedNames(bytes);
    const QStringList& names = document.schemaVersion == 1 ? repeated.underProtocols : repeated.topLevel;
    if (!names.isEmpty())
        return Fail(error, QStringLiteral("protocol '%1' is named more than once").arg(names.first()));
    EnsureProtocolIds(document.protocols);
    return document;
}

void EnsureProtocolIds(QJsonObject& protocols)
{
    for (auto it = protocols.begin(); it != protocols.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        if (!entry.value(kId).toString().isEmpty())
            continue;
        entry.insert(kId, QUuid::createUuid().toString(QUuid::WithoutBraces));
        it.value() = entry;
    }
}

void NormalizeLegacyConnectionData(QJsonObject& protocols)
{
    for (auto it = protocols.begin(); it != protocols.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        if (!entry.contains(kConnectionData))
            continue;
        QJsonObject settings = entry.value(kCustomData).toObject();
        const QJsonObject legacy = entry.value(kConnectionData).toObject();
        entry.remove(kConnectionData);
        for (auto member = legacy.constBegin(); member != legacy.constEnd(); ++member)
            settings.insert(member.key(), member.value());
        entry.insert(kCustomData, settings);
        it.value() = entry;
    }
}

}  // namespace runtime
