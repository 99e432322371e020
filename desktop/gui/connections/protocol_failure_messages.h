#pragma once

#include "connections/protocol_failure_notices.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class WindowMessages;

// The boxes that tell a protocol's failure: each way a protocol fails told
// once until it is connected again, and held (the newest one per protocol)
// while protocol messages are not allowed (the user is not signed in, or
// the welcome box is still to be answered). Main thread only.
class ProtocolFailureMessages : public QObject {
    Q_OBJECT

public:
    // Tells through messages, which must outlive it.
    explicit ProtocolFailureMessages(WindowMessages& messages, QObject* parent = nullptr);

    bool Allowed() const { return allowed; }
    void SetAllowed(bool allowed);
    // A failure of the named protocol (failure: its status and error text),
    // told unless the user already heard of it since the protocol was last
    // connected.
    void Tell(const QString& name, const QString& failure, const QString& title, const QString& text);
    // The protocol's state changed: only its newest state is worth a message
    // kept for later.
    void DropHeld(const QString& name);
    // The protocol came up, or went away: its next failure is news again.
    void Forget(const QString& name);
    // Forgets every protocol not among names (those that went away).
    void KeepOnly(const QStringList& names);

signals:
    void allowedChanged();

private:
    struct HeldMessage {
        QString failure;
        QString title;
        QString text;
    };
    // Shows a held failure unless a box is open, which would drop it: it
    // stays news until the user saw it.
    void Show(const QString& name, const HeldMessage& message);
    void ShowHeld();

    WindowMessages& messages;
    ProtocolFailureNotices notices;
    QMap<QString, HeldMessage> held;  // by protocol name
    bool allowed = false;
};
