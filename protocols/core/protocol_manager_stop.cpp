// Disconnecting every protocol at shutdown, in link order: a protocol that
// feeds others stops first, and they stop once its last values have reached
// them, so that what a source read before the stop is not lost on its way.
// The work the protocols left to end on their own is waited for last.
#include "protocol_manager.h"

#include "lingering_work.h"
#include "protocol_base.h"
#include "protocol_stop_order.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// How long the links are read before the order is decided: a protocol that
// has not answered by then is taken to feed nobody.
constexpr std::chrono::milliseconds kLinkReadTimeout{2000};
// How often a stage's values on their way are looked at.
constexpr std::chrono::milliseconds kSettlePoll{10};

}  // namespace

// Shared state of one DisconnectAllAsync call.
struct ProtocolManager::DisconnectAll : std::enable_shared_from_this<DisconnectAll> {
    ProtocolManager* manager = nullptr;
    QPromise<DisconnectReport> promise;
    DisconnectReport report;
    // Names not yet disconnected, and those not yet asked to.
    QStringList pending;
    QStringList unasked;
    QList<QObject*> watchers;
    QTimer* timer = nullptr;
    QTimer* settleTimer = nullptr;
    bool finished = false;
    QHash<QString, QSet<QString>> feeds;
    qsizetype linksAwaited = 0;
    QList<QStringList> stages;
    qsizetype stage = -1;
    qsizetype stageAwaited = 0;
    std::chrono::milliseconds settleBound{0};

    template <typename T, typename Handler>
    void Watch(const QFuture<T>& future, Handler handler)
    {
        auto* watcher = new QFutureWatcher<T>(manager);
        watchers.append(watcher);
        // Each connection keeps the state alive, the one running included.
        QObject::connect(watcher, &QFutureWatcherBase::finished, manager,
                         [self = shared_from_this(), watcher, handler] { handler(watcher->future()); });
        watcher->setFuture(future);
    }

    void OrderAndStart()
    {
        if (finished || !stages.isEmpty())
            return;
        stages = Protocols::StopStages(pending, feeds);
        NextStage();
    }

    void NextStage()
    {
        if (finished)
            return;
        if (++stage >= stages.size()) {
            AwaitLingering();
            return;
        }
        stageAwaited = 0;
        for (const QString& name : std::as_const(stages[stage])) {
            const auto instance = manager->instances.value(name);
            unasked.removeAll(name);
            if (!instance) {
                pending.removeAll(name);
                continue;
            }
            ++stageAwaited;
            Watch(instance->Disconnect(), [this, name](const QFuture<void>&) {
                if (finished || !pending.contains(name))
                    return;
                pending.removeAll(name);
                report.disconnected.append(name);
                if (--stageAwaited == 0)
                    AwaitSettled();
            });
        }
        if (stageAwaited == 0)
            AwaitSettled();
    }

    // The stage's values on their way have reached their destinations
    // (or were dropped, and counted where they were): every change its
    // protocols reported is settled.
    bool Settled() const
    {
        for (const QString& name : std::as_const(stages[stage])) {
            const auto* base = qobject_cast<ProtocolBase*>(manager->instances.value(name).get());
            if (base && base->ValueChanges()->Unsettled() > 0)
                return false;
        }
        return true;
    }

    void AwaitSettled()
    {
        if (Settled() || stage + 1 >= stages.size()) {
            NextStage();
            return;
        }
        // A destination that does not take its values holds the later
        // stages back for a part of the time only.
        const auto bound = std::chrono::steady_clock::now() + settleBound;
        settleTimer = new QTimer(manager);
        QObject::connect(settleTimer, &QTimer::timeout, manager, [this, self = shared_from_this(), bound] {
            if (!Settled() && std::chrono::steady_clock::now() < bound)
                return;
            settleTimer->deleteLater();
            settleTimer = nullptr;
            NextStage();
        });
        settleTimer->start(kSettlePoll);
    }

    // What the protocols left running as they stopped (a database's
    // writers counting the values they hold) ends, or passes its own
    // deadline, before the protocols count as stopped: its lines are logged
    // before the logs are flushed.
    void AwaitLingering()
    {
        if (!Protocols::LingeringWork::Waiting()) {
            Finish();
            return;
        }
        settleTimer = new QTimer(manager);
        QObject::connect(settleTimer, &QTimer::timeout, manager, [this, self = shared_from_this()] {
            if (Protocols::LingeringWork::Waiting())
                return;
            settleTimer->deleteLater();
            settleTimer = nullptr;
            Finish();
        });
        settleTimer->start(kSettlePoll);
    }

    void Finish()
    {
        if (finished)
            return;
        finished = true;
        // Out of time: the protocols not yet asked are asked now, and
        // reported as not having finished in time.
        for (const QString& name : std::as_const(unasked)) {
            if (const auto instance = manager->instances.value(name))
                instance->Disconnect();
        }
        report.timedOut = pending;
        report.timedOut.sort();
        for (QTimer** each : {&timer, &settleTimer}) {
            if (*each) {
                QObject::disconnect(*each, nullptr, nullptr, nullptr);
                (*each)->deleteLater();
                *each = nullptr;
            }
        }
        for (QObject* watcher : std::as_const(watchers)) {
            QObject::disconnect(watcher, nullptr, nullptr, nullptr);
            watcher->deleteLater();
        }
        watchers.clear();
        promise.addResult(report);
        promise.finish();
    }
};

QFuture<DisconnectReport> ProtocolManager::DisconnectAllAsync(std::chrono::milliseconds timeout)
{
    auto state = std::make_shared<DisconnectAll>();
    state->manager = this;
    state->promise.start();
    QFuture<DisconnectReport> future = state->promise.future();
    state->pending = instances.keys();
    state->unasked = state->pending;
    if (state->pending.isEmpty() && !Protocols::LingeringWork::Waiting()) {
        state->Finish();
        return future;
    }
    state->settleBound = timeout / 4;
    // The state lives as long as its timers and watchers, which Finish ends.
    state->timer = new QTimer(this);
    state->timer->setSingleShot(true);
    connect(state->timer, &QTimer::timeout, this, [state]() { state->Finish(); });
    state->timer->start(timeout);
    if (state->pending.isEmpty()) {
        state->AwaitLingering();
        return future;
    }
    // The links decide the order; they are read from every protocol first.
    state->linksAwaited = instances.size();
    for (auto it = instances.constBegin(); it != instances.constEnd(); ++it) {
        const QString name = it.key();
        state->Watch((*it)->GetProperties(), [state = state.get(), name](const QFuture<ProtocolData>& answer) {
            if (answer.resultCount() > 0) {
                for (const ProtocolTag& tag : answer.result().tags) {
                    for (const ProtocolTagLink& link : tag.links) {
                        if (link.destinationProtocol != name)
                            state->feeds[name].insert(link.destinationProtocol);
                    }
                }
            }
            if (--state->linksAwaited == 0)
                state->OrderAndStart();
        });
    }
    QTimer::singleShot(std::min(kLinkReadTimeout, timeout / 4), this,
                       [weak = std::weak_ptr<DisconnectAll>(state)] {
                           if (const auto alive = weak.lock())
                               alive->OrderAndStart();
                       });
    return future;
}
