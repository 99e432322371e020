#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace runtime {

// Start on demand: a program that finds the service absent sends one wake
// request to the wake socket, which the service manager holds for the service
// and hands over when it starts it; the service answers {"v":1,"ready":true}.
// A connection is answered as soon as it is accepted, whether its request
// came yet or not, and closed soon after; a newer connection always finds
// room, so no one can hold the wake socket's places and a wake never waits
// behind other users' connections. Answers are written on a thread of their
// own that touches nothing of the service, so a busy main loop never delays a
// wake.
class ServiceActivation {
public:
    ServiceActivation() = default;
    ~ServiceActivation();
    ServiceActivation(const ServiceActivation&) = delete;
    ServiceActivation& operator=(const ServiceActivation&) = delete;

    // Binds the wake socket at path (a stale socket there is replaced; any
    // other file is left alone and fails) and starts answering. The socket is
    // open to its owner and the owner's group only.
    bool Listen(const QString& path, QString* error = nullptr);
    // Answers on a listening socket the service manager handed over.
    bool Adopt(int listeningDescriptor);

    // Sends one wake request to path and waits at most timeoutMs for
    // "ready"; a missing or refusing socket fails at once. When abandoned is
    // given and becomes true, the wait ends within a tenth of a second
    // (the one who asked has gone) and the wake fails.
    static bool Wake(QString* error, const QString& path, int timeoutMs,
                     const std::atomic<bool>* abandoned = nullptr);

    // The wake socket lies beside the service's IPC socket.
    static QString WakeSocketPath(const QString& ipcEndpoint);

    // The largest wake frame either end reads.
    static constexpr int kMaxRequestBytes = 4096;

private:
    bool Start(int listeningDescriptor);
    void Serve();

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread worker_;
};

}  // namespace runtime
