// Pacing of outgoing publishes: libmosquitto accepts every publish and queues
// it without limit, and the socket's send queue grows to megabytes, while the
// broker falls behind. A publish batch therefore goes to the library only
// while fewer than kOutgoingBound publishes are not yet taken by the broker
// (unfinished in the library or unread in the socket); the rest of the batch
// and its answer wait, woken by the publish callbacks, by a writable notice
// of the drained socket and by a timer, never by blocking the protocol's
// thread. Meanwhile the link forwarding's own bounded queue keeps the newest
// value of each tag, so under overload values wait where a newer one can
// replace them.
#include "mqtt_client.h"

#include "any_thread_timer.h"
#include "future_handoff_lock.h"

#include <QTimer>

#include <mosquitto.h>

#include <chrono>
#include <limits>

namespace {

// A waiting batch goes on once the backlog is down to this many.
constexpr qint64 kOutgoingResume = MqttClient::kOutgoingBound / 2;
// Publishes handed to the library per turn of the event loop; the rest of a
// batch follows in the next turn, so the other protocols of this thread (the
// source of the values, say) are not held for a whole batch.
constexpr qsizetype kPublishesPerTurn = 256;
constexpr int kOutgoingRecheckMs = 100;

}  // namespace

QFuture<QList<bool>> MqttClient::PublishBatch(QList<PublishRequest> batch)
{
    // A script publish goes its own way, one at a time.
    for (const PublishRequest& request : std::as_const(batch)) {
        if (!request.scriptConfig.isEmpty())
            return ProtocolBase::PublishBatch(std::move(batch));
    }
    auto promise = Protocols::MakeHandoffPromise<QList<bool>>();
    promise->start();
    QFuture<QList<bool>> future = promise->future();
    // Dropped unrun with the object, the promise leaves the future cancelled.
    RunOnOwnThread<void>([this, promise = std::move(promise), batch = std::move(batch)]() mutable {
        QList<bool> accepted;
        accepted.reserve(batch.size());
        markWindow.BatchArrived();
        heldBatches.push_back({std::move(batch), std::move(accepted), std::move(promise)});
        ContinueHeldBatches();
    });
    return future;
}

void MqttClient::ContinueHeldBatches()
{
    const ValueChangeBatch changes(*this);
    qsizetype turnLeft = kPublishesPerTurn;
    // The values handed over this turn go to the socket in groups that
    // double: the first soon, so the broker starts, the later ones large,
    // each a segment of its own, while the broker is still busy with those
    // before.
    qsizetype nextAhead = kTagPublishesAhead;
    while (!heldBatches.empty()) {
        HeldBatch& batch = heldBatches.front();
        while (batch.accepted.size() < batch.requests.size()) {
            if (turnLeft == 0) {
                ContinueInNextTurn();
                return;
            }
            qint64 room = OutgoingRoom();
            if (room <= 0) {
                WaitForOutgoingRoom();
                return;
            }
            for (; room > 0 && turnLeft > 0 && batch.accepted.size() < batch.requests.size(); --room, --turnLeft) {
                const PublishRequest& request = batch.requests[batch.accepted.size()];
                // Disconnected, the framework's rules keep or drop the publish.
                batch.accepted.append(HandlePublish(request.holder, request.value, request.sender));
                if (kPublishesPerTurn - turnLeft + 1 == nextAhead) {
                    SendTagPublishesAhead();
                    nextAhead = 2 * nextAhead + kTagPublishesAhead;
                }
            }
            // What was handed over leaves now rather than a turn later, and
            // the room is measured again behind it.
            SendQueuedTagPublishes();
            WriteQueuedPackets();
        }
        // Handed over, but answered only once the broker has taken its tag
        // values (their mark came back), or, while it keeps up, is about to
        // (MqttMarkWindow): the answer is what lets the source of the values
        // send its next ones (and a Modbus source read again), so a source
        // goes no faster than the broker takes its values, and a value read
        // meanwhile waits behind no older one. A broker that stops leaves
        // one value per tag on its way, the one it was handed, and the next
        // is read when it takes that. A mark's answer, the answer timer or
        // the session's end looks again.
        if (!tagQueue.empty() || unmarkedTagPublishes > 0)
            return;
        const qint64 answerIn = markWindow.AnswerInNs(MqttMarkWindow::NowNs());
        if (answerIn != 0) {
            if (answerIn > 0)
                AnswerLater(answerIn);
            return;
        }
        markWindow.Answered(MqttMarkWindow::NowNs());
        const std::shared_ptr<QPromise<QList<bool>>> promise = std::move(batch.promise);
        promise->addResult(std::move(batch.accepted));
        const QFuture<QList<bool>> answered = promise->future();
        KORVANE_HANDOFF_SEND(&*answered.constBegin());
        heldBatches.pop_front();
        Protocols::FinishHandoff(*promise);
    }
    waitingForSocket = false;
    if (outgoingRecheck)
        outgoingRecheck->stop();
}

void MqttClient::AnswerLater(qint64 delayNs)
{
    if (!answerTimer) {
        answerTimer = new AnyThreadTimer(0, this);
        connect(answerTimer, &AnyThreadTimer::timeout, this, &MqttClient::ContinueHeldBatches);
    }
    answerTimer->StartIn(std::chrono::nanoseconds(delayNs));
}

void MqttClient::ContinueInNextTurn()
{
    if (continuationQueued)
        return;
    continuationQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            continuationQueued = false;
            ContinueHeldBatches();
        },
        Qt::QueuedConnection);
}

qint64 MqttClient::OutgoingRoom()
{
    if (!mosquittoHandle || !protocolData.IsConnected())
        return std::numeric_limits<qint64>::max();
    socketBacklog.store(UnsentSocketPackets());
    return kOutgoingBound - OutgoingBacklog();
}

void MqttClient::WaitForOutgoingRoom()
{
    if (!outgoingRecheck) {
        outgoingRecheck = new QTimer(this);
        outgoingRecheck->setInterval(kOutgoingRecheckMs);
        connect(outgoingRecheck, &QTimer::timeout, this, &MqttClient::ContinueHeldBatches);
    }
    if (!outgoingRecheck->isActive())
        outgoingRecheck->start();
    if (socketBacklog.load() > 0) {
        waitingForSocket = true;
        WatchSocket();
    }
    drainWanted.store(true);
    // The backlog may have drained below the mark before the request was
    // made: look once more, after asking.
    if (OutgoingBacklog() <= kOutgoingResume && drainWanted.exchange(false))
        QMetaObject::invokeMethod(this, &MqttClient::ContinueHeldBatches, Qt::QueuedConnection);
}

void MqttClient::ResumeHeldBatchesAfterSessionEnd()
{
    // The library dropped what it held with its handle.
    outgoing.store(0);
    socketBacklog.store(0);
    waitingForSocket = false;
    drainWanted.store(false);
    ForgetQueuedTagPublishes();
    if (!heldBatches.empty())
        QMetaObject::invokeMethod(this, &MqttClient::ContinueHeldBatches, Qt::QueuedConnection);
}

void MqttClient::HandlePublishedStatic(mosquitto*, void* obj, int)
{
    if (auto* client = static_cast<MqttClient*>(obj))
        client->PublishesLeft(1);
}

void MqttClient::PublishesLeft(qint64 count)
{
    const qint64 left = outgoing.fetch_sub(count) - count + socketBacklog.load();
    if (left <= kOutgoingResume && drainWanted.load() && drainWanted.exchange(false))
        emit OutgoingDrainedFromCallback();
}
