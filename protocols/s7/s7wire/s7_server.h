// A multi-client S7 server over ISO-on-TCP whose memory lives with its owner: every item of
// every Read Var and Write Var request goes to one area handler, on the server's own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace s7wire {

struct ItemSpec;

// One item a client reads or writes. start is a byte offset for byte-sized and wider word
// lengths, the bit address (byte × 8 + bit) for bits and the number for timers and counters.
struct AreaRequest {
    bool write = false;
    std::uint8_t area = 0;
    std::uint16_t dbNumber = 0;
    std::uint32_t start = 0;
    std::uint16_t amount = 0;
    std::uint8_t wordLength = 0;
};

// Fills data (read) or takes it (write): amount × element size bytes. 0 accepts the item; any
// other result refuses it and the client gets an error for that item while its link stays.
using AreaHandler = std::function<int(const AreaRequest& request, std::uint8_t* data)>;

class Server {
public:
    static constexpr int kDefaultMaxClients = 32;

    explicit Server(AreaHandler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void SetLocalPort(std::uint16_t port) { port_ = port; }
    void SetMaxClients(int clients) { maxClients_ = clients; }

    // Listens on the address; a Result.
    std::int32_t StartTo(const std::string& ipv4);
    // Closes every link and returns once no server thread runs, so none is inside the handler.
    void Stop();
    bool Running() const { return listenFd_ >= 0; }
    int ClientCount() const;

private:
    struct Session {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Listen();
    void Serve(Session* session);
    // The answer to one frame of a connected client; empty to drop the link.
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& frame, int* pdu_length);
    // One item through the handler: the item's return code.
    std::uint8_t ServeItem(const ItemSpec& spec, bool write, std::uint8_t* data);
    void ReapFinished();

    AreaHandler handler_;
    std::uint16_t port_ = 102;
    int maxClients_ = kDefaultMaxClients;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread listener_;
    mutable std::mutex sessionsMutex_;
    std::list<std::unique_ptr<Session>> sessions_;
};

} // namespace s7wire
