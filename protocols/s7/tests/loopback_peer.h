// Loopback helpers for tests: a free port, a raw TCP connection, and a one-connection peer
// whose behaviour the test scripts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace s7test {

// A port nothing listens on at the moment of asking.
inline std::uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

inline int ConnectRaw(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Bytes that arrive within timeout_ms, up to the first pause; empty when the peer closed.
inline std::vector<std::uint8_t> ReceiveSome(int fd, int timeout_ms = 2000)
{
    std::vector<std::uint8_t> bytes;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, bytes.empty() ? timeout_ms : 50) == 1) {
        std::uint8_t chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// True when the peer closed the connection within timeout_ms.
inline bool ClosedByPeer(int fd, int timeout_ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    std::uint8_t byte = 0;
    return poll(&p, 1, timeout_ms) == 1 && recv(fd, &byte, 1, 0) == 0;
}

// Listens on a free loopback port and runs script with the first accepted connection.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::function<void(int fd)> script)
    {
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listenFd_, 4);
        socklen_t length = sizeof address;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = accept(listenFd_, nullptr, nullptr);
            if (fd >= 0) {
                script(fd);
                close(fd);
            }
        });
    }
    ~ScriptedPeer()
    {
        shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        close(listenFd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace s7test
