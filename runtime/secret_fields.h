#pragma once

#include "credential_store.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace runtime {

// Shown to clients in place of a stored secret's value.
inline constexpr const char kSecretMask[] = "********";

// The setting keys that hold secrets, as the protocol form schemas mark them
// with "echo": "password". Never holds the empty key.
struct SecretFieldCatalog {
    QSet<QString> keys;

    static SecretFieldCatalog FromFormConfigs(const QList<QJsonObject>& schemas);
    static SecretFieldCatalog FromFormConfigDirectory(const QString& directory);
};

// A reference to a stored secret: {"secretRef": ...}.
bool IsSecretRef(const QJsonValue& value);

// Moves every non-empty secret of each entry's "CustomData" into the store
// under "config/<Id>/<key>/<uuid>" and leaves {"secretRef": ...} in its
// place; a secret whose previous reference still holds the same value keeps
// it. Every key it tried to write is appended to writtenKeys so a caller can
// roll back.
bool ExtractSecrets(QJsonObject& protocols, const SecretFieldCatalog& catalogue, CredentialStore& store,
                    QString* error, const QJsonObject& previous, QStringList* writtenKeys);
// Replaces every reference by its stored value (empty, and listed in missing,
// when the store lacks it).
void ResolveSecrets(QJsonObject& protocols, const CredentialStore& store, QStringList* missing);
// Replaces every secret by a reference; never returns a value.
void RedactSecrets(QJsonObject& protocols, const SecretFieldCatalog& catalogue, const QJsonObject& previous,
                   const CredentialStore* store);
// Replaces every non-empty secret by kSecretMask.
void MaskSecrets(QJsonObject& protocols, const SecretFieldCatalog& catalogue);
// Puts the live value back where a client returned the mask unchanged.
void RestoreMaskedSecrets(QJsonObject& entry, const QJsonObject& current, const SecretFieldCatalog& catalogue);
// Whether an entry's "CustomData" holds a secret that ExtractSecrets would
// move into the store; only then does it read its previous map.
bool HoldsSecrets(const QJsonObject& protocols, const SecretFieldCatalog& catalogue);
// The reason ExtractSecrets would refuse protocols for, naming the first
// protocol with a secret but no "Id" to store it under, and the setting;
// nothing when every secret can be stored.
std::optional<QString> SecretWithoutStableId(const QJsonObject& protocols, const SecretFieldCatalog& catalogue);
// The reason a client's protocols are refused for a secret that is not
// text (a number, a truth value, null, a list or an object other than a
// reference), naming the setting and the protocol; nothing when every
// secret is text or a reference.
std::optional<QString> SecretThatIsNotText(const QJsonObject& protocols, const SecretFieldCatalog& catalogue);
// Of each entry that refers to a stored secret, its "Id" and the references
// among its "CustomData", and nothing else: all that ExtractSecrets,
// RedactSecrets and PruneUnreferencedSecrets read of an earlier map, a few
// bytes of a map that can run to megabytes.
QJsonObject SecretReferences(const QJsonObject& protocols);
// Whether the store holds a secret of a configuration, which alone
// PruneUnreferencedSecrets could remove.
bool StoresConfigurationSecrets(const CredentialStore& store);
// Removes every "config/" key of the store that neither map refers to.
void PruneUnreferencedSecrets(const QJsonObject& protocols, CredentialStore& store, const QJsonObject& lastKnownGood);

}  // namespace runtime
