// Symbolic tag paths built from tag names.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bytes.h"
#include "vorn_scanner_internal.h"

using vorn_test::hex;
using vorn_test::to_hex;

namespace {

struct TagCase {
    std::string name;
    std::string path;  // empty: the name does not encode
};

void PrintTo(const TagCase &value, std::ostream *out)
{
    *out << '"' << value.name << '"';
}

std::string repeat_hex(const std::string &byte, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += byte;
    return text;
}

class TagPathTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagPathTest, Encodes)
{
    uint8_t path[TAG_PATH_MAX];
    size_t length = 0;
    const bool encoded = vorn_tag_path_encode(GetParam().name.c_str(), path, &length);
    ASSERT_EQ(encoded, !GetParam().path.empty());
    if (encoded)
        EXPECT_EQ(to_hex(path, length), to_hex(hex(GetParam().path)));
}

INSTANTIATE_TEST_SUITE_P(
    Names, TagPathTest,
    ::testing::Values(
        TagCase{"Program:Main.Counts[3]",
                "91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 91 06 43 6F 75 6E 74 73 28 03"},
        TagCase{"a[300]", "91 01 61 00 29 00 2C 01"},
        TagCase{"Grid[1][2]", "91 04 47 72 69 64 28 01 28 02"},
        TagCase{"abc.", "91 03 61 62 63 00"},
        TagCase{"[3]", ""},
        TagCase{"a..b", ""},
        TagCase{".a", ""},
        TagCase{"", ""},
        TagCase{std::string(80, 'x'), ""},
        TagCase{std::string(79, 'x'), "91 4F " + repeat_hex("78", 79) + " 00"},
        TagCase{"a[70000]", ""},
        TagCase{"a[]", ""},
        TagCase{"a[1", ""},
        TagCase{"a[1]x", ""},
        TagCase{"a[x]", ""}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// The whole path must fit 256 bytes: four members of 64 bytes need 264.
TEST(TagPath, LongPathIsRefused)
{
    const std::string member(64, 'm');
    uint8_t path[TAG_PATH_MAX];
    size_t length = 0;
    EXPECT_TRUE(vorn_tag_path_encode((member + "." + member + "." + member).c_str(), path, &length));
    EXPECT_FALSE(vorn_tag_path_encode((member + "." + member + "." + member + "." + member).c_str(), path, &length));
}

}  // namespace
