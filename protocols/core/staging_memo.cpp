#include "staging_memo.h"

#include <QCborArray>
#include <QCborValue>
#include <QCryptographicHash>

QByteArray StagingMemo::Digest(const QJsonValue& entry, const QStringList& brokers)
{
    // CBOR keeps every JSON value apart (4 and 4.0 included), as staging
    // does; a cryptographic digest keeps different entries apart.
    QCryptographicHash digest(QCryptographicHash::Blake2b_256);
    digest.addData(QCborValue(QCborArray::fromStringList(brokers)).toCbor());
    digest.addData(QCborValue::fromJsonValue(entry).toCbor());
    return digest.result();
}

const ProtocolData* StagingMemo::Find(const QString& name, const QByteArray& digest) const
{
    const auto found = entries.constFind(name);
    return found != entries.constEnd() && found->digest == digest ? &found->staged : nullptr;
}
