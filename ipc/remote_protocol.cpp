#include "remote_protocol.h"

#include "protocol_manager.h"
#include "remote_runtime.h"
#include "report_settings_change.h"
#include "secret_fields.h"

#include <QJsonObject>

namespace ipc {

namespace {

// About 300 kB of text: a few milliseconds to encode.
constexpr qsizetype kChangeEntriesEncodedInPlace = 3000;

template <typename T>
QFuture<T> Ready(T value)
{
    return QtFuture::makeReadyFuture(std::move(value));
}

}  // namespace

RemoteProtocol::RemoteProtocol(const ProtocolData& data, RemoteRuntime& runtime, QObject* parent)
    : ProtocolIf(parent), runtime(runtime), data(data), serviceName(data.name)
{
}

QJsonObject RemoteProtocol::UpsertParams(const ProtocolData& changed, quint64 base) const
{
    return UpsertHead(changed.name, base).Made(changed);
}

RemoteProtocol::UpsertHeader RemoteProtocol::UpsertHead(const QString& name, quint64 base) const
{
    return {knownToService ? serviceName : QString(), name, knownToService ? std::optional(base) : std::nullopt};
}

QJsonObject RemoteProtocol::UpsertHeader::Made(const ProtocolData& changed) const
{
    QJsonObject protocol = ProtocolManager::ProtocolDataToJson(changed);
    protocol.insert(QStringLiteral("Status"), static_cast<int>(changed.connected));
    QJsonObject params{{QStringLiteral("previousName"), previousName},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("protocol"), protocol}};
    if (base)
        params.insert(QStringLiteral("baseRevision"), static_cast<double>(*base));
    return params;
}

void RemoteProtocol::Accepted(const QString& name, const Response& saved, bool asListed)
{
    serviceName = name;
    knownToService = true;
    // A service that does not say keeps the copy at the revision it was read.
    if (const QJsonValue at = saved.result.value(QStringLiteral("revision")); at.isDouble()) {
        revision = static_cast<quint64>(at.toDouble());
        runtime.SawRevision(revision, asListed);
    }
}

bool RemoteProtocol::Upsert(const ProtocolData& changed)
{
    const quint64 base = std::exchange(changeBase, std::nullopt).value_or(revision);
    const Response response =
        runtime.Command(QStringLiteral("protocol.upsert"), UpsertParams(changed, base),
                        RemoteRuntime::SavingAction(changed.name), RemoteRuntime::SavedAfterAll(changed.name),
                        changed.name);
    if (!response.ok)
        return false;
    // What was typed may hold secrets the service shows masked: the copy
    // is read again.
    Accepted(changed.name, response, false);
    return true;
}

QFuture<Response> RemoteProtocol::SendUpsert(const ProtocolData& changed, std::optional<quint64> base)
{
    return runtime.SendMadeAside(QStringLiteral("protocol.upsert"),
                                 [head = UpsertHead(changed.name, base.value_or(revision)), changed] {
                                     return head.Made(changed);
                                 });
}

QFuture<Response> RemoteProtocol::SendChange(const ProtocolData& changed, std::optional<quint64> base)
{
    // The service applies the change to its copy, which is this one as long
    // as nobody changed it since base: otherwise it refuses the change.
    const bool onlySettings = knownToService && changed.name == data.name && changed.name == serviceName &&
        changed.type == data.type && changed.icon == data.icon && changed.tags.isSharedWith(data.tags);
    const std::optional<runtime::ReportSettingsChange> change =
        onlySettings ? runtime::ReportSettingsChange::Between(data.customData, changed.customData) : std::nullopt;
    if (!change)
        return SendUpsert(changed, base);
    const QString method = QStringLiteral("protocol.saveReportSettings");
    const auto params = [name = serviceName, at = base.value_or(revision), change = *change] {
        QJsonObject params = change.ToJson();
        params.insert(QStringLiteral("name"), name);
        params.insert(QStringLiteral("baseRevision"), static_cast<double>(at));
        return params;
    };
    // A change of a report or two is encoded here in a few milliseconds;
    // handing it to a worker thread and back costs more than that on a busy
    // machine, where each thread waits its turn.
    if (change->Entries() <= kChangeEntriesEncodedInPlace)
        return runtime.Send(method, params());
    return runtime.SendMadeAside(method, params);
}

void RemoteProtocol::TakeSaved(const ProtocolData& changed, const Response& saved)
{
    Accepted(changed.name, saved, true);
    // The status is the service's to report, never the editor's.
    const ProtocolStatus status = data.connected;
    data = changed;
    data.connected = status;
    // As the service lists it: a secret as typed shows masked.
    for (const QString& key : runtime.MaskedSettings().keys) {
        const auto value = data.customData.find(key);
        if (value != data.customData.end() && !value->toString().isEmpty())
            *value = QString::fromLatin1(runtime::kSecretMask);
    }
    description = {};
}

bool RemoteProtocol::SetConnected(bool connected)
{
    if (!knownToService)
        return false;
    const QString done = connected ? tr("Protocol '%1' was connected after all.")
                                   : tr("Protocol '%1' was disconnected after all.");
    return runtime
        .Command(QStringLiteral("protocol.setConnected"),
                 {{QStringLiteral("name"), serviceName}, {QStringLiteral("connected"), connected}},
                 QStringLiteral("changing protocol '%1'").arg(data.name), done.arg(data.name), data.name)
        .ok;
}

void RemoteProtocol::ApplySnapshot(const ProtocolData& snapshot, const QByteArray& text, quint64 at)
{
    data = snapshot;
    MakeStatusKnown(data.connected);
    description = text;
    revision = at;
    serviceName = data.name;
    knownToService = true;
}

void RemoteProtocol::ApplyStatus(ProtocolStatus status, const QString& text, bool userRequested,
                                 const QString& failure)
{
    connecting = text.compare(QLatin1String("Connecting"), Qt::CaseInsensitive) == 0;
    data.connected = status;
    MakeStatusKnown(status);
    MakeFailureKnown(failure);
    description = {};
    emit ProtocolStatusChanged(data.name, text, userRequested);
}

QFuture<void> RemoteProtocol::Done() const
{
    return QtFuture::makeReadyFuture();
}

QFuture<void> RemoteProtocol::SetProtocolData(ProtocolData changed)
{
    const bool alreadySent = std::exchange(upsertDone, false);
    if (!alreadySent && !runtime.ApplyingSnapshot() && !Upsert(changed))
        return Done();
    // The status is the service's to report, never the editor's.
    changed.connected = data.connected;
    data = std::move(changed);
    description = {};
    return Done();
}

bool RemoteProtocol::AcceptProtocolData(const ProtocolData& changed)
{
    if (runtime.ApplyingSnapshot())
        return true;
    upsertDone = Upsert(changed);
    return upsertDone;
}

QFuture<ProtocolData> RemoteProtocol::GetProperties()
{
    return Ready(data);
}

QFuture<bool> RemoteProtocol::Publish(QString, QString, QString)
{
    return Ready(false);
}

QFuture<bool> RemoteProtocol::PublishWithScript(QString, QString, QString, QMap<QString, QVariant>)
{
    return Ready(false);
}

QFuture<void> RemoteProtocol::Connect()
{
    if (!runtime.ApplyingSnapshot())
        SetConnected(true);
    return Done();
}

QFuture<void> RemoteProtocol::Disconnect()
{
    if (!runtime.ApplyingSnapshot())
        SetConnected(false);
    return Done();
}

QFuture<void> RemoteProtocol::RemoveLinkFromTag(const QString& tag, const QString& link_name)
{
    if (!data.CheckTagNameExistInTagsList(tag))
        return Done();
    ProtocolData changed = data;
    changed.GetTagLinkMap(tag).remove(link_name);
    return SetProtocolData(std::move(changed));
}

QFuture<void> RemoteProtocol::ChangeConnectionState()
{
    SetConnected(data.IsConnected() ? false : !connecting);
    return Done();
}

QFuture<DashboardHistoryResult> RemoteProtocol::QueryDashboardHistory(const QString&, long long, long long, int)
{
    DashboardHistoryResult refused;
    refused.errorCode = QStringLiteral("UNSUPPORTED_PROTOCOL");
    refused.errorMessage = QStringLiteral("Dashboard history is served by the service.");
    return Ready(refused);
}

QFuture<bool> RemoteProtocol::PublishDashboardHistoryResponse(const QString&, const QByteArray&)
{
    return Ready(false);
}

QFuture<void> RemoteProtocol::MoveToThreadSlot(QThread*)
{
    return Done();
}

}  // namespace ipc
