// The interpreter's diagnostics: the call-return watch, the SD_WATCH_PC lines, site histories as
// JSON, and the preload snapshot at game entry.
#include "exec/interp_diag.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/text_source_guard.h"
#include "debug/debug_server.h"
#include "exec/diag_text.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_dispatch.h"
#include "exec/psx_bios_backend.h"
#include "host/host_frame.h"

// Gathers evidence about how guest code runs and hands it out as records, text and JSON.
// callret_begin opens a slot in a 64-entry ring and answers a token; callret_end uses that token
// to find the slot again and turns the counter values saved at the start into differences. A
// per-PC line printer and a formatter for site histories stand beside it. The game-entry snapshot
// must copy its counters before it folds the PC table, because folding marks the record started
// and later copies are then refused.
u32 g_callret_lo = 0;
u32 g_callret_hi = 0;
u64 g_callret_seq = 0;
CallRetRecord g_callret_ring[PSX_CALLRET_RING];

static_assert(sizeof(CallRetRecord) == 96, "a call-return record is 96 bytes");

namespace {

constexpr u32 kRegV0 = 2, kRegS0 = 16, kRegS3 = 19, kRegSp = 29, kRegRa = 31;
// Where a site's JSON stops adding history items: the closing text always fits in this margin.
constexpr int kSiteMargin = 96;
// SD_WATCH_PC unset or 0: an odd value, which no PC equals.
constexpr u32 kSdWatchOff = 1;

u64 exception_entries()
{
    u64 entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    return entries;
}

u32 read_sd_watch_pc()
{
    const char *text = std::getenv("SD_WATCH_PC");
    if (text == nullptr || text[0] == '\0')
        return kSdWatchOff;
    const u32 pc = static_cast<u32>(std::strtoul(text, nullptr, 16));
    // The text is read as hexadecimal, with or without 0x. Text that holds no hex digits parses to
    // 0 and so also turns the watch off.
    return pc == 0 ? kSdWatchOff : pc;
}

// Read before the first call, so that an unset watch costs the one comparison in sd_watch.
u32 s_sd_watch_pc = read_sd_watch_pc();
int s_sd_watch_lines = 0;

PsxInterpPreload s_preload{};

} // namespace

// ---- Call-return watch ----

int callret_armed(void) { return g_callret_hi > g_callret_lo; }

u64 callret_begin(const CPUState *cpu, u32 pc, u32 target)
{
    if (!callret_armed() || pc < g_callret_lo || pc >= g_callret_hi)
        return 0;
    const u64 seq = g_callret_seq++;
    // The mask picks the slot because the ring size is a power of two: sequence 70 lands in slot
    // 70 & 63 = 6.
    CallRetRecord &r = g_callret_ring[seq & (PSX_CALLRET_RING - 1)];
    r = CallRetRecord{};
    r.cyc = psx_cycle_count;
    r.f = static_cast<u32>(s_frame_count);
    r.pc = pc;
    r.tgt = target;
    r.sp_b = cpu->gpr[kRegSp];
    r.ra_b = cpu->gpr[kRegRa];
    r.s0_b = cpu->gpr[kRegS0];
    r.s3_b = cpu->gpr[kRegS3];
    // These three hold absolute counter values until callret_end replaces them with differences,
    // so in a record still open they are not yet deltas.
    r.dstatic = static_cast<u32>(g_dispatch_static_hits);
    r.dblocks = static_cast<u32>(g_dirty_ram_blocks_run);
    r.dexc = static_cast<u32>(exception_entries());
    // Shifted by one so that sequence 0 yields token 1 and 0 stays free to mean "not watched".
    return seq + 1;
}

void callret_end(u64 token, const CPUState *cpu, u32 path)
{
    // Sequence 5 has token 6. Its slot is reused by sequence 69, which moves the counter to 70; 70
    // - 5 = 65 exceeds 64 and the late close is dropped instead of overwriting the newer record.
    if (token == 0 || g_callret_seq - (token - 1) > PSX_CALLRET_RING)
        return;
    CallRetRecord &r = g_callret_ring[(token - 1) & (PSX_CALLRET_RING - 1)];
    r.path = path;
    r.pc_a = cpu->pc;
    r.ra_a = cpu->gpr[kRegRa];
    r.sp_a = cpu->gpr[kRegSp];
    r.s0_a = cpu->gpr[kRegS0];
    r.s3_a = cpu->gpr[kRegS3];
    r.v0_a = cpu->gpr[kRegV0];
    r.bail = static_cast<u32>(g_psx_call_bail);
    r.rfe = g_rfe_escape_pending;
    r.esc = g_exc_escape_reason;
    r.in_exc = static_cast<u32>(psx_get_in_exception());
    // Unsigned 32-bit subtraction stays right across a wrap: a start of 0xFFFFFFFE and an end of 3
    // give 5.
    r.dstatic = static_cast<u32>(g_dispatch_static_hits) - r.dstatic;
    r.dblocks = static_cast<u32>(g_dirty_ram_blocks_run) - r.dblocks;
    r.dexc = static_cast<u32>(exception_entries()) - r.dexc;
    r.last_func = g_debug_current_func_addr;
}

int callret_plain_jump(const CPUState *cpu, u32 pc, u32 target, int result)
{
    callret_end(callret_begin(cpu, pc, target), cpu, CALLRET_PLAIN_JUMP);
    return result;
}

void callret_reset(void)
{
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    std::memset(g_callret_ring, 0, sizeof g_callret_ring);
}

// ---- SD_WATCH_PC ----

void sd_watch(const char *name, const u32 *sr, u32 pc, int result)
{
    if (pc != s_sd_watch_pc)
        return;
    if (s_sd_watch_lines >= PSX_SD_WATCH_MAX_LINES)
        return;
    ++s_sd_watch_lines;
    std::fprintf(stderr,
                 "[sd-watch] %s pc=%08X cycle=%llu precise=%d istat=%08X imask=%08X sr=%08X inexc=%d cooldown=%d "
                 "result=%d\n",
                 name ? name : "", pc, static_cast<unsigned long long>(psx_get_cycle_count()), g_precise_mode, i_stat,
                 i_mask, sr ? *sr : 0u, psx_get_in_exception(), psx_interrupt_cooldown_active(), result);
}

void sd_watch_reset(void)
{
    s_sd_watch_pc = read_sd_watch_pc();
    s_sd_watch_lines = 0;
}

// ---- Site histories ----

int site_json(char *buf, int size, const char *name, const DispatchSiteCounter *site)
{
    DiagText out(buf, size);
    if (site == nullptr || size < kSiteMargin)
        return 0;
    if (!out.add("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name ? name : "",
                 site->max_per_frame, static_cast<u32>(site->cur_frame), site->cur_count) ||
        out.left() < kSiteMargin) {
        buf[0] = '\0';
        return 0;
    }
    // With 40 entries written, 32 are kept and i runs from 8 to 39, so the items come out oldest
    // first.
    const u64 kept = site->written < PSX_SITE_HISTORY ? site->written : PSX_SITE_HISTORY;
    // The longest item takes 59 characters. One started with 97 left still leaves 38 for the
    // closing text.
    for (u64 i = site->written - kept; i < site->written && out.left() > kSiteMargin; ++i) {
        const DispatchSiteEntry &e = site->history[i & (PSX_SITE_HISTORY - 1)];
        out.add("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i == site->written - kept ? "" : ",", e.frame, e.count,
                static_cast<unsigned long long>(e.cycle));
    }
    out.add("]},\n");
    return out.used;
}

// ---- Preload snapshot ----

static void close_claimed_chunk(DirtyRamPcEntry *first, u32 count, void *)
{
    psx_interp_preload_close(first, count, 0x10000u, g_text_image_lo, g_overlay_region_floor, s_frame_count,
                             &s_preload);
}

void dirty_ram_pc_table_game_load(void)
{
    const u64 run[PSX_INTERP_RUN_COUNTERS] = {g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                              g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs};
    OverlayDispatchStats stats{};
    overlay_loader_dispatch_stats(&stats);
    u64 miss[2 * PSX_INTERP_MISS_REASONS];
    std::memcpy(miss, stats.misses, sizeof stats.misses);
    std::memcpy(miss + PSX_INTERP_MISS_REASONS, stats.misses_kernel, sizeof stats.misses_kernel);
    // Must come before the first close: once the record is marked started, this call copies
    // nothing.
    psx_interp_preload_counters(&s_preload, run, miss);
    // Entries only live in claimed chunks: the rest of the table is never read.
    psx_interp_preload_close(nullptr, 0, 0x10000u, g_text_image_lo, g_overlay_region_floor, s_frame_count, &s_preload);
    // The close without a table has already marked the record started, even if no chunk is
    // claimed. Each chunk visited here adds to the same totals.
    dirty_ram_pc_table_visit_claimed(close_claimed_chunk, nullptr);
}

void dirty_ram_pc_table_preload(PsxInterpPreload *dst)
{
    if (dst != nullptr)
        *dst = s_preload;
}

void dirty_ram_pc_table_preload_reset(void) { s_preload = PsxInterpPreload{}; }
