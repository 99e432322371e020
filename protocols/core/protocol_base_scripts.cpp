// Tag and link scripts of the protocol base: the seam between the base and
// the script engine. Tag scripts are not registered yet, so every tag has
// hasScript false and values pass unchanged; a link script is not run and its
// raw value is written, as for a script the engine does not queue.
#include "protocol_base.h"

#include <QDebug>

void ProtocolBase::SetScripts()
{
    registeredScripts.clear();
    for (ProtocolTag& tag : protocolData.tags)
        tag.hasScript = false;
}

void ProtocolBase::RunTagScript(const ProtocolTag& tag, const QString& value)
{
    const QString configured =
        tag.customData.value(QStringLiteral("ScriptConfig")).toMap().value(QStringLiteral("ScriptName")).toString();
    scriptEngine->RunAsyncScript(configured.isEmpty() ? tag.name : configured, tag.name, value);
}

void ProtocolBase::RunPublishScript(const QString& holder, const QString& value)
{
    scriptEngine->RunAsyncScript(QStringLiteral("%1::%2").arg(protocolData.name).arg(holder), holder, value);
}

void ProtocolBase::RunLinkScript(const QString& holder, const QString& value, const QString& sender,
                                 const QVariantMap&)
{
    const QString run_name = sender.isEmpty()
        ? QStringLiteral("%1::%2").arg(protocolData.name).arg(holder)
        : QStringLiteral("%1::%2::%3").arg(sender).arg(protocolData.name).arg(holder);
    qWarning() << "Link script was not queued; publishing raw value instead:"
               << "script_name:" << run_name << "protocol:" << protocolData.name << "tag:" << holder;
    WriteToTag(holder, value);
}

void ProtocolBase::ScriptFinished(ScriptRequest, QVariant, bool)
{
}

void ProtocolBase::ScriptError(ScriptRequest, QProcess::ProcessError)
{
}
