// The six UA TCP message types byte for byte, the frame reader's refusals and the chunk bounds.
#include <gtest/gtest.h>

#include "ua_security_policy.h"
#include "ua_services.h"
#include "ua_tcp.h"
#include "wait_until.h"

using namespace ua;
using uastack_test::hex;

namespace {

SecureChunk header(const char *type, uint32_t channel, uint32_t token, uint32_t request)
{
    SecureChunk h;
    h.type = type;
    h.channelId = channel;
    h.tokenId = token;
    h.requestId = request;
    if (h.type == "OPN")
        h.securityPolicyUri = securityPolicyNone().uri;
    return h;
}

TEST(Transport, TheSixMessageTypesAreByteExact)
{
    HelloMessage hello;
    hello.limits = {8192, 8192, 0, 0};
    hello.endpointUrl = "opc.tcp://a";
    EXPECT_EQ(encodeHello(hello).toHex(),
              hex("48454c46 2b000000 00000000 00200000 00200000 00000000 00000000 0b000000"
                  "6f70632e7463703a2f2f61")
                  .toHex());
    AcknowledgeMessage ack;
    ack.limits = {65535, 8192, 1048576, 16};
    EXPECT_EQ(encodeAcknowledge(ack).toHex(),
              hex("41434b46 1c000000 00000000 ffff0000 00200000 00001000 10000000").toHex());
    EXPECT_EQ(encodeError({Status::BadTcpMessageTooLarge, "x"}).toHex(),
              hex("45525246 11000000 00008080 01000000 78").toHex());

    const QByteArray uri = securityPolicyNone().uri;
    uint32_t sequence = 0;
    const QList<QByteArray> opn = buildSecureChunks(header("OPN", 0, 0, 1), "B", TransportLimits(), &sequence);
    ASSERT_EQ(opn.size(), 1);
    EXPECT_EQ(opn[0].toHex(), (hex("4f504e46 50000000 00000000 2f000000") + uri +
                               hex("ffffffff ffffffff 01000000 01000000 42"))
                                  .toHex());
    const QList<QByteArray> msg = buildSecureChunks(header("MSG", 5, 7, 2), "B", TransportLimits(), &sequence);
    ASSERT_EQ(msg.size(), 1);
    EXPECT_EQ(msg[0].toHex(), hex("4d534746 19000000 05000000 07000000 02000000 02000000 42").toHex());
    const QList<QByteArray> clo = buildSecureChunks(header("CLO", 5, 7, 3), "", TransportLimits(), &sequence);
    ASSERT_EQ(clo.size(), 1);
    EXPECT_EQ(clo[0].toHex(), hex("434c4f46 18000000 05000000 07000000 03000000 03000000").toHex());

    // Each decodes back to what was encoded.
    EXPECT_EQ(decodeHello(encodeHello(hello))->endpointUrl, hello.endpointUrl);
    EXPECT_EQ(decodeAcknowledge(encodeAcknowledge(ack))->limits.maxChunkCount, 16u);
    EXPECT_EQ(decodeError(encodeError({Status::BadTimeout, "late"}))->reason, "late");
    FrameReader reader(65535);
    reader.append(opn[0] + msg[0]);
    StatusCode error = Status::Good;
    const std::optional<Frame> first = reader.next(&error);
    const std::optional<Frame> second = reader.next(&error);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(parseSecureChunk(*first)->securityPolicyUri, uri);
    const std::optional<SecureChunk> parsed = parseSecureChunk(*second);
    EXPECT_EQ(parsed->tokenId, 7u);
    EXPECT_EQ(parsed->requestId, 2u);
    EXPECT_EQ(parsed->body, "B");
}

TEST(Transport, HandshakeMessagesOutsideTheirBoundsDoNotDecode)
{
    HelloMessage small;
    small.limits.receiveBufferSize = 1024;  // below the smallest buffer a peer must accept
    EXPECT_FALSE(decodeHello(encodeHello(small)).has_value());
    HelloMessage long_url;
    long_url.endpointUrl = QByteArray(k_max_endpoint_url_length + 1, 'a');
    EXPECT_FALSE(decodeHello(encodeHello(long_url)).has_value());
    QByteArray truncated = encodeHello(HelloMessage());
    truncated.chop(1);
    EXPECT_FALSE(decodeHello(truncated).has_value());
}

TEST(Transport, FrameReaderRefusesBadFramesAndWaitsForPartialOnes)
{
    struct Case {
        const char *name;
        const char *bytes;
        StatusCode error;
    } cases[] = {
        {"unknown type", "58595a46 08000000", Status::BadTcpMessageTypeInvalid},
        {"size below the header", "4d534746 04000000", Status::BadTcpMessageTypeInvalid},
        {"Hello in chunks", "48454c43 08000000", Status::BadTcpMessageTypeInvalid},
        {"frame above the buffer", "4d534746 01000100", Status::BadTcpMessageTooLarge},
    };
    for (const Case &c : cases) {
        FrameReader reader(65535);
        reader.append(hex(c.bytes));
        StatusCode error = Status::Good;
        EXPECT_FALSE(reader.next(&error).has_value()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    FrameReader reader(65535);
    reader.append(hex("4d534746 10000000 0100"));
    StatusCode error = Status::Good;
    EXPECT_FALSE(reader.next(&error).has_value());
    EXPECT_EQ(error, Status::Good);
    reader.append(hex("0000 02000000"));
    EXPECT_TRUE(reader.next(&error).has_value());
}

TEST(Transport, LargeMessagesCrossChunksWithinThePeersBounds)
{
    const QByteArray body(1 << 20, 'x');
    TransportLimits peer;
    peer.receiveBufferSize = 8192;
    peer.maxChunkCount = 0;
    uint32_t sequence = 10;
    const QList<QByteArray> chunks = buildSecureChunks(header("MSG", 1, 1, 9), body, peer, &sequence);
    ASSERT_GT(chunks.size(), 100);
    EXPECT_EQ(sequence, 10u + chunks.size());
    MessageAssembler assembler(TransportLimits{});
    MessageAssembler::Message message;
    StatusCode error = Status::Good;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].size(), 8192);
        EXPECT_EQ(chunks[i][3], i + 1 == chunks.size() ? 'F' : 'C');
        FrameReader reader(8192);
        reader.append(chunks[i]);
        const std::optional<SecureChunk> chunk = parseSecureChunk(*reader.next(&error));
        const auto result = assembler.add(*chunk, &message, &error);
        EXPECT_EQ(result, i + 1 == chunks.size() ? MessageAssembler::Result::Complete
                                                 : MessageAssembler::Result::Incomplete);
    }
    EXPECT_EQ(message.body, body);
    EXPECT_EQ(message.requestId, 9u);

    peer.maxChunkCount = 10;
    EXPECT_TRUE(buildSecureChunks(header("MSG", 1, 1, 9), body, peer, &sequence).isEmpty());
    peer.maxChunkCount = 0;
    peer.maxMessageSize = 1000;
    EXPECT_TRUE(buildSecureChunks(header("MSG", 1, 1, 9), body, peer, &sequence).isEmpty());
}

TEST(Transport, AssemblerBoundsMessagesAndDropsAbortedOnes)
{
    auto chunk = [](char type, uint32_t request, qsizetype size) {
        SecureChunk c = header("MSG", 1, 1, request);
        c.chunkType = type;
        c.body = QByteArray(size, 'y');
        return c;
    };
    MessageAssembler::Message message;
    StatusCode error = Status::Good;

    MessageAssembler by_count(TransportLimits{65535, 65535, 0, 3});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(by_count.add(chunk('C', 1, 10), &message, &error), MessageAssembler::Result::Incomplete);
    EXPECT_EQ(by_count.add(chunk('F', 1, 10), &message, &error), MessageAssembler::Result::Error);
    EXPECT_EQ(error, Status::BadTcpMessageTooLarge);

    MessageAssembler by_size(TransportLimits{65535, 65535, 100, 0});
    EXPECT_EQ(by_size.add(chunk('C', 1, 60), &message, &error), MessageAssembler::Result::Incomplete);
    EXPECT_EQ(by_size.add(chunk('F', 1, 60), &message, &error), MessageAssembler::Result::Error);

    MessageAssembler interleaved(TransportLimits{});
    EXPECT_EQ(interleaved.add(chunk('C', 1, 10), &message, &error), MessageAssembler::Result::Incomplete);
    EXPECT_EQ(interleaved.add(chunk('F', 2, 10), &message, &error), MessageAssembler::Result::Error);

    MessageAssembler aborted(TransportLimits{});
    EXPECT_EQ(aborted.add(chunk('C', 1, 10), &message, &error), MessageAssembler::Result::Incomplete);
    EXPECT_EQ(aborted.add(chunk('A', 1, 0), &message, &error), MessageAssembler::Result::Aborted);
    EXPECT_EQ(aborted.add(chunk('F', 2, 5), &message, &error), MessageAssembler::Result::Complete);
    EXPECT_EQ(message.body.size(), 5);
}

}  // namespace
