#include "packed_protocols.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace runtime {

namespace {

// Object members are written in key order, so the text of a map is one and
// the same for equal maps.
QByteArray CompactText(const QJsonObject& protocols)
{
    return QJsonDocument(protocols).toJson(QJsonDocument::Compact);
}

QByteArray Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Fast rather than small: the text is packed on every load and save.
constexpr int kCompressionLevel = 1;

}  // namespace

PackedProtocols::PackedProtocols(const QJsonObject& protocols)
{
    const QByteArray text = CompactText(protocols);
    fingerprint = Sha256(text);
    packed = qCompress(text, kCompressionLevel);
}

QJsonObject PackedProtocols::Unpack() const
{
    return QJsonDocument::fromJson(qUncompress(packed)).object();
}

QByteArray PackedProtocols::FingerprintOf(const QJsonObject& protocols)
{
    return Sha256(CompactText(protocols));
}

}  // namespace runtime
