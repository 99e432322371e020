#pragma once

#include "protocol_data.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// What staging gave for the protocols of the last object staged with it.
// Staging is a pure function of an entry, its name, the MQTT brokers beside
// it (whose links it drops) and the registered drivers, so an entry whose
// digest is unchanged is staged again for the price of that digest: applying
// a large configuration that is (mostly) the running one parses only what
// changed.
class StagingMemo {
public:
    struct Entry {
        QByteArray digest;
        ProtocolData staged;
    };

    // A digest of an entry's bytes alone.
    static QByteArray EntryDigest(const QJsonValue& entry);
    // EntryDigest of every member of protocols, by name, taken several at a
    // time.
    static QHash<QString, QByteArray> EntryDigests(const QJsonObject& protocols);
    // A digest of all that staging reads beside the name: the entry (by its
    // EntryDigest) and the brokers of its object, in name order.
    static QByteArray Digest(const QByteArray& entryDigest, const QStringList& brokers);

    // What an entry of this name and digest was staged as; null when unknown.
    const ProtocolData* Find(const QString& name, const QByteArray& digest) const;
    // Keeps what one staging gave, forgetting everything else.
    void Replace(QHash<QString, Entry> staged) { entries = std::move(staged); }

private:
    QHash<QString, Entry> entries;
};
