#include "freed_heap.h"

#include "crypto_library_pages.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace runtime {

void ReleaseFreedHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    ReleaseCryptoLibraryPages();
}

}  // namespace runtime
