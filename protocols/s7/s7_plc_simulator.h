// A simulated S7 PLC: memory areas owned here, served to S7 clients by the wire library's server,
// with the byte ranges that clients wrote kept for the owner to collect.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

#include "s7_server.h"
#include "s7_value_codec.h"

class S7PlcSimulator {
public:
    struct WrittenRange {
        S7ValueCodec::Area area = S7ValueCodec::Area::DB;
        int dbNumber = 0;
        int start = 0;  // byte position (timers and counters: 2 × number)
        int length = 0;
    };

    static constexpr std::int64_t kMaxTotalBytes = 64LL * 1024 * 1024;
    static constexpr int kMaxClients = 32;

    // Called on a server thread after a client wrote and no earlier write waits to be taken; it
    // must only hand the work to the owner's thread.
    explicit S7PlcSimulator(std::function<void()> onClientWrite);
    ~S7PlcSimulator();
    S7PlcSimulator(const S7PlcSimulator&) = delete;
    S7PlcSimulator& operator=(const S7PlcSimulator&) = delete;

    static std::uint32_t Key(S7ValueCodec::Area area, int dbNumber);

    bool AddArea(S7ValueCodec::Area area, int dbNumber, int size);
    bool Start(const QString& address, int port, QString* error = nullptr);
    void Stop();
    // Runs edit on the area's bytes under the memory lock; false when the area does not exist.
    bool Edit(S7ValueCodec::Area area, int dbNumber, const std::function<bool(QByteArray*)>& edit);
    QByteArray Memory(S7ValueCodec::Area area, int dbNumber) const;
    QList<WrittenRange> TakeClientWrites();

    // One item of a client request: 0 accepts, 1 refuses.
    int ServeRequest(bool isWrite, int areaCode, int dbNumber, int start, int size, int wordLength, void* data);

private:
    void RecordClientWrite(const WrittenRange& range);  // mutex_ held

    std::function<void()> onClientWrite_;
    s7wire::Server server_;
    bool running_ = false;
    // Guards the areas, their total, the written ranges and the pending notice.
    mutable std::mutex mutex_;
    QHash<std::uint32_t, QByteArray> areas_;
    std::int64_t totalBytes_ = 0;
    bool notifyPending_ = false;
    QList<WrittenRange> clientWrites_;
};
