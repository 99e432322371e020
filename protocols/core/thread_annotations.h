#pragma once

// Qt passes queued calls, future results and deferred deletions between
// threads under locks inside its own library, which ThreadSanitizer cannot
// see unless Qt itself is instrumented. These marks tell it about those
// hand-overs: everything a thread did before KORVANE_HANDOFF_SEND(x) happens
// before what another thread does after KORVANE_HANDOFF_RECEIVE(x). Outside a
// ThreadSanitizer build they compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define KORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_TSAN 1
#endif
#endif

#ifdef KORVANE_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define KORVANE_HANDOFF_SEND(addr) __tsan_release(const_cast<void*>(static_cast<const volatile void*>(addr)))
#define KORVANE_HANDOFF_RECEIVE(addr) __tsan_acquire(const_cast<void*>(static_cast<const volatile void*>(addr)))
#else
#define KORVANE_HANDOFF_SEND(addr) static_cast<void>(addr)
#define KORVANE_HANDOFF_RECEIVE(addr) static_cast<void>(addr)
#endif
