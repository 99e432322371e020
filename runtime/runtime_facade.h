#pragma once

#include "auth_facade.h"
#include "protocol_data.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class ProtocolManager;

namespace runtime {

// One protocol as a save writes it, and the configuration revision of the
// copy the change was made from (none: the runtime's copy as it is now).
struct ProtocolWrite {
    QString name;
    ProtocolData data;
    std::optional<quint64> base;
};

// What the desktop uses of a runtime: the in-process controller or the
// background service attached over IPC. Both keep this contract exactly, as
// the service's IPC server drives the controller through the same calls.
class RuntimeFacade : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~RuntimeFacade() override = default;

    // Owned by the runtime, never null, valid for its lifetime.
    virtual AuthFacade* Session() = 0;
    // The manager holding the live protocol set; never null.
    virtual ProtocolManager* Protocols() const = 0;
    virtual bool HasActiveSession() const = 0;
    // "restoring", "ready", "retrying" or "signedOut".
    virtual QString SessionRestoreState() const;
    // Why the last restore of the saved session in this process failed, as
    // the log says it; empty when none failed or the restore is not this
    // process's own.
    virtual QString SessionRestoreFailure() const;
    // Brings back the saved session; true when one is now active. The result
    // is also written to out when it is given.
    virtual bool RestoreSession(bool* out = nullptr) = 0;
    // Takes the saved user as the active session without asking the account
    // service; true when a saved user exists.
    virtual bool ApplySavedUser(bool* out = nullptr) = 0;
    virtual void ClearProtocols() = 0;
    // An unknown name leaves the set unchanged. The future holds whether the
    // protocol is gone; an attached service answers later.
    virtual QFuture<bool> RemoveProtocol(const QString& name) = 0;
    // Adds the protocols of a configuration file; name -> {"type", "icon"} of
    // each imported protocol, empty when nothing was imported.
    virtual QVariantMap ImportConfigFromPath(const QString& path) = 0;
    // The same import, its answer in the future: the attached runtime sends
    // it and goes on, so the caller's thread never waits for the service.
    virtual QFuture<QVariantMap> ImportConfig(const QString& path);
    virtual void ConnectAll() = 0;
    virtual void DisconnectAll() = 0;
    virtual bool CanExportConfiguration() const = 0;
    // Called once before the desktop program quits.
    virtual void PrepareForExit() = 0;
    virtual bool IsAttachedToService() const;
    // Asks the background service to stop; true when it accepted.
    virtual bool StopService();
    // Stops counting a session as active; HasActiveSession is false after it.
    virtual void ClearActiveSession() = 0;
    // The configuration revision the runtime's copy of the named protocol was
    // read at; 0 where copies carry no revision (the in-process runtime).
    virtual quint64 ProtocolRevision(const QString& name) const;
    // The next change of the named protocol is made from the copy read at
    // revision (an editor opened then), not from the runtime's copy now: a
    // change someone else made in between is then refused, not overwritten.
    virtual void ChangeFrom(const QString& name, quint64 revision);
    // Writes the protocols in order as one change: when one is refused, the
    // user is told why, those already written are put back as they were
    // (last first) and the future holds false. The in-process runtime writes
    // at once; the attached one sends each and goes on as its answer comes,
    // so the caller's thread never waits for the service.
    virtual QFuture<bool> WriteProtocols(QList<ProtocolWrite> writes);

signals:
    void sessionRestoreStateChanged();
    // The live set was rebuilt wholesale; views resynchronise from Protocols().
    void protocolsReloaded();
    // The attached service said it is stopping: the loss of its connection
    // that follows is a stop, not a crash.
    void serviceStopping();
    // The attached service's connection broke or came back.
    void connectionLost();
    void connectionRestored();
    // The attached service answered a change after the window had given up
    // waiting and told the user so (toldBefore): text says what the service
    // did with it after all, made whether it carried it out, and protocol
    // which protocol it was about (empty when not about one).
    void answeredAfterGivingUp(QString title, QString toldBefore, QString text, bool made, QString protocol);
};

}  // namespace runtime
