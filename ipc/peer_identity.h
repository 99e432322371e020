#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

// Who is at the other end of a local socket, as the operating system tells it.
namespace ipc {

struct PeerIdentity {
    bool valid = false;
    qint64 pid = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    // The primary group and every supplementary group of the peer's user.
    QSet<quint32> groups;
    // Empty on this platform; kept so policies carry the same shape everywhere.
    QString sid;
};

// The credentials of the process connected on socketDescriptor; valid is
// false when the system does not tell them.
PeerIdentity ReadPeerIdentity(qintptr socketDescriptor);

}  // namespace ipc
