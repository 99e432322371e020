#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where secrets live (session tokens, protocol passwords) is the store's
// business; callers only name them by key.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret under the key, or nothing when the key is absent.
    virtual std::optional<QString> Get(const QString& key) const = 0;
    // Stores the value under the key, replacing an old one; false on failure.
    virtual bool Set(const QString& key, const QString& value) = 0;
    // Removes the key; an absent key is no failure.
    virtual bool Remove(const QString& key) = 0;
    // The keys the store can list.
    virtual QStringList Keys() const = 0;
};
