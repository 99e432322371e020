// libFuzzer entry for everything that reads outside input: the first byte picks the decoder, the chunk
// assembler, a whole server connection (handshake, secure channel and service dispatch) or the client's
// checking and opening of signed and encrypted chunks.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

#include "ua_channel_security.h"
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

struct Credentials {
    ua::crypto::Certificate certificate;
    ua::crypto::PrivateKey key;
};

// A throw-away RSA key and a self-signed certificate for it, so a channel has both ends without files.
Credentials makeCredentials()
{
    EVP_PKEY *key = EVP_RSA_gen(1024);
    X509 *certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("fuzz"), -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_sign(certificate, key, EVP_sha256());
    unsigned char *der = nullptr;
    const int der_size = i2d_X509(certificate, &der);
    const QByteArray certificate_der(reinterpret_cast<const char *>(der), der_size);
    OPENSSL_free(der);
    der = nullptr;
    const int key_size = i2d_PrivateKey(key, &der);
    const QByteArray key_der(reinterpret_cast<const char *>(der), key_size);
    OPENSSL_free(der);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return {*ua::crypto::Certificate::fromDer(certificate_der), *ua::crypto::PrivateKey::fromFileContents(key_der)};
}

// Basic256Sha256 SignAndEncrypt with token 1 keyed by two fixed nonces, the seeds' chunks protected by it.
const ua::ChannelSecurity &fuzzSecurity()
{
    static const ua::ChannelSecurity security = [] {
        const Credentials ends = makeCredentials();
        ua::ChannelSecurity s(*ua::findSecurityPolicy("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"),
                              ua::SecurityModeSignAndEncrypt, ends.certificate, ends.key, ends.certificate);
        s.setToken(1, QByteArray(32, 'c'), QByteArray(32, 's'));
        return s;
    }();
    return security;
}

void fuzzSecuredChunks(const QByteArray &bytes)
{
    const ua::ChannelSecurity &security = fuzzSecurity();
    ua::FrameReader reader(1 << 16);
    reader.append(bytes);
    for (;;) {
        ua::StatusCode error = ua::Status::Good;
        const std::optional<ua::Frame> frame = reader.next(&error);
        if (!frame)
            return;
        const std::optional<ua::SecureChunk> sealed = ua::parseSecureChunk(*frame);
        if (!sealed)
            continue;
        const bool asymmetric = sealed->type == "OPN";
        if (asymmetric && security.checkAsymmetricHeader(*sealed) != ua::Status::Good)
            continue;
        const qsizetype header_size = frame->bytes.size() - sealed->body.size() - ua::k_sequence_header_size;
        if (const auto plain = security.unprotect(frame->bytes, asymmetric, header_size, sealed->tokenId, &error)) {
            ua::Frame opened = *frame;
            opened.bytes = *plain;
            ua::parseSecureChunk(opened);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 4) {
    case 0: fuzzDecoder(bytes); break;
    case 1: fuzzAssembler(bytes); break;
    case 2: fuzzServerConnection(bytes); break;
    default: fuzzSecuredChunks(bytes); break;
    }
    return 0;
}
