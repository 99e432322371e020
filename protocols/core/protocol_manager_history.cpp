// Dashboard history routing of the manager: a request that an MQTT protocol
// received is checked against the source tag's history settings, asked of the
// linked SQL protocol and answered in chunks through the source protocol.
// Each request runs as a chain of continuations on the manager's thread.
#include "protocol_manager.h"

#include "future_continuation.h"
#include "future_handoff_lock.h"
#include "thread_annotations.h"

#include <QFuture>

#include <algorithm>
#include <optional>
#include <variant>

namespace {

// At most this many chains run at a time.
constexpr qsizetype kMaxHistoryChains = 16;

const QChar kKeySeparator(0x1F);

struct Refusal {
    QString code;
    QString message;
};

Refusal SourceNotFound()
{
    return {QStringLiteral("SOURCE_NOT_FOUND"), ProtocolManager::tr("The dashboard source tag no longer exists.")};
}

Refusal LinkMissing()
{
    return {QStringLiteral("HISTORY_LINK_INVALID"),
            ProtocolManager::tr("The configured SQL history link is missing or no longer valid.")};
}

// Where the source tag's history is stored: its history protocol and tag.
struct HistoryTarget {
    QString protocol;
    QString tag;
};

// Checks the source snapshot: an MQTT protocol whose tag offers history and
// links to the tag that stores it.
std::variant<Refusal, HistoryTarget> CheckSource(const ProtocolData& source, const QString& tag_name)
{
    const auto tag = source.tags.constFind(tag_name);
    if (source.type != ProtocolType::Mqtt || tag == source.tags.constEnd())
        return SourceNotFound();
    if (tag->customData.value(DashboardHistory::kDashboardModeKey).toString() != DashboardHistory::kDashboardModeInclude)
        return Refusal{QStringLiteral("HISTORY_NOT_ENABLED"),
                       ProtocolManager::tr("History is not enabled for this dashboard tag.")};
    const HistoryTarget target{tag->customData.value(DashboardHistory::kHistoryProtocolKey).toString(),
                               tag->customData.value(DashboardHistory::kHistoryTagKey).toString()};
    const bool linked = std::any_of(tag->links.cbegin(), tag->links.cend(), [&target](const ProtocolTagLink& link) {
        return link.destinationProtocol == target.protocol && link.destinationTag == target.tag;
    });
    if (target.protocol.isEmpty() || target.tag.isEmpty() || !linked)
        return LinkMissing();
    return target;
}

// Runs on_result(future) on context's thread when the future finished, or
// on_canceled() there when it was cancelled (its protocol died before it
// answered), so that every end of a chain is seen.
template <typename T, typename OnResult, typename OnCanceled>
void WhenAnswered(QFuture<T> future, QObject* context, OnResult on_result, OnCanceled on_canceled)
{
    Protocols::AttachToHandoff(future, [&] {
        future
            .then(context,
                  [on_result = std::move(on_result)](QFuture<T> finished) mutable {
                      if (finished.resultCount() > 0)
                          KORVANE_HANDOFF_RECEIVE(&*finished.constBegin());
                      on_result(finished);
                  })
            .onCanceled(context, std::move(on_canceled));
    });
}

bool IsHistoryStore(const ProtocolData& history, const QString& tag_name)
{
    return history.type == ProtocolType::SqlDatabase && history.tags.contains(tag_name);
}

// Hands every chunk of a successful answer to the source, back to back and
// without waiting for any publish.
void PublishAnswer(ProtocolIf& source, const DashboardHistoryRequest& request,
                   const QList<DashboardHistoryPoint>& points)
{
    const QString topic = DashboardHistory::ResponseTopic(request);
    // A request that did not come through the parser must not stall the loop.
    const qsizetype chunk_size = std::max(1, request.maxPointsPerChunk);
    int index = 0;
    qsizetype start = 0;
    do {
        const qsizetype count = std::min(chunk_size, points.size() - start);
        const bool more = start + count < points.size();
        source.PublishDashboardHistoryResponse(
            topic, DashboardHistory::ResponsePayload(request, index, more, points.mid(start, count), {}, {}));
        ++index;
        start += count;
    } while (start < points.size());
}

}  // namespace

void ProtocolManager::DashboardHistoryRequestReceived(QString protocol_name, QString tag_name,
                                                      DashboardHistoryRequest request)
{
    const std::shared_ptr<ProtocolIf> source = instances.value(protocol_name);
    if (!source)
        return;
    const QString key = protocol_name + kKeySeparator + tag_name;
    if (activeHistoryRequests.contains(key)) {
        PublishDashboardHistoryError(
            source, request, QStringLiteral("HISTORY_REQUEST_IN_PROGRESS"),
            tr("A history request for this tag is already running; try again shortly."));
        return;
    }
    if (activeHistoryRequests.size() >= kMaxHistoryChains) {
        PublishDashboardHistoryError(source, request, QStringLiteral("HISTORY_SERVER_BUSY"),
                                     tr("The history service is busy; try again shortly."));
        return;
    }
    activeHistoryRequests.insert(key);

    const auto refuse = [this, source, request, key](const Refusal& refusal) {
        PublishDashboardHistoryError(source, request, refusal.code, refusal.message);
        FinishDashboardHistoryRequest(key);
    };

    const auto release = [this, key]() { FinishDashboardHistoryRequest(key); };

    WhenAnswered(source->GetProperties(), this, [=, this](const QFuture<ProtocolData>& source_future) {
        const std::optional<ProtocolData> source_data = Protocols::ResultOf(source_future);
        if (!source_data) {
            release();
            return;
        }
        const auto checked = CheckSource(*source_data, tag_name);
        if (const auto* refusal = std::get_if<Refusal>(&checked)) {
            refuse(*refusal);
            return;
        }
        const HistoryTarget target = std::get<HistoryTarget>(checked);
        const std::shared_ptr<ProtocolIf> history = instances.value(target.protocol);
        if (!history) {
            refuse(LinkMissing());
            return;
        }

        WhenAnswered(history->GetProperties(), this, [=, this](const QFuture<ProtocolData>& history_future) {
            const std::optional<ProtocolData> history_data = Protocols::ResultOf(history_future);
            if (!history_data) {
                release();
                return;
            }
            if (!IsHistoryStore(*history_data, target.tag)) {
                refuse({QStringLiteral("HISTORY_LINK_INVALID"),
                        tr("The configured history destination is not a SQL database tag.")});
                return;
            }
            // From here on the chain holds only the source protocol.
            WhenAnswered(
                history->QueryDashboardHistory(target.tag, request.fromMs, request.toMs, request.maxPoints), this,
                [this, source, request, key](const QFuture<DashboardHistoryResult>& query_future) {
                    const std::optional<DashboardHistoryResult> result = Protocols::ResultOf(query_future);
                    if (result && !result->errorCode.isEmpty())
                        PublishDashboardHistoryError(source, request, result->errorCode, result->errorMessage);
                    else if (result)
                        PublishAnswer(*source, request, result->points);
                    FinishDashboardHistoryRequest(key);
                },
                release);
        }, release);
    }, release);
}

void ProtocolManager::PublishDashboardHistoryError(const std::shared_ptr<ProtocolIf>& source,
                                                   const DashboardHistoryRequest& request, const QString& code,
                                                   const QString& message)
{
    if (!source)
        return;
    source->PublishDashboardHistoryResponse(DashboardHistory::ResponseTopic(request),
                                            DashboardHistory::ResponsePayload(request, 0, false, {}, code, message));
}

void ProtocolManager::FinishDashboardHistoryRequest(const QString& key)
{
    activeHistoryRequests.remove(key);
}
