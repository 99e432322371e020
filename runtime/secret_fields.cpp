#include "secret_fields.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace runtime {

namespace {

const QString kEntryIdKey = QStringLiteral("Id");
const QString kEntrySettingsKey = QStringLiteral("CustomData");
const QString kSecretRef = QStringLiteral("secretRef");
const QString kStorePrefix = QStringLiteral("config/");

// A schema larger than this is no schema of ours and is skipped.
constexpr qint64 kMaxSchemaFileBytes = 1024 * 1024;

QString StoreKeyFor(const QString& reference)
{
    return kStorePrefix + reference;
}

QJsonObject MakeSecretRef(const QString& reference)
{
    return QJsonObject{{kSecretRef, reference}};
}

// A secret's text: a number, a truth value, a list or an object other than
// a reference under a secret key (written by hand, or by an older version)
// is as much a password as its text and never stays in the clear: a list
// or an object reads as its compact JSON. Nothing for an empty or unset
// value, or a reference.
std::optional<QString> SecretText(const QJsonValue& value)
{
    if (value.isDouble() || value.isBool())
        return value.toVariant().toString();
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject() && !IsSecretRef(value))
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    return std::nullopt;
}

bool IsSecretValue(const QString& key, const QJsonValue& value, const SecretFieldCatalog& catalogue)
{
    return catalogue.keys.contains(key) && SecretText(value).has_value();
}

// The previous reference, when the store still holds exactly the current
// secret under it; reusing it spares a store write on every save.
std::optional<QString> ReferenceStillHolding(const QJsonValue& previous, const QString& secret,
                                             const CredentialStore& store)
{
    if (!IsSecretRef(previous))
        return std::nullopt;
    const QString reference = previous.toObject().value(kSecretRef).toString();
    const auto stored = store.Get(StoreKeyFor(reference));
    if (stored && *stored == secret)
        return reference;
    return std::nullopt;
}

QHash<QString, QJsonObject> DurableSettingsById(const QJsonObject& protocols)
{
    QHash<QString, QJsonObject> settings;
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        settings.insert(entry.value(kEntryIdKey).toString(), entry.value(kEntrySettingsKey).toObject());
    }
    return settings;
}

// Puts what replace returns for a setting of an entry's "CustomData" in the
// setting's place, in every entry. An entry with nothing replaced stays
// exactly as it was (no empty "CustomData" added) and is neither copied nor
// compared: its settings can run to megabytes.
template <typename Replace>
void EditEverySettings(QJsonObject& protocols, Replace replace)
{
    for (auto it = protocols.begin(); it != protocols.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        const QJsonObject before = entry.value(kEntrySettingsKey).toObject();
        QJsonObject settings = before;
        bool replaced = false;
        for (auto member = before.constBegin(); member != before.constEnd(); ++member) {
            if (std::optional<QJsonValue> value = replace(entry, member.key(), member.value())) {
                settings.insert(member.key(), *value);
                replaced = true;
            }
        }
        if (!replaced)
            continue;
        entry.insert(kEntrySettingsKey, settings);
        it.value() = entry;
    }
}

void CollectReferencedKeys(const QJsonObject& protocols, QSet<QString>& keys)
{
    for (const QJsonValue& entry : protocols) {
        const QJsonObject settings = entry.toObject().value(kEntrySettingsKey).toObject();
        for (const QJsonValue& value : settings) {
            if (IsSecretRef(value))
                keys.insert(StoreKeyFor(value.toObject().value(kSecretRef).toString()));
        }
    }
}

}  // namespace

bool IsSecretRef(const QJsonValue& value)
{
    return value.isObject() && value.toObject().contains(kSecretRef);
}

SecretFieldCatalog SecretFieldCatalog::FromFormConfigs(const QList<QJsonObject>& schemas)
{
    SecretFieldCatalog catalogue;
    for (const QJsonObject& schema : schemas) {
        for (const QJsonValue& field : schema.value(QStringLiteral("fields")).toArray()) {
            const QJsonObject object = field.toObject();
            if (object.value(QStringLiteral("echo")).toString() == QStringLiteral("password"))
                catalogue.keys.insert(object.value(QStringLiteral("key")).toString());
        }
    }
    catalogue.keys.remove(QString());
    return catalogue;
}

SecretFieldCatalog SecretFieldCatalog::FromFormConfigDirectory(const QString& directory)
{
    QList<QJsonObject> schemas;
    const QDir dir(directory);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        schemas.append(QJsonDocument::fromJson(file.read(kMaxSchemaFileBytes)).object());
    }
    return FromFormConfigs(schemas);
}

bool ExtractSecrets(QJsonObject& protocols, const SecretFieldCatalog& catalogue, CredentialStore& store,
                    QString* error, const QJsonObject& previous, QStringList* writtenKeys)
{
    const QHash<QString, QJsonObject> previousSettings = DurableSettingsById(previous);
    // New secrets are stored together once every reference is known.
    QList<std::pair<QString, QString>> newSecrets;
    QString firstNew;
    for (auto it = protocols.begin(); it != protocols.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        QJsonObject settings = entry.value(kEntrySettingsKey).toObject();
        const QString id = entry.value(kEntryIdKey).toString();
        const QJsonObject before = previousSettings.value(id);
        bool changed = false;
        for (auto member = settings.begin(); member != settings.end(); ++member) {
            const QString key = member.key();
            if (!IsSecretValue(key, member.value(), catalogue))
                continue;
            const QString secret = *SecretText(member.value());
            if (id.isEmpty()) {
                if (error)
                    *error = QStringLiteral("protocol has no stable id for secret '%1'").arg(key);
                return false;
            }
            QString reference;
            if (const auto kept = ReferenceStillHolding(before.value(key), secret, store)) {
                reference = *kept;
            } else {
                reference = id + QLatin1Char('/') + key + QLatin1Char('/') +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
                if (writtenKeys)
                    writtenKeys->append(StoreKeyFor(reference));
                if (newSecrets.isEmpty())
                    firstNew = id + QLatin1Char('/') + key;
                newSecrets.append({StoreKeyFor(reference), secret});
            }
            member.value() = MakeSecretRef(reference);
            changed = true;
        }
        if (changed) {
            entry.insert(kEntrySettingsKey, settings);
            it.value() = entry;
        }
    }
    if (!store.SetAll(newSecrets)) {
        if (error)
            *error = QStringLiteral("cannot store secret '%1'").arg(firstNew);
        return false;
    }
    return true;
}

void ResolveSecrets(QJsonObject& protocols, const CredentialStore& store, QStringList* missing)
{
    EditEverySettings(protocols, [&](const QJsonObject&, const QString&,
                                     const QJsonValue& value) -> std::optional<QJsonValue> {
        if (!IsSecretRef(value))
            return std::nullopt;
        const QString reference = value.toObject().value(kSecretRef).toString();
        const auto stored = store.Get(StoreKeyFor(reference));
        if (!stored && missing)
            missing->append(reference);
        return stored.value_or(QString());
    });
}

void RedactSecrets(QJsonObject& protocols, const SecretFieldCatalog& catalogue, const QJsonObject& previous,
                   const CredentialStore* store)
{
    const QHash<QString, QJsonObject> previousSettings = DurableSettingsById(previous);
    EditEverySettings(protocols, [&](const QJsonObject& entry, const QString& key,
                                     const QJsonValue& value) -> std::optional<QJsonValue> {
        if (!IsSecretValue(key, value, catalogue))
            return std::nullopt;
        const QString id = entry.value(kEntryIdKey).toString();
        std::optional<QString> kept;
        if (store)
            kept = ReferenceStillHolding(previousSettings.value(id).value(key), *SecretText(value), *store);
        return MakeSecretRef(kept.value_or(id + QLatin1Char('/') + key));
    });
}

void MaskSecrets(QJsonObject& protocols, const SecretFieldCatalog& catalogue)
{
    EditEverySettings(protocols, [&](const QJsonObject&, const QString& key,
                                     const QJsonValue& value) -> std::optional<QJsonValue> {
        if (!IsSecretValue(key, value, catalogue))
            return std::nullopt;
        return QString::fromLatin1(kSecretMask);
    });
}

void RestoreMaskedSecrets(QJsonObject& entry, const QJsonObject& current, const SecretFieldCatalog& catalogue)
{
    QJsonObject settings = entry.value(kEntrySettingsKey).toObject();
    const QJsonObject live = current.value(kEntrySettingsKey).toObject();
    for (auto member = settings.begin(); member != settings.end(); ++member) {
        if (catalogue.keys.contains(member.key()) && member.value() == QString::fromLatin1(kSecretMask))
            member.value() = SecretText(live.value(member.key())).value_or(QString());
    }
    if (entry.contains(kEntrySettingsKey))
        entry.insert(kEntrySettingsKey, settings);
}

bool HoldsSecrets(const QJsonObject& protocols, const SecretFieldCatalog& catalogue)
{
    for (const QJsonValue& entry : protocols) {
        const QJsonObject settings = entry.toObject().value(kEntrySettingsKey).toObject();
        for (const QString& key : catalogue.keys) {
            if (IsSecretValue(key, settings.value(key), catalogue))
                return true;
        }
    }
    return false;
}

std::optional<QString> SecretWithoutStableId(const QJsonObject& protocols, const SecretFieldCatalog& catalogue)
{
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        if (!entry.value(kEntryIdKey).toString().isEmpty())
            continue;
        const QJsonObject settings = entry.value(kEntrySettingsKey).toObject();
        for (auto member = settings.constBegin(); member != settings.constEnd(); ++member) {
            if (IsSecretValue(member.key(), member.value(), catalogue))
                return QStringLiteral("protocol '%1' has no stable id for secret '%2'").arg(it.key(), member.key());
        }
    }
    return std::nullopt;
}

std::optional<QString> SecretThatIsNotText(const QJsonObject& protocols, const SecretFieldCatalog& catalogue)
{
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        const QJsonObject settings = it.value().toObject().value(kEntrySettingsKey).toObject();
        for (const QString& key : catalogue.keys) {
            const QJsonValue value = settings.value(key);
            if (value.isUndefined() || value.isString() || IsSecretRef(value))
                continue;
            return QStringLiteral("secret '%1' of protocol '%2' must be text").arg(key, it.key());
        }
    }
    return std::nullopt;
}

QJsonObject SecretReferences(const QJsonObject& protocols)
{
    QJsonObject references;
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonObject settings = entry.value(kEntrySettingsKey).toObject();
        QJsonObject kept;
        for (auto member = settings.constBegin(); member != settings.constEnd(); ++member) {
            if (IsSecretRef(member.value()))
                kept.insert(member.key(), member.value());
        }
        if (!kept.isEmpty())
            references.insert(it.key(), QJsonObject{{kEntryIdKey, entry.value(kEntryIdKey)}, {kEntrySettingsKey, kept}});
    }
    return references;
}

bool StoresConfigurationSecrets(const CredentialStore& store)
{
    const QStringList keys = store.Keys();
    return std::any_of(keys.cbegin(), keys.cend(), [](const QString& key) { return key.startsWith(kStorePrefix); });
}

void PruneUnreferencedSecrets(const QJsonObject& protocols, CredentialStore& store, const QJsonObject& lastKnownGood)
{
    QSet<QString> referenced;
    CollectReferencedKeys(protocols, referenced);
    CollectReferencedKeys(lastKnownGood, referenced);
    QStringList unreferenced;
    for (const QString& key : store.Keys()) {
        if (key.startsWith(kStorePrefix) && !referenced.contains(key))
            unreferenced.append(key);
    }
    store.RemoveAll(unreferenced);
}

}  // namespace runtime
