// Frames and messages: the byte layout, the size limit, split and joined
// frames, and every refusal of the parser.
#include "frame_codec.h"
#include "ipc_messages.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray Header(quint32 length)
{
    QByteArray header(4, '\0');
    qToBigEndian(length, header.data());
    return header;
}

QByteArray Frame(const QByteArray& payload)
{
    return Header(static_cast<quint32>(payload.size())) + payload;
}

TEST(FrameCodec, EncodesBigEndianLengthThenCompactJson)
{
    const QByteArray frame = ipc::EncodeFrame(QJsonObject{{"a", 1}, {"b", "x y"}});
    EXPECT_EQ(frame, QByteArray("\x00\x00\x00\x11{\"a\":1,\"b\":\"x y\"}", 21));
}

TEST(FrameCodec, LargestPayloadIsAcceptedAndOneMoreFailsAtOnce)
{
    ipc::FrameDecoder accepted;
    accepted.Append(Header(ipc::kMaxFrameBytes));
    EXPECT_FALSE(accepted.Next());
    accepted.Append(QByteArray(ipc::kMaxFrameBytes, 'x'));
    const auto payload = accepted.Next();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->size(), ipc::kMaxFrameBytes);
    EXPECT_FALSE(accepted.Failed());

    ipc::FrameDecoder refused;
    refused.Append(Header(ipc::kMaxFrameBytes + 1));
    EXPECT_FALSE(refused.Next());
    EXPECT_TRUE(refused.Failed());
    // Nothing is read once failed, not even a well-formed frame.
    refused.Append(Frame("{}"));
    EXPECT_FALSE(refused.Next());
    EXPECT_TRUE(refused.Failed());
}

TEST(FrameCodec, SplitFrameYieldsItsPayloadOnceWhenTheLastByteArrives)
{
    const QByteArray frame = Frame("{\"v\":1}");
    ipc::FrameDecoder decoder;
    decoder.Append(frame.left(3));
    EXPECT_FALSE(decoder.Next());
    int yielded = 0;
    for (qsizetype i = 3; i < frame.size(); ++i) {
        decoder.Append(frame.mid(i, 1));
        while (auto payload = decoder.Next()) {
            ++yielded;
            EXPECT_EQ(i, frame.size() - 1);
            EXPECT_EQ(*payload, "{\"v\":1}");
        }
    }
    EXPECT_EQ(yielded, 1);
}

TEST(FrameCodec, JoinedFramesComeOutInOrderWithAZeroLengthOne)
{
    ipc::FrameDecoder decoder;
    decoder.Append(Frame("{\"n\":1}") + Frame("") + Frame("{\"n\":2}") + Header(8));
    EXPECT_EQ(decoder.Next(), QByteArray("{\"n\":1}"));
    EXPECT_EQ(decoder.Next(), QByteArray(""));
    EXPECT_EQ(decoder.Next(), QByteArray("{\"n\":2}"));
    EXPECT_FALSE(decoder.Next());
    decoder.Append("{\"n\":33}");
    EXPECT_EQ(decoder.Next(), QByteArray("{\"n\":33}"));
    EXPECT_FALSE(decoder.Failed());
}

// Read straight from a device as the service reads: no more than the
// decoder wants, in pieces of every size, a device holding less than asked
// for among them; each payload comes out whole, once, and in order.
TEST(FrameCodec, FramesReadFromADeviceInPiecesComeOutWhole)
{
    QByteArray large(300 * 1024, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + i % 26);
    const QByteArrayList sent{large, "", "{\"n\":2}", large.left(70000)};
    QByteArray bytes;
    for (const QByteArray& payload : sent)
        bytes += Frame(payload);
    for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(7), qsizetype(4096), qsizetype(65536),
                                  bytes.size()}) {
        SCOPED_TRACE(piece);
        ipc::FrameDecoder decoder;
        QByteArrayList received;
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            // Each piece arrives on a device of its own, which may hold less
            // than the decoder asks for.
            QBuffer device;
            device.setData(bytes.mid(at, piece));
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            while (device.bytesAvailable() > 0) {
                ASSERT_GT(decoder.Wanted(), 0);
                const qint64 got = decoder.ReadFrom(device, decoder.Wanted());
                ASSERT_GT(got, 0);
                ASSERT_LE(decoder.Buffered(), ipc::kFrameHeaderBytes + large.size());
                while (auto payload = decoder.Next())
                    received << *payload;
            }
        }
        EXPECT_EQ(received, sent);
        EXPECT_EQ(decoder.Buffered(), 0);
    }

    ipc::FrameDecoder refused;
    QBuffer oversized;
    oversized.setData(Header(ipc::kMaxFrameBytes + 1) + Frame("{}"));
    ASSERT_TRUE(oversized.open(QIODevice::ReadOnly));
    EXPECT_EQ(refused.ReadFrom(oversized, refused.Wanted()), ipc::kFrameHeaderBytes);
    EXPECT_FALSE(refused.Next());
    EXPECT_TRUE(refused.Failed());
    EXPECT_EQ(refused.ReadFrom(oversized, 100), 0);
}

struct RefusedCase {
    const char* label;
    QByteArray payload;
    const char* code;
    const char* message;
};

class ParseRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ParseRefusal, AnswersTheCodeAndMessage)
{
    ipc::ErrorInfo error;
    EXPECT_FALSE(ipc::ParseMessage(GetParam().payload, &error));
    EXPECT_EQ(error.code, GetParam().code);
    EXPECT_EQ(error.message, GetParam().message);
    // The error out-parameter is optional.
    EXPECT_FALSE(ipc::ParseMessage(GetParam().payload, nullptr));
}

constexpr const char* kNotObject = "message is not a JSON object";
constexpr const char* kVersion = "unsupported protocol version; this peer speaks 1";
constexpr const char* kNeedsId = "request needs an id and a method";
constexpr const char* kRevision = "expectedRevision is not a revision";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRefusal,
    ::testing::Values(
        RefusedCase{"empty", "", "invalid_request", kNotObject},
        RefusedCase{"array", "[1,2]", "invalid_request", kNotObject},
        RefusedCase{"not_json", "{\"v\":1,", "invalid_request", kNotObject},
        RefusedCase{"version_2", R"({"v":2,"id":"1","method":"hello"})", "unsupported_version", kVersion},
        RefusedCase{"no_version", R"({"id":"1","method":"hello"})", "unsupported_version", kVersion},
        RefusedCase{"version_text", R"({"v":"1","id":"1","method":"hello"})", "unsupported_version", kVersion},
        RefusedCase{"version_fraction", R"({"v":1.5,"id":"1","method":"hello"})", "unsupported_version", kVersion},
        RefusedCase{"numeric_id", R"({"v":1,"id":1,"method":"hello"})", "invalid_request", kNeedsId},
        RefusedCase{"empty_method", R"({"v":1,"id":"1","method":""})", "invalid_request", kNeedsId},
        RefusedCase{"revision_negative", R"({"v":1,"id":"1","method":"m","expectedRevision":-1})", "invalid_request", kRevision},
        RefusedCase{"revision_text", R"({"v":1,"id":"1","method":"m","expectedRevision":"3"})", "invalid_request", kRevision},
        RefusedCase{"revision_huge", R"({"v":1,"id":"1","method":"m","expectedRevision":1e300})", "invalid_request", kRevision},
        RefusedCase{"only_version", R"({"v":1})", "invalid_request", "message is neither a request, response nor event"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ParseMessage, ClassifiesByKeysAlone)
{
    const auto event = ipc::ParseMessage(R"({"v":1,"event":"","method":"m","id":"1"})", nullptr);
    ASSERT_TRUE(event && event->event);
    EXPECT_FALSE(event->request);
    EXPECT_EQ(event->event->event, "");

    const auto request = ipc::ParseMessage(R"({"v":1.0,"id":"7","method":"m","ok":true})", nullptr);
    ASSERT_TRUE(request && request->request);
    EXPECT_EQ(request->request->id, "7");
    EXPECT_TRUE(request->request->params.isEmpty());
    EXPECT_FALSE(request->request->expectedRevision);

    const auto response = ipc::ParseMessage(R"({"v":1,"id":"x","ok":true})", nullptr);
    ASSERT_TRUE(response && response->response);
    EXPECT_TRUE(response->response->ok);
    EXPECT_TRUE(response->response->result.isEmpty());
}

TEST(ParseMessage, ExpectedRevisionIsTruncatedTowardZero)
{
    for (const auto& [text, revision] : {std::pair{"0", 0ull}, {"3.7", 3ull}, {"9007199254740992", 9007199254740992ull}}) {
        const QByteArray payload = QByteArray(R"({"v":1,"id":"1","method":"m","expectedRevision":)") + text + "}";
        const auto message = ipc::ParseMessage(payload, nullptr);
        ASSERT_TRUE(message && message->request) << text;
        EXPECT_EQ(message->request->expectedRevision, revision) << text;
    }
}

TEST(ToJson, WritesExactlyTheKeysOfEachForm)
{
    const QJsonObject request = ipc::ToJson(ipc::Request{"1", "hello", {}, std::nullopt});
    EXPECT_EQ(request, (QJsonObject{{"v", 1}, {"id", "1"}, {"method", "hello"}, {"params", QJsonObject()}}));
    EXPECT_EQ(ipc::ToJson(ipc::Request{"2", "m", {{"a", true}}, 5})["expectedRevision"], 5);

    ipc::Response failed{"3", false, {{"ignored", 1}}, {"rejected", "no"}};
    EXPECT_EQ(ipc::ToJson(failed),
              (QJsonObject{{"v", 1}, {"id", "3"}, {"ok", false},
                           {"error", QJsonObject{{"code", "rejected"}, {"message", "no"}}}}));
    ipc::Response succeeded{"4", true, {{"x", 2}}, {"unused", "unused"}};
    EXPECT_EQ(ipc::ToJson(succeeded),
              (QJsonObject{{"v", 1}, {"id", "4"}, {"ok", true}, {"result", QJsonObject{{"x", 2}}}}));
    EXPECT_EQ(ipc::ToJson(ipc::Event{"protocol.status", {{"name", "a"}}}),
              (QJsonObject{{"v", 1}, {"event", "protocol.status"}, {"data", QJsonObject{{"name", "a"}}}}));
}

TEST(ToJson, EveryFormParsesBackToTheSameMessage)
{
    const ipc::Request request{"12", "protocol.upsert", {{"name", "p"}}, 42};
    const auto parsed = ipc::ParseMessage(QJsonDocument(ipc::ToJson(request)).toJson(), nullptr);
    ASSERT_TRUE(parsed && parsed->request);
    EXPECT_EQ(parsed->request->method, request.method);
    EXPECT_EQ(parsed->request->params, request.params);
    EXPECT_EQ(parsed->request->expectedRevision, request.expectedRevision);

    const ipc::Response failed{"9", false, {}, {"forbidden", "requires the administrator role"}};
    const auto back = ipc::ParseMessage(QJsonDocument(ipc::ToJson(failed)).toJson(), nullptr);
    ASSERT_TRUE(back && back->response);
    EXPECT_FALSE(back->response->ok);
    EXPECT_EQ(back->response->error.code, "forbidden");
    EXPECT_EQ(back->response->error.message, "requires the administrator role");
}

}  // namespace
