#include "remote_runtime.h"

#include "form_schema_reader.h"
#include "listing_text.h"
#include "protocol_manager.h"
#include "remote_auth.h"
#include "remote_protocol.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator64>
#include <QScopedValueRollback>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <unistd.h>

namespace ipc {

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kCallTimeoutMs = 10000;
constexpr int kResyncDelayMs = 100;
constexpr int kMaxBackoffExponent = 16;
const QString kSignedOut = QStringLiteral("signedOut");
const QString kSignedIn = QStringLiteral("USER_AUTENTICATED");

ProtocolStatus StatusFromText(const QString& text)
{
    if (text.compare(QLatin1String("Connected"), Qt::CaseInsensitive) == 0)
        return ProtocolStatus::Connected;
    if (text.compare(QLatin1String("Error"), Qt::CaseInsensitive) == 0)
        return ProtocolStatus::Failed;
    return ProtocolStatus::NotConnected;
}

ProtocolStatus StatusFromNumber(int number)
{
    switch (number) {
    case 1:
        return ProtocolStatus::Connected;
    case 2:
        return ProtocolStatus::Failed;
    default:
        return ProtocolStatus::NotConnected;
    }
}

// The secret fields of the protocol forms, and the report e-mail password:
// the service shows each set one masked.
runtime::SecretFieldCatalog SettingsListedMasked()
{
    runtime::SecretFieldCatalog catalogue =
        runtime::SecretFieldCatalog::FromFormConfigDirectory(QString::fromLatin1(forms::kFormConfigResourcePrefix));
    catalogue.keys.insert(QStringLiteral("AiReportEmailPassword"));
    return catalogue;
}

}  // namespace

RemoteRuntime::RemoteRuntime()
    : client(std::make_unique<ServiceClient>()),
      protocols(std::make_unique<ProtocolManager>()),
      auth(std::make_unique<RemoteAuth>(*this)),
      sessionRestoreState(kSignedOut),
      maskedSettings(SettingsListedMasked())
{
    protocols->SetProtocolFactory([this](const ProtocolData& data, QObject* parent) -> ProtocolIf::Pointer {
        ProtocolIf::Pointer proxy(new RemoteProtocol(data, *this, parent));
        auto* remote = static_cast<RemoteProtocol*>(proxy.get());
        if (applyingSnapshot) {
            remote->MarkKnownToService();
            return proxy;
        }
        // A protocol the desktop made: it exists only once the service took it.
        remote->SetProtocolData(data).waitForFinished();
        if (remote->KnownToService())
            return proxy;
        return nullptr;
    });
    resyncTimer.setSingleShot(true);
    resyncTimer.setInterval(kResyncDelayMs);
    connect(&resyncTimer, &QTimer::timeout, this, &RemoteRuntime::ListIfBehind);
    reconnectTimer.setSingleShot(true);
    // A coarse timer may fire up to 5% early, before the back-off's jittered
    // window opens; the attempts must honour the window's lower edge.
    reconnectTimer.setTimerType(Qt::PreciseTimer);
    connect(&reconnectTimer, &QTimer::timeout, this, &RemoteRuntime::TryReconnect);
    connect(client.get(), &ServiceClient::eventReceived, this, &RemoteRuntime::HandleEvent);
    connect(client.get(), &ServiceClient::connectionLost, this, &RemoteRuntime::OnConnectionLost);
}

RemoteRuntime::~RemoteRuntime()
{
    client->disconnect(this);
    resyncTimer.stop();
    reconnectTimer.stop();
    // No proxy may send anything while it goes.
    applyingSnapshot = true;
    protocols->RemoveAllProtocols();
}

template <typename Change>
void RemoteRuntime::WhileApplyingSnapshot(Change change)
{
    const QScopedValueRollback applying(applyingSnapshot, true);
    change();
}

bool RemoteRuntime::Attach(const QString& serviceEndpoint, QString* error, int timeoutMs)
{
    endpoint = serviceEndpoint;
    lastErrorCode.clear();
    // A service started anew may count its revisions from a lower one.
    seenRevision = 0;
    heldRevision = 0;
    announcedRevision = 0;
    if (!client->Connect(endpoint, kConnectTimeoutMs, error)) {
        lastErrorCode = QStringLiteral("connection_failed");
        return false;
    }
    for (const QString& method : {QStringLiteral("hello"), QStringLiteral("events.subscribe")}) {
        const Response response = client->Call(method, {}, std::nullopt, timeoutMs);
        if (!response.ok) {
            lastErrorCode = response.error.code;
            QString reason = response.error.message;
            // A hello the service never answered: it refuses a user without a
            // role that way, so the window can name the likely cause.
            if (method == QLatin1String("hello") && ClosedUnanswered(response)) {
                lastErrorCode = QStringLiteral("forbidden");
                reason = tr("the service closed the connection without answering; user id %1 may have no role in "
                            "its access list")
                             .arg(::geteuid());
            }
            if (error)
                *error = reason;
            return false;
        }
    }
    LoadAuthStatus();
    Resync();
    return true;
}

Response RemoteRuntime::Call(const QString& method, const QJsonObject& params)
{
    return client->Call(method, params, std::nullopt, kCallTimeoutMs);
}

QFuture<Response> RemoteRuntime::Send(const QString& method, const QJsonObject& params)
{
    return client->Send(method, params, std::nullopt);
}

QFuture<Response> RemoteRuntime::SendMadeAside(const QString& method, std::function<QJsonObject()> params)
{
    const QString id = client->ReserveId();
    return QtConcurrent::run([id, method, params = std::move(params)] {
               return EncodeFrame(ToJson(Request{id, method, params(), std::nullopt}));
           })
        .then(this, [this, id](const QByteArray& frame) { return client->SendFrame(id, frame); })
        .unwrap();
}

bool RemoteRuntime::Unanswered(const Response& response)
{
    const QString& code = response.error.code;
    return !response.ok && (code == QLatin1String("timeout") || code == QLatin1String("not_connected") ||
                            code == QLatin1String("connection_lost"));
}

QString RemoteRuntime::FailureText(const QString& what, const Response& response) const
{
    QString detail;
    if (Unanswered(response))
        detail = tr("The Korvane service is not answering.");
    else if (response.error.code == QLatin1String("forbidden"))
        detail = tr("Your account is not allowed to do this on the service (%1).").arg(response.error.message);
    else
        detail = response.error.message;
    return tr("Problem %1: %2").arg(what, detail);
}

void RemoteRuntime::ReportFailure(const QString& what, const Response& response)
{
    // The window's copy is out of date: it reads the service's before the
    // user tries again.
    if (response.error.code == QLatin1String("revision_conflict"))
        ReloadSoon();
    emit protocols->ShowMessageToUser(tr("Korvane service"), FailureText(what, response));
}

void RemoteRuntime::TellAnsweredAfterAll(const QString& what, const QString& done, const Response& response,
                                         const QString& protocol)
{
    Response silent;
    silent.error.code = QStringLiteral("timeout");
    // Whatever the service did, the window reads the set as it is now.
    ReloadSoon();
    emit answeredAfterGivingUp(tr("Korvane service"), FailureText(what, silent),
                               response.ok ? done : FailureText(what, response), response.ok, protocol);
}

runtime::AuthFacade* RemoteRuntime::Session()
{
    return auth.get();
}

ProtocolManager* RemoteRuntime::Protocols() const
{
    return protocols.get();
}

bool RemoteRuntime::HasActiveSession() const
{
    return signedIn;
}

QString RemoteRuntime::SessionRestoreState() const
{
    return sessionRestoreState;
}

bool RemoteRuntime::RestoreSession(bool* out)
{
    const bool active = LoadAuthStatus();
    if (!active)
        signedIn = false;
    if (out)
        *out = active;
    return active;
}

bool RemoteRuntime::ApplySavedUser(bool* out)
{
    const bool active = LoadAuthStatus();
    if (out)
        *out = active;
    return active;
}

void RemoteRuntime::ClearProtocols()
{
    WhileApplyingSnapshot([this] { protocols->RemoveAllProtocols(); });
}

void RemoteRuntime::TakeRemoved(const QString& name)
{
    WhileApplyingSnapshot([this, &name] { protocols->RemoveProtocolInstance(name); });
    emit protocolsReloaded();
}

QFuture<bool> RemoteRuntime::RemoveProtocol(const QString& name)
{
    QJsonObject params{{QStringLiteral("name"), name}};
    if (const auto proxy = Proxy(name))
        params.insert(QStringLiteral("baseRevision"), static_cast<double>(proxy->Revision()));
    const QString what = QStringLiteral("removing protocol '%1'").arg(name);
    return AnsweredAs<bool>(
        Send(QStringLiteral("protocol.remove"), params),
        [this, name, what](const Response& response) {
            if (!response.ok) {
                ReportFailure(what, response);
                return false;
            }
            TakeRemoved(name);
            return true;
        },
        [this, name, what](const Response& response) {
            if (response.ok)
                TakeRemoved(name);
            TellAnsweredAfterAll(what, tr("Protocol '%1' was removed after all.").arg(name), response, name);
        });
}

std::optional<QJsonObject> RemoteRuntime::ReadImport(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit protocols->ShowMessageToUser(tr("Import"), tr("Could not read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        emit protocols->ShowMessageToUser(tr("Import"), tr("%1 is not a Korvane configuration.").arg(path));
        return std::nullopt;
    }
    return document.object();
}

QJsonObject RemoteRuntime::ImportParams(const QJsonObject& imported) const
{
    // Protocols of the same names are replaced: only as the window last saw them.
    return {{QStringLiteral("protocols"), imported},
            {QStringLiteral("baseRevision"), static_cast<double>(seenRevision)}};
}

QString RemoteRuntime::ImportAction(const QString& path)
{
    return QStringLiteral("importing %1").arg(path);
}

QVariantMap RemoteRuntime::ImportAnswered(const QString& path, const QJsonObject& imported, const Response& response)
{
    if (!response.ok) {
        ReportFailure(ImportAction(path), response);
        return {};
    }
    QVariantMap created;
    for (auto it = imported.constBegin(); it != imported.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        created.insert(it.key(), QVariantMap{{QStringLiteral("type"), entry.value(QStringLiteral("Type")).toString()},
                                             {QStringLiteral("icon"), entry.value(QStringLiteral("Icon")).toString()}});
    }
    Resync();
    return created;
}

QVariantMap RemoteRuntime::ImportConfigFromPath(const QString& path)
{
    const std::optional<QJsonObject> imported = ReadImport(path);
    if (!imported)
        return {};
    return ImportAnswered(path, *imported, Call(QStringLiteral("protocols.import"), ImportParams(*imported)));
}

QFuture<QVariantMap> RemoteRuntime::ImportConfig(const QString& path)
{
    const std::optional<QJsonObject> imported = ReadImport(path);
    if (!imported)
        return QtFuture::makeReadyFuture(QVariantMap());
    return AnsweredAs<QVariantMap>(
        Send(QStringLiteral("protocols.import"), ImportParams(*imported)),
        [this, path, imported = *imported](const Response& response) {
            return ImportAnswered(path, imported, response);
        },
        [this, path](const Response& response) {
            TellAnsweredAfterAll(ImportAction(path), tr("%1 was imported after all.").arg(path), response);
        });
}

void RemoteRuntime::ConnectAll()
{
    Command(QStringLiteral("protocols.connectAll"), {}, QStringLiteral("connecting"),
            tr("All protocols were connected after all."));
}

void RemoteRuntime::DisconnectAll()
{
    Command(QStringLiteral("protocols.disconnectAll"), {}, QStringLiteral("disconnecting"),
            tr("All protocols were disconnected after all."));
}

bool RemoteRuntime::CanExportConfiguration() const
{
    return false;
}

void RemoteRuntime::PrepareForExit() {}

bool RemoteRuntime::IsAttachedToService() const
{
    return true;
}

bool RemoteRuntime::StopService()
{
    return Command(QStringLiteral("service.stop"), {}, QStringLiteral("stopping the service"),
                   tr("The Korvane service was stopped after all."))
        .ok;
}

void RemoteRuntime::ClearActiveSession()
{
    signedIn = false;
}

std::shared_ptr<RemoteProtocol> RemoteRuntime::Proxy(const QString& name) const
{
    return std::static_pointer_cast<RemoteProtocol>(protocols->Instances().value(name));
}

quint64 RemoteRuntime::ProtocolRevision(const QString& name) const
{
    const auto proxy = Proxy(name);
    return proxy ? proxy->Revision() : 0;
}

void RemoteRuntime::ChangeFrom(const QString& name, quint64 revision)
{
    if (const auto proxy = Proxy(name))
        proxy->ChangeFrom(revision);
}

void RemoteRuntime::SawRevision(quint64 revision, bool asListed)
{
    seenRevision = std::max(seenRevision, revision);
    if (asListed && revision == heldRevision + 1)
        heldRevision = revision;
}

void RemoteRuntime::ReloadSoon()
{
    listingDue = true;
    resyncTimer.start();
}

void RemoteRuntime::ListIfBehind()
{
    if (!listingDue && announcedRevision <= heldRevision)
        return;
    listingDue = false;
    Resync();
}

void RemoteRuntime::Resync()
{
    // A listing is read only when no other call waits below it: an answer
    // that call is waiting for would otherwise be applied after the listing,
    // even though the service gave it first.
    if (client->Waiting()) {
        ReloadSoon();
        return;
    }
    const Response response = client->CallWithProtocolsText(QStringLiteral("protocols.list"), kCallTimeoutMs);
    if (!response.ok)
        return;
    // Older than what the window already holds (a change answered while the
    // listing was on its way): never applied over the newer data.
    const quint64 revision = static_cast<quint64>(response.result.value(QStringLiteral("revision")).toDouble());
    if (revision < seenRevision) {
        ReloadSoon();
        return;
    }
    seenRevision = revision;
    heldRevision = revision;
    // An answer the client could not cut holds the array itself.
    const QByteArray text =
        response.protocolsText.isEmpty()
            ? QJsonDocument(response.result.value(QStringLiteral("protocols")).toArray()).toJson(QJsonDocument::Compact)
            : response.protocolsText;
    const std::optional<QList<QByteArray>> texts = ArrayElements(text);
    if (!texts)
        return;
    // An entry listed as it was last time keeps its data undecoded: one
    // protocol's settings can run to megabytes. The others are decoded
    // before anything changes, and a listing one of them spoils is not taken,
    // as an answer that did not decode never was.
    struct Listed {
        QByteArray text;
        QString unchanged;  // the name of a protocol that still describes text
        QJsonObject entry;
    };
    QList<Listed> listed;
    for (const QByteArray& entryText : *texts) {
        const QString name = listedNames.value(entryText);
        const auto proxy = std::static_pointer_cast<RemoteProtocol>(protocols->Instances().value(name));
        if (!name.isEmpty() && proxy && proxy->Describes(entryText)) {
            listed.append({entryText, name, {}});
            continue;
        }
        // Inside an array, as in the answer: an entry that is no object is
        // passed over, one that is no JSON spoils the listing.
        QJsonParseError error;
        const QJsonDocument entry = QJsonDocument::fromJson('[' + entryText + ']', &error);
        if (error.error != QJsonParseError::NoError)
            return;
        listed.append({entryText, {}, entry.array().at(0).toObject()});
    }
    QHash<QByteArray, QString> names;
    WhileApplyingSnapshot([this, &listed, &names, revision] {
        for (const Listed& item : std::as_const(listed)) {
            if (!item.unchanged.isEmpty()) {
                names.insert(item.text, item.unchanged);
                if (const auto proxy = Proxy(item.unchanged))
                    proxy->ReadAt(revision);
                continue;
            }
            const ProtocolData data = ProtocolDataFromEntry(item.entry);
            if (data.name.isEmpty())
                continue;
            names.insert(item.text, data.name);
            auto proxy = std::static_pointer_cast<RemoteProtocol>(protocols->Instances().value(data.name));
            if (!proxy) {
                protocols->CreateNewProtocolInstance(data.name, data.type, data);
                proxy = std::static_pointer_cast<RemoteProtocol>(protocols->Instances().value(data.name));
            }
            if (proxy)
                proxy->ApplySnapshot(data, item.text, revision);
        }
        const QList<QString> present = names.values();
        const QSet<QString> listedNow(present.cbegin(), present.cend());
        const QStringList known = protocols->Instances().keys();
        for (const QString& name : known) {
            if (!listedNow.contains(name))
                protocols->RemoveProtocolInstance(name);
        }
    });
    listedNames = std::move(names);
    emit protocolsReloaded();
}

void RemoteRuntime::HandleEvent(const QString& name, const QJsonObject& data)
{
    if (name == QLatin1String("configuration.changed")) {
        const QJsonValue revision = data.value(QStringLiteral("revision"));
        if (!revision.isDouble()) {
            ReloadSoon();
            return;
        }
        announcedRevision = std::max(announcedRevision, static_cast<quint64>(revision.toDouble()));
        if (announcedRevision > heldRevision)
            resyncTimer.start();
    } else if (name == QLatin1String("auth.sessionEstablished")) {
        QTimer::singleShot(0, this, [this] {
            if (!LoadAuthStatus())
                return;
            Resync();
            emit auth->SignInResponse(kSignedIn);
        });
    } else if (name == QLatin1String("service.stopping")) {
        emit serviceStopping();
    } else if (name == QLatin1String("auth.restoreState")) {
        SetSessionRestoreState(data.value(QStringLiteral("state")).toString());
    } else if (name == QLatin1String("auth.signedOut")) {
        serviceSignedOut = true;
        signedIn = false;
        emit auth->SignOutUser();
    } else if (name == QLatin1String("protocol.status")) {
        const QString protocol = data.value(QStringLiteral("name")).toString();
        const std::shared_ptr<ProtocolIf> proxy = protocols->Instances().value(protocol);
        if (!proxy) {
            ReloadSoon();
            return;
        }
        const QString text = data.value(QStringLiteral("status")).toString();
        static_cast<RemoteProtocol*>(proxy.get())
            ->ApplyStatus(StatusFromText(text), text, data.value(QStringLiteral("userRequested")).toBool(false),
                          data.value(QStringLiteral("reason")).toString());
    }
}

bool RemoteRuntime::LoadAuthStatus()
{
    const Response response = Call(QStringLiteral("auth.status"), {});
    if (!response.ok)
        return false;
    signedIn = response.result.value(QStringLiteral("signedIn")).toBool(false);
    if (signedIn)
        serviceSignedOut = false;
    SetSessionRestoreState(response.result.value(QStringLiteral("restoreState"))
                               .toString(signedIn ? QStringLiteral("ready") : kSignedOut));
    return signedIn;
}

ProtocolData RemoteRuntime::ProtocolDataFromEntry(const QJsonObject& entry) const
{
    const QString name = entry.value(QStringLiteral("Name")).toString();
    ProtocolData data;
    if (const std::optional<QString> error = ProtocolManager::ParseProtocolJson(name, entry, data, {})) {
        qWarning() << "Ignoring a protocol the service described:" << *error;
        return {};
    }
    data.connected = StatusFromNumber(entry.value(QStringLiteral("Status")).toInt(0));
    data.changed = false;
    return data;
}

void RemoteRuntime::SetSessionRestoreState(const QString& state)
{
    if (state == sessionRestoreState)
        return;
    sessionRestoreState = state;
    emit sessionRestoreStateChanged();
}

void RemoteRuntime::OnConnectionLost()
{
    emit connectionLost();
    ScheduleReconnect();
}

void RemoteRuntime::ScheduleReconnect()
{
    const double draw = QRandomGenerator64::global()->generateDouble();
    const long long delay = backoff.Delay(std::min(reconnectAttempt, kMaxBackoffExponent), draw);
    ++reconnectAttempt;
    reconnectTimer.start(static_cast<int>(delay));
}

void RemoteRuntime::TryReconnect()
{
    if (Attach(endpoint, nullptr, kCallTimeoutMs)) {
        reconnectAttempt = 0;
        emit connectionRestored();
        return;
    }
    // A connection that opened and broke again was already rescheduled by
    // the loss handling.
    if (!reconnectTimer.isActive())
        ScheduleReconnect();
}

}  // namespace ipc
