#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace ipc {

// One answered request, as the server audits it. The texts are kept as the
// caller sent them; only the log line made from them is made safe.
struct AuditRecord {
    QDateTime time;
    QString requestId;
    QString method;
    QString outcome;  // "ok" or the error code
    QString role;
    qint64 pid = 0;
    quint32 uid = 0;
    QString sid;
    quint64 configurationRevision = 0;
};

// "audit: <method> <outcome> by <role> (pid <pid>, uid <uid>) request <id>".
// Control characters in the caller's texts are escaped and each text is cut
// after 128 characters, so a request can neither forge lines nor flood the log.
QString AuditLine(const AuditRecord& record);

}  // namespace ipc
