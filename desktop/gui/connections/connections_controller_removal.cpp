#include "connections/connections_controller.h"

#include "connections/protocol_failure_messages.h"
#include "models/protocol_model.h"
#include "protocol_manager.h"
#include "runtime_facade.h"
#include "saving/window_saves.h"

void ConnectionsController::removeProtocolConnection(const QString& name)
{
    if (!runtime.Protocols()->NameExists(name))
        return;
    // Links to it that a refusal left behind would point nowhere: the
    // protocol goes only once they are gone.
    const auto remove = [this, name](bool unlinked) {
        if (!unlinked)
            return;
        GetProtocolInfo(name, [this](ProtocolData data) {
            // An attached service answers later; a refusal is told by a box
            // and leaves the row.
            saves.WhenDone(runtime.RemoveProtocol(data.name), [this, removed = data.name](bool gone) {
                if (!gone)
                    return;
                rows.RemoveProtocolByName(removed);
                failureMessages->Forget(removed);
                emit protocolConnectionRemoved(removed);
            });
        });
    };
    saves.WhenDone(RemoveLinksToDeletedProtocol(name), remove);
}

QFuture<bool> ConnectionsController::RemoveLinksToDeletedProtocol(const QString& name)
{
    QMap<QString, ProtocolData> snapshot = BuildProtocolDataSnapshot();
    // The deleted protocol's own links leave with it.
    snapshot.remove(name);
    QList<runtime::ProtocolWrite> writes;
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
        writes.append({protocol.key(), protocol.value(), std::nullopt});
    }
    if (writes.isEmpty())
        return QtFuture::makeReadyFuture(true);
    return runtime.WriteProtocols(std::move(writes));
}
