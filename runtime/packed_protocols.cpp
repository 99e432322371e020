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

// BLAKE2b, which Qt computes several times faster than SHA-256 over a map
// of many megabytes.
QByteArray Digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);
}

// Fast rather than small: the text is packed on every load and save.
constexpr int kCompressionLevel = 1;

}  // namespace

PackedProtocols::PackedProtocols(const QJsonObject& protocols)
{
    const QByteArray text = CompactText(protocols);
    fingerprint = Digest(text);
    packed = qCompress(text, kCompressionLevel);
}

QJsonObject PackedProtocols::Unpack() const
{
    return QJsonDocument::fromJson(qUncompress(packed)).object();
}

}  // namespace runtime
