#include "authorization_policy.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace ipc {

namespace {

bool Matches(const PeerIdentity& peer, const QSet<quint32>& uids, const QSet<quint32>& gids,
             const QSet<QString>& sids)
{
    if (uids.contains(peer.uid) || gids.contains(peer.gid))
        return true;
    for (quint32 group : peer.groups) {
        if (gids.contains(group))
            return true;
    }
    return !peer.sid.isEmpty() && sids.contains(peer.sid);
}

bool SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Whoever may write the file decides who administers the service.
bool WritableOnlyByTrustedUser(const QString& path, QString* error)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return SetError(error, QString::fromLocal8Bit(strerror(errno)));
    const bool trustedOwner = status.st_uid == 0 || status.st_uid == ::geteuid();
    if (!trustedOwner || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return SetError(error, QStringLiteral("must be writable only by root or the service's user"));
    return true;
}

// Adds the ids of the array under key; false when an element is not a whole
// number from 0 to 4294967295 (the valid elements are still added).
bool AddIds(const QJsonObject& object, const QString& key, QSet<quint32>& ids)
{
    bool valid = true;
    for (const QJsonValue& element : object.value(key).toArray()) {
        const double id = element.toDouble(-1);
        if (id < 0 || id > 4294967295.0 || std::trunc(id) != id) {
            valid = false;
            continue;
        }
        ids.insert(static_cast<quint32>(id));
    }
    return valid;
}

void AddSids(const QJsonObject& object, const QString& key, QSet<QString>& sids)
{
    for (const QJsonValue& element : object.value(key).toArray())
        sids.insert(element.toString());
}

}  // namespace

QString RoleName(Role role)
{
    switch (role) {
    case Role::Read:
        return QStringLiteral("read");
    case Role::Operator:
        return QStringLiteral("operator");
    case Role::Administrator:
        return QStringLiteral("administrator");
    default:
        return QStringLiteral("none");
    }
}

std::optional<Role> RoleFromName(const QString& name)
{
    for (Role role : {Role::Read, Role::Operator, Role::Administrator}) {
        if (name == RoleName(role))
            return role;
    }
    return std::nullopt;
}

Role AuthorizationPolicy::RoleFor(const PeerIdentity& peer) const
{
    if (!peer.valid)
        return Role::None;
    if (Matches(peer, administratorUids, administratorGids, administratorSids))
        return Role::Administrator;
    if (Matches(peer, operatorUids, operatorGids, operatorSids))
        return Role::Operator;
    if (Matches(peer, readUids, readGids, readSids))
        return Role::Read;
    return everyoneMayRead ? Role::Read : Role::None;
}

std::optional<AuthorizationPolicy> LoadAuthorizationPolicy(const QString& path,
                                                           AuthorizationPolicy base,
                                                           QString* error)
{
    QFile file(path);
    if (!file.exists())
        return base;
    if (!WritableOnlyByTrustedUser(path, error))
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        SetError(error, parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    bool idsValid = true;
    idsValid &= AddIds(object, QStringLiteral("administratorUids"), base.administratorUids);
    idsValid &= AddIds(object, QStringLiteral("administratorGids"), base.administratorGids);
    idsValid &= AddIds(object, QStringLiteral("operatorUids"), base.operatorUids);
    idsValid &= AddIds(object, QStringLiteral("operatorGids"), base.operatorGids);
    idsValid &= AddIds(object, QStringLiteral("readUids"), base.readUids);
    idsValid &= AddIds(object, QStringLiteral("readGids"), base.readGids);
    AddSids(object, QStringLiteral("administratorSids"), base.administratorSids);
    AddSids(object, QStringLiteral("operatorSids"), base.operatorSids);
    AddSids(object, QStringLiteral("readSids"), base.readSids);
    if (!idsValid) {
        SetError(error, QStringLiteral("user and group ids must be whole numbers from 0 to 4294967295"));
        return std::nullopt;
    }
    if (object.contains(QStringLiteral("everyoneMayRead")))
        base.everyoneMayRead = object.value(QStringLiteral("everyoneMayRead")).toBool(false);
    return base;
}

}  // namespace ipc
