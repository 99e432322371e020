#pragma once

#include "secret_fields.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace runtime {

// A live protocol as protocols.list shows it: its JSON, its name, its state,
// and why it is kept stopped, if it is.
struct ListedProtocol {
    QString name;
    QJsonObject live;
    int status = 0;
    QString error;
};

// The listed entry: the live JSON with "Name" and "Status" (and "Error" when
// there is one) added and every secret masked.
QJsonObject ListedEntry(const ListedProtocol& protocol, const SecretFieldCatalog& catalogue);

// protocols.list's array as compact JSON text, byte for byte as Qt writes
// the array of ListedEntry objects. A plant-sized listing runs to megabytes
// and is asked for after every change: each entry's text is kept with the
// live JSON and state it was written from, and only entries whose live JSON
// is no longer that one (which the protocol manager keeps shared while a
// protocol is unchanged) are written again. Used on one thread, with one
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

}  // namespace runtime
