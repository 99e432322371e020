#pragma once

#include "credential_store.h"

class QSettings;

// Secrets kept Base64-encoded beside the signed-in user in a settings file.
// The caller owns the settings and syncs them; this store never does.
class SettingsCredentialStore final : public CredentialStore {
public:
    explicit SettingsCredentialStore(QSettings* settings);

    std::optional<QString> Get(const QString& key) const override;
    bool Set(const QString& key, const QString& value) override;
    bool Remove(const QString& key) override;
    // Every key of the file, not only the secrets.
    QStringList Keys() const override;

private:
    QSettings* settings_;
};
