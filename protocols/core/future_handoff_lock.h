#pragma once

#include <QRecursiveMutex>

namespace Protocols {

// Qt 6.4 runs a continuation a second time when it is attached to a future
// between another thread marking that future finished and running its
// continuation: the second run starts a promise that was moved from and
// crashes the attaching thread. Futures finished on one thread and awaited
// on another are finished, and given their continuations, under this lock,
// so the two never overlap. Recursive: a continuation run while a future is
// finished may attach the next one.
QRecursiveMutex& FutureHandoffLock();

}  // namespace Protocols
