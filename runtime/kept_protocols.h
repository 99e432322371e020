#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace runtime {

// A protocol map the configuration store keeps whole: the one it last loaded
// or saved, and the last-known-good copy's, for comparisons and for readers
// (secret references, a forced save, a reading of the configuration).
// Decoded, a plant-sized map takes several times the memory of its text,
// which in turn compresses well: a map read from a file is kept compressed.
// A map the store saved is kept as it is: the encoder and the live protocols
// hold its entries anyway, so keeping it costs next to nothing, and every
// later save compares and reads it without decoding megabytes.
class KeptProtocols {
public:
    static KeptProtocols Packed(const QJsonObject& protocols);
    static KeptProtocols Shared(const QJsonObject& protocols);
    // Only the secret references of kept: for a copy whose map is read back
    // from its file when needed. A saved map that becomes the last-known-good
    // copy shares its entries with nothing once the live set has moved on,
    // and a whole plant's decoded map would stay resident for nothing.
    static KeptProtocols ReferencesOnly(const KeptProtocols& kept);

    // False for ReferencesOnly: Map and Holds then know no map.
    bool HoldsMap() const { return !referencesOnly; }

    QJsonObject Map() const;
    // The map's secret references (runtime::SecretReferences), which a save
    // reads without unpacking the whole map.
    QJsonObject SecretReferences() const;
    // Whether protocols is this very map.
    bool Holds(const QJsonObject& protocols) const;
    // Whether Holds writes out the whole text of the map it is given, as it
    // does for a map kept packed, instead of comparing entries it shares.
    bool ComparesText() const { return !packed.isEmpty(); }

private:
    KeptProtocols() = default;

    QJsonObject shared;
    QByteArray packed;
    // Of the packed map's text; equal maps, and only those, have equal ones.
    QByteArray fingerprint;
    // Of the packed map, taken while it was at hand.
    QJsonObject references;
    bool referencesOnly = false;
};

}  // namespace runtime
