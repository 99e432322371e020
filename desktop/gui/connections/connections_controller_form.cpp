#include "connections/connections_controller.h"

#include "connections/protocol_form_values.h"
#include "ethernet_ip_config.h"
#include "messages/window_messages.h"
#include "models/protocol_model.h"
#include "models/status_text.h"
#include "protocol_if.h"
#include "protocol_manager.h"
#include "remote_runtime.h"
#include "runtime_facade.h"
#include "s7_config.h"
#include "saving/window_saves.h"
#include "sparkplug_config.h"

#include <QTimer>
#include <QUuid>

namespace {

const QString kNameKey = QStringLiteral("name");

int ConnectionMedium(ProtocolType type)
{
    switch (type) {
    case ProtocolType::Unknown: return 0;
    case ProtocolType::ModbusRtuClient:
    case ProtocolType::ModbusRtuServer:
    case ProtocolType::Serial: return 2;
    default: return 1;
    }
}

QString SettingText(const QMap<QString, QVariant>& settings, const char* key)
{
    return settings.value(QString::fromLatin1(key)).toString();
}

}  // namespace

void ConnectionsController::GetProtocolInfo(const QString& name, std::function<void(ProtocolData)> callback)
{
    runtime.Protocols()->GetProtocolInfo(name, callback);
}

QString ConnectionsController::requestCreateProtocol(const QString& type, const QVariantMap& config)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const quint64 generation = configurationGeneration;
    QTimer::singleShot(0, this, [this, type, config, id, generation] {
        if (generation == configurationGeneration)
            AddProtocolConfiguration(type, config, id);
        else
            RejectProtocolConfiguration(id, config.value(kNameKey).toString(),
                                        tr("The configuration changed before the request was applied."));
    });
    return id;
}

QString ConnectionsController::requestUpdateProtocol(const QString& current_name, const QString& type,
                                                     const QVariantMap& config)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const quint64 generation = configurationGeneration;
    QTimer::singleShot(0, this, [this, current_name, type, config, id, generation] {
        if (generation == configurationGeneration)
            UpdateProtocolConfiguration(current_name, type, config, id);
        else
            RejectProtocolConfiguration(id, current_name,
                                        tr("The configuration changed before the request was applied."));
    });
    return id;
}

QFuture<bool> ConnectionsController::AddProtocolConfiguration(const QString& type, const QVariantMap& config,
                                                              const QString& request_id)
{
    const ProtocolType protocolType = ProtocolIf::GetProtocolTypeFromString(type);
    const QString name = config.value(kNameKey).toString();
    if (protocolType == ProtocolType::Unknown) {
        RejectProtocolConfiguration(request_id, name, tr("Unknown protocol type."));
        return QtFuture::makeReadyFuture(false);
    }
    const QString problem = protocol_form_values::ValuesProblem(type, config);
    if (!problem.isEmpty()) {
        RejectProtocolConfiguration(request_id, name, problem);
        return QtFuture::makeReadyFuture(false);
    }
    ProtocolData data;
    data.type = protocolType;
    data.SetCustomProtocolData(QStringLiteral("Type"), ConnectionMedium(protocolType));
    for (auto it = config.cbegin(); it != config.cend(); ++it) {
        if (it.key() == kNameKey)
            data.name = it.value().toString();
        else if (it.key() == QLatin1String("id"))
            data.SetCustomProtocolData(it.key(), it.value().toString());
        else
            data.SetCustomProtocolData(it.key(), it.value());
    }
    data.icon = getIconForProtocol(type);
    return CreateNewProtocolConnection(data, request_id);
}

QFuture<bool> ConnectionsController::CreateNewProtocolConnection(ProtocolData data, const QString& request_id)
{
    ProtocolManager* protocols = runtime.Protocols();
    const QString name = data.name;
    const QString nameProblem = protocol_form_values::NameProblem(name);
    if (!nameProblem.isEmpty()) {
        RejectProtocolConfiguration(request_id, name, nameProblem);
        return QtFuture::makeReadyFuture(false);
    }
    if (name.isEmpty() || !CheckProtocolConnectionDataForCreation(data) || protocols->NameExists(name)) {
        RejectProtocolConfiguration(request_id, name,
                                    tr("Please use a name that is not empty or used by other protocol."));
        return QtFuture::makeReadyFuture(false);
    }
    data.connected = ProtocolStatus::NotConnected;
    data.changed = true;
    const QString typeText = ProtocolIf::GetStringTypeFromProtocolType(data.type);
    const quint64 generation = configurationGeneration;
    const auto created = [this, name, typeText, request_id, generation](bool made) {
        if (!made || !runtime.Protocols()->NameExists(name)) {
            RejectProtocolConfiguration(request_id, name, tr("Could not create the connection."));
            return false;
        }
        GetProtocolInfo(name, [this, name, typeText, request_id, generation](ProtocolData created) {
            if ((!request_id.isEmpty() && generation != configurationGeneration) ||
                !runtime.Protocols()->NameExists(created.name)) {
                RejectProtocolConfiguration(request_id, name, tr("The connection no longer exists."));
                return;
            }
            // A listing that came meanwhile may have shown it already.
            if (rows.IndexOfName(created.name) < 0)
                rows.AddProtocol(created.name, typeText, created.icon, StatusText(created.connected),
                                           created.tags.keys());
            if (!request_id.isEmpty())
                emit protocolConfigurationFinished(request_id, true, created.name, QString());
        });
        return true;
    };
    QFuture<bool> made = CreateProtocol(data);
    if (made.isFinished())
        return QtFuture::makeReadyFuture(created(made.result()));
    return made.then(this, created);
}

QFuture<bool> ConnectionsController::CreateProtocol(const ProtocolData& data)
{
    // An attached service answers later, as an event.
    if (auto* remote = qobject_cast<ipc::RemoteRuntime*>(&runtime))
        return remote->CreateProtocol(data);
    runtime.Protocols()->CreateNewProtocolInstance(data.name, data.type, data);
    return QtFuture::makeReadyFuture(runtime.Protocols()->NameExists(data.name));
}

void ConnectionsController::UpdateProtocolConfiguration(const QString& current_name, const QString& type,
                                            const QVariantMap& config, const QString& request_id)
{
    if (current_name.isEmpty()) {
        RejectProtocolConfiguration(request_id, current_name, tr("Protocol name to update is empty."));
        return;
    }
    if (!runtime.Protocols()->NameExists(current_name)) {
        RejectProtocolConfiguration(request_id, current_name, tr("The connection no longer exists."));
        return;
    }
    const quint64 generation = configurationGeneration;
    GetProtocolInfo(current_name, [this, current_name, type, config, request_id, generation](ProtocolData data) {
        ProtocolManager* protocols = runtime.Protocols();
        if ((!request_id.isEmpty() && generation != configurationGeneration) || !protocols->NameExists(current_name)) {
            RejectProtocolConfiguration(request_id, current_name, tr("The connection no longer exists."));
            return;
        }
        const ProtocolType requested = type.isEmpty() ? ProtocolType::Unknown : ProtocolIf::GetProtocolTypeFromString(type);
        if (requested != ProtocolType::Unknown)
            data.type = requested;
        // Configurations written by hand or applied through the service may
        // lack the medium the form stores on creation; without it no edit
        // would ever pass the connection check.
        if (!data.customData.contains(QStringLiteral("Type")))
            data.SetCustomProtocolData(QStringLiteral("Type"), ConnectionMedium(data.type));
        const QString problem =
            protocol_form_values::ValuesProblem(ProtocolIf::GetStringTypeFromProtocolType(data.type), config);
        if (!problem.isEmpty()) {
            RejectProtocolConfiguration(request_id, current_name, problem);
            return;
        }
        QString newName = current_name;
        for (auto it = config.cbegin(); it != config.cend(); ++it) {
            if (it.key() == kNameKey)
                newName = it.value().toString();
            else
                data.SetCustomProtocolData(it.key(), it.value());
        }
        data.name = newName;
        data.changed = true;
        const bool renamed = newName != current_name;
        // Names stored before the rule came in keep loading and keep their
        // settings editable; only a new name is held to it.
        const QString nameProblem = renamed ? protocol_form_values::NameProblem(newName) : QString();
        if (!nameProblem.isEmpty()) {
            RejectProtocolConfiguration(request_id, current_name, nameProblem);
            return;
        }
        if (newName.isEmpty() || !CheckProtocolConnectionDataForCreation(data) ||
            (renamed && protocols->NameExists(newName))) {
            RejectProtocolConfiguration(request_id, current_name,
                                        tr("Please use a name that is not empty or used by other protocol."));
            return;
        }
        ProtocolChanged(data, current_name, request_id);
    });
}

void ConnectionsController::RejectProtocolConfiguration(const QString& request_id, const QString& protocol_name,
                                            const QString& message)
{
    if (!request_id.isEmpty())
        emit protocolConfigurationFinished(request_id, false, protocol_name, message);
    else
        messages.Show(tr("Invalid protocol configuration"), message);
}

void ConnectionsController::ProtocolChanged(ProtocolData data, const QString& past_name, const QString& request_id)
{
    const QString name = data.name;
    const QString status = StatusText(data.connected);
    const QStringList tags = data.tags.keys();
    const auto shown = [this, name, past_name, status, tags, request_id](bool applied) {
        if (applied) {
            if (past_name != name) {
                rows.UpdateProtocolName(past_name, name);
                rows.UpdateProtocolStatus(name, status);
            }
            rows.SetProtocolTags(name, tags);
        }
        if (request_id.isEmpty())
            return;
        if (applied)
            emit protocolConfigurationFinished(request_id, true, name, QString());
        else
            emit protocolConfigurationFinished(request_id, false, past_name, tr("The change was not accepted."));
    };
    saves.WhenDone(WriteProtocolForm(past_name, std::move(data)), shown);
}

QFuture<bool> ConnectionsController::WriteProtocolForm(const QString& past_name, ProtocolData data)
{
    // The service's answer comes later, as an event; in process the manager
    // takes the change at once, moving it to its new name.
    if (runtime.IsAttachedToService())
        return runtime.WriteProtocols({{past_name, std::move(data), std::nullopt}});
    const bool renamed = past_name != data.name;
    return QtFuture::makeReadyFuture(runtime.Protocols()->SetProtocolData(past_name, std::move(data), renamed));
}

void ConnectionsController::requestProtocolFormData(const QString& protocol_name)
{
    if (protocol_name.isEmpty())
        return;
    GetProtocolInfo(protocol_name, [this](ProtocolData data) {
        if (data.type == ProtocolType::Unknown || data.name.isEmpty())
            return;
        QVariantMap values = data.customData;
        values.insert(kNameKey, data.name);
        emit protocolFormDataReady(data.name, ProtocolIf::GetStringTypeFromProtocolType(data.type), values);
    });
}

bool ConnectionsController::CheckProtocolConnectionDataForCreation(const ProtocolData& data) const
{
    const QMap<QString, QVariant>& settings = data.customData;
    switch (settings.value(QStringLiteral("Type")).toInt() & 0xff) {
    case 1:
        if (SettingText(settings, "Ip").isEmpty())
            return false;
        break;
    case 2:
        for (const char* key : {"BaudRate", "DataBits", "Parity", "StopBits"}) {
            if (SettingText(settings, key).isEmpty())
                return false;
        }
        if (data.type != ProtocolType::ModbusRtuServer && SettingText(settings, "Port").isEmpty())
            return false;
        break;
    default: return false;
    }
    switch (data.type) {
    case ProtocolType::EthernetIpScanner:
    case ProtocolType::EthernetIpAdapter:
        if (!EthernetIpConfig::Parse(data.type, settings, nullptr))
            return false;
        return data.type != ProtocolType::EthernetIpAdapter || !SettingText(settings, "ProductName").trimmed().isEmpty();
    case ProtocolType::S7Client:
    case ProtocolType::S7Server: return S7Config::Parse(data.type, settings).has_value();
    case ProtocolType::SqlDatabase:
        if (!settings.value(QStringLiteral("AiReportsEnabled")).toBool())
            return true;
        if (SettingText(settings, "AiApiKey").trimmed().isEmpty() || SettingText(settings, "AiApiUrl").trimmed().isEmpty())
            return false;
        return !settings.value(QStringLiteral("AiApiUseCustomModel")).toBool() ||
               !SettingText(settings, "AiApiModelName").trimmed().isEmpty();
    case ProtocolType::Mqtt:
        return !settings.value(QString::fromLatin1(Protocols::kSparkplugEnabledKey)).toBool() ||
               SparkplugConfig::ParseNode(settings, nullptr).has_value();
    default: return true;
    }
}
