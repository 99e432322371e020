// The read plan of the S7 client: tags close together in one area and data block are read with one
// area read, so a poll costs as few requests as the memory layout allows.
#pragma once

#include <QList>
#include <QString>

#include "s7_protocol_base.h"
#include "s7_value_codec.h"

namespace S7ReadPlan {

// Tags further apart than this many units start a new block; the bytes between are read and ignored.
inline constexpr int kMaxGap = 32;
// A block never reaches more than this many units past its start.
inline constexpr int kMaxBlockUnits = 2048;

// One contiguous area read covering one or more tags. Units are bytes, or timers and counters (2 bytes
// each) for T and C.
struct ReadBlock {
    S7ValueCodec::Area area = S7ValueCodec::Area::DB;
    int dbNumber = 0;
    int start = 0;
    int count = 0;
    QList<int> tagIndices;  // into the resolved tags
    int lastError = 0;      // the code of the last read failure reported; 0 after a good read
};

bool IsCounted(S7ValueCodec::Area area);
// Blocks for the tags, ordered by area, data block and offset.
QList<ReadBlock> Build(const QList<S7ProtocolBase::ResolvedTag>& tags);
ReadBlock BlockOfTag(const QList<S7ProtocolBase::ResolvedTag>& tags, int tagIndex);
// Replaces blocks[index] by one block per tag, in place.
void SplitBlock(QList<ReadBlock>* blocks, int index, const QList<S7ProtocolBase::ResolvedTag>& tags);
// The byte address in its area of the block's first byte.
int BaseOffset(const ReadBlock& block);
// "DB9 0-3", "M 10-13": the block's memory as people name it.
QString Label(const ReadBlock& block);

} // namespace S7ReadPlan
