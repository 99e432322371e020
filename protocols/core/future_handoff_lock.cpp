#include "future_handoff_lock.h"

namespace Protocols {

QRecursiveMutex& FutureHandoffLock()
{
    static QRecursiveMutex lock;
    return lock;
}

}  // namespace Protocols
