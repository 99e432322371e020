#include "view_model.h"

#include "protocol_manager.h"
#include "protocol_model.h"

void ViewModel::removeProtocolConnection(QString name)
{
    RemoveLinksToDeletedProtocol(name);
    GetProtocolInfo(name, [this](ProtocolData data) {
        runtime->RemoveProtocol(data.name);
        protocolModel->RemoveProtocolByName(data.name);
    });
}

void ViewModel::RemoveLinksToDeletedProtocol(const QString& name)
{
    QMap<QString, ProtocolData> snapshot = BuildProtocolDataSnapshot();
    // The deleted protocol's own links leave with it.
    snapshot.remove(name);
    for (auto protocol = snapshot.begin(); protocol != snapshot.end(); ++protocol) {
        bool erased = false;
        for (ProtocolTag& tag : protocol.value().tags) {
            const QStringList keys = tag.links.keys();
            for (const QString& key : keys) {
                if (tag.links.value(key).destinationProtocol == name)
                    erased = tag.links.remove(key) > 0 || erased;
            }
        }
        if (!erased)
            continue;
        protocol.value().changed = true;
        runtime->Protocols()->SetProtocolData(protocol.key(), protocol.value(), false);
    }
}
