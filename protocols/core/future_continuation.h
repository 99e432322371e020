#pragma once

#include <QFuture>
#include <QObject>

#include "future_handoff_lock.h"
#include "thread_annotations.h"

#include <optional>
#include <utility>

namespace Protocols {

// Runs callback(future) on context's thread once future has finished. A
// future that was cancelled (its object died before the call ran) runs
// nothing. No object is created per call: watchers would cost a scan of the
// thread's whole event queue each when they are deleted.
template <typename T, typename Callback>
void WhenFinished(QFuture<T> future, QObject* context, Callback callback)
{
    AttachToHandoff(future, [&] {
        future.then(context, [callback = std::move(callback)](QFuture<T> finished) mutable {
            if constexpr (!std::is_void_v<T>) {
                if (finished.resultCount() > 0)
                    KORVANE_HANDOFF_RECEIVE(&*finished.constBegin());
            }
            callback(finished);
        });
    });
}

// The result of a finished future, or nothing when it finished without one.
template <typename T>
std::optional<T> ResultOf(const QFuture<T>& future)
{
    if (future.isCanceled() || future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}

}  // namespace Protocols
