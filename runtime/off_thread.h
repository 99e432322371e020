#pragma once

#include <functional>

namespace runtime {

// Runs work on a thread of its own and returns once it is done, meanwhile
// running the calling thread's event loop: the service goes on answering
// other callers while a large configuration is parsed, staged or written.
// Whatever work touches must not be used by the events run meanwhile; the
// callers hold back every other change until it returns. Returns only after
// work has finished, even when the event loop is told to quit meanwhile.
void WaitOffThread(const std::function<void()>& work);

}  // namespace runtime
