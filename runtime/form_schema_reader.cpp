#include "form_schema_reader.h"

#include "protocol_if.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace forms {

namespace {

const QString kBufferSwitchKey = QStringLiteral("BufferWhileDisconnected");
const QString kBufferSizeKey = QStringLiteral("BufferWhileDisconnectedSize");

// The form's texts belong to the view model's translation context.
QString Tr(const char* text)
{
    return QCoreApplication::translate("ViewModel", text);
}

QVariantMap Failure(const QString& error)
{
    return QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

// Every protocol can buffer link data while disconnected, but no schema file
// lists those two settings, so every form ends with the ones it lacks.
void AppendBufferFields(QJsonArray& fields)
{
    bool hasSwitch = false;
    bool hasSize = false;
    for (const QJsonValue& field : fields) {
        const QString key = field.toObject().value(QStringLiteral("key")).toString();
        hasSwitch = hasSwitch || key == kBufferSwitchKey;
        hasSize = hasSize || key == kBufferSizeKey;
    }
    if (!hasSwitch) {
        fields.append(QJsonObject{
            {QStringLiteral("key"), kBufferSwitchKey},
            {QStringLiteral("label"), QStringLiteral("Buffer tag-link data while disconnected")},
            {QStringLiteral("type"), QStringLiteral("switch")},
            {QStringLiteral("scope"), QStringLiteral("custom")},
            {QStringLiteral("default"), false},
        });
    }
    if (!hasSize) {
        fields.append(QJsonObject{
            {QStringLiteral("key"), kBufferSizeKey},
            {QStringLiteral("label"), QStringLiteral("Disconnected buffer size (entries)")},
            {QStringLiteral("type"), QStringLiteral("number")},
            {QStringLiteral("scope"), QStringLiteral("custom")},
            {QStringLiteral("default"), 500},
            {QStringLiteral("min"), 1},
            {QStringLiteral("max"), 1000000},
            {QStringLiteral("visibleWhen"),
             QJsonObject{{QStringLiteral("key"), kBufferSwitchKey}, {QStringLiteral("equals"), true}}},
            {QStringLiteral("hint"),
             QStringLiteral("Higher values increase memory usage. Use only what is needed for expected disconnect "
                            "windows.")},
        });
    }
}

}  // namespace

QVariantMap ReadProtocolFormConfig(const QString& protocolType)
{
    if (protocolType.isEmpty())
        return Failure(Tr("No protocol type provided."));
    const ProtocolType type = ProtocolIf::GetProtocolTypeFromString(protocolType);
    if (type == ProtocolType::Unknown)
        return Failure(QStringLiteral("Unknown protocol type: %1").arg(protocolType));

    const QString fileName =
        Protocols::NormalizeProtocolTypeName(ProtocolIf::GetStringTypeFromProtocolType(type)).toLower();
    const QString path = QLatin1String(kFormConfigResourcePrefix) + fileName + QStringLiteral(".json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Failure(Tr("Could not open %1").arg(path));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return Failure(Tr("Invalid JSON in %1 (%2)").arg(path, parseError.errorString()));
    QJsonArray fields = document.object().value(QStringLiteral("fields")).toArray();
    if (fields.isEmpty())
        return Failure(Tr("Invalid schema in %1. Expected non-empty 'fields' array.").arg(path));

    AppendBufferFields(fields);
    return QVariantMap{
        {QStringLiteral("ok"), true},
        {QStringLiteral("fields"), fields.toVariantList()},
        {QStringLiteral("path"), path},
    };
}

}  // namespace forms
