// The "S7 Server" protocol type: the gateway poses as an S7 PLC. A simulated PLC memory holds the
// protocol's tags at the addresses of their layouts; link values are written into it for outside S7
// clients to read, and what those clients write enters the gateway as tag updates.
#pragma once

#include <memory>

#include "s7_plc_simulator.h"
#include "s7_protocol_base.h"

class S7Server : public S7ProtocolBase {
    Q_OBJECT

public:
    S7Server(const ProtocolData& data, QObject* parent);
    ~S7Server() override;

public slots:
    // Queued from the simulator's server threads after outside clients wrote.
    void ProcessClientWrites();

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    void ReleaseConnection() override;

private:
    // I, Q, M, T and C of areaSize bytes, one data block per block a tag uses; every area grown to
    // its farthest tag. False when the memory would pass the simulator's limit.
    bool AllocateAreas(int areaSize);

    std::unique_ptr<S7PlcSimulator> simulator;
};
