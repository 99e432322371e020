#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace runtime {

// Runs work on a thread of its own and returns once it is done, meanwhile
// running the calling thread's event loop: the service goes on answering
// other callers while a large configuration is parsed, staged or written.
// Whatever work touches must not be used by the events run meanwhile; the
// callers hold back every other change until it returns. Returns only after
// work has finished, even when the event loop is told to quit meanwhile.
void WaitOffThread(const std::function<void()>& work);

// Runs work on the same threads as WaitOffThread, without waiting for it.
void StartOffThread(std::function<void()> work);

// Destroys value off the calling thread: freeing a whole configuration or a
// large parsed request takes milliseconds that the event loop's thread must
// not spend. Only for values whose shared parts count their references
// atomically (Qt's implicitly shared types).
template <typename T>
void ReleaseOffThread(T&& value)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    StartOffThread([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace runtime
