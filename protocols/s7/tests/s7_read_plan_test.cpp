// The S7 client's read plan: which tags share one area read, and how a rejected block splits.
#include <gtest/gtest.h>

#include "s7_read_plan.h"

namespace {

using Area = S7ValueCodec::Area;
using Tags = QList<S7ProtocolBase::ResolvedTag>;

struct TagSpec {
    Area area;
    int db;
    int offset;
    int width;
};

Tags MakeTags(const QList<TagSpec>& specs)
{
    Tags tags;
    for (const TagSpec& s : specs) {
        S7ValueCodec::TagLayout layout;
        layout.area = s.area;
        layout.dbNumber = s.db;
        layout.offset = s.offset;
        layout.width = s.width;
        tags.append({QStringLiteral("t%1").arg(tags.size()), layout});
    }
    return tags;
}

// "DB1 0+39 [0 1 2]" per block: label start, count and tag indices.
QStringList Describe(const QList<S7ReadPlan::ReadBlock>& blocks)
{
    QStringList out;
    for (const S7ReadPlan::ReadBlock& b : blocks) {
        QStringList indices;
        for (const int i : b.tagIndices)
            indices.append(QString::number(i));
        out.append(QStringLiteral("%1 %2+%3 [%4]")
                       .arg(b.area == Area::DB ? QStringLiteral("DB%1").arg(b.dbNumber) : S7ValueCodec::AreaName(b.area))
                       .arg(b.start)
                       .arg(b.count)
                       .arg(indices.join(' ')));
    }
    return out;
}

QList<TagSpec> EightStringsAnd(int ninthOffset)
{
    QList<TagSpec> specs;
    for (int i = 0; i < 8; ++i)
        specs.append({Area::DB, 1, 256 * i, 256});
    if (ninthOffset >= 0)
        specs.append({Area::DB, 1, ninthOffset, 256});
    return specs;
}

TEST(S7ReadPlan, MergesNeighboursWithinTheGapAndBlockLimits)
{
    const struct {
        const char* name;
        QList<TagSpec> tags;
        QStringList blocks;
    } cases[] = {
        {"gap of 32 joins", {{Area::DB, 1, 0, 4}, {Area::DB, 1, 4, 2}, {Area::DB, 1, 38, 1}}, {"DB1 0+39 [0 1 2]"}},
        {"gap of 33 splits",
         {{Area::DB, 1, 0, 4}, {Area::DB, 1, 4, 2}, {Area::DB, 1, 39, 1}},
         {"DB1 0+6 [0 1]", "DB1 39+1 [2]"}},
        {"two data blocks", {{Area::DB, 1, 0, 4}, {Area::DB, 2, 0, 4}}, {"DB1 0+4 [0]", "DB2 0+4 [1]"}},
        {"two areas", {{Area::I, 0, 0, 1}, {Area::Q, 0, 0, 1}}, {"I 0+1 [0]", "Q 0+1 [1]"}},
        {"eight 256-byte STRINGs fill one block", EightStringsAnd(-1), {"DB1 0+2048 [0 1 2 3 4 5 6 7]"}},
        {"a ninth STRING starts a block",
         EightStringsAnd(2048),
         {"DB1 0+2048 [0 1 2 3 4 5 6 7]", "DB1 2048+256 [8]"}},
        {"timers count in timers", {{Area::T, 0, 5, 2}, {Area::T, 0, 0, 2}}, {"T 0+6 [1 0]"}},
        {"overlapping tags merge", {{Area::M, 0, 10, 4}, {Area::M, 0, 12, 1}, {Area::M, 0, 8, 4}},
         {"M 8+6 [2 0 1]"}},
        // Sorted by area code order DB, I, Q, M, T, C, then data block, then offset.
        {"order of areas and blocks",
         {{Area::C, 0, 1, 2}, {Area::M, 0, 0, 1}, {Area::DB, 3, 0, 1}, {Area::DB, 1, 100, 1}},
         {"DB1 100+1 [3]", "DB3 0+1 [2]", "M 0+1 [1]", "C 1+1 [0]"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(S7ReadPlan::Build(MakeTags(c.tags))), c.blocks) << c.name;
    EXPECT_TRUE(S7ReadPlan::Build({}).isEmpty());
}

TEST(S7ReadPlan, SplitsOneBlockInPlaceAndNamesBlocksAsPeopleDo)
{
    const Tags tags = MakeTags({{Area::DB, 1, 0, 4}, {Area::DB, 9, 0, 4}, {Area::DB, 9, 8, 2}, {Area::M, 0, 0, 1}});
    QList<S7ReadPlan::ReadBlock> blocks = S7ReadPlan::Build(tags);
    ASSERT_EQ(Describe(blocks), QStringList({"DB1 0+4 [0]", "DB9 0+10 [1 2]", "M 0+1 [3]"}));
    blocks[1].lastError = 0x00D20000;
    S7ReadPlan::SplitBlock(&blocks, 1, tags);
    EXPECT_EQ(Describe(blocks), QStringList({"DB1 0+4 [0]", "DB9 0+4 [1]", "DB9 8+2 [2]", "M 0+1 [3]"}));
    EXPECT_EQ(blocks[1].lastError, 0);

    EXPECT_EQ(S7ReadPlan::Label(blocks[1]), "DB9 0-3");
    EXPECT_EQ(S7ReadPlan::Label(blocks[3]), "M 0-0");
    const Tags timers = MakeTags({{Area::T, 0, 5, 2}});
    const S7ReadPlan::ReadBlock timer = S7ReadPlan::BlockOfTag(timers, 0);
    EXPECT_EQ(S7ReadPlan::Label(timer), "T 5-5");
    EXPECT_EQ(S7ReadPlan::BaseOffset(timer), 10);
}

} // namespace
