// Link forwarding: every changed tag value goes to the tags it is linked to.
//
// Protocols of this process hand their value changes over in batches with
// the tag's links attached; the publishes are gathered per destination and
// sent one batch at a time, so a busy turn costs one queued call per source
// and per destination instead of one per value.
#include "protocol_manager.h"

#include "future_continuation.h"
#include "log_manager.h"

#include <QDebug>

namespace {

constexpr qint64 kCoalescedLogIntervalMs = 60000;

// "%1::%2" of the link's destination protocol and tag: the link's own name,
// which is built that way, so no text is made per value.
QString DestinationOf(const ProtocolTagLink& link)
{
    // Compared for equality part by part, which is cheaper than the
    // ordering comparison that startsWith() and endsWith() make.
    const QStringView name(link.linkName);
    const qsizetype protocolSize = link.destinationProtocol.size();
    const qsizetype tagSize = link.destinationTag.size();
    if (name.size() == protocolSize + 2 + tagSize && name.first(protocolSize) == link.destinationProtocol
        && name.sliced(protocolSize, 2) == u"::" && name.last(tagSize) == link.destinationTag)
        return link.linkName;
    return QStringLiteral("%1::%2").arg(link.destinationProtocol, link.destinationTag);
}

}  // namespace

void ProtocolManager::TagValueLog::Add(const ValueChange& change)
{
    if (!values.isEmpty() && (change.protocol != protocol || change.type != type))
        Write();
    protocol = change.protocol;
    type = change.type;
    values.append({change.tag, change.value});
}

void ProtocolManager::TagValueLog::Write()
{
    if (values.isEmpty())
        return;
    LogManager::Instance()->logTagValuesChanged(protocol, ProtocolIf::GetStringTypeFromProtocolType(type), values);
    values.clear();
}

ProtocolManager::DestinationQueue::DestinationQueue()
    : pending(
          kBound,
          [](const PendingPublish& publish) { return publish.request.holder + QLatin1Char('\n') + publish.request.sender; },
          [](const PendingPublish& older) {
              if (older.sourceInbox)
                  older.sourceInbox->Settle(1);
          })
{
}

void ProtocolManager::ProtocolValueChanged(QString protocol_name, QString tag_name, QString value,
                                           std::optional<QString> ignore_link)
{
    const auto source = instances.constFind(protocol_name);
    if (source == instances.constEnd())
        return;
    Protocols::WhenFinished(
        (*source)->GetProperties(), this,
        [this, protocol_name, tag_name, value, ignore_link](const QFuture<ProtocolData>& future) {
            // No snapshot: the source died before it answered.
            const auto snapshot = Protocols::ResultOf(future);
            if (!snapshot)
                return;
            const auto tag = snapshot->tags.constFind(tag_name);
            TagValueLog log;
            ForwardValue({protocol_name, snapshot->type, tag_name, value, ignore_link,
                          tag != snapshot->tags.constEnd() ? tag->links : QMap<QString, ProtocolTagLink>()},
                         log);
            log.Write();
            SendPendingPublishes();
        });
}

void ProtocolManager::ForwardValueChanges(const std::shared_ptr<ValueChangeInbox>& inbox)
{
    qint64 coalesced = 0;
    const QList<ValueChange> changes = inbox->TakeAll(&coalesced);
    if (changes.isEmpty())
        return;
    if (coalesced > 0)
        NoteCoalesced(changes.constFirst().protocol, changes.constFirst().type, coalesced);
    TagValueLog log(changes.size());
    qint64 publishes = 0;
    for (const ValueChange& change : changes) {
        // A change that arrives after its source was removed is dropped.
        if (instances.contains(change.protocol))
            publishes += ForwardValue(change, log, inbox);
    }
    // Each change taken or replaced is settled; its publishes are settled
    // one by one as they are handed over.
    inbox->Settle(changes.size() + coalesced - publishes);
    log.Write();
    SendPendingPublishes();
}

qsizetype ProtocolManager::ForwardValue(const ValueChange& change, TagValueLog& log,
                                        const std::shared_ptr<ValueChangeInbox>& inbox)
{
    log.Add(change);
    if (change.links.isEmpty())
        return 0;
    qsizetype queued = 0;
    const QString sender =
        change.sender.isEmpty() ? QStringLiteral("%1::%2").arg(change.protocol, change.tag) : change.sender;
    for (const ProtocolTagLink& link : change.links) {
        const QString destination = DestinationOf(link);
        if (change.ignoreLink && *change.ignoreLink == destination) {
            qWarning() << "Skipping link forwarding to avoid echo loop:" << "source:" << sender
                       << "destination:" << destination;
            continue;
        }
        if (!instances.contains(link.destinationProtocol)) {
            const QString details = QStringLiteral("source=%1 destination=%2").arg(sender, destination);
            qWarning() << "Skipping link forwarding because destination protocol is unavailable:" << details;
            log.Write();
            LogManager::Instance()->logError(change.protocol, ProtocolIf::GetStringTypeFromProtocolType(change.type),
                                             QStringLiteral("Link destination protocol unavailable"),
                                             QStringLiteral("LINK_DESTINATION_UNAVAILABLE"), details);
            continue;
        }
        PendingPublish publish{{link.destinationTag, change.value, sender, {}},
                               change.protocol,
                               change.tag,
                               link.linkName,
                               destination,
                               change.type,
                               inbox};
        if (!link.scriptConfig.isEmpty()) {
            publish.request.scriptConfig = link.scriptConfig;
            publish.request.scriptConfig.insert(
                QStringLiteral("ScriptName"),
                QStringLiteral("%1::%2::%3::%4")
                    .arg(change.protocol, change.tag, link.destinationProtocol, link.destinationTag));
        }
        DestinationQueue& queue = destinations[{link.destinationProtocol}];
        queue.pending.Push(std::move(publish));
        destinationsWithPending.insert({link.destinationProtocol});
        ++queued;
    }
    return queued;
}

void ProtocolManager::SettleSources(const QList<PendingPublish>& publishes)
{
    // A batch comes mostly from one source: one update per run of it.
    ValueChangeInbox* inbox = nullptr;
    qint64 count = 0;
    for (const PendingPublish& publish : publishes) {
        if (publish.sourceInbox.get() != inbox) {
            if (inbox)
                inbox->Settle(count);
            inbox = publish.sourceInbox.get();
            count = 0;
        }
        ++count;
    }
    if (inbox)
        inbox->Settle(count);
}

void ProtocolManager::SendPendingPublishes()
{
    const QSet<NameKey> waiting = std::exchange(destinationsWithPending, {});
    for (const NameKey& destination : waiting)
        SendBatch(destination.name);
}

void ProtocolManager::SendBatch(const QString& destination)
{
    const auto queue = destinations.find({destination});
    if (queue == destinations.end() || queue->pending.IsEmpty() || queue->inFlightBatch != 0)
        return;
    const auto target = instances.constFind(destination);
    if (target == instances.constEnd()) {
        SettleSources(queue->pending.TakeAll());
        destinations.erase(queue);
        return;
    }
    if (const qint64 coalesced = queue->pending.TakeCoalescedCount())
        NoteCoalesced(destination, ProtocolType::Unknown, coalesced);
    const QList<PendingPublish> sent = queue->pending.TakeAll();
    QList<PublishRequest> requests;
    requests.reserve(sent.size());
    for (const PendingPublish& publish : sent)
        requests.append(publish.request);
    const quint64 batch = ++lastBatch;
    queue->inFlightBatch = batch;
    Protocols::WhenFinished((*target)->PublishBatch(std::move(requests)), this,
                            [this, destination, batch, sent](const QFuture<QList<bool>>& future) {
                                // No result: the destination died first; its
                                // queue went with it.
                                const auto accepted = Protocols::ResultOf(future);
                                HandleBatchResult(destination, batch, sent, accepted.value_or(QList<bool>()));
                            });
}

void ProtocolManager::HandleBatchResult(const QString& destination, quint64 batch,
                                        const QList<PendingPublish>& sent, const QList<bool>& accepted)
{
    SettleSources(sent);
    for (qsizetype i = 0; i < accepted.size() && i < sent.size(); ++i) {
        const PendingPublish& publish = sent[i];
        HandlePublishResult(accepted[i], publish.sourceProtocol, publish.sourceTag, publish.linkName,
                            publish.request.sender, publish.destination, publish.sourceType);
    }
    const auto queue = destinations.find({destination});
    if (queue == destinations.end() || queue->inFlightBatch != batch)
        return;
    queue->inFlightBatch = 0;
    SendBatch(destination);
}

void ProtocolManager::ForgetDestination(const QString& name)
{
    const auto queue = destinations.find({name});
    if (queue != destinations.end())
        SettleSources(queue->pending.TakeAll());
    destinations.remove({name});
    destinationsWithPending.remove({name});
}

void ProtocolManager::NoteCoalesced(const QString& protocol, ProtocolType type, qint64 count)
{
    qint64& total = coalescedSinceLog[protocol];
    total += count;
    QElapsedTimer& last = lastCoalescedLog[protocol];
    if (last.isValid() && last.elapsed() < kCoalescedLogIntervalMs)
        return;
    last.start();
    const QString details = QStringLiteral("protocol=%1 coalesced=%2").arg(protocol).arg(total);
    qWarning() << "Link forwarding fell behind; older values of some tags were replaced by newer ones:" << details;
    LogManager::Instance()->logError(protocol, ProtocolIf::GetStringTypeFromProtocolType(type),
                                     QStringLiteral("Link values coalesced under load"),
                                     QStringLiteral("LINK_VALUES_COALESCED"), details);
    total = 0;
}

void ProtocolManager::HandlePublishResult(bool accepted, const QString& protocol_name, const QString& tag_name,
                                          const QString& link_name, const QString& sender,
                                          const QString& destination, ProtocolType source_type)
{
    if (accepted)
        return;
    const auto source = instances.constFind(protocol_name);
    if (source == instances.constEnd())
        return;
    const QString details = QStringLiteral("source=%1 destination=%2 link=%3").arg(sender, destination, link_name);
    qWarning() << "Removing invalid link after publish failure:" << details;
    LogManager::Instance()->logError(protocol_name, ProtocolIf::GetStringTypeFromProtocolType(source_type),
                                     QStringLiteral("Link publish failed"), QStringLiteral("LINK_PUBLISH_FAILED"),
                                     details);
    (*source)->RemoveLinkFromTag(tag_name, link_name);
    emit ShowMessageToUser(tr("Invalid tag link"), tr("Tried to write to an unwriteable register, removing link"));
}
