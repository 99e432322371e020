// The tags, links and dashboards calls, each handed on to its feature.
#include "window/view_model.h"

#include "models/protocol_model.h"
#include "dashboards/dashboard_controller.h"
#include "tags_links/protocol_tags_controller.h"

QMap<QString, ProtocolData> ViewModel::ProtocolSnapshot() const
{
    return BuildProtocolDataSnapshot();
}

void ViewModel::ShowProtocolTags(const QString& protocol, const QStringList& tags)
{
    protocolModel->SetProtocolTags(protocol, tags);
}

void ViewModel::Tell(const QString& title, const QString& text)
{
    // The answer to the user's change follows the service's own word on it,
    // which may be open already.
    messages->ShowLastingInTurn(title, text);
}

bool ViewModel::IsMqttDashboardSaveRunning() const
{
    return dashboards->IsSaveRunning();
}

QVariantMap ViewModel::StartGenerateAndUploadMqttDashboard(const QString& protocol)
{
    return dashboards->StartSave(protocol);
}

QStringList ViewModel::getProtocolNamesForTagsModel() const
{
    return protocolTags->getProtocolNamesForTagsModel();
}

QVariantMap ViewModel::getProtocolLinksDataForTagsModel(const QString& protocol) const
{
    return protocolTags->getProtocolLinksDataForTagsModel(protocol);
}

bool ViewModel::applyTagsModelChanges(const QVariantList& payload)
{
    return protocolTags->applyTagsModelChanges(payload);
}

bool ViewModel::beginProtocolLinkEditSession(QString, QString)
{
    return protocolTags->beginProtocolLinkEditSession();
}

void ViewModel::cancelProtocolLinkEditSession()
{
    protocolTags->cancelProtocolLinkEditSession();
}

bool ViewModel::commitProtocolLinkEditSession()
{
    return protocolTags->commitProtocolLinkEditSession();
}

bool ViewModel::stageAddProtocolTag(QString protocol_name, QString tag_name)
{
    return protocolTags->stageAddProtocolTag(protocol_name, tag_name);
}

bool ViewModel::stageRemoveProtocolTag(QString protocol_name, QString tag_name)
{
    return protocolTags->stageRemoveProtocolTag(protocol_name, tag_name);
}

bool ViewModel::stageSetProtocolTagLinks(QString sender_protocol, QString sender_tag, QVariantList links)
{
    return protocolTags->stageSetProtocolTagLinks(sender_protocol, sender_tag, links);
}

QVariantMap ViewModel::getProtocolLinkEditorData(QString sender_protocol, QString sender_tag)
{
    return protocolTags->getProtocolLinkEditorData(sender_protocol, sender_tag);
}

void ViewModel::saveProtocolTagLinks(QString sender_protocol, QString sender_tag, QVariantList links)
{
    protocolTags->saveProtocolTagLinks(sender_protocol, sender_tag, links);
}

bool ViewModel::addProtocolTag(QString protocol_name, QString tag_name)
{
    return protocolTags->addProtocolTag(protocol_name, tag_name);
}

bool ViewModel::removeProtocolTag(QString protocol, QString tag)
{
    return protocolTags->removeProtocolTag(protocol, tag);
}

QVariantMap ViewModel::getProtocolTagScriptConfig(QString protocol_name, QString tag_name)
{
    return protocolTags->getProtocolTagScriptConfig(protocol_name, tag_name);
}

bool ViewModel::setProtocolTagScriptConfig(QString protocol_name, QString tag_name, QVariantMap script_config)
{
    return protocolTags->setProtocolTagScriptConfig(protocol_name, tag_name, script_config);
}
