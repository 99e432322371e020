// The "S7 Client" protocol type: polls one S7 PLC in merged area reads, publishes changed values and
// writes link values to the PLC. Every PLC exchange blocks, so it runs as a job of one blocking session
// on the blocking-job queue; its completion comes back to the protocol's thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTimer>

#include <memory>

#include "blocking_job_queue.h"
#include "s7_plc_connection.h"
#include "s7_protocol_base.h"
#include "s7_read_plan.h"

class S7Client : public S7ProtocolBase {
    Q_OBJECT

public:
    using Session = Protocols::BlockingSession<S7PlcConnection>;

    // At most this many writes of one tag wait for the PLC; further values are dropped.
    static constexpr int kMaxPendingWritesPerTag = 1024;

    struct BlockResult {
        S7PlcConnection::Status status{-1};  // -1: not read
        QByteArray bytes;
    };

    S7Client(const ProtocolData& data, QObject* parent);
    ~S7Client() override;

public slots:
    void Poll();
    void ProcessCompletions();

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    bool IsConnecting() const override;
    bool CanPublishToTag(const ProtocolTag& tag) const override;
    void ReleaseConnection() override;

private:
    // The writes of one tag queued or running on the session.
    struct PendingWrites {
        int count = 0;
        QString lastWritten;   // canonical text of the newest write
        QString valueBefore;   // what the PLC held before the oldest of them, as far as known
    };

    void ProcessReads(const QList<BlockResult>& results);
    void FinishWrite(const QString& tag, const QString& canonical, const QString& previous,
                     S7PlcConnection::Status status);
    // Writes lost with a released session: the tags show again what the PLC last confirmed.
    void RestoreDroppedWrites();

    std::shared_ptr<Session> session;
    S7Config::Settings settings;
    QList<S7ReadPlan::ReadBlock> readBlocks;
    QHash<QString, PendingWrites> pendingWrites;
    QTimer* pollTimer;
    bool connecting = false;
    bool pollInFlight = false;
};
