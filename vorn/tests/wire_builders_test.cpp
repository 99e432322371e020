// Byte-exact builders, and capacity checks that never write past the buffer.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "bytes.h"
#include "vorn/cip.h"
#include "vorn/cpf.h"
#include "vorn/encap.h"

using vorn_test::hex;
using vorn_test::to_hex;

namespace {

using Builder = std::function<vorn_status(uint8_t *, size_t, size_t *)>;

struct BuilderCase {
    std::string name;
    Builder build;
    std::string expected;
};

void PrintTo(const BuilderCase &value, std::ostream *out)
{
    *out << value.name;
}


const uint8_t k_cip[] = {0xAA, 0xBB, 0xCC};
const uint8_t k_data[] = {0x01, 0x02};

std::vector<BuilderCase> builder_cases()
{
    return {
        {"register_session", vorn_encap_build_register_session,
         "65 00 04 00 00000000 00000000 0000000000000000 00000000 0100 0000"},
        {"unregister_session",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_encap_build_unregister_session(b, c, l, 0x11223344); },
         "66 00 00 00 44332211 00000000 0000000000000000 00000000"},
        {"list_identity", vorn_encap_build_list_identity,
         "63 00 00 00 00000000 00000000 0000000000000000 00000000"},
        {"send_rr_data",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_encap_build_send_rr_data(b, c, l, 0x10, k_cip, 3); },
         "6F 00 09 00 10000000 00000000 0000000000000000 00000000 00000000 0400 AA BB CC"},
        {"cpf_unconnected",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cpf_build_unconnected(b, c, l, k_cip, 3); },
         "0200 0000 0000 B200 0300 AA BB CC"},
        {"cpf_class1_ot",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cpf_build_class1_ot(b, c, l, 0x11223344, 7, k_data, 2); },
         "0200 0280 0800 44332211 07000000 B100 0200 01 02"},
        {"get_assembly_100",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cip_build_get_assembly(b, c, l, 100); },
         "0E 03 20 04 24 64 30 03"},
        {"get_assembly_255",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cip_build_get_assembly(b, c, l, 255); },
         "0E 03 20 04 24 FF 30 03"},
        {"get_assembly_256",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cip_build_get_assembly(b, c, l, 256); },
         "0E 04 20 04 25 00 00 01 30 03"},
        {"get_assembly_attr",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cip_build_get_assembly_attr(b, c, l, 150, 4); },
         "0E 03 20 04 24 96 30 04"},
        {"get_assembly_max_instance", vorn_cip_build_get_assembly_max_instance, "0E 03 20 04 24 00 30 02"},
        {"set_assembly",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cip_build_set_assembly(b, c, l, 150, k_data, 2); },
         "10 03 20 04 24 96 30 03 01 02"},
        {"set_assembly_wide",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cip_build_set_assembly(b, c, l, 300, k_data, 2); },
         "10 04 20 04 25 00 2C 01 30 03 01 02"},
        {"forward_open",
         [](uint8_t *b, size_t c, size_t *l) {
             return vorn_cip_build_forward_open(b, c, l, 0x087E0004, 0x087E0005, 0x0004, 0x12345678, 20000,
                                                0x402A, 0x404E, 150, 100);
         },
         "54 02 20 06 24 01 0A 0A 04007E08 05007E08 0400 DAFA 78563412 00 000000 204E0000 2A40 204E0000 4E40 "
         "01 03 20 04 2C 96 2C 64"},
        {"forward_open_points_cut_to_8_bits",
         [](uint8_t *b, size_t c, size_t *l) {
             return vorn_cip_build_forward_open(b, c, l, 1, 2, 3, 4, 1000, 0x4002, 0x4002, 0x0196, 0x0164);
         },
         "54 02 20 06 24 01 0A 0A 01000000 02000000 0300 DAFA 04000000 00 000000 E8030000 0240 E8030000 0240 "
         "01 03 20 04 2C 96 2C 64"},
        {"forward_close",
         [](uint8_t *b, size_t c, size_t *l) { return vorn_cip_build_forward_close(b, c, l, 4, 0x12345678, 150, 100); },
         "4E 02 20 06 24 01 0A 0A 0400 DAFA 78563412 03 00 20 04 2C 96 2C 64"},
    };
}

class BuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(BuilderTest, WritesExactBytes)
{
    uint8_t buffer[128];
    size_t length = 0;
    ASSERT_EQ(GetParam().build(buffer, sizeof buffer, &length), VORN_OK);
    EXPECT_EQ(to_hex(buffer, length), to_hex(hex(GetParam().expected)));
}

// One byte short of the message: -5, and the byte just past the capacity is never touched.
TEST_P(BuilderTest, RefusesBufferOneByteShort)
{
    const size_t needed = hex(GetParam().expected).size();
    std::vector<uint8_t> buffer(needed, 0xEE);
    size_t length = 12345;
    EXPECT_EQ(GetParam().build(buffer.data(), needed - 1, &length), VORN_ERR_PROTOCOL);
    EXPECT_EQ(buffer[needed - 1], 0xEE);
    EXPECT_EQ(length, 12345u);
}

INSTANTIATE_TEST_SUITE_P(Frames, BuilderTest, ::testing::ValuesIn(builder_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(EncapHeader, WriteHeaderNeeds24Bytes)
{
    uint8_t buffer[24];
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, 23);
    EXPECT_EQ(vorn_encap_write_header(&buf, 0x65, 4, 0, 0), VORN_ERR_PROTOCOL);
    vorn_buf_init(&buf, buffer, 24);
    EXPECT_EQ(vorn_encap_write_header(&buf, 0x6F, 0x1234, 0xAABBCCDD, 5), VORN_OK);
    EXPECT_EQ(to_hex(buffer, 24), to_hex(hex("6F 00 34 12 DDCCBBAA 05000000 0000000000000000 00000000")));
}

TEST(Builders, MissingPointersAreInvalidArguments)
{
    uint8_t buffer[64];
    size_t length = 0;
    EXPECT_EQ(vorn_encap_build_register_session(nullptr, 64, &length), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_encap_build_register_session(buffer, 64, nullptr), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_cpf_build_unconnected(buffer, 64, &length, nullptr, 3), VORN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_cip_build_set_assembly(buffer, 64, &length, 150, nullptr, 2), VORN_ERR_INVALID_ARGUMENT);
}

}  // namespace
