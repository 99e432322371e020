#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <optional>
#include <utility>

namespace Protocols {

// Runs callback(future) on context's thread once future has finished,
// whether with a result or cancelled; the watcher is released afterwards.
template <typename T, typename Callback>
void WhenFinished(const QFuture<T>& future, QObject* context, Callback callback)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, callback = std::move(callback)]() mutable {
                         callback(watcher->future());
                         watcher->deleteLater();
                     });
    watcher->setFuture(future);
}

// The result of a finished future, or nothing when it finished without one
// (its object died before the call ran).
template <typename T>
std::optional<T> ResultOf(const QFuture<T>& future)
{
    if (future.isCanceled() || future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}

}  // namespace Protocols
