// A gateway process with one MQTT client running a Sparkplug B edge node
// (group "G", node "N", node metric tag "temp"), for tests that kill it.
// Usage: mqtt_edge_node_process <broker port on 127.0.0.1>
#include "protocol_if.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    ProtocolData data;
    data.name = QStringLiteral("edge");
    data.type = ProtocolType::Mqtt;
    data.customData = {{"Ip", "127.0.0.1"},
                       {"Port", QString::fromLatin1(argv[1])},
                       {"SparkplugEnabled", true},
                       {"SparkplugGroupId", "G"},
                       {"SparkplugEdgeNodeId", "N"}};
    ProtocolTag tag;
    tag.name = QStringLiteral("temp");
    tag.customData = {{"Variable", "Temperature"}, {"SparkplugMetric", true}};
    data.AddNewTag(tag);
    const ProtocolIf::Pointer client = ProtocolIf::CreateProtocol(ProtocolType::Mqtt, data, nullptr);
    client->Connect();
    return application.exec();
}
