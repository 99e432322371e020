#include "repeated_names.h"

#include <gtest/gtest.h>

using runtime::FindRepeatedNames;

// Names that end in backslashes, hold escaped quotes or quotes and braces
// inside values: each string ends at its first quote not escaped, and only
// the names of the protocols count.
TEST(RepeatedNames, StringsEndAtTheirFirstQuoteNotEscaped)
{
    const struct {
        const char* text;
        QStringList repeated;
    } cases[] = {
        {R"({"protocols":{"a\\":{},"b":{},"a\\":{}}})", {R"(a\)"}},
        {R"({"protocols":{"a\"":{},"a\"":{},"a":{}}})", {R"(a")"}},
        {R"({"protocols":{"\\\\":{},"\\\"":{},"\\\\":{}}})", {R"(\\)"}},
        {R"({"protocols":{"x":{"v":"\\\" \"}{"},"y":{"w":"\\"},"x":{}}})", {"x"}},
        {R"({"protocols":{"x":{"x":1,"x":2},"y":"\\\\\""}})", {}},
        {R"({"protocols":{"\u0041":{},"A":{}}})", {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindRepeatedNames(QByteArray(c.text)).underProtocols, c.repeated);
    }
}
