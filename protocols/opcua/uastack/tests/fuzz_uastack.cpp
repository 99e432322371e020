// libFuzzer entry for everything that reads outside input: the first byte picks the decoder, the chunk
// assembler or a whole server connection (handshake, secure channel and service dispatch).
#include <cstddef>
#include <cstdint>

#include "ua_server.h"
#include "ua_services.h"
#include "ua_tcp.h"

namespace {

using ua::Decoder;
using ua::Reader;

template <typename T>
void decodeAs(const QByteArray &bytes)
{
    Decoder d(bytes);
    T value{};
    Reader{d}(value);
}

void fuzzDecoder(const QByteArray &bytes)
{
    {
        Decoder d(bytes);
        d.variant();
        d.dataValue();
        d.expandedNodeId();
        d.localizedText();
        d.skipDiagnosticInfo();
    }
    decodeAs<ua::ReadRequest>(bytes);
    decodeAs<ua::WriteRequest>(bytes);
    decodeAs<ua::BrowseRequest>(bytes);
    decodeAs<ua::CreateSessionRequest>(bytes);
    decodeAs<ua::ActivateSessionRequest>(bytes);
    decodeAs<ua::CreateMonitoredItemsRequest>(bytes);
    decodeAs<ua::TranslateBrowsePathsRequest>(bytes);
    decodeAs<ua::PublishResponse>(bytes);
    decodeAs<ua::GetEndpointsResponse>(bytes);
    decodeAs<ua::DataChangeNotification>(bytes);
}

void fuzzAssembler(const QByteArray &bytes)
{
    ua::TransportLimits limits;
    limits.maxChunkCount = 8;
    limits.maxMessageSize = 1 << 16;
    ua::FrameReader reader(limits.receiveBufferSize);
    ua::MessageAssembler assembler(limits);
    reader.append(bytes);
    for (;;) {
        ua::StatusCode error = ua::Status::Good;
        const std::optional<ua::Frame> frame = reader.next(&error);
        if (!frame)
            return;
        ua::decodeHello(frame->bytes);
        ua::decodeAcknowledge(frame->bytes);
        ua::decodeError(frame->bytes);
        if (const std::optional<ua::SecureChunk> chunk = ua::parseSecureChunk(*frame)) {
            ua::MessageAssembler::Message message;
            if (assembler.add(*chunk, &message, &error) == ua::MessageAssembler::Result::Error)
                return;
        }
    }
}

ua::Server &fuzzServer()
{
    static ua::Server *server = [] {
        ua::ServerConfig config;
        config.maxSessions = 4;
        auto *s = new ua::Server(config);
        const uint16_t ns = s->addNamespace("urn:fuzz");
        ua::VariableAttributes attributes;
        attributes.dataType = ua::NodeId(0, ua::Id::String);
        attributes.accessLevel = 3;
        attributes.value = ua::Variant::fromString("x");
        s->addVariableNode(ua::NodeId::string(ns, "v"), ua::NodeId(0, ua::Id::ObjectsFolder),
                           ua::NodeId(0, ua::Id::Organizes), {ns, "v"}, attributes);
        return s;
    }();
    return *server;
}

void fuzzServerConnection(const QByteArray &bytes)
{
    ua::Server &server = fuzzServer();
    ua::ServerChannel *channel = server.attachChannel([](const QByteArray &) {});
    // Fed in two parts, so frames that straddle reads are exercised too.
    const qsizetype half = bytes.size() / 2;
    channel->receive(bytes.left(half), server.nowMs());
    channel->receive(bytes.mid(half), server.nowMs());
    server.iterate();
    server.detachChannel(channel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0: fuzzDecoder(bytes); break;
    case 1: fuzzAssembler(bytes); break;
    default: fuzzServerConnection(bytes); break;
    }
    return 0;
}
