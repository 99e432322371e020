#include "protocol_revisions.h"

#include <QSet>

namespace ipc {

void ProtocolRevisions::Replaced(const QStringList& live, const QStringList& replaced, quint64 revision)
{
    const QSet<QString> changed(replaced.cbegin(), replaced.cend());
    QHash<QString, quint64> next;
    for (const QString& name : live)
        next.insert(name, changed.contains(name) ? revision : revisions.value(name));
    revisions = std::move(next);
}

}  // namespace ipc
