#pragma once

#include <QFuture>
#include <QMutexLocker>
#include <QPromise>
#include <QRecursiveMutex>

#include <memory>

namespace Protocols {

// Qt 6.4 runs a continuation a second time when it is attached to a future
// between another thread marking that future finished and running its
// continuation: the second run starts a promise that was moved from and
// crashes the attaching thread. Futures finished on one thread and awaited
// on another are finished, and given their continuations, under this lock,
// so the two never overlap. Recursive: a continuation run while a future is
// finished may attach the next one.
QRecursiveMutex& FutureHandoffLock();

// A promise answered on one thread for a waiter on another. Freed
// unfinished (its call never ran), it finishes cancelled under the lock.
template <typename T>
std::shared_ptr<QPromise<T>> MakeHandoffPromise()
{
    return std::shared_ptr<QPromise<T>>(new QPromise<T>, [](QPromise<T>* dropped) {
        const QMutexLocker lock(&FutureHandoffLock());
        delete dropped;
    });
}

// Runs attach, which hooks a continuation onto future. An unfinished future
// is hooked under the lock, so its finishing cannot overlap the hooking; a
// finished one outside it: its continuation may run at once, and may wait
// for an answer that another thread can only finish under the lock.
template <typename T, typename Attach>
void AttachToHandoff(const QFuture<T>& future, Attach attach)
{
    {
        const QMutexLocker lock(&FutureHandoffLock());
        if (!future.isFinished()) {
            attach();
            return;
        }
    }
    attach();
}

template <typename T>
void FinishHandoff(QPromise<T>& promise)
{
    const QMutexLocker lock(&FutureHandoffLock());
    promise.finish();
}

}  // namespace Protocols
