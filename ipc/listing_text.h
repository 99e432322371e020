#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace ipc {

// A protocols.list answer read without decoding its protocols: a plant-sized
// listing runs to megabytes, nearly all of it as the client read it last
// time, and only the entries whose text changed need decoding. These only
// find where the texts lie; whatever is decoded is decoded by Qt's parser,
// which still refuses what is not JSON.

// The answer's text with result's "protocols" array left empty, and that
// array's text. Nothing when payload is not one JSON object with such an
// array, when a key is written with escapes, or when "result" or its
// "protocols" comes twice (decoders differ on which one counts).
struct CutListing {
    QByteArray answer;
    QByteArray protocols;
};
std::optional<CutListing> CutProtocolsArray(const QByteArray& payload);

// The texts of the elements of the array text is. Nothing when text is not
// one array whose strings end and whose brackets nest.
std::optional<QList<QByteArray>> ArrayElements(QByteArrayView text);

}  // namespace ipc
