#pragma once

#include "reconnect_backoff.h"
#include "runtime_facade.h"
#include "secret_fields.h"
#include "service_client.h"

#include <QHash>
#include <QJsonObject>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class ProtocolManager;
struct ProtocolData;

namespace ipc {

class RemoteAuth;
class RemoteProtocol;

// The runtime of a desktop attached to the background service: a local
// manager of proxies mirroring the service's protocols, the session state the
// service reports, every change sent as a request, failures shown to the user,
// and reconnection with back-off when the connection breaks. Lives on the
// main thread.
class RemoteRuntime : public runtime::RuntimeFacade {
    Q_OBJECT

public:
    RemoteRuntime();
    ~RemoteRuntime() override;

    // Connects (3 s), says hello, subscribes to events, then mirrors the
    // session and the protocols. On false, error holds the reason and
    // LastErrorCode() the code.
    bool Attach(const QString& endpoint, QString* error, int timeoutMs);
    QString LastErrorCode() const { return lastErrorCode; }

    // 10 s, no expected revision.
    Response Call(const QString& method, const QJsonObject& params);
    QFuture<Response> Send(const QString& method, const QJsonObject& params);
    // As Send, with the params made and the request encoded on a worker
    // thread: a large protocol's text would hold the window's thread for
    // tens of milliseconds. params must own what it reads.
    QFuture<Response> SendMadeAside(const QString& method, std::function<QJsonObject()> params);

    // "Problem <what>: <detail>" under the title "Korvane service".
    void ReportFailure(const QString& what, const Response& response);
    // A command the window waits for up to the give-up, as Call: a refusal
    // or no answer is reported (ReportFailure, naming what), and an answer
    // that comes after the give-up is told when it comes: done when the
    // service carried the command out, else why not.
    Response Command(const QString& method, const QJsonObject& params, const QString& what, const QString& done,
                     const QString& protocol = {});
    // "saving protocol '<name>'", as failures name it, and what the window
    // says when the service saved it after the window gave up.
    static QString SavingAction(const QString& name);
    static QString SavedAfterAll(const QString& name);
    bool ApplyingSnapshot() const { return applyingSnapshot; }
    // The newest configuration revision the window holds data of: a listing
    // older than that is not applied over it.
    quint64 SeenRevision() const { return seenRevision; }
    // The service saved a change of this window's at revision. When the copy
    // sent is as the service would list it (asListed) and the revision
    // follows the last one the window holds all of, the window holds all of
    // this one too, and the service's notice of it needs no listing.
    void SawRevision(quint64 revision, bool asListed);
    // Reads the protocols again shortly (after a change was refused because
    // the window's copy was out of date).
    void ReloadSoon();
    bool ServiceSignedOut() const { return serviceSignedOut; }
    // The settings the service lists masked.
    const runtime::SecretFieldCatalog& MaskedSettings() const { return maskedSettings; }

    // The facade.
    runtime::AuthFacade* Session() override;
    ProtocolManager* Protocols() const override;
    bool HasActiveSession() const override;
    QString SessionRestoreState() const override;
    bool RestoreSession(bool* out = nullptr) override;
    bool ApplySavedUser(bool* out = nullptr) override;
    void ClearProtocols() override;
    // Sent without waiting: the proxy goes once the service agreed, and the
    // views read the protocols anew (protocolsReloaded).
    QFuture<bool> RemoveProtocol(const QString& name) override;
    // Waits for the service's answer: for the command line, which has no
    // window to keep answering.
    QVariantMap ImportConfigFromPath(const QString& path) override;
    QFuture<QVariantMap> ImportConfig(const QString& path) override;
    void ConnectAll() override;
    void DisconnectAll() override;
    bool CanExportConfiguration() const override;
    void PrepareForExit() override;
    bool IsAttachedToService() const override;
    bool StopService() override;
    void ClearActiveSession() override;
    quint64 ProtocolRevision(const QString& name) const override;
    void ChangeFrom(const QString& name, quint64 revision) override;
    QFuture<bool> WriteProtocols(QList<runtime::ProtocolWrite> writes) override;
    // A protocol the window made, sent without waiting: it joins the set
    // once the service took it; the future holds whether it did.
    QFuture<bool> CreateProtocol(const ProtocolData& data);

private:
    // The file's protocols, or nothing once the user was told why not.
    std::optional<QJsonObject> ReadImport(const QString& path);
    // The import of imported, made from the set as the window last saw it.
    QJsonObject ImportParams(const QJsonObject& imported) const;
    // "importing <path>", as failures name it.
    static QString ImportAction(const QString& path);
    // The file's protocols by name, each {"type", "icon"}, once the service
    // took them; empty, with the user told, when it did not.
    QVariantMap ImportAnswered(const QString& path, const QJsonObject& imported, const Response& response);
    // Hands take the answer to request as an event of its own, not inside
    // the client's read of it, where a box shown to the user would hold back
    // every later frame.
    void TakeAsEvent(QFuture<Response> request, std::function<void(const Response&)> take);
    // Hands answered the answer to request as an event of its own, or a
    // time-out once 10 s passed without one; never both. The service's own
    // answer, when it comes after the time-out, goes to late (when given).
    void WhenAnswered(QFuture<Response> request, std::function<void(const Response&)> answered,
                      std::function<void(const Response&)> late = {});
    // What result makes of the answer to request (WhenAnswered), as a future.
    template <typename T>
    QFuture<T> AnsweredAs(QFuture<Response> request, std::function<T(const Response&)> result,
                          std::function<void(const Response&)> late = {});
    // An answer that came after the window gave up waiting for the change
    // it answers (what, as ReportFailure names it): done when the service
    // made it, else why not, in place of the not-answering report.
    void TellAnsweredAfterAll(const QString& what, const QString& done, const Response& response,
                              const QString& protocol = {});
    // "Problem <what>: <detail>".
    QString FailureText(const QString& what, const Response& response) const;
    // The service never answered: the window gave up, or lost the connection.
    static bool Unanswered(const Response& response);
    // The service removed name: its proxy goes, and the views follow.
    void TakeRemoved(const QString& name);
    // The service made data, new: its proxy joins the set; whether it is there.
    bool TakeCreated(const ProtocolData& data, const Response& response);
    struct WriteRun;
    // Sends write for run; answered gets the service's answer, or a refusal
    // made here when the protocol is gone or no answer came in time.
    void SendWrite(const std::shared_ptr<WriteRun>& run, const runtime::ProtocolWrite& write,
                   std::function<void(const Response&)> answered, std::function<void(const Response&)> late = {});
    // Sends the run's next write; each answer sends the one after it.
    void WriteNext(const std::shared_ptr<WriteRun>& run);
    // After a refusal: sends the run's last written protocol back as it was,
    // then the one before it, then ends the run.
    void PutBack(const std::shared_ptr<WriteRun>& run);
    void EndWriteRun(const std::shared_ptr<WriteRun>& run, bool accepted);
    // The service saved write: its proxy takes the copy sent, under the
    // name the copy gives.
    void TakeWritten(const runtime::ProtocolWrite& write, const Response& saved);

    std::shared_ptr<RemoteProtocol> Proxy(const QString& name) const;
    void Resync();
    // The listing the timer asked for, unless the window already holds every
    // revision the service announced (its own saves) and none is due.
    void ListIfBehind();
    void HandleEvent(const QString& name, const QJsonObject& data);
    bool LoadAuthStatus();
    ProtocolData ProtocolDataFromEntry(const QJsonObject& entry) const;
    void SetSessionRestoreState(const QString& state);
    void OnConnectionLost();
    void TryReconnect();
    void ScheduleReconnect();
    // Runs change while the proxies send nothing.
    template <typename Change>
    void WhileApplyingSnapshot(Change change);

    // Destroyed in reverse: the session facade, then the manager, then the
    // client.
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<ProtocolManager> protocols;
    std::unique_ptr<RemoteAuth> auth;
    QString endpoint;
    QString lastErrorCode;
    bool signedIn = false;
    bool serviceSignedOut = false;
    QString sessionRestoreState;
    bool applyingSnapshot = false;
    quint64 seenRevision = 0;
    // Every change up to this revision is in the window's copies.
    quint64 heldRevision = 0;
    // The newest revision the service's notices named.
    quint64 announcedRevision = 0;
    bool listingDue = false;
    QTimer resyncTimer;
    // The text of each entry of the last listing, with the protocol it named.
    QHash<QByteArray, QString> listedNames;
    QTimer reconnectTimer;
    const runtime::SecretFieldCatalog maskedSettings;
    Protocols::ReconnectBackoff backoff{500, 15000, 0.2};
    int reconnectAttempt = 0;
};

template <typename T>
QFuture<T> RemoteRuntime::AnsweredAs(QFuture<Response> request, std::function<T(const Response&)> result,
                                     std::function<void(const Response&)> late)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> answer = promise->future();
    WhenAnswered(
        std::move(request),
        [promise, result = std::move(result)](const Response& response) {
            promise->addResult(result(response));
            promise->finish();
        },
        std::move(late));
    return answer;
}

}  // namespace ipc
