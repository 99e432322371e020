// One blocking S7 connection to a PLC: connect, disconnect, read a block, write one tag.
// Not safe for concurrent use; the caller serialises its calls.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "s7_client.h"
#include "s7_config.h"
#include "s7_value_codec.h"

class S7PlcConnection {
public:
    struct Status {
        std::int32_t code = 0;

        bool ConnectionLost() const { return (code & 0xFFFFF) != 0; }
        QString Text() const;
    };

    S7PlcConnection() = default;
    S7PlcConnection(const S7PlcConnection&) = delete;
    S7PlcConnection& operator=(const S7PlcConnection&) = delete;

    Status Connect(const S7Config::Settings& settings);
    void Disconnect();
    // amount bytes from start, or for timers and counters amount of them from number start.
    Status Read(S7ValueCodec::Area area, int dbNumber, int start, int amount, QByteArray* bytes);
    Status Write(const S7ValueCodec::TagLayout& layout, const QByteArray& encoded);

private:
    s7wire::Client client_;
};
