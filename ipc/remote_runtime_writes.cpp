// The window's saves on an attached service: each protocol of a save is sent
// once the one before it was answered, and every answer is taken on the
// window's thread as an ordinary event, so that the window keeps answering
// its user while the service applies and saves, and no answer is taken
// inside another's wait.
#include "log_manager.h"
#include "remote_protocol.h"
#include "remote_runtime.h"

#include <QPromise>
#include <QTimer>

namespace ipc {

namespace {

constexpr int kWriteAnswerTimeoutMs = 10000;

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
    // Counts the requests sent; an answer to any but the last comes after
    // its time ran out and is not taken.
    int sent = 0;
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

void RemoteRuntime::SendWrite(const std::shared_ptr<WriteRun>& run, const runtime::ProtocolWrite& write,
                              std::function<void(const Response&)> answered)
{
    const std::shared_ptr<RemoteProtocol> proxy = Proxy(write.name);
    if (!proxy) {
        Response gone;
        gone.error = {QStringLiteral("rejected"), tr("the protocol no longer exists")};
        answered(gone);
        return;
    }
    const int request = ++run->sent;
    // Taken as an event of its own, not inside the client's read of the
    // answer, where a box shown to the user would hold back every later
    // frame.
    proxy->SendUpsert(write.data, write.base).then(this, [this, run, request, answered](const Response& response) {
        QMetaObject::invokeMethod(
            this,
            [run, request, answered, response] {
                if (!run->ended && run->sent == request)
                    answered(response);
            },
            Qt::QueuedConnection);
    });
    // A service that never answers ends the save; what it may still do with
    // the request comes to the window with its next listing.
    QTimer::singleShot(kWriteAnswerTimeoutMs, this, [run, request, answered] {
        if (run->ended || run->sent != request)
            return;
        ++run->sent;
        Response late;
        late.error = {QStringLiteral("timeout"), QStringLiteral("the service did not answer in time")};
        answered(late);
    });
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
    SendWrite(run, write, [this, run, write, before](const Response& response) {
        if (!response.ok) {
            ReportFailure(QStringLiteral("saving protocol '%1'").arg(write.data.name), response);
            PutBack(run);
            return;
        }
        // A copy a listing dropped meanwhile comes back with the next one.
        const std::shared_ptr<RemoteProtocol> saved = Proxy(write.name);
        if (saved)
            saved->TakeSaved(write.data, response);
        run->written.append({write.name, before, saved ? std::optional(saved->Revision()) : std::nullopt});
        WriteNext(run);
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
        const std::shared_ptr<RemoteProtocol> proxy = Proxy(back.name);
        if (response.ok && proxy)
            proxy->TakeSaved(back.data, response);
        else
            LogNotPutBack(back);
        PutBack(run);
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
