#include "protocol_revisions.h"

namespace ipc {

void ProtocolRevisions::Replaced(const QJsonObject& before, const QJsonObject& after, quint64 revision)
{
    QHash<QString, quint64> next;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it)
        next.insert(it.key(), before.value(it.key()) == it.value() ? revisions.value(it.key()) : revision);
    revisions = std::move(next);
}

}  // namespace ipc
