#include "kept_protocols.h"

#include "content_digest.h"
#include "secret_fields.h"

#include <QJsonDocument>

namespace runtime {

namespace {

// Object members are written in key order, so the text of a map is one and
// the same for equal maps.
QByteArray CompactText(const QJsonObject& protocols)
{
    return QJsonDocument(protocols).toJson(QJsonDocument::Compact);
}

// Fast rather than small: the text is packed on every load.
constexpr int kCompressionLevel = 1;

}  // namespace

KeptProtocols KeptProtocols::Packed(const QJsonObject& protocols)
{
    KeptProtocols kept;
    const QByteArray text = CompactText(protocols);
    kept.fingerprint = ContentDigest(text);
    kept.packed = qCompress(text, kCompressionLevel);
    kept.references = runtime::SecretReferences(protocols);
    return kept;
}

KeptProtocols KeptProtocols::Shared(const QJsonObject& protocols)
{
    KeptProtocols kept;
    kept.shared = protocols;
    return kept;
}

KeptProtocols KeptProtocols::ReferencesOnly(const KeptProtocols& kept)
{
    KeptProtocols references;
    references.references = kept.SecretReferences();
    references.referencesOnly = true;
    return references;
}

QJsonObject KeptProtocols::Map() const
{
    if (packed.isEmpty())
        return shared;
    return QJsonDocument::fromJson(qUncompress(packed)).object();
}

QJsonObject KeptProtocols::SecretReferences() const
{
    // A shared map is read in place: only its entries' settings are walked.
    if (packed.isEmpty() && !referencesOnly)
        return runtime::SecretReferences(shared);
    return references;
}

bool KeptProtocols::Holds(const QJsonObject& protocols) const
{
    // Entries still shared with the live protocols compare by reference.
    if (packed.isEmpty())
        return shared == protocols;
    return fingerprint == ContentDigest(CompactText(protocols));
}

}  // namespace runtime
