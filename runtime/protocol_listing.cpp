#include "protocol_listing.h"

#include "future_continuation.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QThreadPool>

namespace runtime {

namespace {

// The writers' one thread, apart from the pool that the main thread waits
// for while it parses, stages or saves.
QThreadPool& WriterThread()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

}  // namespace

ListedProtocol Listed(const QString& name, QJsonObject live, ProtocolStatus connected, const QString& refused)
{
    const ProtocolStatus status = refused.isEmpty() ? connected : ProtocolStatus::Failed;
    return {name, std::move(live), static_cast<int>(status), refused};
}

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

ProtocolListingWriter::ProtocolListingWriter(SecretFieldCatalog catalogue) : catalogue(std::move(catalogue)) {}

QByteArray ProtocolListingWriter::Write(const ListingSnapshot& snapshot)
{
    const std::lock_guard<std::mutex> lock(mutex);
    QList<ListedProtocol> listed;
    listed.reserve(snapshot.properties.size());
    for (auto protocol : snapshot.properties) {
        protocol.properties.waitForFinished();
        // A protocol removed meanwhile answers nothing and is not listed.
        const std::optional<ProtocolData> data = Protocols::ResultOf(protocol.properties);
        if (!data)
            continue;
        listed.append(Listed(protocol.name, json.ToJson(*data), data->connected, protocol.refused));
    }
    return text.Array(listed, catalogue);
}

void ProtocolListingWriter::WriteLater(std::shared_ptr<ProtocolListingWriter> writer, ListingSnapshot snapshot,
                                       QObject* context, std::function<void(QByteArray)> done)
{
    WriterThread().start([writer = std::move(writer), snapshot = std::move(snapshot),
                          context = QPointer<QObject>(context), done = std::move(done)]() mutable {
        QByteArray array = writer->Write(snapshot);
        // The properties are let go here, not on context's thread.
        snapshot = {};
        // context is looked at on its own thread only, where it is destroyed.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [context, done = std::move(done), array = std::move(array)] {
            if (context)
                done(array);
        });
    });
}

}  // namespace runtime
