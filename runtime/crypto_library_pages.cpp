#include "crypto_library_pages.h"

#include <openssl/crypto.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace runtime {

namespace {

struct Library {
    const char* path = nullptr;
};

// Whether the object's text was written while it was relocated; its read-only
// segments then hold private copies that must stay.
bool HasTextRelocations(const dl_phdr_info& info)
{
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        if (info.dlpi_phdr[i].p_type != PT_DYNAMIC)
            continue;
        const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0))
                return true;
        }
    }
    return false;
}

int ReleaseIfLibrary(dl_phdr_info* info, size_t, void* data)
{
    const auto* library = static_cast<const Library*>(data);
    if (!info->dlpi_name || std::strcmp(info->dlpi_name, library->path) != 0 || HasTextRelocations(*info))
        return 0;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        // Writable segments hold the relocated data, RELRO included.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0)
            continue;
        const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
        const std::uintptr_t end = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
    return 1;
}

}  // namespace

void ReleaseCryptoLibraryPages()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OPENSSL_cleanse), &info) == 0 || !info.dli_fname)
        return;
    Library library{info.dli_fname};
    dl_iterate_phdr(&ReleaseIfLibrary, &library);
}

}  // namespace runtime
