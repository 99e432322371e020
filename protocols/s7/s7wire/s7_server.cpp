#include "s7_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "s7_pdu.h"
#include "s7_result.h"
#include "tcp_link.h"

namespace s7wire {
namespace {

// Once a frame has begun, its remaining bytes must arrive within this; an answer must leave
// within the same time.
constexpr int kFrameTimeoutMs = 5000;
constexpr int kListenBacklog = 16;

// Bytes of an item's data, or 0 for a word length this server does not serve (a bit item
// names exactly one bit).
std::size_t ItemBytes(const ItemSpec& spec)
{
    if (spec.count == 0 || (spec.wordLength == kWordBit && spec.count != 1))
        return 0;
    return static_cast<std::size_t>(spec.count) * static_cast<std::size_t>(ElementSize(spec.wordLength));
}

} // namespace

Server::Server(AreaHandler handler) : handler_(std::move(handler)) {}

Server::~Server()
{
    Stop();
}

std::int32_t Server::StartTo(const std::string& ipv4)
{
    if (Running())
        return kErrServerRunning;
    std::uint32_t address = 0;
    if (!ParseIpv4Address(ipv4, &address))
        return kErrBadAddress;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kErrTcpSocket;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port_);
    local.sin_addr.s_addr = address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(fd, kListenBacklog) != 0) {
        close(fd);
        return kErrServerBind;
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        close(fd);
        return kErrTcpSocket;
    }
    listenFd_ = fd;
    listener_ = std::thread([this] { Listen(); });
    return kOk;
}

void Server::Stop()
{
    if (!Running())
        return;
    const std::uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    listener_.join();
    std::list<std::unique_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        sessions.swap(sessions_);
    }
    for (auto& session : sessions)
        shutdown(session->fd, SHUT_RDWR);
    for (auto& session : sessions) {
        session->thread.join();
        close(session->fd);
    }
    close(listenFd_);
    close(stopFd_);
    listenFd_ = -1;
    stopFd_ = -1;
}

int Server::ClientCount() const
{
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    int count = 0;
    for (const auto& session : sessions_)
        count += session->done ? 0 : 1;
    return count;
}

void Server::ReapFinished()
{
    std::list<std::unique_ptr<Session>> finished;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& session : finished) {
        session->thread.join();
        close(session->fd);
    }
}

void Server::Listen()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ReapFinished();
        if (ClientCount() >= maxClients_) {
            close(fd);  // no room: closed at once
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        auto session = std::make_unique<Session>();
        session->fd = fd;
        Session* raw = session.get();
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        sessions_.push_back(std::move(session));
        raw->thread = std::thread([this, raw] { Serve(raw); });
    }
}

void Server::Serve(Session* session)
{
    std::vector<std::uint8_t> frame;
    IsoConnect request;
    const bool iso = ReceiveFrame(session->fd, &frame, -1, kFrameTimeoutMs, stopFd_) == kOk &&
                     ParseConnectRequest(frame.data(), frame.size(), &request) &&
                     SendAll(session->fd, BuildConnectConfirm(request), kFrameTimeoutMs) == kOk;
    int pdu_length = kPreferredPdu;
    while (iso && ReceiveFrame(session->fd, &frame, -1, kFrameTimeoutMs, stopFd_) == kOk) {
        const std::vector<std::uint8_t> reply = Answer(frame, &pdu_length);
        if (reply.empty() || SendAll(session->fd, reply, kFrameTimeoutMs) != kOk)
            break;
    }
    shutdown(session->fd, SHUT_RDWR);
    session->done = true;
}

std::vector<std::uint8_t> Server::Answer(const std::vector<std::uint8_t>& frame, int* pdu_length)
{
    S7Request request;
    if (!ParseRequest(frame.data(), frame.size(), &request))
        return {};
    switch (request.kind) {
    case S7Request::Kind::Setup: {
        if (request.pduSize < kMinimumPdu)
            return BuildErrorReply(request.pduRef, kErrorClassSupplies, kErrorCodePduSize);
        *pdu_length = std::min<int>(request.pduSize, kPreferredPdu);
        return BuildSetupReply(request.pduRef, static_cast<std::uint16_t>(*pdu_length));
    }
    case S7Request::Kind::Read: {
        std::vector<ReadItemResult> results(request.items.size());
        std::vector<std::size_t> sizes(request.items.size(), 0);
        for (std::size_t i = 0; i < request.items.size(); ++i) {
            results[i].wordLength = request.items[i].spec.wordLength;
            sizes[i] = ItemBytes(request.items[i].spec);
            if (sizes[i] == 0)
                results[i].returnCode = kItemDataTypeNotSupported;
        }
        if (ReadReplySize(sizes) > static_cast<std::size_t>(*pdu_length))
            return BuildErrorReply(request.pduRef, kErrorClassSupplies, kErrorCodePduSize);
        for (std::size_t i = 0; i < request.items.size(); ++i) {
            if (results[i].returnCode != kItemOk)
                continue;
            results[i].data.assign(sizes[i], 0);
            results[i].returnCode = ServeItem(request.items[i].spec, false, results[i].data.data());
            if (results[i].returnCode != kItemOk)
                results[i].data.clear();
        }
        return BuildReadReply(request.pduRef, results);
    }
    case S7Request::Kind::Write: {
        std::vector<std::uint8_t> codes;
        for (const RequestItem& item : request.items) {
            const std::size_t bytes = ItemBytes(item.spec);
            if (bytes == 0) {
                codes.push_back(kItemDataTypeNotSupported);
                continue;
            }
            if (item.dataSize != bytes) {
                codes.push_back(kItemDataTypeInconsistent);
                continue;
            }
            std::vector<std::uint8_t> data(item.data, item.data + item.dataSize);
            codes.push_back(ServeItem(item.spec, true, data.data()));
        }
        return BuildWriteReply(request.pduRef, codes);
    }
    case S7Request::Kind::Other: break;
    }
    return BuildErrorReply(request.pduRef, kErrorClassApplication, kErrorCodeNotImplemented);
}

std::uint8_t Server::ServeItem(const ItemSpec& spec, bool write, std::uint8_t* data)
{
    AreaRequest request;
    request.write = write;
    request.area = spec.area;
    request.dbNumber = spec.dbNumber;
    request.amount = spec.count;
    request.wordLength = spec.wordLength;
    if (spec.wordLength == kWordBit || spec.wordLength == kWordTimer || spec.wordLength == kWordCounter) {
        request.start = spec.address;
    } else {
        if (spec.address % 8 != 0)
            return kItemAddressOutOfRange;  // a byte-wise item must start on a byte
        request.start = spec.address / 8;
    }
    return handler_(request, data) == 0 ? kItemOk : kItemAddressOutOfRange;
}

} // namespace s7wire
