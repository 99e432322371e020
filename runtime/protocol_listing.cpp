#include "protocol_listing.h"

#include <QJsonDocument>

namespace runtime {

QJsonObject ListedEntry(const ListedProtocol& protocol, const SecretFieldCatalog& catalogue)
{
    QJsonObject entry = protocol.live;
    entry.insert(QStringLiteral("Name"), protocol.name);
    entry.insert(QStringLiteral("Status"), protocol.status);
    if (!protocol.error.isEmpty())
        entry.insert(QStringLiteral("Error"), protocol.error);
    QJsonObject wrapped{{protocol.name, entry}};
    MaskSecrets(wrapped, catalogue);
    return wrapped.value(protocol.name).toObject();
}

QByteArray ProtocolListingText::Array(const QList<ListedProtocol>& protocols, const SecretFieldCatalog& catalogue)
{
    QHash<QString, Written> now;
    now.reserve(protocols.size());
    qsizetype size = 2;
    for (const ListedProtocol& protocol : protocols) {
        const auto before = written.constFind(protocol.name);
        if (before != written.constEnd() && before->status == protocol.status && before->error == protocol.error &&
            before->live == protocol.live)
            now.insert(protocol.name, *before);
        else
            now.insert(protocol.name, {protocol.live, protocol.status, protocol.error,
                                       QJsonDocument(ListedEntry(protocol, catalogue)).toJson(QJsonDocument::Compact)});
        size += now.value(protocol.name).text.size() + 1;
    }
    QByteArray array;
    array.reserve(size);
    array += '[';
    for (const ListedProtocol& protocol : protocols) {
        if (array.size() > 1)
            array += ',';
        array += now.value(protocol.name).text;
    }
    array += ']';
    written = std::move(now);
    return array;
}

}  // namespace runtime
