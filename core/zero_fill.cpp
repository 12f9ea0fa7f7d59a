// Zeroing by handing whole pages back: on private memory that started zeroed, a page dropped with
// MADV_DONTNEED reads back as zeros (for a file-backed page of a zero-initialized static, as the
// file's zeros), and costs a fault only when it is touched again.
#include "core/zero_fill.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

void psx_zero_fill(void *p, size_t n)
{
    static const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) {
        std::memset(p, 0, n);
        return;
    }
    const uintptr_t page = static_cast<uintptr_t>(page_size);
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = start + n;
    const uintptr_t inner_start = (start + page - 1) & ~(page - 1);
    const uintptr_t inner_end = end & ~(page - 1);
    if (inner_start >= inner_end ||
        madvise(reinterpret_cast<void *>(inner_start), inner_end - inner_start, MADV_DONTNEED) != 0) {
        std::memset(p, 0, n);
        return;
    }
    std::memset(p, 0, inner_start - start);
    std::memset(reinterpret_cast<void *>(inner_end), 0, end - inner_end);
}
