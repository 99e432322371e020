#pragma once

namespace runtime {

// Hands the heap's free pages back to the system. Replacing a large
// configuration passes through several transient copies of it (file bytes,
// parsed document, staged protocols, the live set read back); the C library
// keeps their freed pages resident below later allocations, so without this
// the service would keep the load's peak for as long as it runs. The crypto
// library's pages that the load and the credential store's opening touched
// go back too (ReleaseCryptoLibraryPages).
void ReleaseFreedHeap();

}  // namespace runtime
