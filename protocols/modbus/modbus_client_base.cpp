#include "modbus_client_base.h"

#include "modbus_field.h"

#include <QTimer>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int kDefaultRetries = 2;
constexpr int kDefaultPollingTimeMs = 1000;
// Reads of one unit sent and not yet answered; see SendCycleReads.
constexpr qsizetype kReadsInFlightPerUnit = 1;
// The longest a cycle's reads wait for a destination that takes nothing (a
// broker that stopped reading, until its keep-alive runs out): the tags are
// read again that often, and their values replace the waiting ones.
constexpr qint64 kMaxDestinationWaitMs = 5000;
// The most cycles made up at once after the poll fell behind its schedule
// (a stall of the machine, a device slow for a while): a debt beyond that is
// forgiven rather than paid in a burst of reads.
constexpr qint64 kMostCyclesOwed = 4;
constexpr qint64 kNsPerMs = 1000000;

int IntSetting(const ProtocolData& data, const char* key)
{
    return data.customData.value(QLatin1String(key)).toInt();
}

// What a read reply covers, kept on the reply itself.
const char* const kReadTable = "kvReadTable";
const char* const kReadAddress = "kvReadAddress";
const char* const kReadCount = "kvReadCount";

// The most fields one read request may cover: 125 registers or 2,000 bits. A
// field of no known table is read alone, so the device refuses it alone.
int MaxFieldsPerRead(QModbusDataUnit::RegisterType table)
{
    switch (table) {
    case QModbusDataUnit::Coils:
    case QModbusDataUnit::DiscreteInputs:
        return 2000;
    case QModbusDataUnit::HoldingRegisters:
    case QModbusDataUnit::InputRegisters:
        return 125;
    default:
        return 1;
    }
}

// Forgets replies that are gone or answered, keeping the order of the rest.
void PruneFinished(QList<QPointer<QModbusReply>>& replies)
{
    replies.removeIf([](const QPointer<QModbusReply>& reply) { return !reply || reply->isFinished(); });
}

}  // namespace

bool ModbusClientBase::ByUnitTableAddress::operator()(const Modbus::TagField& a, const Modbus::TagField& b) const
{
    return std::tie(a.unitId, a.table, a.address) < std::tie(b.unitId, b.table, b.address);
}

ModbusClientBase::ModbusClientBase(const ProtocolData& data, QObject* parent, ProtocolType type,
                                   const QString& transport)
    : ModbusProtocolBase(data, parent, type, transport), pollTimer(new QTimer(this))
{
    NormalizeData(protocolData);
    // A coarse timer may run up to 5 % late to bunch wake-ups, which would
    // poll a 100 ms device every 105 ms.
    pollTimer->setTimerType(Qt::PreciseTimer);
    // Bound once for the instance's life, so every tick runs exactly one
    // cycle however often the connection comes up.
    connect(pollTimer, &QTimer::timeout, this, &ModbusClientBase::PollingTimeout);
    connect(this, &ProtocolBase::ProtocolDataChanged, this, [this] { readPlanStale = true; });
    ValueChanges()->SetSettledWake(
        [this] { QMetaObject::invokeMethod(this, &ModbusClientBase::SendCycleReads, Qt::QueuedConnection); });
}

void ModbusClientBase::NormalizeData(ProtocolData& data)
{
    ModbusProtocolBase::NormalizeData(data);
    data.SetMissingCustomProtocolData(
        {{QStringLiteral("Retries"), kDefaultRetries}, {QStringLiteral("PollingTime"), kDefaultPollingTimeMs}});
}

ModbusClientBase::~ModbusClientBase()
{
    ValueChanges()->SetSettledWake({});
    // A device closed during destruction must not report into a half-destroyed
    // protocol.
    if (modbusDevice)
        modbusDevice->disconnect(this);
    CleanupClientResources();
}

bool ModbusClientBase::InitiateModbus()
{
    CancelLineLoss();
    singleReadFields.clear();
    // The old device goes only after the member holds the new one, so a state
    // change it reports while dying never reaches it through the member.
    std::unique_ptr<QModbusClient> previous = std::exchange(modbusDevice, CreateDevice());
    previous.reset();
    if (!modbusDevice) {
        LogError(Message("Failed to create Modbus %1 client object"));
        return false;
    }
    ApplyConnectionSettings(*modbusDevice);
    modbusDevice->setTimeout(IntSetting(protocolData, "Timeout"));
    modbusDevice->setNumberOfRetries(IntSetting(protocolData, "Retries"));
    connect(modbusDevice.get(), &QModbusDevice::stateChanged, this, &ModbusClientBase::StateChanged);
    WatchDeviceErrors(*modbusDevice, "Modbus %1 client error");
    return true;
}

void ModbusClientBase::HandleConnectEvent()
{
    if (!InitiateModbus())
        return;
    if (modbusDevice->connectDevice())
        return;
    if (modbusDevice->error() != QModbusDevice::NoError)
        return;
    LogError(Message("Failed to connect Modbus %1 client"));
}

void ModbusClientBase::HandleDisconnectEvent()
{
    CleanupClientResources();
    // A device that was not connected reports no state change; answer the
    // request here, or its flag would make the next real fault look
    // user-requested.
    if (disconnectRequested) {
        protocolData.SetConnected(false);
        CheckIfDisconnectionWasFromUser();
    }
}

void ModbusClientBase::StateChanged(int state)
{
    if (state == QModbusDevice::ConnectedState) {
        pollTimer->setInterval(IntSetting(protocolData, "PollingTime"));
        if (!pollTimer->isActive()) {
            // Started first, so that a tick, never early, finds its cycle due.
            schedule.start();
            cyclesStarted = 0;
            pollTimer->start();
        }
        protocolData.SetConnected(true);
        emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Connected"), false);
        CancelReconnectAttempts();
        return;
    }
    if (state != QModbusDevice::UnconnectedState)
        return;
    pollTimer->stop();
    if (modbusDevice)
        modbusDevice->disconnectDevice();
    DropReplies(pendingReads);
    DropReplies(pendingWrites);
    unsentReads.clear();
    protocolData.SetConnected(false);
    CheckIfDisconnectionWasFromUser();
}

void ModbusClientBase::PollingTimeout()
{
    PruneFinished(pendingReads);
    if (!modbusDevice)
        return;
    // A silent device stretches the cycle to its time-out instead of piling
    // up requests; so does a destination that falls behind (see
    // SendCycleReads), whose wait may have run out by now.
    if (!pendingReads.isEmpty() || !answeredReads.empty() || !unsentReads.empty()) {
        SendCycleReads();
        return;
    }
    StartCycle();
}

qint64 ModbusClientBase::CyclesDue() const
{
    const qint64 periodNs = qMax(1, pollTimer->interval()) * kNsPerMs;
    return schedule.isValid() ? schedule.nsecsElapsed() / periodNs : 0;
}

bool ModbusClientBase::CycleOwed()
{
    if (cycleTimedOut) {
        cyclesStarted = qMax(cyclesStarted, CyclesDue());
        return false;
    }
    return cyclesStarted < CyclesDue();
}

void ModbusClientBase::StartCycle()
{
    cyclesStarted = qMax(cyclesStarted + 1, CyclesDue() - kMostCyclesOwed);
    cycleTimedOut = false;
    handedOverThisCycle = false;
    // The wait ran out in the last cycle: this one waits afresh.
    if (destinationWait.isValid() && destinationWait.elapsed() >= kMaxDestinationWaitMs)
        destinationWait.invalidate();
    cycleIntervalNs = cycleStarted.isValid() ? cycleStarted.nsecsElapsed() : 0;
    cycleStarted.start();
    cycleWaitNs = 0;
    cycleCarryNs = -1;
    cycleLargestRead = 0;
    if (readPlanStale)
        PlanReads();
    const std::vector<Modbus::TagField>& fields = cycleFields;
    // Neighbouring fields of one unit and one table go in one request.
    for (std::size_t i = 0; i < fields.size();) {
        const Modbus::TagField& first = fields[i];
        int count = 1;
        if (!singleReadFields.contains(first)) {
            const int most = handOverSize.FieldsPerRead(MaxFieldsPerRead(first.table));
            while (i + count < fields.size() && count < most) {
                const Modbus::TagField& next = fields[i + count];
                if (next.unitId != first.unitId || next.table != first.table || next.address != first.address + count
                    || singleReadFields.contains(next))
                    break;
                ++count;
            }
        }
        unsentReads[first.unitId].emplace_back(first, count);
        cycleLargestRead = qMax(cycleLargestRead, count);
        i += count;
    }
    SendCycleReads();
}

void ModbusClientBase::SendCycleReads()
{
    // One read at a time per unit, as most devices and serial gateways take
    // them: a device handed a whole cycle at once would let the later reads
    // time out, and answers that came at once would wait here, ageing,
    // behind a cycle's worth of others. Units answer independently, so a
    // silent one holds back only its own reads.
    // And no read while the values of the last one are still on their way
    // to a destination (see ValuesOnTheirWay). A cycle with nothing left to
    // send does not ask: the wake would find nothing to do.
    if (!modbusDevice || unsentReads.empty() || ValuesOnTheirWay())
        return;
    for (auto unit = unsentReads.begin(); unit != unsentReads.end();) {
        qsizetype inFlight = std::count_if(pendingReads.cbegin(), pendingReads.cend(), [&](const auto& reply) {
            return reply && reply->serverAddress() == unit->first;
        });
        // A read the device refused at once (a field of no table, say) is
        // not outstanding: the unit's next one goes in its place.
        while (inFlight < kReadsInFlightPerUnit && !unit->second.empty()) {
            const auto [first, count] = unit->second.front();
            unit->second.pop_front();
            const qsizetype outstanding = pendingReads.size();
            SendRead(first, count);
            inFlight += pendingReads.size() - outstanding;
        }
        unit = unit->second.empty() ? unsentReads.erase(unit) : std::next(unit);
    }
}

void ModbusClientBase::PlanReads()
{
    cycleTags.clear();
    for (const ProtocolTag& tag : std::as_const(protocolData.tags))
        cycleTags.emplace(Modbus::ReadTagField(tag), tag.name);
    cycleFields.clear();
    for (auto it = cycleTags.cbegin(); it != cycleTags.cend(); it = cycleTags.upper_bound(it->first))
        cycleFields.push_back(it->first);
    readPlanStale = false;
}

void ModbusClientBase::SendRead(const Modbus::TagField& first, int count)
{
    QModbusReply* reply =
        modbusDevice->sendReadRequest(QModbusDataUnit(first.table, first.address, count), first.unitId);
    if (reply) {
        reply->setProperty(kReadTable, static_cast<int>(first.table));
        reply->setProperty(kReadAddress, first.address);
        reply->setProperty(kReadCount, count);
    }
    TrackReply(reply, pendingReads, &ModbusClientBase::ReadingFinished);
}

void ModbusClientBase::ReadingFinished()
{
    auto* reply = qobject_cast<QModbusReply*>(sender());
    if (!reply)
        return;
    pendingReads.removeAll(reply);
    answeredReads.emplace_back(reply);
    // While several reads go over together the next read of the cycle goes
    // first, their answers after it.
    if (static_cast<int>(answeredReads.size()) < handOverSize.ReadsPerHandOver()
        && (!unsentReads.empty() || !pendingReads.isEmpty())) {
        SendCycleReads();
        return;
    }
    if (!deliveryQueued) {
        deliveryQueued = true;
        QMetaObject::invokeMethod(this, &ModbusClientBase::DeliverAnswers, Qt::QueuedConnection);
    }
}

void ModbusClientBase::DeliverAnswers()
{
    deliveryQueued = false;
    const qint64 pushedBefore = ValueChanges()->Pushed();
    {
        const ValueChangeBatch changes(*this);
        while (!answeredReads.empty()) {
            // Gone with its device when the connection was closed meanwhile.
            const QPointer<QModbusReply> reply = answeredReads.front();
            answeredReads.pop_front();
            if (reply) {
                DeliverRead(*reply);
                reply->deleteLater();
            }
        }
    }
    handedOverChanges = ValueChanges()->Pushed() - pushedBefore;
    handedOverBefore = handedOver;
    handedOver.start();
    handedOverThisCycle = true;
    if (!modbusDevice)
        return;
    // A cycle that ran past its next tick, because its device answered
    // slowly or its reads waited for the destination, is followed at once:
    // the poll would otherwise lose the tick's read, and the destination
    // run dry until the tick. But after a wait, only when the next tick
    // comes later than the destination will have carried these values (at
    // the pace it carried the last): a read sooner would only wait for
    // them, and its values would age meanwhile.
    if (unsentReads.empty() && pendingReads.isEmpty()) {
        AdjustHandOverSize();
        const qint64 periodNs = qMax(1, pollTimer->interval()) * kNsPerMs;
        const qint64 nextTickInNs = periodNs - schedule.nsecsElapsed() % periodNs;
        if (CycleOwed() && (cycleWaitNs == 0 || nextTickInNs > carryNs)) {
            StartCycle();
            return;
        }
    }
    SendCycleReads();
}

void ModbusClientBase::AdjustHandOverSize()
{
    handOverSize.Adjust({pollTimer->interval() * kNsPerMs, cycleStarted.nsecsElapsed(), cycleIntervalNs, cycleWaitNs,
                         cycleCarryNs, cycleLargestRead});
}

void ModbusClientBase::DeliverRead(const QModbusReply& reply)
{
    const Modbus::TagField first{static_cast<QModbusDataUnit::RegisterType>(reply.property(kReadTable).toInt()),
                                 reply.property(kReadAddress).toInt(), reply.serverAddress()};
    const int count = reply.property(kReadCount).toInt();
    const auto field = [&first](int offset) {
        Modbus::TagField at = first;
        at.address += offset;
        return at;
    };
    if (reply.error() == QModbusDevice::ProtocolError && count > 1) {
        std::deque<PlannedRead>& unit = unsentReads[first.unitId];
        for (int i = count - 1; i >= 0; --i) {
            singleReadFields.insert(field(i));
            unit.emplace_front(field(i), 1);
        }
        return;
    }
    if (reply.error() != QModbusDevice::NoError) {
        // One line per tag, as when every tag had a request of its own.
        qsizetype lines = LinesForFailedRead(first, count);
        // A unit that let a read time out is taken as silent for the rest of
        // the cycle: its other reads would only wait out the same time-out
        // one after another and hold back every unit's next cycle. Their
        // tags get their lines as if they had been sent.
        const auto silent = unsentReads.find(first.unitId);
        cycleTimedOut = cycleTimedOut || reply.error() == QModbusDevice::TimeoutError;
        if (reply.error() == QModbusDevice::TimeoutError && silent != unsentReads.end()) {
            for (const auto& [from, fields] : silent->second)
                lines += LinesForFailedRead(from, fields);
            unsentReads.erase(silent);
        }
        for (; lines > 0; --lines)
            LogError(Message("Modbus %1 read error"), QString::number(reply.error()), reply.errorString());
        return;
    }
    const QModbusDataUnit unit = reply.result();
    // The tags of the answered fields follow one another in cycleTags, in
    // field order: one search finds the first, and the walk from there
    // spares a search per field.
    const Modbus::TagField end = field(count);
    QString text;
    int textOffset = -1;
    for (auto it = cycleTags.lower_bound(first); it != cycleTags.end() && cycleTags.key_comp()(it->first, end);
         ++it) {
        const int offset = it->first.address - first.address;
        if (offset != textOffset) {
            const quint16 value = offset < static_cast<int>(unit.valueCount()) ? unit.value(offset) : 0;
            text = Modbus::FieldValueText(first.table, value);
            textOffset = offset;
        }
        const auto tag = protocolData.tags.find(it->second);
        if (tag != protocolData.tags.end())
            ReceivedData(text, *tag);
    }
}

bool ModbusClientBase::DestinationHasRoom() const
{
    return carryNs >= 0 && 2 * carryNs < qMax(1, pollTimer->interval()) * kNsPerMs;
}

bool ModbusClientBase::ValuesOnTheirWay()
{
    // Within a cycle only: the reads of one cycle cover other fields, and
    // the first read of the next would read again those of the last
    // hand-over, whose values a newer one would replace on their way.
    if (!destinationWait.isValid())
        waitingForTheOneBefore = handedOverThisCycle && DestinationHasRoom() && handedOverBefore.isValid();
    // The settling of the values waited for wakes SendCycleReads again.
    if (!ValueChanges()->WakeWhenSettled(waitingForTheOneBefore ? handedOverChanges : 0)) {
        // A read that waited was woken as the values settled: the time since
        // their hand-over is how long the destination took to carry them.
        if (destinationWait.isValid()) {
            cycleWaitNs += destinationWait.nsecsElapsed();
            cycleCarryNs = (waitingForTheOneBefore ? handedOverBefore : handedOver).nsecsElapsed();
            carryNs = cycleCarryNs;
        } else if (!waitingForTheOneBefore && handedOver.isValid()) {
            // Carried before the read asked: within the time since.
            carryNs = qMin(carryNs < 0 ? handedOver.nsecsElapsed() : carryNs, handedOver.nsecsElapsed());
        }
        destinationWait.invalidate();
        return false;
    }
    if (!destinationWait.isValid())
        destinationWait.start();
    return destinationWait.elapsed() < kMaxDestinationWaitMs;
}

qsizetype ModbusClientBase::LinesForFailedRead(const Modbus::TagField& first, int count) const
{
    qsizetype tags = 0;
    for (Modbus::TagField at = first; at.address < first.address + count; ++at.address)
        tags += static_cast<qsizetype>(cycleTags.count(at));
    return qMax<qsizetype>(1, tags);
}

void ModbusClientBase::WriteToTag(QString tagName, QString value)
{
    if (!modbusDevice)
        return;
    if (!protocolData.CheckTagNameExistInTagsList(tagName)) {
        LogError(QStringLiteral("Write aborted: tag not found"), {}, QStringLiteral("tag=%1").arg(tagName));
        return;
    }
    const Modbus::TagField field = Modbus::ReadTagField(protocolData.GetTagByName(tagName));
    QString problem;
    const std::optional<quint16> fieldValue = Modbus::ParseFieldValue(field.table, value, &problem);
    if (!fieldValue) {
        LogError(QStringLiteral("Write aborted: invalid value"), {},
                 QStringLiteral("tag=%1 %2").arg(tagName, problem));
        return;
    }
    QModbusDataUnit unit(field.table, field.address, 1);
    unit.setValue(0, *fieldValue);
    PruneFinished(pendingWrites);
    TrackReply(modbusDevice->sendWriteRequest(unit, field.unitId), pendingWrites, &ModbusClientBase::WritingFinished);
}

void ModbusClientBase::WritingFinished()
{
    auto* reply = qobject_cast<QModbusReply*>(sender());
    if (!reply)
        return;
    if (reply->error() == QModbusDevice::ProtocolError) {
        LogError(Message("Modbus %1 write error"), QString::number(reply->rawResult().exceptionCode(), 16),
                 reply->errorString());
    } else if (reply->error() != QModbusDevice::NoError) {
        // Time-outs and lost connections lose the write just the same.
        LogError(Message("Modbus %1 write error"), QString::number(reply->error()), reply->errorString());
    }
    pendingWrites.removeAll(reply);
    reply->deleteLater();
}

void ModbusClientBase::CleanupClientResources()
{
    if (!modbusDevice)
        return;
    CancelLineLoss();
    if (modbusDevice->state() == QModbusDevice::ConnectedState)
        modbusDevice->disconnectDevice();
    pollTimer->stop();
    DropReplies(pendingReads);
    DropReplies(pendingWrites);
    answeredReads.clear();
    unsentReads.clear();
    std::unique_ptr<QModbusClient> device = std::move(modbusDevice);
    device.reset();
}

void ModbusClientBase::LineLost()
{
    // Closing reports the unconnected state, which reports the loss and
    // lets the base reconnect; a device that is not connected did so already.
    if (modbusDevice && modbusDevice->state() == QModbusDevice::ConnectedState)
        modbusDevice->disconnectDevice();
}

void ModbusClientBase::TrackReply(QModbusReply* reply, ReplyList& replies, void (ModbusClientBase::*onFinished)())
{
    if (!reply)
        return;
    if (reply->isFinished()) {
        reply->deleteLater();
        return;
    }
    replies.append(reply);
    connect(reply, &QModbusReply::finished, this, onFinished);
}

void ModbusClientBase::DropReplies(ReplyList& replies)
{
    for (const QPointer<QModbusReply>& reply : std::as_const(replies)) {
        if (!reply)
            continue;
        reply->disconnect(this);
        reply->deleteLater();
    }
    replies.clear();
}
