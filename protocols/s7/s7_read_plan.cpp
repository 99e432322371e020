#include "s7_read_plan.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace S7ReadPlan {

using Area = S7ValueCodec::Area;

bool IsCounted(Area area)
{
    return area == Area::T || area == Area::C;
}

ReadBlock BlockOfTag(const QList<S7ProtocolBase::ResolvedTag>& tags, int tagIndex)
{
    const S7ValueCodec::TagLayout& layout = tags[tagIndex].layout;
    ReadBlock block;
    block.area = layout.area;
    block.dbNumber = layout.dbNumber;
    block.start = layout.offset;
    block.count = IsCounted(layout.area) ? layout.width / 2 : layout.width;
    block.tagIndices = {tagIndex};
    return block;
}

QList<ReadBlock> Build(const QList<S7ProtocolBase::ResolvedTag>& tags)
{
    QList<int> order(tags.size());
    std::iota(order.begin(), order.end(), 0);
    const auto key = [&tags](int i) {
        const S7ValueCodec::TagLayout& l = tags[i].layout;
        return std::make_tuple(static_cast<std::uint8_t>(l.area), l.dbNumber, l.offset);
    };
    std::stable_sort(order.begin(), order.end(), [&key](int a, int b) { return key(a) < key(b); });

    QList<ReadBlock> blocks;
    for (const int index : std::as_const(order)) {
        const ReadBlock own = BlockOfTag(tags, index);
        if (!blocks.isEmpty()) {
            ReadBlock& last = blocks.last();
            const int lastEnd = last.start + last.count;
            const int end = own.start + own.count;
            if (last.area == own.area && last.dbNumber == own.dbNumber && own.start - lastEnd <= kMaxGap &&
                end - last.start <= kMaxBlockUnits) {
                last.count = std::max(lastEnd, end) - last.start;
                last.tagIndices.append(index);
                continue;
            }
        }
        blocks.append(own);
    }
    return blocks;
}

void SplitBlock(QList<ReadBlock>* blocks, int index, const QList<S7ProtocolBase::ResolvedTag>& tags)
{
    const QList<int> indices = blocks->takeAt(index).tagIndices;
    for (int i = 0; i < indices.size(); ++i)
        blocks->insert(index + i, BlockOfTag(tags, indices[i]));
}

int BaseOffset(const ReadBlock& block)
{
    return IsCounted(block.area) ? 2 * block.start : block.start;
}

QString Label(const ReadBlock& block)
{
    const QString area = block.area == Area::DB ? QStringLiteral("DB%1").arg(block.dbNumber)
                                                : S7ValueCodec::AreaName(block.area);
    return QStringLiteral("%1 %2-%3").arg(area).arg(block.start).arg(block.start + block.count - 1);
}

} // namespace S7ReadPlan
