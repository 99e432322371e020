#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace ipc {

// For each protocol a client changed, the configuration revision that holds
// that change. A client names the revision its copy of a protocol was read
// at; a copy older than the last change another client made lacks that
// change, and writing it back would undo it. What the drivers write into
// their own settings (connection errors, report run times) is not a change
// of this kind and never refuses a client's. Not kept across restarts: a
// protocol no client changed since the service started is never refused.
class ProtocolRevisions {
public:
    void Changed(const QString& name, quint64 revision) { revisions.insert(name, revision); }
    void Removed(const QString& name) { revisions.remove(name); }
    // The live set was replaced at revision: of the live protocols, those
    // named in replaced (new or different) changed then.
    void Replaced(const QStringList& live, const QStringList& replaced, quint64 revision);
    // Whether the named protocol changed after revision.
    bool ChangedSince(const QString& name, quint64 revision) const { return revisions.value(name) > revision; }

private:
    QHash<QString, quint64> revisions;
};

}  // namespace ipc
