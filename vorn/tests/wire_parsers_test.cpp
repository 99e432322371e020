// Strict parsers: every length is checked before it is read. Inputs live in exactly sized heap
// buffers so that AddressSanitizer reports any read past the end.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bytes.h"
#include "peer_frames.h"
#include "vorn/cip.h"
#include "vorn/cpf.h"
#include "vorn/encap.h"

using vorn_test::Bytes;
using vorn_test::hex;
using vorn_test::send_rr_message;

namespace {

TEST(EncapParseHeader, ReadsEveryField)
{
    const Bytes bytes = hex("6F 00 10 00 02000000 01000000 0102030405060708 09000000");
    vorn_reader reader{bytes.data(), bytes.size(), 0};
    vorn_encap_header header{};
    ASSERT_EQ(vorn_encap_parse_header(&reader, &header), VORN_OK);
    EXPECT_EQ(header.command, 0x6F);
    EXPECT_EQ(header.length, 0x10);
    EXPECT_EQ(header.session, 2u);
    EXPECT_EQ(header.status, 1u);
    EXPECT_EQ(header.context[7], 8);
    EXPECT_EQ(header.options, 9u);
    EXPECT_EQ(reader.position, 24u);
}

TEST(EncapParseHeader, ShortInputKeepsFieldsReadSoFar)
{
    const Bytes bytes = hex("65 00 04 00 78563412 0000");
    vorn_reader reader{bytes.data(), bytes.size(), 0};
    vorn_encap_header header{};
    EXPECT_EQ(vorn_encap_parse_header(&reader, &header), VORN_ERR_PROTOCOL);
    EXPECT_EQ(header.command, 0x65);
    EXPECT_EQ(header.session, 0x12345678u);
    EXPECT_EQ(reader.position, 8u);
    EXPECT_EQ(vorn_encap_parse_header(&reader, nullptr), VORN_ERR_INVALID_ARGUMENT);
}

struct CpfCase {
    std::string name;
    std::string bytes;
    vorn_status status;
    uint16_t count;
};

void PrintTo(const CpfCase &value, std::ostream *out)
{
    *out << value.name;
}


class CpfParseTest : public ::testing::TestWithParam<CpfCase> {};

TEST_P(CpfParseTest, ParsesOrRefuses)
{
    const Bytes bytes = hex(GetParam().bytes);
    vorn_cpf parsed;
    parsed.count = 99;
    EXPECT_EQ(vorn_cpf_parse(bytes.data(), bytes.size(), &parsed), GetParam().status);
    EXPECT_EQ(parsed.count, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CpfParseTest,
    ::testing::Values(CpfCase{"two_items", "0200 0000 0000 B200 0200 0E 03", VORN_OK, 2},
                      CpfCase{"no_items", "0000", VORN_OK, 0},
                      CpfCase{"four_items", "0400 0000 0000 0000 0000 0000 0000 0000 0000", VORN_OK, 4},
                      CpfCase{"five_items_refused", "0500 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000",
                              VORN_ERR_PROTOCOL, 0},
                      CpfCase{"one_byte", "02", VORN_ERR_PROTOCOL, 0},
                      CpfCase{"item_header_cut", "0100 B200 02", VORN_ERR_PROTOCOL, 0},
                      CpfCase{"item_data_past_end", "0100 B200 0300 0E 03", VORN_ERR_PROTOCOL, 0},
                      CpfCase{"second_item_missing", "0200 0000 0000", VORN_ERR_PROTOCOL, 0}),
    [](const auto &info) { return info.param.name; });

TEST(CpfParse, ItemPointsIntoInput)
{
    const Bytes bytes = hex("0200 0000 0000 B200 0200 0E 03");
    vorn_cpf parsed;
    ASSERT_EQ(vorn_cpf_parse(bytes.data(), bytes.size(), &parsed), VORN_OK);
    EXPECT_EQ(parsed.items[1].type, VORN_CPF_ITEM_UNCONNECTED_DATA);
    EXPECT_EQ(parsed.items[1].data, bytes.data() + 10);
    EXPECT_EQ(vorn_cpf_parse(bytes.data(), bytes.size(), nullptr), VORN_ERR_INVALID_ARGUMENT);
}

TEST(CipParseRr, ReturnsFirstNonEmptyUnconnectedItem)
{
    const Bytes reply = send_rr_message(2, hex("8E 00 00 00 2A 00"));
    const uint8_t *data = nullptr;
    size_t length = 0;
    ASSERT_EQ(vorn_cip_parse_rr_cip(reply.data(), reply.size(), &data, &length), VORN_OK);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(data[0], 0x8E);
}

TEST(CipParseRr, RefusesMalformedReplies)
{
    const Bytes good = send_rr_message(2, hex("8E 00 00 00 2A 00"));
    const uint8_t *data = nullptr;
    size_t length = 0;
    // Every shorter prefix is refused without reading past it.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(vorn_cip_parse_rr_cip(prefix.data(), prefix.size(), &data, &length), VORN_ERR_PROTOCOL) << cut;
        EXPECT_EQ(data, nullptr);
    }
    Bytes small_header = good;
    vorn_test::put_u16(small_header, 2, 15);
    EXPECT_EQ(vorn_cip_parse_rr_cip(small_header.data(), small_header.size(), &data, &length), VORN_ERR_PROTOCOL);
    Bytes wrong_item = good;
    vorn_test::put_u16(wrong_item, 36, 0x00B1);
    EXPECT_EQ(vorn_cip_parse_rr_cip(wrong_item.data(), wrong_item.size(), &data, &length), VORN_ERR_PROTOCOL);
    EXPECT_EQ(vorn_cip_parse_rr_cip(good.data(), good.size(), nullptr, &length), VORN_ERR_INVALID_ARGUMENT);
}

TEST(CipParseGetAttrSingle, SkipsAdditionalStatus)
{
    const Bytes reply = send_rr_message(2, hex("8E 00 00 01 AA BB 11 22 33"));
    const uint8_t *data = nullptr;
    size_t length = 0;
    uint8_t general = 0;
    ASSERT_EQ(vorn_cip_parse_get_attr_single(reply.data(), reply.size(), &data, &length, &general), VORN_OK);
    EXPECT_EQ(general, 0);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(data[0], 0x11);
}

TEST(CipParseGetAttrSingle, ReportsStatusAndRefusesShortItems)
{
    const uint8_t *data = nullptr;
    size_t length = 0;
    uint8_t general = 0;
    const Bytes error = send_rr_message(2, hex("8E 00 14 00"));
    ASSERT_EQ(vorn_cip_parse_get_attr_single(error.data(), error.size(), &data, &length, &general), VORN_OK);
    EXPECT_EQ(general, 0x14);
    const Bytes cut_status = send_rr_message(2, hex("8E 00 00 02 AA BB"));
    EXPECT_EQ(vorn_cip_parse_get_attr_single(cut_status.data(), cut_status.size(), &data, &length, &general),
              VORN_ERR_PROTOCOL);
    const Bytes three = send_rr_message(2, hex("8E 00 00"));
    general = 0;
    EXPECT_EQ(vorn_cip_parse_get_attr_single(three.data(), three.size(), &data, &length, &general),
              VORN_ERR_PROTOCOL);
    EXPECT_EQ(general, 0xFF);
}

struct IoCase {
    std::string name;
    std::string datagram;
    uint16_t configured_size;
    uint8_t run_idle;
    vorn_status status;
    size_t data_offset;
    uint16_t data_length;
};

void PrintTo(const IoCase &value, std::ostream *out)
{
    *out << value.name;
}


class IoDatagramTest : public ::testing::TestWithParam<IoCase> {};

TEST_P(IoDatagramTest, ChoosesApplicationData)
{
    const Bytes bytes = hex(GetParam().datagram);
    vorn_io_datagram parsed{};
    ASSERT_EQ(vorn_io_datagram_parse(bytes.data(), bytes.size(), GetParam().configured_size, GetParam().run_idle,
                                     &parsed),
              GetParam().status);
    if (GetParam().status != VORN_OK)
        return;
    EXPECT_EQ(parsed.connection_id, 0x11223344u);
    EXPECT_EQ(parsed.data - bytes.data(), static_cast<std::ptrdiff_t>(GetParam().data_offset));
    EXPECT_EQ(parsed.data_length, GetParam().data_length);
}

// Sequenced address item with connection 0x11223344, then the connected data item.
#define IO_PREFIX "0200 0280 0800 44332211 01000000 B100 "

INSTANTIATE_TEST_SUITE_P(
    Frames, IoDatagramTest,
    ::testing::Values(
        IoCase{"eighteen_bytes_ignored", IO_PREFIX "0000", 2, 0, VORN_ERR_PROTOCOL, 0, 0},
        IoCase{"length_one_ignored", IO_PREFIX "0100 05", 2, 0, VORN_ERR_PROTOCOL, 0, 0},
        IoCase{"length_past_datagram", IO_PREFIX "0600 0100 AA BB", 4, 0, VORN_ERR_PROTOCOL, 0, 0},
        IoCase{"plain", IO_PREFIX "0400 0100 AA BB", 2, 0, VORN_OK, 20, 2},
        IoCase{"run_idle_header_stripped", IO_PREFIX "0800 0100 01000000 AA BB", 2, 1, VORN_OK, 24, 2},
        IoCase{"run_idle_expected_but_short", IO_PREFIX "0500 0100 AA BB CC", 2, 1, VORN_OK, 20, 3},
        IoCase{"unexpected_header_skipped", IO_PREFIX "0800 0100 01000000 AA BB", 2, 0, VORN_OK, 24, 2},
        IoCase{"no_header_other_size", IO_PREFIX "0800 0100 01000000 AA BB", 4, 0, VORN_OK, 20, 6}),
    [](const auto &info) { return info.param.name; });

TEST(IoDatagram, ConnectionIdNeedsNineteenBytes)
{
    const Bytes short_datagram = hex(IO_PREFIX "0000");
    const Bytes datagram = hex(IO_PREFIX "0200 0100");
    uint32_t id = 0;
    EXPECT_EQ(vorn_io_datagram_connection_id(short_datagram.data(), short_datagram.size(), &id), VORN_ERR_PROTOCOL);
    ASSERT_EQ(vorn_io_datagram_connection_id(datagram.data(), datagram.size(), &id), VORN_OK);
    EXPECT_EQ(id, 0x11223344u);
}

}  // namespace
