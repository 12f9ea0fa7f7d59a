// The rings live zero-filled in BSS, so their pages cost memory only once written; a reset gives
// the pages back rather than writing tens of MiB of zeros (which would commit all of them).
#include "debug/ring_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

void ring_pages_clear(void *base, size_t bytes)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
    const uintptr_t end = begin + bytes;
    const uintptr_t inner_begin = (begin + page - 1) & ~(page - 1);
    const uintptr_t inner_end = end & ~(page - 1);
    if (inner_end <= inner_begin || madvise(reinterpret_cast<void *>(inner_begin), inner_end - inner_begin,
                                            MADV_DONTNEED) != 0) {
        std::memset(base, 0, bytes);
        return;
    }
    std::memset(base, 0, inner_begin - begin);
    std::memset(reinterpret_cast<void *>(inner_end), 0, end - inner_end);
}
