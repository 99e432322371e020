// The window's saves on an attached service: each protocol of a save is sent
// once the one before it was answered, and every answer is taken on the
// window's thread as an ordinary event, so that the window keeps answering
// its user while the service applies and saves, and no answer is taken
// inside another's wait.
#include "log_manager.h"
#include "protocol_manager.h"
#include "remote_protocol.h"
#include "remote_runtime.h"

#include <QPromise>
#include <QScopedValueRollback>
#include <QTimer>

namespace ipc {

namespace {

constexpr int kAnswerTimeoutMs = 10000;

void LogNotPutBack(const runtime::ProtocolWrite& back)
{
    LogManager::Instance()->logError(back.name, ProtocolIf::GetStringTypeFromProtocolType(back.data.type),
                                     QStringLiteral("Could not put back the tags and links of a refused commit"));
}

}  // namespace

struct RemoteRuntime::WriteRun {
    QList<runtime::ProtocolWrite> pending;
    // What each protocol written so far was before, to be sent back from the
    // revision its write answered when a later one is refused.
    QList<runtime::ProtocolWrite> written;
    bool ended = false;
    QPromise<bool> promise;
};

QFuture<bool> RemoteRuntime::WriteProtocols(QList<runtime::ProtocolWrite> writes)
{
    auto run = std::make_shared<WriteRun>();
    run->pending = std::move(writes);
    run->promise.start();
    QFuture<bool> done = run->promise.future();
    WriteNext(run);
    return done;
}

void RemoteRuntime::TakeAsEvent(QFuture<Response> request, std::function<void(const Response&)> take)
{
    request.then(this, [this, take](const Response& response) {
        QMetaObject::invokeMethod(this, [take, response] { take(response); }, Qt::QueuedConnection);
    });
}

Response RemoteRuntime::Command(const QString& method, const QJsonObject& params, const QString& what,
                                const QString& done, const QString& protocol)
{
    QFuture<Response> request;
    const Response response = client->CallKeepingOpen(method, params, kAnswerTimeoutMs, &request);
    if (response.ok)
        return response;
    // Given up on, not refused: the service may still carry it out. Taken
    // before the report, whose box waits for the user: the answer replaces
    // its text while it is open.
    if (!request.isFinished()) {
        TakeAsEvent(request, [this, what, done, protocol](const Response& late) {
            if (!Unanswered(late))
                TellAnsweredAfterAll(what, done, late, protocol);
        });
    }
    ReportFailure(what, response);
    return response;
}

void RemoteRuntime::WhenAnswered(QFuture<Response> request, std::function<void(const Response&)> answered,
                                 std::function<void(const Response&)> late)
{
    auto taken = std::make_shared<bool>(false);
    TakeAsEvent(std::move(request), [taken, answered, late](const Response& response) {
        if (!std::exchange(*taken, true))
            answered(response);
        else if (late && !Unanswered(response))
            late(response);
    });
    // A service that never answers ends the wait; what it still does with
    // the request is told when its answer comes (late), and comes to the
    // window with its next listing.
    QTimer::singleShot(kAnswerTimeoutMs, this, [taken, answered] {
        if (std::exchange(*taken, true))
            return;
        Response late;
        late.error = {QStringLiteral("timeout"), QStringLiteral("the service did not answer in time")};
        answered(late);
    });
}

void RemoteRuntime::SendWrite(const std::shared_ptr<WriteRun>& run, const runtime::ProtocolWrite& write,
                              std::function<void(const Response&)> answered,
                              std::function<void(const Response&)> late)
{
    const std::shared_ptr<RemoteProtocol> proxy = Proxy(write.name);
    if (!proxy) {
        Response gone;
        gone.error = {QStringLiteral("rejected"), tr("the protocol no longer exists")};
        answered(gone);
        return;
    }
    WhenAnswered(
        proxy->SendChange(write.data, write.base),
        [run, answered](const Response& response) {
            if (!run->ended)
                answered(response);
        },
        std::move(late));
}

void RemoteRuntime::WriteNext(const std::shared_ptr<WriteRun>& run)
{
    if (run->pending.isEmpty()) {
        EndWriteRun(run, true);
        return;
    }
    const runtime::ProtocolWrite write = run->pending.takeFirst();
    const std::shared_ptr<RemoteProtocol> proxy = Proxy(write.name);
    const ProtocolData before = proxy ? proxy->GetProperties().result() : ProtocolData();
    const QString what = SavingAction(write.data.name);
    SendWrite(
        run, write,
        [this, run, write, before, what](const Response& response) {
            if (!response.ok) {
                ReportFailure(what, response);
                PutBack(run);
                return;
            }
            // A copy a listing dropped meanwhile comes back with the next one.
            TakeWritten(write, response);
            const std::shared_ptr<RemoteProtocol> saved = Proxy(write.data.name);
            run->written.append({write.data.name, before, saved ? std::optional(saved->Revision()) : std::nullopt});
            WriteNext(run);
        },
        [this, write, what](const Response& response) {
            TellAnsweredAfterAll(what, SavedAfterAll(write.data.name), response, write.data.name);
        });
}

void RemoteRuntime::PutBack(const std::shared_ptr<WriteRun>& run)
{
    if (run->written.isEmpty()) {
        EndWriteRun(run, false);
        return;
    }
    const runtime::ProtocolWrite back = run->written.takeLast();
    SendWrite(run, back, [this, run, back](const Response& response) {
        if (response.ok && Proxy(back.name))
            TakeWritten(back, response);
        else
            LogNotPutBack(back);
        PutBack(run);
    });
}

void RemoteRuntime::TakeWritten(const runtime::ProtocolWrite& write, const Response& saved)
{
    const std::shared_ptr<RemoteProtocol> proxy = Proxy(write.name);
    if (!proxy)
        return;
    proxy->TakeSaved(write.data, saved);
    if (write.data.name == write.name)
        return;
    // Renamed: the manager finds it under its new name. Its state is the
    // service's to report, so the move asks for no connect.
    ProtocolData moved = write.data;
    moved.connected = ProtocolStatus::NotConnected;
    const QScopedValueRollback applying(applyingSnapshot, true);
    protocols->SetProtocolData(write.name, std::move(moved), true);
}

QString RemoteRuntime::SavingAction(const QString& name)
{
    return QStringLiteral("saving protocol '%1'").arg(name);
}

QString RemoteRuntime::SavedAfterAll(const QString& name)
{
    return tr("Protocol '%1' was saved after all.").arg(name);
}

bool RemoteRuntime::TakeCreated(const ProtocolData& data, const Response& response)
{
    // A listing that came meanwhile may have brought it already.
    if (!Proxy(data.name)) {
        const QScopedValueRollback applying(applyingSnapshot, true);
        protocols->CreateNewProtocolInstance(data.name, data.type, data);
    }
    const std::shared_ptr<RemoteProtocol> proxy = Proxy(data.name);
    if (proxy)
        proxy->TakeSaved(data, response);
    return proxy != nullptr;
}

QFuture<bool> RemoteRuntime::CreateProtocol(const ProtocolData& data)
{
    // Not yet in the set: a proxy of its own sends it as new.
    RemoteProtocol sender(data, *this, nullptr);
    const QString what = SavingAction(data.name);
    return AnsweredAs<bool>(
        sender.SendUpsert(data, std::nullopt),
        [this, data, what](const Response& response) {
            if (!response.ok) {
                ReportFailure(what, response);
                return false;
            }
            return TakeCreated(data, response);
        },
        [this, data, what](const Response& response) {
            // The views follow the set, as after a listing.
            if (response.ok && TakeCreated(data, response))
                emit protocolsReloaded();
            TellAnsweredAfterAll(what, SavedAfterAll(data.name), response, data.name);
        });
}

void RemoteRuntime::EndWriteRun(const std::shared_ptr<WriteRun>& run, bool accepted)
{
    run->ended = true;
    // The views built from the protocols (mappings, tag lists) show the
    // saved copies, as they would after a listing.
    if (accepted)
        emit protocolsReloaded();
    run->promise.addResult(accepted);
    run->promise.finish();
}

}  // namespace ipc
