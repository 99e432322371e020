// Byte-exact frames of the S7 wire library, and the codes its parsers give for frames that are
// malformed or answer something else. Built with AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s7_pdu.h"
#include "s7_result.h"
#include "wire_bytes.h"

using namespace s7wire;
using s7test::Bytes;

namespace {

ItemSpec Item(std::uint8_t word_length, std::uint16_t count, std::uint16_t db, std::uint8_t area, std::uint32_t address)
{
    ItemSpec item;
    item.wordLength = word_length;
    item.count = count;
    item.dbNumber = db;
    item.area = area;
    item.address = address;
    return item;
}

TEST(S7WireFrames, ConnectionFrames)
{
    EXPECT_EQ(BuildConnectRequest(0x0100, 0x0102), Bytes("03 00 00 16 11 E0 00 00 00 01 00 C0 01 0A C1 02 01 00 C2 02 01 02"));
    IsoConnect request;
    const auto cr = Bytes("03 00 00 16 11 E0 00 00 00 07 00 C0 01 09 C1 02 01 00 C2 02 03 21");
    ASSERT_TRUE(ParseConnectRequest(cr.data(), cr.size(), &request));
    EXPECT_EQ(request.sourceRef, 7);
    EXPECT_EQ(request.callingTsap, 0x0100);
    EXPECT_EQ(request.calledTsap, 0x0321);
    EXPECT_EQ(BuildConnectConfirm(request), Bytes("03 00 00 16 11 D0 00 07 00 01 00 C0 01 09 C1 02 01 00 C2 02 03 21"));
    IsoConnect confirm;
    const auto cc = BuildConnectConfirm(request);
    EXPECT_TRUE(ParseConnectConfirm(cc.data(), cc.size(), &confirm));
    EXPECT_FALSE(ParseConnectRequest(cc.data(), cc.size(), &confirm));  // a confirm is no request

    EXPECT_EQ(BuildSetupRequest(1, 480), Bytes("03 00 00 19 02 F0 80 32 01 00 00 00 01 00 08 00 00 F0 00 00 01 00 01 01 E0"));
    EXPECT_EQ(BuildSetupReply(1, 240),
              Bytes("03 00 00 1B 02 F0 80 32 03 00 00 00 01 00 08 00 00 00 00 F0 00 00 01 00 01 00 F0"));
    std::uint16_t pdu = 0;
    const auto setup = BuildSetupReply(1, 240);
    EXPECT_EQ(ParseSetupReply(setup.data(), setup.size(), 1, &pdu), kOk);
    EXPECT_EQ(pdu, 240);
}

TEST(S7WireFrames, RequestsPerWordLength)
{
    const struct {
        ItemSpec item;
        const char* spec;
    } reads[] = {
        {Item(kWordByte, 4, 5, kAreaDataBlock, 10 * 8), "12 0A 10 02 00 04 00 05 84 00 00 50"},
        {Item(kWordBit, 1, 1, kAreaDataBlock, 83), "12 0A 10 01 00 01 00 01 84 00 00 53"},
        {Item(kWordTimer, 3, 0, kAreaTimers, 5), "12 0A 10 1D 00 03 00 00 1D 00 00 05"},
        {Item(kWordCounter, 1, 0, kAreaCounters, 300), "12 0A 10 1C 00 01 00 00 1C 00 01 2C"},
        {Item(kWordByte, 2, 0, kAreaFlags, 65535 * 8), "12 0A 10 02 00 02 00 00 83 07 FF F8"},
    };
    for (const auto& c : reads)
        EXPECT_EQ(BuildReadRequest(2, c.item),
                  Bytes("03 00 00 1F 02 F0 80 32 01 00 00 00 02 00 0E 00 00 04 01 " + std::string(c.spec)));

    const std::vector<std::uint8_t> two = {0xAA, 0xBB};
    EXPECT_EQ(BuildWriteRequest(3, Item(kWordByte, 2, 5, kAreaDataBlock, 80), two.data(), two.size()),
              Bytes("03 00 00 25 02 F0 80 32 01 00 00 00 03 00 0E 00 06 05 01 12 0A 10 02 00 02 00 05 84 00 00 50 "
                    "00 04 00 10 AA BB"));
    const std::uint8_t bit = 1;
    EXPECT_EQ(BuildWriteRequest(3, Item(kWordBit, 1, 1, kAreaDataBlock, 83), &bit, 1),
              Bytes("03 00 00 24 02 F0 80 32 01 00 00 00 03 00 0E 00 05 05 01 12 0A 10 01 00 01 00 01 84 00 00 53 "
                    "00 03 00 01 01"));
    EXPECT_EQ(BuildWriteRequest(3, Item(kWordTimer, 1, 0, kAreaTimers, 5), two.data(), two.size()),
              Bytes("03 00 00 25 02 F0 80 32 01 00 00 00 03 00 0E 00 06 05 01 12 0A 10 1D 00 01 00 00 1D 00 00 05 "
                    "00 09 00 02 AA BB"));
}

TEST(S7WireFrames, RepliesPerWordLength)
{
    const struct {
        std::uint8_t wordLength;
        std::vector<std::uint8_t> data;
        const char* item;
    } cases[] = {
        {kWordByte, {1, 2, 3, 4}, "FF 04 00 20 01 02 03 04"},
        {kWordBit, {1}, "FF 03 00 01 01"},
        {kWordTimer, {0, 1, 0, 2}, "FF 09 00 04 00 01 00 02"},
        {kWordCounter, {0, 7}, "FF 09 00 02 00 07"},
    };
    for (const auto& c : cases) {
        ReadItemResult result;
        result.wordLength = c.wordLength;
        result.data = c.data;
        const auto frame = BuildReadReply(2, {result});
        const auto item = Bytes(c.item);
        const auto header = Bytes("03 00 00 00 02 F0 80 32 03 00 00 00 02 00 02 00 00 00 00 04 01");
        std::vector<std::uint8_t> expected = header;
        expected.insert(expected.end(), item.begin(), item.end());
        expected[3] = static_cast<std::uint8_t>(expected.size());
        expected[16] = static_cast<std::uint8_t>(item.size());
        EXPECT_EQ(frame, expected) << c.item;
        std::vector<std::uint8_t> data(c.data.size());
        EXPECT_EQ(ParseReadReply(frame.data(), frame.size(), 2, data.data(), data.size()), kOk);
        EXPECT_EQ(data, c.data);
    }

    // Several items: an odd-sized item is followed by a fill byte, a refused one carries no data.
    ReadItemResult odd;
    odd.data = {0xAA};
    ReadItemResult refused;
    refused.returnCode = kItemObjectDoesNotExist;
    ReadItemResult even;
    even.wordLength = kWordWord;
    even.data = {0xBB, 0xCC};
    EXPECT_EQ(BuildReadReply(9, {odd, refused, even}),
              Bytes("03 00 00 25 02 F0 80 32 03 00 00 00 09 00 02 00 10 00 00 04 03 FF 04 00 08 AA 00 0A 00 00 00 "
                    "FF 04 00 10 BB CC"));
    EXPECT_EQ(ReadReplySize({1, 0, 2}), 14U + 6 + 4 + 6);
    EXPECT_EQ(BuildWriteReply(3, {kItemOk}), Bytes("03 00 00 16 02 F0 80 32 03 00 00 00 03 00 02 00 01 00 00 05 01 FF"));
    EXPECT_EQ(BuildErrorReply(7, kErrorClassApplication, kErrorCodeNotImplemented),
              Bytes("03 00 00 13 02 F0 80 32 02 00 00 00 07 00 00 00 00 81 04"));
}

TEST(S7WireFrames, ClientRepliesThatAreNotTheAnswer)
{
    std::uint8_t data[4] = {};
    const struct {
        const char* frame;
        std::int32_t result;
    } reads[] = {
        // Another request's reference: never taken for this answer.
        {"03 00 00 1D 02 F0 80 32 03 00 00 00 03 00 02 00 08 00 00 04 01 FF 04 00 20 01 02 03 04", kErrBadReply},
        {"03 00 00 19 02 F0 80 32 03 00 00 00 02 00 02 00 04 00 00 04 01 0A 00 00 00", kErrObjectDoesNotExist},
        {"03 00 00 19 02 F0 80 32 03 00 00 00 02 00 02 00 04 00 00 04 01 05 00 00 00", kErrAddressOutOfRange},
        {"03 00 00 19 02 F0 80 32 03 00 00 00 02 00 02 00 04 00 00 04 01 03 00 00 00", kErrAccessDenied},
        {"03 00 00 19 02 F0 80 32 03 00 00 00 02 00 02 00 04 00 00 04 01 42 00 00 00", kErrItemRefused},
        {"03 00 00 13 02 F0 80 32 02 00 00 00 02 00 00 00 00 81 04", kErrFunctionRefused},
        // Fewer bytes than asked, a length beyond the frame, a write answer, a job.
        {"03 00 00 1B 02 F0 80 32 03 00 00 00 02 00 02 00 06 00 00 04 01 FF 04 00 10 01 02", kErrBadReply},
        {"03 00 00 1D 02 F0 80 32 03 00 00 00 02 00 02 00 08 00 00 04 01 FF 09 00 20 01 02 03 04", kErrBadReply},
        {"03 00 00 16 02 F0 80 32 03 00 00 00 02 00 02 00 01 00 00 05 01 FF", kErrBadReply},
        {"03 00 00 1F 02 F0 80 32 01 00 00 00 02 00 0E 00 00 04 01 12 0A 10 02 00 04 00 05 84 00 00 50", kErrBadReply},
        // Lengths that do not add up, a TPKT length that is not the frame's, no S7 protocol id.
        {"03 00 00 1D 02 F0 80 32 03 00 00 00 02 00 02 00 09 00 00 04 01 FF 04 00 20 01 02 03 04", kErrBadReply},
        {"03 00 00 1C 02 F0 80 32 03 00 00 00 02 00 02 00 08 00 00 04 01 FF 04 00 20 01 02 03 04", kErrBadReply},
        {"03 00 00 1D 02 F0 80 33 03 00 00 00 02 00 02 00 08 00 00 04 01 FF 04 00 20 01 02 03 04", kErrBadReply},
        {"03 00 00 1D 02 F0 00 32 03 00 00 00 02 00 02 00 08 00 00 04 01 FF 04 00 20 01 02 03 04", kErrBadReply},
    };
    for (const auto& c : reads) {
        const auto frame = Bytes(c.frame);
        EXPECT_EQ(ParseReadReply(frame.data(), frame.size(), 2, data, sizeof data), c.result) << c.frame;
        for (std::size_t cut = 0; cut < frame.size(); ++cut) {
            const std::vector<std::uint8_t> part(frame.begin(), frame.begin() + static_cast<long>(cut));
            EXPECT_NE(ParseReadReply(part.data(), part.size(), 2, data, sizeof data), kOk);
        }
    }
    const auto refused = Bytes("03 00 00 16 02 F0 80 32 03 00 00 00 03 00 02 00 01 00 00 05 01 0A");
    EXPECT_EQ(ParseWriteReply(refused.data(), refused.size(), 3), kErrObjectDoesNotExist);
    std::uint16_t pdu = 0;
    const auto setup_error = Bytes("03 00 00 13 02 F0 80 32 02 00 00 00 01 00 00 00 00 85 00");
    EXPECT_EQ(ParseSetupReply(setup_error.data(), setup_error.size(), 1, &pdu), kErrNegotiatePdu);
}

TEST(S7WireFrames, ServerTakesRequestsApart)
{
    S7Request request;
    const auto read = Bytes("03 00 00 2B 02 F0 80 32 01 00 00 00 05 00 1A 00 00 04 02 "
                            "12 0A 10 02 00 04 00 05 84 00 00 50 12 0A 10 01 00 01 00 00 83 00 00 0B");
    ASSERT_TRUE(ParseRequest(read.data(), read.size(), &request));
    EXPECT_EQ(request.kind, S7Request::Kind::Read);
    EXPECT_EQ(request.pduRef, 5);
    ASSERT_EQ(request.items.size(), 2U);
    EXPECT_EQ(request.items[0].spec.dbNumber, 5);
    EXPECT_EQ(request.items[0].spec.address, 80U);
    EXPECT_EQ(request.items[1].spec.wordLength, kWordBit);
    EXPECT_EQ(request.items[1].spec.area, kAreaFlags);

    // Two write items, the first of odd size followed by its fill byte.
    const auto write = Bytes("03 00 00 37 02 F0 80 32 01 00 00 00 06 00 1A 00 0C 05 02 "
                             "12 0A 10 02 00 01 00 05 84 00 00 50 12 0A 10 02 00 02 00 05 84 00 00 60 "
                             "00 04 00 08 11 00 00 04 00 10 22 33");
    ASSERT_TRUE(ParseRequest(write.data(), write.size(), &request));
    EXPECT_EQ(request.kind, S7Request::Kind::Write);
    ASSERT_EQ(request.items.size(), 2U);
    EXPECT_EQ(std::vector<std::uint8_t>(request.items[0].data, request.items[0].data + request.items[0].dataSize),
              Bytes("11"));
    EXPECT_EQ(std::vector<std::uint8_t>(request.items[1].data, request.items[1].data + request.items[1].dataSize),
              Bytes("22 33"));

    const auto other = Bytes("03 00 00 13 02 F0 80 32 01 00 00 00 08 00 02 00 00 28 00");
    ASSERT_TRUE(ParseRequest(other.data(), other.size(), &request));
    EXPECT_EQ(request.kind, S7Request::Kind::Other);
    EXPECT_EQ(request.pduRef, 8);

    const char* malformed[] = {
        // no items, a count that disagrees with the parameter length, an acknowledgement
        "03 00 00 13 02 F0 80 32 01 00 00 00 05 00 02 00 00 04 00",
        "03 00 00 1F 02 F0 80 32 01 00 00 00 05 00 0E 00 00 04 02 12 0A 10 02 00 04 00 05 84 00 00 50",
        "03 00 00 16 02 F0 80 32 03 00 00 00 03 00 02 00 01 00 00 05 01 FF",
        // write data announcing more than the frame holds
        "03 00 00 25 02 F0 80 32 01 00 00 00 03 00 0E 00 06 05 01 12 0A 10 02 00 02 00 05 84 00 00 50 00 04 00 18 AA BB",
        // an unknown data transport size
        "03 00 00 25 02 F0 80 32 01 00 00 00 03 00 0E 00 06 05 01 12 0A 10 02 00 02 00 05 84 00 00 50 00 0F 00 10 AA BB",
    };
    for (const char* text : malformed) {
        const auto frame = Bytes(text);
        EXPECT_FALSE(ParseRequest(frame.data(), frame.size(), &request)) << text;
    }
    for (std::size_t cut = 0; cut < write.size(); ++cut)
        EXPECT_FALSE(ParseRequest(write.data(), cut, &request));
}

TEST(S7WireFrames, ResultCodesAndTexts)
{
    for (const std::int32_t code : {kErrTcpConnect, kErrTcpTimeout, kErrIsoConnect, kErrBadReply})
        EXPECT_TRUE(IsLinkFailure(code)) << code;
    for (const std::int32_t code : {kOk, kErrObjectDoesNotExist, kErrAddressOutOfRange, kErrTextTooLong})
        EXPECT_FALSE(IsLinkFailure(code)) << code;
    EXPECT_EQ(ErrorText(kOk), "Success");
    EXPECT_EQ(ErrorText(0x12345678), "Unknown S7 error code 0x12345678");
    for (std::int32_t code = 0; code <= 0xF00000; code += 0x10000)
        EXPECT_LT(ErrorText(code).size(), 256U);
}

} // namespace
