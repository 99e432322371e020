#include "protocol_revisions.h"

namespace ipc {

void ProtocolRevisions::Replaced(const QStringList& names, quint64 revision)
{
    revisions.clear();
    for (const QString& name : names)
        revisions.insert(name, revision);
}

}  // namespace ipc
