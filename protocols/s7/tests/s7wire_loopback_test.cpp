// The wire library's client and server against each other and against scripted peers that
// misbehave: PDU splitting, refused items, the client limit, time-outs and late replies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_peer.h"
#include "s7_client.h"
#include "s7_pdu.h"
#include "s7_result.h"
#include "s7_server.h"
#include "tcp_link.h"

using namespace s7wire;
using namespace s7test;

namespace {

// A server over one 8 KiB data block 1 that counts the items it serves; block 2 is refused.
class BlockServer {
public:
    BlockServer()
        : memory(8192), server([this](const AreaRequest& request, std::uint8_t* data) { return Serve(request, data); })
    {
        for (std::size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<std::uint8_t>(i * 7);
        server.SetLocalPort(port);
    }

    int Serve(const AreaRequest& request, std::uint8_t* data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++items;
        const std::size_t bytes = request.amount * static_cast<std::size_t>(ElementSize(request.wordLength));
        if (request.area != kAreaDataBlock || request.dbNumber != 1 || request.start + bytes > memory.size())
            return 1;
        if (request.write)
            std::copy(data, data + bytes, memory.begin() + request.start);
        else
            std::copy(memory.begin() + request.start, memory.begin() + request.start + bytes, data);
        return 0;
    }

    std::mutex mutex;
    int items = 0;
    std::vector<std::uint8_t> memory;
    std::uint16_t port = FreePort();
    Server server;
};

std::unique_ptr<Client> ConnectedClient(std::uint16_t port)
{
    auto client = std::make_unique<Client>();
    client->SetRemotePort(port);
    client->SetTimeouts(1000, 1000, 1000);
    EXPECT_EQ(client->ConnectTo("127.0.0.1", 0, 2), kOk);
    return client;
}

template <typename Predicate>
bool WaitUntil(Predicate predicate, int timeout_ms = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(S7WireLoopback, LargeReadsAndWritesAreSplitIntoPdus)
{
    BlockServer block;
    ASSERT_EQ(block.server.StartTo("127.0.0.1"), kOk);
    auto client = ConnectedClient(block.port);
    EXPECT_EQ(client->PduLength(), 480);

    std::vector<std::uint8_t> data(4000);
    ASSERT_EQ(client->ReadArea(kAreaDataBlock, 1, 100, 4000, kWordByte, data.data()), kOk);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), block.memory.begin() + 100));
    EXPECT_EQ(block.items, (4000 + 461) / 462);  // 480 − 18 bytes of data per reply

    std::vector<std::uint8_t> pattern(3000);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(255 - i % 251);
    ASSERT_EQ(client->WriteArea(kAreaDataBlock, 1, 1001, 3000, kWordByte, pattern.data()), kOk);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), block.memory.begin() + 1001));
    // Words travel as bytes of their own word length, split on element boundaries.
    std::vector<std::uint8_t> words(2 * 600);
    ASSERT_EQ(client->ReadArea(kAreaDataBlock, 1, 1, 600, kWordWord, words.data()), kOk);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), block.memory.begin() + 1));
}

TEST(S7WireLoopback, RefusedItemKeepsTheLink)
{
    BlockServer block;
    ASSERT_EQ(block.server.StartTo("127.0.0.1"), kOk);
    auto client = ConnectedClient(block.port);
    std::uint8_t byte = 0;
    EXPECT_EQ(client->ReadArea(kAreaDataBlock, 2, 0, 1, kWordByte, &byte), kErrAddressOutOfRange);
    EXPECT_EQ(client->WriteArea(kAreaDataBlock, 1, 8192, 1, kWordByte, &byte), kErrAddressOutOfRange);
    EXPECT_TRUE(client->Connected());
    EXPECT_EQ(client->ReadArea(kAreaDataBlock, 1, 1, 1, kWordByte, &byte), kOk);
    EXPECT_EQ(byte, 7);
    // Calls the client can tell are wrong never reach the wire.
    const int before = block.items;
    EXPECT_EQ(client->ReadArea(kAreaDataBlock, 1, 0, 2, kWordBit, &byte), kErrInvalidParameter);
    EXPECT_EQ(client->ReadArea(0x99, 1, 0, 1, kWordByte, &byte), kErrInvalidParameter);
    EXPECT_EQ(client->ReadArea(kAreaDataBlock, 1, 0, 1, 0x09, &byte), kErrInvalidParameter);
    EXPECT_EQ(client->ReadArea(kAreaDataBlock, 1, -1, 1, kWordByte, &byte), kErrInvalidParameter);
    EXPECT_EQ(client->ReadArea(kAreaDataBlock, 1, 0, 0x7FFFFFFF, kWordReal, &byte), kErrInvalidParameter);
    EXPECT_EQ(block.items, before);
    EXPECT_TRUE(client->Connected());
}

TEST(S7WireLoopback, ServerAnswersOtherFunctionsAndDropsMalformedFrames)
{
    BlockServer block;
    ASSERT_EQ(block.server.StartTo("127.0.0.1"), kOk);
    const int fd = ConnectRaw(block.port);
    ASSERT_GE(fd, 0);
    const auto cr = BuildConnectRequest(0x0100, 0x0102);
    ASSERT_EQ(SendAll(fd, cr, 1000), kOk);
    std::vector<std::uint8_t> reply = ReceiveSome(fd);
    IsoConnect confirm;
    ASSERT_TRUE(ParseConnectConfirm(reply.data(), reply.size(), &confirm));
    EXPECT_EQ(confirm.calledTsap, 0x0102);

    // A PLC-control job (function 0x28) is answered with an error and the link stays.
    const std::vector<std::uint8_t> control = {0x03, 0x00, 0x00, 0x13, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00,
                                               0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x28, 0x00};
    ASSERT_EQ(SendAll(fd, control, 1000), kOk);
    EXPECT_EQ(ReceiveSome(fd), BuildErrorReply(8, kErrorClassApplication, kErrorCodeNotImplemented));
    // A read too large for the PDU is refused as a whole.
    ItemSpec big;
    big.count = 470;
    big.dbNumber = 1;
    ASSERT_EQ(SendAll(fd, BuildReadRequest(9, big), 1000), kOk);
    EXPECT_EQ(ReceiveSome(fd), BuildErrorReply(9, kErrorClassSupplies, kErrorCodePduSize));
    // Garbage after the TPKT header: the link is dropped.
    const std::vector<std::uint8_t> garbage = {0x03, 0x00, 0x00, 0x09, 0x02, 0xF0, 0x80, 0x99, 0x99};
    ASSERT_EQ(SendAll(fd, garbage, 1000), kOk);
    EXPECT_TRUE(ClosedByPeer(fd));
    close(fd);

    // No TPKT at all, and a frame that announces more than any PDU: dropped at once.
    for (const std::vector<std::uint8_t>& bad : {std::vector<std::uint8_t>{0x47, 0x45, 0x54, 0x20},
                                                 std::vector<std::uint8_t>{0x03, 0x00, 0xFF, 0xFF}}) {
        const int raw = ConnectRaw(block.port);
        ASSERT_EQ(SendAll(raw, bad, 1000), kOk);
        EXPECT_TRUE(ClosedByPeer(raw));
        close(raw);
    }
    EXPECT_TRUE(WaitUntil([&] { return block.server.ClientCount() == 0; }));
}

TEST(S7WireLoopback, TheThirtyThirdClientIsClosedAtOnce)
{
    BlockServer block;
    ASSERT_EQ(block.server.StartTo("127.0.0.1"), kOk);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Server::kDefaultMaxClients; ++i)
        clients.push_back(ConnectedClient(block.port));
    EXPECT_EQ(block.server.ClientCount(), 32);
    Client extra;
    extra.SetRemotePort(block.port);
    extra.SetTimeouts(1000, 1000, 1000);
    const std::int32_t refused = extra.ConnectTo("127.0.0.1", 0, 2);
    EXPECT_TRUE(IsLinkFailure(refused)) << ErrorText(refused);
    EXPECT_NE(refused, kErrTcpTimeout);
    clients.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return block.server.ClientCount() == 31; }));
    EXPECT_EQ(extra.ConnectTo("127.0.0.1", 0, 2), kOk);
    std::uint8_t byte = 0;
    EXPECT_EQ(clients.front()->ReadArea(kAreaDataBlock, 1, 2, 1, kWordByte, &byte), kOk);
}

TEST(S7WireLoopback, StartOnATakenPortFails)
{
    BlockServer first;
    ASSERT_EQ(first.server.StartTo("127.0.0.1"), kOk);
    EXPECT_EQ(first.server.StartTo("127.0.0.1"), kErrServerRunning);
    Server second([](const AreaRequest&, std::uint8_t*) { return 0; });
    second.SetLocalPort(first.port);
    EXPECT_EQ(second.StartTo("127.0.0.1"), kErrServerBind);
    EXPECT_EQ(second.StartTo("not an address"), kErrBadAddress);
    EXPECT_FALSE(second.Running());
    first.server.Stop();
    EXPECT_EQ(second.StartTo("127.0.0.1"), kOk);
}

// Answers the ISO connection and the setup, then hands the link to rest.
void AnswerConnect(int fd, const std::function<void(int)>& rest)
{
    std::vector<std::uint8_t> frame;
    IsoConnect request;
    if (ReceiveFrame(fd, &frame, 2000, 2000, -1) != kOk || !ParseConnectRequest(frame.data(), frame.size(), &request))
        return;
    SendAll(fd, BuildConnectConfirm(request), 1000);
    S7Request setup;
    if (ReceiveFrame(fd, &frame, 2000, 2000, -1) != kOk || !ParseRequest(frame.data(), frame.size(), &setup))
        return;
    SendAll(fd, BuildSetupReply(setup.pduRef, 240), 1000);
    rest(fd);
}

TEST(S7WireLoopback, SilentPeerTimesOutAndLateRepliesAreNeverTaken)
{
    // A peer that accepts TCP and never answers the ISO connection.
    ScriptedPeer silent([](int fd) {
        while (!ReceiveSome(fd, 3000).empty()) {
        }
    });
    Client client;
    client.SetRemotePort(silent.port());
    client.SetTimeouts(300, 300, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ConnectTo("127.0.0.1", 0, 2), kErrTcpTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(client.Connected());

    // A peer that answers the first read after the time-out and the second one at once.
    ScriptedPeer late([](int fd) {
        AnswerConnect(fd, [](int link) {
            std::vector<std::uint8_t> frame;
            S7Request read;
            ReceiveFrame(link, &frame, 2000, 2000, -1);
            ParseRequest(frame.data(), frame.size(), &read);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ReadItemResult item;
            item.data = {0x11};
            SendAll(link, BuildReadReply(read.pduRef, {item}), 1000);
            ReceiveSome(link, 1000);
        });
    });
    client.SetRemotePort(late.port());
    ASSERT_EQ(client.ConnectTo("127.0.0.1", 0, 2), kOk);
    EXPECT_EQ(client.PduLength(), 240);
    std::uint8_t byte = 0;
    EXPECT_EQ(client.ReadArea(kAreaDataBlock, 1, 0, 1, kWordByte, &byte), kErrTcpTimeout);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.ReadArea(kAreaDataBlock, 1, 0, 1, kWordByte, &byte), kErrNotConnected);
    EXPECT_EQ(byte, 0);
}

TEST(S7WireLoopback, PeerThatGrantsNoUsablePduIsRefused)
{
    ScriptedPeer stingy([](int fd) {
        std::vector<std::uint8_t> frame;
        IsoConnect request;
        ReceiveFrame(fd, &frame, 2000, 2000, -1);
        ParseConnectRequest(frame.data(), frame.size(), &request);
        SendAll(fd, BuildConnectConfirm(request), 1000);
        S7Request setup;
        ReceiveFrame(fd, &frame, 2000, 2000, -1);
        ParseRequest(frame.data(), frame.size(), &setup);
        SendAll(fd, BuildSetupReply(setup.pduRef, 20), 1000);
        ReceiveSome(fd, 1000);
    });
    Client client;
    client.SetRemotePort(stingy.port());
    client.SetTimeouts(1000, 1000, 1000);
    EXPECT_EQ(client.ConnectTo("127.0.0.1", 0, 2), kErrNegotiatePdu);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.ConnectTo("127.0.0.1", 8, 2), kErrInvalidParameter);
    EXPECT_EQ(client.ConnectTo("localhost", 0, 2), kErrBadAddress);
    client.SetRemotePort(FreePort());
    EXPECT_EQ(client.ConnectTo("127.0.0.1", 0, 2), kErrTcpConnect);
}

} // namespace
