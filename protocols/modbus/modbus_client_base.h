#pragma once

#include "modbus_field.h"
#include "modbus_hand_over_size.h"
#include "modbus_protocol_base.h"

#include <QElapsedTimer>
#include <QList>
#include <QModbusClient>
#include <QModbusReply>
#include <QPointer>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QTimer;

// The body both Modbus clients share: a poll timer reads one field per tag
// and hands each answer to the tags that name that field at that unit; a
// published value becomes a write of one field. The transports differ only in
// the device they create and the connection settings they apply to it.
//
// Lives on the protocol's worker thread with its device, replies and timer.
class ModbusClientBase : public ModbusProtocolBase {
    Q_OBJECT

public:
    ~ModbusClientBase() override;
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);

protected:
    // transport names the wire in log messages: "TCP" or "RTU".
    ModbusClientBase(const ProtocolData& data, QObject* parent, ProtocolType type, const QString& transport);

    void WriteToTag(QString tagName, QString value) override;
    void HandleDisconnectEvent() override;
    void HandleConnectEvent() override;

    virtual std::unique_ptr<QModbusClient> CreateDevice() const = 0;
    // Sets the device's address or serial parameters from protocolData.
    virtual void ApplyConnectionSettings(QModbusClient& device) const = 0;
    void LineLost() override;

private slots:
    void StateChanged(int state);
    void ReadingFinished();
    void WritingFinished();
    void PollingTimeout();
    void DeliverAnswers();

private:
    using ReplyList = QList<QPointer<QModbusReply>>;

    bool InitiateModbus();
    void CleanupClientResources();
    void TrackReply(QModbusReply* reply, ReplyList& replies, void (ModbusClientBase::*onFinished)());
    void DropReplies(ReplyList& replies);
    // The fields every cycle reads and the tags of each, from the tags'
    // settings; made again only after the settings change.
    void PlanReads();
    // Reads count fields from first on, tracked as one reply.
    void SendRead(const Modbus::TagField& first, int count);
    // Plans this cycle's reads and sends the first.
    void StartCycle();
    // Sends each unit its next read once its last one was handed over.
    void SendCycleReads();
    // Hands each tag of the answered fields its value, as a read of that
    // field alone would have.
    void DeliverRead(const QModbusReply& reply);
    // At the end of a cycle: how large the next cycle's hand-overs are.
    void AdjustHandOverSize();
    // Whether the poll's schedule owes a cycle now: a cycle that ran past
    // one or more ticks is followed at once until the cycles are back on
    // their ticks, so the period is kept on the mean (a late tick, a slow
    // answer or a wait for the destination costs no read), except after a
    // read that timed out, where the device is left alone until the tick.
    // At most kMostCyclesOwed are made up after a stall.
    bool CycleOwed();
    qint64 CyclesDue() const;
    // The values read before are still on their way to a destination (the
    // link forwarding has not handed them over, or a broker at its limit
    // has not taken those before them): the next read waits, so the poll
    // goes as fast as the values leave and not faster. A value read while
    // the last one of its tag still waits would only replace it, after
    // costing the read, the hand-over and the log; and a read that waits
    // gives each value it brings a short way to the subscriber, where a
    // cycle read at once would have its last values wait behind all the
    // others. Past kMaxDestinationWaitMs the rest of the cycle goes.
    //
    // A destination that carried the last hand-over it was waited for
    // within half a period has room: the next read then waits only for the
    // hand-over before the last, so the read and the values' way to the
    // destination overlap instead of taking turns, and every read the poll
    // asks for is made. What that costs a value's age is at most that
    // carry, half a period; a destination slower than that is waited for
    // read by read, and its values stay as fresh as it lets them. A cycle's
    // first read waits for every value before it, so that no value of a
    // field is replaced on its way by the field's next one.
    bool ValuesOnTheirWay();
    bool DestinationHasRoom() const;
    // The error lines a failed read of count fields from first gives: one
    // per tag of those fields, one if they have none.
    qsizetype LinesForFailedRead(const Modbus::TagField& first, int count) const;

    std::unique_ptr<QModbusClient> modbusDevice;
    ReplyList pendingReads;
    // Answered reads not yet handed to their tags, oldest first. They are
    // handed over as many at a time as handOverSize says, in a turn of the
    // event loop of their own, so a cycle of many reads does not hold the
    // other protocols of this thread (a destination publishing its values,
    // say) until its last answer is in; the next cycle waits until all are
    // handed over.
    std::deque<QPointer<QModbusReply>> answeredReads;
    ModbusHandOverSize handOverSize;
    bool deliveryQueued = false;
    ReplyList pendingWrites;
    // Fields in the order a unit's reads cover them: by unit, table and
    // address.
    struct ByUnitTableAddress {
        bool operator()(const Modbus::TagField& a, const Modbus::TagField& b) const;
    };
    // The tags a cycle reads, by field in that order and in tag-name order
    // within a field, so the tags of a read's fields follow one another and
    // an answer finds them without a scan of every tag; and the distinct
    // fields, in the same order.
    std::multimap<Modbus::TagField, QString, ByUnitTableAddress> cycleTags;
    std::vector<Modbus::TagField> cycleFields;
    bool readPlanStale = true;
    // This cycle's reads not sent yet, first field and count, in order per
    // unit.
    using PlannedRead = std::pair<Modbus::TagField, int>;
    std::map<int, std::deque<PlannedRead>> unsentReads;
    // Fields whose block read the device refused with an exception: they are
    // read one by one from then on, so each tag gets its own exception code.
    std::set<Modbus::TagField> singleReadFields;
    QTimer* pollTimer;
    // Since when the reads wait for the destinations; invalid while they
    // keep up.
    QElapsedTimer destinationWait;
    // This cycle's start and the time since the last one's, how long its
    // reads waited for the destinations, and its largest read.
    QElapsedTimer cycleStarted;
    qint64 cycleIntervalNs = 0;
    qint64 cycleWaitNs = 0;
    // Since when the poll runs on its schedule, and the cycles it started;
    // a read of this cycle timed out.
    QElapsedTimer schedule;
    qint64 cyclesStarted = 0;
    bool cycleTimedOut = false;
    int cycleLargestRead = 0;
    // Since the last hand-over and the one before it, and how long the last
    // one a read waited for took to be carried (negative: none this cycle).
    QElapsedTimer handedOver;
    QElapsedTimer handedOverBefore;
    qint64 cycleCarryNs = -1;
    // The value changes of the last hand-over, how long the destination
    // took to carry the last one a read waited for (negative: unknown), and
    // whether the read now waiting waits only for the one before the last.
    qint64 handedOverChanges = 0;
    qint64 carryNs = -1;
    bool waitingForTheOneBefore = false;
    // This cycle has handed values over.
    bool handedOverThisCycle = false;
};
