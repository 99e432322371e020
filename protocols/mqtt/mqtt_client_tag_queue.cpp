// Tag values on their way to the broker, newest value wins: a value written
// to a plain tag waits in a queue that holds one publish per topic, and a
// newer value for the same topic replaces the older one in place, so a
// broker that falls behind gets each topic's latest value and never a run of
// stale ones. The queue goes to the library in chunks; behind each chunk the
// client sends a mark (an UNSUBSCRIBE of a filter it never subscribes), which
// the broker answers only once it has read and routed everything before it.
// The next chunk leaves when the mark comes back, so only the chunk out is
// between this client and the broker's subscribers: what the broker has not
// taken waits here, where it can still be replaced, and not in the socket or
// the broker's receive buffer, where it cannot. A broker that keeps up may
// have a few chunks out at once (MqttMarkWindow), so that it is not idle
// while the next chunk is handed over; one that falls behind has one. Within
// a chunk the values are written in groups as a batch hands them over, so
// the broker starts on the first while the rest follow; the mark goes
// behind the last.
//
// Only plain tag values take this way: they are QoS 0 and not retained, a
// state whose older value nobody needs once a newer one is known. They are
// framed by the client itself (Qos0PublishBuffer) whenever the library has
// nothing waiting to be written, and written before anything the library
// queues after them; the marks and everything else go through the library.
// Sparkplug messages (sequence numbers, births and deaths) and dashboard
// history answers (QoS 1, chunks of one answer) go to the library unchanged
// and in order.
#include "mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>

namespace {

// Never subscribed by this client: a tag on this topic turns the marks off.
const char* const kMarkFilter = "$korvane/outgoing-mark";
const QString kMarkTopic = QString::fromLatin1(kMarkFilter);
// A broker that has not answered a mark by then is taken to have dropped
// it; the keep-alive finds a broker that is gone.
constexpr qint64 kMarkTimeoutMs = 5000;
constexpr qint64 kNsPerMs = 1000000;

}  // namespace

bool MqttClient::QueuesTagValuesOn(const QByteArray& topic) const
{
    // A topic the library would refuse is refused there, with its log line.
    return !topic.isEmpty() && mosquitto_pub_topic_check2(topic.constData(), topic.size()) == MOSQ_ERR_SUCCESS
           && !tagsByTopic.contains(kMarkTopic);
}

bool MqttClient::QueueTagPublish(const TagTopic& topic, const char* payload, qsizetype size)
{
    if (!topic.queued)
        return false;
    QueuedTagPublish*& queued = tagQueueByTopic[{topic.topic}];
    if (!queued) {
        tagQueue.push_back({topic.topic, topic.utf8, {}});
        queued = &tagQueue.back();
        tagQueueLength.fetch_add(1);
    }
    queued->payload.resize(size);
    std::copy_n(payload, size, queued->payload.data());
    // The values of one turn leave together, behind one mark; a batch sends
    // them itself as soon as it has handed them over.
    if (!tagSendQueued) {
        tagSendQueued = true;
        QMetaObject::invokeMethod(this, &MqttClient::SendQueuedTagPublishes, Qt::QueuedConnection);
    }
    return true;
}

void MqttClient::SendQueuedTagPublishes()
{
    tagSendQueued = false;
    if (!mosquittoHandle)
        return;
    SendMarkedChunks();
    // A mark's answer sends the rest, or its time-out if none comes.
    if (!tagQueue.empty())
        HousekeepingWithin(StaleMarkDelayMs());
}

void MqttClient::SendMarkedChunks()
{
    while (markWindow.MaySend(MqttMarkWindow::NowNs())) {
        HandQueuedTagPublishesOver();
        if (unmarkedTagPublishes == 0)
            break;
        unmarkedTagPublishes = 0;
        int mid = -1;
        const bool libraryIdle = !mosquitto_want_write(mosquittoHandle.get());
        if (mosquitto_unsubscribe(mosquittoHandle.get(), &mid, kMarkFilter) != MOSQ_ERR_SUCCESS)
            break;
        libraryHoldsOneMark = libraryIdle;
        markWindow.Sent(mid, MqttMarkWindow::NowNs());
        int most = mostMarksInFlight.load();
        while (markWindow.InFlight() > most && !mostMarksInFlight.compare_exchange_weak(most, markWindow.InFlight())) {
        }
    }
    WatchSocket();
}

void MqttClient::SendTagPublishesAhead()
{
    // The broker takes a value in far longer than the client hands one
    // over: started on the first ones, it is busy with them while the rest
    // follow, instead of idle until the whole chunk is written.
    if (!mosquittoHandle || tagQueue.empty() || !markWindow.MaySend(MqttMarkWindow::NowNs()))
        return;
    HandQueuedTagPublishesOver();
    // The turn measures the socket once its last values are written.
    WritePackets();
}

void MqttClient::HandQueuedTagPublishesOver()
{
    // Framed here while the library has nothing waiting; once one goes to
    // the library (too large to frame here), the rest of the chunk follows
    // it there, so the broker gets them in the order they were handed over.
    bool framed = FramesTagPublishes();
    qsizetype sent = 0;
    for (; !tagQueue.empty() && unmarkedTagPublishes < kTagPublishesPerMark; ++sent, ++unmarkedTagPublishes) {
        const QueuedTagPublish& publish = tagQueue.front();
        framed = framed
                 && framedPublishes.Append(publish.utf8, publish.payload.constData(), publish.payload.size(),
                                           mqtt5Session);
        if (framed) {
            outgoing.fetch_add(1);
            NoteOutgoingPacket(publish.utf8.size(), publish.payload.size(), 0);
        } else {
            SendMessage(publish.topic, publish.utf8, publish.payload.constData(), publish.payload.size(), false, 0);
        }
        tagQueueByTopic.remove({publish.topic});
        tagQueue.pop_front();
    }
    tagQueueLength.fetch_sub(sent);
    markWindow.HandedOver(sent, MqttMarkWindow::NowNs());
}

void MqttClient::HandleMarkAcknowledged(int mid)
{
    if (!mosquittoHandle || !markWindow.Acknowledged(mid, MqttMarkWindow::NowNs()))
        return;
    SendQueuedTagPublishes();
    ContinueHeldBatches();
}

void MqttClient::ExpireStaleMark()
{
    const qint64 sent = markWindow.OldestSentNs();
    if (sent >= 0 && MqttMarkWindow::NowNs() - sent > kMarkTimeoutMs * kNsPerMs)
        HandleMarkAcknowledged(markWindow.OldestMid());
}

qint64 MqttClient::StaleMarkDelayMs() const
{
    const qint64 sent = markWindow.OldestSentNs();
    if (sent < 0 || tagQueue.empty())
        return -1;
    return qMax<qint64>(0, kMarkTimeoutMs + 1 - (MqttMarkWindow::NowNs() - sent) / kNsPerMs);
}

void MqttClient::ForgetQueuedTagPublishes()
{
    // The library dropped its own queue with its handle; these go the same
    // way, and the batches waiting for them are answered.
    tagQueueLength.store(0);
    tagQueue.clear();
    tagQueueByTopic.clear();
    unmarkedTagPublishes = 0;
    libraryHoldsOneMark = false;
    markWindow.Clear();
}

void MqttClient::HandleUnsubscribeStatic(mosquitto*, void* obj, int mid)
{
    if (auto* client = static_cast<MqttClient*>(obj))
        emit client->MarkAcknowledgedFromCallback(mid);
}
