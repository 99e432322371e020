#pragma once

namespace service {

// Sets the C library's allocator for a process that runs for months with
// bursts of queued values: see allocator_policy.cpp. An administrator's own
// MALLOC_MMAP_THRESHOLD_ or MALLOC_ARENA_MAX in the environment wins.
void SetAllocatorPolicy();

}  // namespace service
