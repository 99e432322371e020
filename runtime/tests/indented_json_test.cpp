// The indented writer against Qt's own writing of the same values, byte for
// byte: hand-picked values that each take a path of their own, then many
// random documents.
#include "indented_json.h"
#include "random_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

namespace {

// What Qt writes for value as a member of an object at depth, as the
// writer's own text for the same member: both without leading indenting.
QByteArray QtMemberText(const QJsonValue& value, int depth)
{
    QJsonValue wrapped = QJsonObject{{QStringLiteral("m"), value}};
    for (int level = 1; level < depth; ++level)
        wrapped = QJsonObject{{QStringLiteral("m"), wrapped}};
    const QByteArray whole = QJsonDocument(wrapped.toObject()).toJson(QJsonDocument::Indented);
    // Each level above adds an opening line; the member's own line follows.
    qsizetype start = 0;
    for (int level = 0; level < depth; ++level)
        start = whole.indexOf('\n', start) + 1;
    start += depth * 4;
    // The closing lines of the levels above, and the document's line end.
    qsizetype end = whole.size();
    for (int level = 0; level < depth; ++level)
        end = whole.lastIndexOf('\n', end - 2);
    return whole.sliced(start, end - start);
}

QByteArray OwnMemberText(const QJsonValue& value, int depth)
{
    runtime::IndentedJson text;
    text.AppendName(QStringLiteral("m"));
    text.AppendValue(value, depth);
    return text.Take();
}

QString Units(std::initializer_list<char16_t> units)
{
    QString text;
    for (char16_t unit : units)
        text.append(QChar(unit));
    return text;
}

TEST(IndentedJson, WritesEveryKindOfValueAsQtDoes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        QJsonValue value;
    } cases[] = {
        {"null", QJsonValue::Null},
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"a negative integer", -42},
        {"the largest integer", std::numeric_limits<qint64>::max()},
        {"the smallest integer", std::numeric_limits<qint64>::min()},
        {"2^53 + 1 as an integer", qint64(9007199254740993)},
        {"a fraction", 2.5},
        {"a fraction without a short form", 0.1 + 0.2},
        {"a whole double", 1e15},
        {"a huge double", 1.7976931348623157e308},
        {"a tiny double", 4.9e-324},
        {"negative zero", -0.0},
        {"NaN", nan},
        {"infinity", infinity},
        {"minus infinity", -infinity},
        {"an empty string", QString()},
        {"escapes", QStringLiteral("q\" b\\ / \b\f\n\r\t")},
        {"other control characters", Units({0x0, 0x1, 0x1f, 0x7f, 'x'})},
        {"two- and three-byte forms", Units({0x80, 0xe9, 0x7ff, 0x800, 0x2028, 0xfffd, 0xffff})},
        {"a surrogate pair", Units({'a', 0xd83d, 0xde00, 'b'})},
        {"a lone high surrogate", Units({0xd800, 'x'})},
        {"a high surrogate at the end", Units({'x', 0xdbff})},
        {"a lone low surrogate", Units({0xdc00})},
        {"two high surrogates and a low", Units({0xd800, 0xd801, 0xdc01})},
        {"an empty object", QJsonObject()},
        {"an empty array", QJsonArray()},
        {"nested empties", QJsonArray{QJsonObject(), QJsonArray(), QJsonArray{QJsonArray()}}},
        {"an object of everything",
         QJsonObject{{"", 1}, {"b", QJsonArray{true, QJsonValue::Null, "s"}}, {Units({0xd800}), QJsonObject{{"x", 1.5}}}}},
    };
    for (const auto& c : cases) {
        for (int depth : {1, 2, 3})
            EXPECT_EQ(OwnMemberText(c.value, depth), QtMemberText(c.value, depth)) << c.what << " at depth " << depth;
    }
}

TEST(IndentedJson, WritesRandomDocumentsAsQtDoes)
{
    RandomJson random(57);
    for (int round = 0; round < 300; ++round) {
        const QJsonValue value = random.Value(4);
        ASSERT_EQ(OwnMemberText(value, 1 + round % 3), QtMemberText(value, 1 + round % 3))
            << "round " << round << ": " << QJsonDocument(QJsonArray{value}).toJson().toStdString();
    }
}

}  // namespace
