#include "tags_links/tag_form_families.h"

#include "opc_ua_node_id.h"
#include "tags_links/tag_form_helpers.h"

namespace TagForm {

namespace {

// A topic, key, node id or request path longer than this is not one a
// person typed; the drivers would carry it into every request and log line.
constexpr qsizetype kMaxVariableLength = 1024;

QString VariableLabel(const Source& source)
{
    switch (source.type) {
    case ProtocolType::Mqtt:
        return IsSparkplugEnabled(source.protocolSettings) ? Tr("Topic or metric name") : Tr("Topic");
    case ProtocolType::MqttBroker:
        return Tr("Topic");
    case ProtocolType::OpcUaClient:
    case ProtocolType::OpcUaServer:
        return Tr("Node id");
    case ProtocolType::RestApiClient:
        return Tr("Endpoint");
    case ProtocolType::SocketTcpIp:
    case ProtocolType::Serial:
        return Tr("Key");
    default:
        return Tr("Variable");
    }
}

void AddVariableFields(const Source& source, Form& form)
{
    const QString label = VariableLabel(source);
    form.Add(TextField(QStringLiteral("variable"), label, true, label),
             source.tagSettings.value(QStringLiteral("Variable")).toString());
    if (source.type != ProtocolType::RestApiClient)
        return;
    const QString methodKey = QStringLiteral("Method");
    const QVariant method = source.tagSettings.contains(methodKey)
                                ? source.tagSettings.value(methodKey)
                                : source.protocolSettings.value(methodKey, QStringLiteral("GET"));
    form.Add(ComboField(QStringLiteral("method"), Tr("Method"), true,
                        NameOptions({QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"),
                                     QStringLiteral("PATCH")})),
             method.toString());
}

// Read with the parser of the driver that will use the node id, so a tag the
// form takes is one the driver can address.
bool IsNodeId(ProtocolType type, const QString& text)
{
    if (type == ProtocolType::OpcUaClient)
        return ua::NodeId::parse(text).has_value();
    ua::NodeId parsed;
    return OpcUa::ParseTagNodeId(text, 0, &parsed);
}

QString ApplyVariable(Submission& submission)
{
    const QString variable = submission.values.value(QStringLiteral("variable")).toString().trimmed();
    if (variable.isEmpty())
        return Tr("Variable cannot be empty.");
    if (variable.size() > kMaxVariableLength)
        return Tr("Variable cannot be longer than 1024 characters.");
    const ProtocolType type = submission.type;
    if ((type == ProtocolType::OpcUaClient || type == ProtocolType::OpcUaServer) && !IsNodeId(type, variable))
        return Tr("Node id is not valid; write it like ns=2;s=Name or ns=2;i=1001.");
    submission.data.insert(QStringLiteral("Variable"), variable);
    if (type != ProtocolType::RestApiClient)
        return {};
    const QString method = submission.values.value(QStringLiteral("method")).toString().trimmed().toUpper();
    if (method.isEmpty())
        return Tr("Method cannot be empty.");
    submission.data.insert(QStringLiteral("Method"), method);
    return {};
}

}  // namespace

const TypeForm kVariable{AddVariableFields, ApplyVariable};

}  // namespace TagForm
