#pragma once

#include "protocol_data.h"
#include "runtime_facade.h"

#include <QFuture>
#include <QLatin1String>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class WindowMessages;

// The one way the window's changes reach the runtime and come back: which
// saves without a dialog of their own are running ("Saving…"), how an
// answer is awaited (at once in process, as an event from an attached
// service), which revision of a protocol an editor's copy was read at, and
// what the user is told when the service answers a change after the window
// gave up waiting for it. Every feature saves through it. Main thread only.
class WindowSaves : public QObject {
    Q_OBJECT

public:
    // The saves the window shows as running and starts no second one of.
    static constexpr QLatin1String kDiscovery{"discovery"};
    static constexpr QLatin1String kImport{"import"};
    static constexpr QLatin1String kTags{"tags"};

    // Tells its late answers through messages, which must outlive it.
    WindowSaves(runtime::RuntimeFacade& runtime, WindowMessages& messages, QObject* parent = nullptr);

    QStringList Running() const { return running; }
    bool IsRunning(QLatin1String what) const { return running.contains(what); }
    // Marks what as running; false (nothing marked) when it already runs.
    bool Begin(QLatin1String what);
    void End(QLatin1String what);

    // Runs done with future's result: at once when it is in (in process),
    // else as an event when it comes (an attached service's answer).
    void WhenDone(QFuture<bool> future, std::function<void(bool)> done);
    // Waits for future in a local loop that holds the user's input back;
    // whether it went in.
    static bool Settled(QFuture<bool> future);

    // The revision revisions holds for name (an editor's copy of it was
    // read then), taken out: only the next change is made from that copy;
    // after a refusal the user's edits are made again to the protocol as
    // reloaded.
    static std::optional<quint64> TakeOpenedRevision(const QString& name, QMap<QString, quint64>& revisions);
    // data written as a change made from the copy opened at that revision.
    static runtime::ProtocolWrite ChangedFromOpened(const QString& name, ProtocolData data,
                                                    QMap<QString, quint64>& revisions);

signals:
    void runningChanged();
    // The service answered a change after the window gave up waiting: text
    // is what it did, made whether it made the change, protocol the one it
    // was about (empty when not about one).
    void answeredAfterAll(const QString& text, bool made, const QString& protocol);

private:
    void AnsweredAfterAll(const QString& title, const QString& toldBefore, const QString& text, bool made,
                          const QString& protocol);
    // The service answered a change after the window told the user it was
    // not answering (toldBefore): that box, while still open, says what the
    // service did instead; otherwise a box of its own says it, after the
    // one open now.
    void ShowAnswerAfterAll(const QString& title, const QString& toldBefore, const QString& text);

    WindowMessages& messages;
    QStringList running;
};
