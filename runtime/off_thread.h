#pragma once

#include <functional>
#include <memory>

namespace runtime {

// Runs work on a thread of its own and returns once it is done, meanwhile
// running the calling thread's event loop: the service goes on answering
// other callers while a large configuration is parsed, staged or written.
// Whatever work touches must not be used by the events run meanwhile; the
// callers hold back every other change until it returns. Returns only after
// work has finished, even when the event loop is told to quit meanwhile.
void WaitOffThread(const std::function<void()>& work);

// Starts work on the same threads and returns at once.
void StartOffThread(std::function<void()> work);

// Lets go of value on another thread: a large parsed request takes about as
// long to free as to parse, which would hold up the calling thread's answers.
template <typename T>
void ReleaseOffThread(T&& value)
{
    StartOffThread([held = std::make_shared<std::decay_t<T>>(std::forward<T>(value))] {});
}

}  // namespace runtime
