#include "allocator_policy.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace service {

namespace {

#if defined(__GLIBC__)
// Blocks from this size on get mappings of their own, returned to the system
// when freed. Left to itself the C library raises this bound to the largest
// block freed so far, so once a stalled broker or disk has let the value
// queues, the log's pending lines or the MQTT library's packets grow to
// megabytes, their later buffers come from the heap, and the heap keeps the
// burst's pages resident among the small blocks that outlive it.
constexpr int kMmapThresholdBytes = 256 * 1024;
// Each thread that allocates may otherwise get an arena of its own, up to
// eight per core, and every arena keeps its own freed pages. Too few arenas
// cost as much: an apply builds the new plant's long-lived objects on the
// main thread while the request, its staged copies and the save's JSON are
// made and freed by the pool threads, and with two arenas both kinds share
// them, so the small objects that stay pin the pages the transient copies
// leave. Twelve applies of 80 clients x 400 tags left 1.29 to 1.39 times the
// resident set the service had started with on two arenas, 1.23 to 1.31 on
// four, 1.14 to 1.23 on eight, and no less on more.
constexpr int kArenas = 8;
#endif

}  // namespace

void SetAllocatorPolicy()
{
#if defined(__GLIBC__)
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr)
        mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
        mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace service
