#pragma once

#include "peer_identity.h"

#include <QSet>
#include <QString>

#include <optional>

// Roles of local callers and the policy that gives them. A higher role
// includes every lower one.
namespace ipc {

enum class Role : int {
    None = 0,
    Read = 1,
    Operator = 2,
    Administrator = 3,
};

QString RoleName(Role role);
// "read", "operator", "administrator" (exact); anything else, "none"
// included, gives nothing.
std::optional<Role> RoleFromName(const QString& name);

// Member names are the keys of access.json.
struct AuthorizationPolicy {
    QSet<quint32> administratorUids;
    QSet<quint32> administratorGids;
    QSet<quint32> operatorUids;
    QSet<quint32> operatorGids;
    QSet<quint32> readUids;
    QSet<quint32> readGids;
    QSet<QString> administratorSids;
    QSet<QString> operatorSids;
    QSet<QString> readSids;
    bool everyoneMayRead = false;

    // The highest role whose lists the peer matches.
    Role RoleFor(const PeerIdentity& peer) const;
};

// base merged with the file at path (no file: base). The file only adds. It
// grants administrator, so it must be writable only by root or the user this
// process runs as; otherwise, or when it is unreadable or malformed, nothing
// is returned and error says why.
std::optional<AuthorizationPolicy> LoadAuthorizationPolicy(const QString& path,
                                                           AuthorizationPolicy base,
                                                           QString* error);

}  // namespace ipc
