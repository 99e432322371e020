// Tag and link scripts of the protocol base: registering the tags' scripts
// with the engine, starting runs, and applying their results and failures.
#include "protocol_base.h"

#include "log_manager.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kScriptConfigKey = QStringLiteral("ScriptConfig");
const QString kScriptNameKey = QStringLiteral("ScriptName");
const QString kScriptCommandKey = QStringLiteral("ScriptCommand");
const QString kSeparator = QStringLiteral("::");

}  // namespace

void ProtocolBase::SetScripts()
{
    registeredScripts.clear();
    // Read through, written only where a flag changes: the tags then stay
    // shared with the data they came from instead of being copied whole.
    QStringList changed;
    for (auto tag = protocolData.tags.cbegin(); tag != protocolData.tags.cend(); ++tag) {
        if (BuildScriptRequest(tag->customData.value(kScriptConfigKey).toMap()) != tag->hasScript)
            changed.append(tag.key());
    }
    for (const QString& name : std::as_const(changed)) {
        ProtocolTag& tag = protocolData.tags[name];
        tag.hasScript = !tag.hasScript;
    }
}

bool ProtocolBase::BuildScriptRequest(const QMap<QString, QVariant>& config)
{
    if (config.isEmpty())
        return false;
    const QString name = config.value(kScriptNameKey).toString();
    const QString command = config.value(kScriptCommandKey).toString();
    if (name.isEmpty()) {
        qWarning() << "Script config ignored because ScriptName is empty:"
                   << "protocol:" << protocolData.name << "keys:" << config.keys();
        return false;
    }
    if (command.isEmpty()) {
        qWarning() << "Script config ignored because ScriptCommand is empty:"
                   << "protocol:" << protocolData.name << "script_name:" << name;
        return false;
    }
    if (registeredScripts.contains(name)) {
        qWarning() << "Script config ignored because the script name is already registered:"
                   << "protocol:" << protocolData.name << "script_name:" << name;
        return false;
    }
    scriptEngine->AddAsyncScript(BuildRuntimeScriptRequest(config, name));
    registeredScripts.append(name);
    return true;
}

ScriptRequest ProtocolBase::BuildRuntimeScriptRequest(QMap<QString, QVariant> config, const QString& run_name) const
{
    return ScriptRequest::FromConfig(config, run_name);
}

void ProtocolBase::RunTagScript(const ProtocolTag& tag, const QString& value)
{
    const QString configured = tag.customData.value(kScriptConfigKey).toMap().value(kScriptNameKey).toString();
    scriptEngine->RunAsyncScript(configured.isEmpty() ? tag.name : configured, tag.name, value);
}

void ProtocolBase::RunPublishScript(const QString& holder, const QString& value)
{
    scriptEngine->RunAsyncScript(QStringLiteral("%1::%2").arg(protocolData.name, holder), holder, value);
}

void ProtocolBase::RunLinkScript(const QString& holder, const QString& value, const QString& sender,
                                 const QVariantMap& script_config)
{
    const QString run_name = sender.isEmpty()
        ? QStringLiteral("%1::%2").arg(protocolData.name, holder)
        : QStringLiteral("%1::%2::%3").arg(sender, protocolData.name, holder);
    if (scriptEngine->RunAsyncScript(BuildRuntimeScriptRequest(script_config, run_name), holder, value))
        return;
    qWarning() << "Link script was not queued; publishing raw value instead:"
               << "script_name:" << run_name << "protocol:" << protocolData.name << "tag:" << holder;
    WriteToTag(holder, value);
}

void ProtocolBase::ScriptFinished(ScriptRequest request, QVariant result, bool success)
{
    // The output of a failed run (non-zero exit, unparsable JSON) must never
    // reach the device: it takes the failure path and the raw input goes through.
    if (!success) {
        ScriptError(request, QProcess::UnknownError);
        return;
    }

    const QString text = result.toString();
    const std::optional<QString> ignore_link =
        lastPublishSender.isEmpty() ? std::nullopt : std::optional<QString>(lastPublishSender);
    // Looked up at each store: a write to the device may change the tags. A
    // tag that went away while the script ran is not re-created.
    const auto store = [this, &request](const QString& value, bool stamp) {
        const auto tag = protocolData.tags.find(request.variable);
        if (tag == protocolData.tags.end())
            return;
        tag->value = value;
        if (stamp)
            tag->timestamp = CurrentTimestamp();
    };

    if (request.name != protocolData.name) {
        store(text, true);
        WriteToTag(request.variable, text);
        EmitValueChanged(request.variable, text, ignore_link);
        return;
    }

    if (request.returnType == ScriptRequest::Json) {
        // The engine hands the object over as JSON text.
        const QJsonObject object = QJsonDocument::fromJson(result.toByteArray()).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString item = it.value().toString();
            store(item, false);
            WriteToTag(it.key(), item);
        }
        return;
    }
    if (request.name.contains(kSeparator))
        return;
    store(text, false);
    EmitValueChanged(request.name, text, ignore_link);
}

void ProtocolBase::ScriptError(ScriptRequest request, QProcess::ProcessError error)
{
    if (request.name != protocolData.name) {
        QString holder = request.variable;
        if (holder.isEmpty())
            holder = QString(request.name).remove(protocolData.name + kSeparator);
        // A failure of no particular run names no tag to write to.
        if (!holder.isEmpty())
            WriteToTag(holder, request.value.toString());
    }
    LogManager::Instance()->logError(protocolData.name, TypeDisplayName(), QStringLiteral("Script execution error"),
                                     QString::number(error), request.failure);
}
