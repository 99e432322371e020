// Every client of the service can send settings the window's forms would
// never let through; a driver given them fails hours later, with only its
// log to say why. They are refused when they come, by the window's rules.
#include "protocol_settings_check.h"

#include "forms/schema_cache.h"
#include "forms/setting_rules.h"
#include "secret_fields.h"

#include <QJsonValue>
#include <QVariantMap>

namespace runtime {

namespace {

const QString kSettingsMember = QStringLiteral("CustomData");
const QString kLegacySettingsMember = QStringLiteral("ConnectionData");

// What a field's form would hold for a stored secret: some text, which
// is all its rules and the conditions on it ask of a secret.
const QString kStoredSecret = QStringLiteral("********");

bool IsSecretField(const QVariantMap& field)
{
    return field.value(QStringLiteral("echo")).toString() == QLatin1String("password");
}

// Of the entry's settings only those the form has fields for: the rest, an
// SQL protocol's report history among them, can run to megabytes. Settings
// under "ConnectionData" win, as they do when the entry is read.
QVariantMap FieldValues(const QJsonObject& entry, const QVariantList& fields)
{
    const QJsonObject custom = entry.value(kSettingsMember).toObject();
    const QJsonObject connection = entry.value(kLegacySettingsMember).toObject();
    QVariantMap values;
    for (const QVariant& entryField : fields) {
        const QVariantMap field = entryField.toMap();
        const QString key = field.value(QStringLiteral("key")).toString();
        const QJsonValue value = connection.contains(key) ? connection.value(key) : custom.value(key);
        if (value.isUndefined())
            continue;
        // A reference to a stored secret stands for its text; in any other
        // field it is an object like any other.
        const bool storedSecret = IsSecretField(field) && IsSecretRef(value);
        values.insert(key, storedSecret ? QVariant(kStoredSecret) : value.toVariant());
    }
    return values;
}

}  // namespace

std::optional<QString> SettingsNotAnObject(const QString& name, const QJsonObject& entry)
{
    for (const QString& member : {kSettingsMember, kLegacySettingsMember}) {
        if (entry.contains(member) && !entry.value(member).isObject())
            return QStringLiteral("'%1' of protocol '%2' must be an object").arg(member, name);
    }
    return std::nullopt;
}

std::optional<QString> RefusedFormSetting(const QString& name, const QJsonObject& entry)
{
    if (auto misshapen = SettingsNotAnObject(name, entry))
        return misshapen;
    const QVariantMap schema = form_rules::ProtocolFormSchema(entry.value(QStringLiteral("Type")).toString());
    if (!schema.value(QStringLiteral("ok")).toBool())
        return std::nullopt;
    const QVariantList fields = schema.value(QStringLiteral("fields")).toList();
    QVariantMap values = FieldValues(entry, fields);
    std::optional<form_rules::RefusedSetting> refused = form_rules::RefusedValue(fields, values);
    if (!refused) {
        // The form's name field holds the entry's own name, which other
        // checks hold to their own rules.
        values.insert(QStringLiteral("name"), name);
        refused = form_rules::MissingRequired(fields, values);
    }
    if (!refused)
        return std::nullopt;
    return QStringLiteral("setting '%1' of protocol '%2' is refused: %3").arg(refused->key, name, refused->rule);
}

std::optional<QString> FirstRefusedFormSetting(const QJsonObject& protocols)
{
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        if (auto refused = RefusedFormSetting(it.key(), it.value().toObject()))
            return refused;
    }
    return std::nullopt;
}

}  // namespace runtime
