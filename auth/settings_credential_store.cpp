#include "settings_credential_store.h"

#include <QByteArray>
#include <QSettings>

SettingsCredentialStore::SettingsCredentialStore(QSettings* settings) : settings_(settings) {}

std::optional<QString> SettingsCredentialStore::Get(const QString& key) const {
    if (!settings_->contains(key))
        return std::nullopt;
    // Lenient decoding: characters outside the alphabet are skipped.
    const QByteArray encoded = settings_->value(key).toString().toUtf8();
    return QString::fromUtf8(QByteArray::fromBase64(encoded));
}

bool SettingsCredentialStore::Set(const QString& key, const QString& value) {
    settings_->setValue(key, QString::fromLatin1(value.toUtf8().toBase64()));
    return true;
}

bool SettingsCredentialStore::Remove(const QString& key) {
    settings_->remove(key);
    return true;
}

QStringList SettingsCredentialStore::Keys() const {
    return settings_->allKeys();
}
