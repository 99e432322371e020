#include "staging_memo.h"

#include "parallel_work.h"

#include <QCborArray>
#include <QCborValue>
#include <QCryptographicHash>

#include <vector>

QByteArray StagingMemo::EntryDigest(const QJsonValue& entry)
{
    // CBOR keeps every JSON value apart (4 and 4.0 included), as staging
    // does; a cryptographic digest keeps different entries apart.
    return QCryptographicHash::hash(QCborValue::fromJsonValue(entry).toCbor(), QCryptographicHash::Blake2b_256);
}

QHash<QString, QByteArray> StagingMemo::EntryDigests(const QJsonObject& protocols)
{
    std::vector<QByteArray> digests(static_cast<size_t>(protocols.size()));
    ForEachInParallel(protocols.size(), [&](qsizetype index) {
        digests[static_cast<size_t>(index)] = EntryDigest((protocols.constBegin() + index).value());
    });
    QHash<QString, QByteArray> named;
    named.reserve(protocols.size());
    auto it = protocols.constBegin();
    for (QByteArray& digest : digests)
        named.insert((it++).key(), std::move(digest));
    return named;
}

QByteArray StagingMemo::Digest(const QByteArray& entryDigest, const QStringList& brokers)
{
    QCryptographicHash digest(QCryptographicHash::Blake2b_256);
    digest.addData(QCborValue(QCborArray::fromStringList(brokers)).toCbor());
    digest.addData(entryDigest);
    return digest.result();
}

const ProtocolData* StagingMemo::Find(const QString& name, const QByteArray& digest) const
{
    const auto found = entries.constFind(name);
    return found != entries.constEnd() && found->digest == digest ? &found->staged : nullptr;
}
