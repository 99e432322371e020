#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace runtime {

// A protocol map kept whole but compressed. The service holds the map it
// last loaded or saved, and the last-known-good copy's, for comparisons and
// for rare readers (secret references, a forced save, a reading of the
// configuration); decoded, a plant-sized map takes several times the memory
// of its text, which in turn compresses well.
class PackedProtocols {
public:
    explicit PackedProtocols(const QJsonObject& protocols);

    QJsonObject Unpack() const;
    // Equal maps, and only those, have equal fingerprints.
    const QByteArray& Fingerprint() const { return fingerprint; }

private:
    QByteArray packed;
    QByteArray fingerprint;
};

}  // namespace runtime
