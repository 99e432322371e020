#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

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

    // Many secrets at once, as one change where the store can make it so (a
    // whole configuration's secrets are stored or pruned together); false on
    // failure, with any of them possibly not stored or not removed.
    virtual bool SetAll(const QList<std::pair<QString, QString>>& entries)
    {
        for (const auto& [key, value] : entries) {
            if (!Set(key, value))
                return false;
        }
        return true;
    }
    virtual bool RemoveAll(const QStringList& keys)
    {
        bool removed = true;
        for (const QString& key : keys)
            removed = Remove(key) && removed;
        return removed;
    }
};
