// The watched-write report of input-route runs: which recorded accesses and retained guest writes
// touched the addresses a route watches, as JSON lines with decimal numbers.
#include <cinttypes>
#include <cstdio>

#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"

namespace {

// Writes a report of one JSON object per line from two sources: the access recorder's frame and
// the ring of all guest writes. The entry point checks its arguments, writes a coverage line, then
// lets one helper walk each source. The sources match differently: recorded RAM accesses must
// start exactly at a watched address, while ring writes need only overlap the two bytes there.
// Both sources are only read.
constexpr u32 kMaxWatched = 32;
constexpr u32 kSioData = 0x1F801040u;
enum { kRecRamWrite = 0, kRecMmioWrite = 2, kRecMmioRead = 3 };

bool watched(u32 address, const u32 *list, u32 count)
{
    for (u32 i = 0; i < count; ++i)
        if (list[i] == address) return true;
    return false;
}

// A write touches a watch when its bytes overlap the two bytes at the watched address.
bool overlaps_watch(const PsxWtraceAllEntry &e, const u32 *list, u32 count)
{
    // The sums are made in 64 bits so that addresses near 0xFFFFFFFF do not wrap. For a watch at
    // 0x1000, a four-byte write at 0x0FFE matches (0x0FFE < 0x1002 and 0x1000 < 0x1002), while a
    // write at 0x1002 does not.
    for (u32 i = 0; i < count; ++i)
        if (u64{e.addr} < u64{list[i]} + 2 && list[i] < u64{e.addr} + e.w) return true;
    return false;
}

void write_access(FILE *file, const char *kind, u32 i, long long frame, const PsxRecRecord &r)
{
    std::fprintf(file, "{\"kind\":\"%s\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"addr\":%u,\"new\":%u,\"pc\":%u,\"ra\":%u}\n",
                 kind, i, frame, static_cast<unsigned long long>(r.cycle), r.address, r.value, r.pc, r.ra);
}

void write_recorded_frame(FILE *file, const u32 *list, u32 count)
{
    const long long frame = debug_rec_frame();
    // A negative frame leaves out this whole section, its coverage line included.
    if (frame < 0) return;
    const u32 records = debug_rec_count();
    std::fprintf(file, "{\"kind\":\"recorded_frame_coverage\",\"frame\":%lld,\"count\":%u,\"overflow\":%u}\n", frame,
                 records, debug_rec_overflow());
    for (u32 i = 0; i < records; ++i) {
        const PsxRecRecord *r = debug_rec_get(i);
        if (!r) break;
        // A write to this port yields two lines, this one and the general MMIO line below, both
        // with the same index i.
        if (r->kind == kRecMmioWrite && r->address == kSioData)
            std::fprintf(file, "{\"kind\":\"recorded_sio_write\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"new\":%u,\"pc\":%u,\"ra\":%u}\n",
                         i, frame, static_cast<unsigned long long>(r->cycle), r->value, r->pc, r->ra);
        // MMIO accesses are reported whatever their address; the watch list filters only the RAM
        // kinds.
        if (r->kind == kRecMmioWrite || r->kind == kRecMmioRead)
            write_access(file, r->kind == kRecMmioWrite ? "recorded_mmio_write" : "recorded_mmio_read", i, frame, *r);
        else if ((r->kind == kRecRamWrite || r->kind == PSX_REC_RAM_READ) && watched(r->address, list, count))
            write_access(file, r->kind == kRecRamWrite ? "recorded_write" : "recorded_read", i, frame, *r);
    }
}

void write_retained_writes(FILE *file, const u32 *list, u32 count, u64 total, u64 retained)
{
    const PsxDebugRings &rings = g_debug_rings;
    // Once more writes were made than the ring holds, the oldest survivor sits at the head. Up to
    // and including an exactly full ring nothing was overwritten, and the oldest is in slot 0.
    // Lines thus come out oldest first.
    const u64 first = total > PSX_WTRACE_ALL_ENTRIES ? rings.wtrace_all_head % PSX_WTRACE_ALL_ENTRIES : 0;
    for (u64 n = 0; n < retained; ++n) {
        const PsxWtraceAllEntry &e = rings.wtrace_all[(first + n) % PSX_WTRACE_ALL_ENTRIES];
        if (!overlaps_watch(e, list, count)) continue;
        std::fprintf(file, "{\"seq\":%llu,\"addr\":%u,\"new\":%u,\"pc\":%u,\"ra\":%u,\"frame\":%u,\"width\":%u}\n",
                     static_cast<unsigned long long>(e.seq), e.addr, e.new_value, e.pc, e.ra, e.frame,
                     static_cast<u32>(e.w));
    }
}

} // namespace

long debug_server_dump_watched_writes(FILE *file, const u32 *addresses, u32 count)
{
    // Too many addresses answer 1 even when a pointer is null. A null file or list otherwise
    // answers 0 with nothing written, so 0 alone does not prove that a report exists.
    if (!file || !addresses || count > kMaxWatched) return count > kMaxWatched ? 1 : 0;
    const PsxDebugRings &rings = g_debug_rings;
    // A ring that was never allocated counts as no writes, which keeps retained at 0 and the walk
    // below from indexing a null pointer.
    const u64 total = rings.wtrace_all ? rings.wtrace_all_seq : 0;
    const u64 retained = total < PSX_WTRACE_ALL_ENTRIES ? total : PSX_WTRACE_ALL_ENTRIES;
    std::fprintf(file, "{\"kind\":\"coverage\",\"total_writes\":%llu,\"retained_writes\":%u}\n",
                 static_cast<unsigned long long>(total), static_cast<u32>(retained));
    write_recorded_frame(file, addresses, count);
    if (retained) write_retained_writes(file, addresses, count, total, retained);
    return 0;
}
