#include "settings_credential_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A file that will hold secrets is made owner-only before the first secret
// reaches it; a later sync replaces the file but keeps its permissions.
bool MakeOwnerOnly(const QString& path)
{
    if (path.isEmpty())
        return true;
    QFile file(path);
    if (file.exists())
        return file.permissions() == kOwnerOnly || file.setPermissions(kOwnerOnly);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!file.open(QIODevice::WriteOnly, kOwnerOnly))
        return false;
    file.close();
    // The permissions given at creation pass through the umask; set them again.
    return file.setPermissions(kOwnerOnly);
}

}  // namespace

SettingsCredentialStore::SettingsCredentialStore(QSettings* settings) : settings_(settings) {}

std::optional<QString> SettingsCredentialStore::Get(const QString& key) const {
    if (!settings_->contains(key))
        return std::nullopt;
    // Lenient decoding: characters outside the alphabet are skipped.
    const QByteArray encoded = settings_->value(key).toString().toUtf8();
    return QString::fromUtf8(QByteArray::fromBase64(encoded));
}

bool SettingsCredentialStore::Set(const QString& key, const QString& value) {
    // A secret never lands in a file that others could read.
    if (!MakeOwnerOnly(settings_->fileName()))
        return false;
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
