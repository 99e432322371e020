#pragma once

#include "protocol_data.h"
#include "protocol_json_cache.h"
#include "secret_fields.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace runtime {

// A live protocol as protocols.list shows it: its JSON, its name, its state,
// and why it is kept stopped, if it is.
struct ListedProtocol {
    QString name;
    QJsonObject live;
    int status = 0;
    QString error;
};

// What a protocol is listed as: its own state, or failed while it is kept
// stopped for the reason refused gives.
ListedProtocol Listed(const QString& name, QJsonObject live, ProtocolStatus connected, const QString& refused);

// The listed entry: the live JSON with "Name" and "Status" (and "Error" when
// there is one) added and every secret masked.
QJsonObject ListedEntry(const ListedProtocol& protocol, const SecretFieldCatalog& catalogue);

// protocols.list's array as compact JSON text, byte for byte as Qt writes
// the array of ListedEntry objects. A plant-sized listing runs to megabytes
// and is asked for after every change: each entry's text is kept with the
// live JSON and state it was written from, and only entries whose live JSON
// is no longer that one (which the JSON cache keeps shared while a protocol
// is unchanged) are written again. Used on one thread at a time, with one
// catalogue.
class ProtocolListingText {
public:
    // protocols in the order they are listed, no name twice.
    QByteArray Array(const QList<ListedProtocol>& protocols, const SecretFieldCatalog& catalogue);

private:
    struct Written {
        QJsonObject live;
        int status = 0;
        QString error;
        QByteArray text;
    };

    QHash<QString, Written> written;
};

// The live protocols' properties as asked for at one moment, by name in the
// order they are listed, and the configuration revision they were at. A
// protocol kept stopped since its load carries the reason, which its
// properties do not hold.
struct ListingSnapshot {
    struct Protocol {
        QString name;
        QFuture<ProtocolData> properties;
        QString refused;
    };
    quint64 revision = 0;
    QList<Protocol> properties;
};

// Writes listings away from the thread that took their snapshots: waits for
// each protocol's properties, converts them to configuration JSON and writes
// the array, keeping both between listings so that only what changed since
// is converted and written again. One listing at a time, on a thread of its
// own: it waits for the protocols' threads, so it may hold neither the main
// thread nor the threads that the main thread itself waits for.
class ProtocolListingWriter {
public:
    explicit ProtocolListingWriter(SecretFieldCatalog catalogue);

    // The array of snapshot, waited for where it is called.
    QByteArray Write(const ListingSnapshot& snapshot);
    // Writes snapshot's array on the writers' thread and hands it to done on
    // context's thread; done is not called once context is gone.
    static void WriteLater(std::shared_ptr<ProtocolListingWriter> writer, ListingSnapshot snapshot,
                           QObject* context, std::function<void(QByteArray)> done);

private:
    std::mutex mutex;
    const SecretFieldCatalog catalogue;
    ProtocolJsonCache json;
    ProtocolListingText text;
};

}  // namespace runtime
