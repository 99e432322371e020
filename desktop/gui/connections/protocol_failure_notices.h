#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Which failures of each protocol the user has been told of since it was
// last connected. A protocol that cannot come up fails again at every turn
// of its reconnect back-off; the user hears of each way it fails once, and
// again only once it was connected in between. Main thread only.
class ProtocolFailureNotices {
public:
    // Whether failure (the status with its error text) of name is new to
    // the user.
    bool IsNew(const QString& name, const QString& failure) const;
    void Told(const QString& name, const QString& failure);
    // The protocol came up, or went away: its next failure is news again.
    void Forget(const QString& name);
    // Forgets every protocol not among names (those that went away).
    void KeepOnly(const QStringList& names);

private:
    // A protocol whose error text changes at every attempt (a time or a
    // count in it) would otherwise grow its set without end.
    static constexpr qsizetype kMostFailuresPerProtocol = 16;
    QHash<QString, QSet<QString>> told;
};
