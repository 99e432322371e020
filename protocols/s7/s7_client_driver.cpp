#include "s7_client_driver.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

const QString kReadWrite = QString::fromLatin1(S7ValueCodec::kAccessReadWrite);

} // namespace

extern "C" const bool korvane_s7_client_registered =
    ProtocolIf::RegisterDriver<S7Client>(ProtocolType::S7Client, QStringLiteral("S7 Client"));

S7Client::S7Client(const ProtocolData& data, QObject* parent)
    : S7ProtocolBase(ProtocolType::S7Client, data, parent), pollTimer(new QTimer(this))
{
    connect(pollTimer, &QTimer::timeout, this, &S7Client::Poll);
    // A connect under way restarts with the new data; a connected client is reconnected by the framework.
    connect(this, &ProtocolBase::ProtocolDataChanged, this, [this] {
        if (!connecting)
            return;
        ReleaseConnection();
        HandleConnectEvent();
    });
}

S7Client::~S7Client()
{
    ReleaseConnection();
}

bool S7Client::IsConnecting() const
{
    return connecting;
}

bool S7Client::CanPublishToTag(const ProtocolTag& tag) const
{
    return tag.customData.value(QStringLiteral("Access")).toString() == kReadWrite;
}

void S7Client::ProcessCompletions()
{
    Protocols::ProcessCompletions(session);
}

void S7Client::HandleConnectEvent()
{
    if (connecting)
        return;
    ReleaseConnection();
    const std::optional<S7Config::Settings> prepared = PrepareConnection();
    if (!prepared)
        return;
    settings = *prepared;
    readBlocks = S7ReadPlan::Build(resolvedTags);
    session = std::make_shared<Session>();
    session->SetOwner(this);
    connecting = true;
    Protocols::RunBlocking(
        session, [target = settings](S7PlcConnection& plc) { return plc.Connect(target); },
        [this](S7PlcConnection::Status status) {
            connecting = false;
            if (status.code == 0) {
                MarkConnected();
                pollTimer->start(settings.pollingTimeMs);
                Poll();
                return;
            }
            ConnectionFailed(QStringLiteral("Failed to connect to the S7 PLC at %1:%2 (rack %3, slot %4)")
                                 .arg(settings.ip)
                                 .arg(settings.port)
                                 .arg(settings.rack)
                                 .arg(settings.slot),
                             status.Text(), QString());
        });
}

void S7Client::ReleaseConnection()
{
    pollTimer->stop();
    connecting = false;
    pollInFlight = false;
    readBlocks.clear();
    RestoreDroppedWrites();
    const std::shared_ptr<Session> released = std::exchange(session, nullptr);
    if (!released)
        return;
    // Completions of a job still running are never delivered; jobs not yet started are lost.
    released->SetOwner(nullptr);
    {
        std::lock_guard lock(released->orderMutex);
        released->pendingJobs.clear();
    }
    Protocols::RunInOrder(released, [](S7PlcConnection& plc) { plc.Disconnect(); });
}

void S7Client::RestoreDroppedWrites()
{
    QStringList dropped;
    for (auto it = pendingWrites.cbegin(); it != pendingWrites.cend(); ++it) {
        dropped.append(it.key());
        const auto tag = protocolData.tags.constFind(it.key());
        if (tag != protocolData.tags.cend() && tag->value == it->lastWritten)
            SetLastValue(it.key(), it->valueBefore);
    }
    pendingWrites.clear();
    if (dropped.isEmpty())
        return;
    dropped.sort();
    ReportError(QStringLiteral("S7 writes dropped when the connection was released"), dropped.join(QStringLiteral(", ")),
                QString());
}

void S7Client::Poll()
{
    if (!session || !protocolData.IsConnected() || pollInFlight || readBlocks.isEmpty())
        return;
    pollInFlight = true;
    Protocols::RunBlocking(
        session,
        [blocks = readBlocks](S7PlcConnection& plc) {
            QList<BlockResult> results(blocks.size());
            for (int i = 0; i < blocks.size(); ++i) {
                const S7ReadPlan::ReadBlock& block = blocks[i];
                results[i].status =
                    plc.Read(block.area, block.dbNumber, block.start, block.count, &results[i].bytes);
                if (results[i].status.ConnectionLost())
                    break;
            }
            return results;
        },
        [this](const QList<BlockResult>& results) {
            pollInFlight = false;
            ProcessReads(results);
        });
}

void S7Client::ProcessReads(const QList<BlockResult>& results)
{
    QList<int> toSplit;
    const int n = static_cast<int>(std::min(readBlocks.size(), results.size()));
    for (int i = 0; i < n; ++i) {
        S7ReadPlan::ReadBlock& block = readBlocks[i];
        const S7PlcConnection::Status status = results[i].status;
        if (status.code == 0) {
            block.lastError = 0;
            for (const int index : std::as_const(block.tagIndices)) {
                const ResolvedTag& tag = resolvedTags[index];
                if (!pendingWrites.contains(tag.name))
                    PublishTag(tag, results[i].bytes, S7ReadPlan::BaseOffset(block));
            }
        } else if (status.ConnectionLost()) {
            ConnectionFailed(QStringLiteral("Lost the connection to the S7 PLC while reading"), status.Text(),
                             QString());
            return;
        } else if (block.tagIndices.size() < 2) {
            if (status.code != block.lastError) {
                block.lastError = status.code;
                ReportError(QStringLiteral("The PLC rejected the read of %1; its tags are not updated")
                                .arg(S7ReadPlan::Label(block)),
                            status.Text(), QString());
            }
        } else {
            toSplit.append(i);
        }
    }
    for (auto it = toSplit.crbegin(); it != toSplit.crend(); ++it)
        S7ReadPlan::SplitBlock(&readBlocks, *it, resolvedTags);
}

void S7Client::WriteToTag(QString tag, QString value)
{
    const ResolvedTag* resolved = FindTag(tag);
    if (!session || !protocolData.IsConnected() || resolved == nullptr)
        return;
    if (pendingWrites.value(tag).count >= kMaxPendingWritesPerTag) {
        ReportError(QStringLiteral("The PLC is not keeping up with writes; value dropped"), tag, QString());
        return;
    }
    const S7ValueCodec::TagLayout layout = resolved->layout;
    if (!layout.writable) {
        ReportError(QStringLiteral("S7 tag is read-only"), tag, QString());
        return;
    }
    QByteArray buffer(layout.width, '\0');
    const int base = S7ValueCodec::BytePosition(layout);
    QString error;
    QString canonical;
    if (!S7ValueCodec::Encode(layout, value, &buffer, base, &error) ||
        !S7ValueCodec::Decode(layout, buffer, base, &canonical, &error)) {
        ReportError(QStringLiteral("Failed to encode S7 tag"), QStringLiteral("%1: %2").arg(tag, error), QString());
        return;
    }
    const QString previous = SetLastValue(tag, canonical);
    PendingWrites& pending = pendingWrites[tag];
    if (pending.count++ == 0)
        pending.valueBefore = previous;
    pending.lastWritten = canonical;
    Protocols::RunBlocking(
        session, [layout, buffer](S7PlcConnection& plc) { return plc.Write(layout, buffer); },
        [this, tag, canonical, previous](S7PlcConnection::Status status) {
            FinishWrite(tag, canonical, previous, status);
        });
}

void S7Client::FinishWrite(const QString& tag, const QString& canonical, const QString& previous,
                           S7PlcConnection::Status status)
{
    const auto pending = pendingWrites.find(tag);
    if (pending != pendingWrites.end()) {
        if (status.code == 0)
            pending->valueBefore = canonical;
        if (--pending->count == 0)
            pendingWrites.erase(pending);
    }
    if (status.code == 0) {
        if (canonical != previous)
            EmitValueChanged(tag, canonical, std::nullopt);
        return;
    }
    if (protocolData.tags.value(tag).value == canonical)
        SetLastValue(tag, previous);
    if (status.ConnectionLost())
        ConnectionFailed(QStringLiteral("Lost the connection to the S7 PLC while writing"), status.Text(), QString());
    else
        ReportError(QStringLiteral("The PLC rejected the write to tag %1").arg(tag), status.Text(), QString());
}
