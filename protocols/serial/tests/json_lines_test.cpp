// Line framing and the JSON text of tag values, shared by the serial and TCP
// socket drivers.
#include "json_tag_values.h"
#include "line_framer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using Protocols::LineFramer;

namespace {

QList<QByteArray> Feed(LineFramer& framer, const QList<QByteArray>& chunks, bool* dropped = nullptr)
{
    QList<QByteArray> lines;
    for (const QByteArray& chunk : chunks)
        lines += framer.Append(chunk, dropped);
    return lines;
}

}  // namespace

TEST(LineFramer, CutsLinesAcrossAndWithinChunks)
{
    struct Case {
        QList<QByteArray> chunks;
        QList<QByteArray> lines;
        qsizetype pending;
    };
    const Case cases[] = {
        {{"a\rb\r"}, {"a", "b"}, 0},
        {{"{\"t\":", "\"1\"}\r\n{\"t\":\"2\"}\r\n{\"t\""}, {"{\"t\":\"1\"}", "\n{\"t\":\"2\"}"}, 5},
        {{"\r\r"}, {"", ""}, 0},
        {{"no end\n"}, {}, 7},
        {{"x", "y", "z\r"}, {"xyz"}, 0},
    };
    for (const Case& c : cases) {
        LineFramer framer('\r');
        EXPECT_EQ(Feed(framer, c.chunks), c.lines) << c.chunks.join('|').toStdString();
        EXPECT_EQ(framer.PendingSize(), c.pending);
    }
}

TEST(LineFramer, DropsALineThatPassesTheBoundUpToItsEnd)
{
    LineFramer framer('\n');
    bool dropped = false;
    const QByteArray half(LineFramer::kMaxLineBytes / 2 + 1, 'x');
    EXPECT_TRUE(Feed(framer, {"ok\n" + half, half}, &dropped) == QList<QByteArray>{"ok"});
    EXPECT_TRUE(dropped);
    EXPECT_EQ(framer.PendingSize(), 0);
    // The tail of the dropped line is skipped; the next line is whole.
    dropped = false;
    EXPECT_EQ(Feed(framer, {"tail\nnext\n"}, &dropped), QList<QByteArray>{"next"});
    EXPECT_FALSE(dropped);

    // A line of exactly the bound is kept, whether it comes whole or in parts.
    const QByteArray limit(LineFramer::kMaxLineBytes, 'y');
    EXPECT_EQ(Feed(framer, {limit + "\n"}, &dropped), QList<QByteArray>{limit});
    EXPECT_EQ(Feed(framer, {limit.left(10), limit.mid(10), "\n"}, &dropped), QList<QByteArray>{limit});
    EXPECT_FALSE(dropped);
    // One byte more is dropped even when it arrives complete.
    EXPECT_TRUE(Feed(framer, {limit + "y\nafter\n"}, &dropped) == QList<QByteArray>{"after"});
    EXPECT_TRUE(dropped);
}

TEST(JsonTagValues, MemberValuesBecomeTheirJsonText)
{
    const QJsonObject object =
        QJsonDocument::fromJson(R"({"s":"on","i":42,"d":12.5,"n":-3,"t":true,"f":false,"z":null,"a":[1],"o":{}})")
            .object();
    const QList<std::pair<QString, QString>> expected = {
        {"s", "on"}, {"i", "42"}, {"d", "12.5"}, {"n", "-3"}, {"t", "true"},
        {"f", "false"}, {"z", ""}, {"a", ""}, {"o", ""}, {"missing", ""},
    };
    for (const auto& [member, text] : expected)
        EXPECT_EQ(Protocols::JsonValueText(object.value(member)), text) << member.toStdString();
}

TEST(JsonTagValues, WritesACompactOneMemberObject)
{
    EXPECT_EQ(Protocols::EncodeTagValue("lamp", "on"), QByteArray(R"({"lamp":"on"})"));
    EXPECT_EQ(Protocols::EncodeTagValue("lamp", "on").size(), 13);
    EXPECT_EQ(Protocols::EncodeTagValue("", "a\"b"), QByteArray(R"({"":"a\"b"})"));
}
