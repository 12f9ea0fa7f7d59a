// Statistics, resets and function-trace switches of the trace rings. The rings are written and
// reset on the emulation thread only, as these commands run, so nothing here locks. No reset writes
// zeros over a ring: a ring gives its pages back to the system, or, when it is one of the largest
// allocated rings, is replaced by a fresh zero block while the written one is freed on a thread of
// its own, since giving back a couple of hundred MiB of written pages takes the kernel around
// 10 ms. Either way the ring reads as zeros at once, and the reset of an unused ring costs next to
// nothing.
#include "debug/debug_ring_commands.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/event_ring.h"
#include "debug/card_mgr_trace.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_trace_text.h"
#include "debug/trace_reply.h"
#include "debug/fntrace_ring.h"
#include "debug/freeze_sections.h"
#include "debug/probe_trace.h"
#include "debug/ring_pages.h"
#include "debug/sio_ctrl_reg_trace.h"
#include "debug/sreg_trace.h"
#include "disc/cdrom.h"
#include "media/mdec_snapshot.h"

namespace {

// Room for the 95-character start-up error with every character escaped.
constexpr size_t kEnvErrorEscaped = 6 * sizeof g_debug_rings.wtrace_env_error;
constexpr size_t kFreshBlockMinBytes = 32u << 20;

unsigned long long oldest_seq(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }
unsigned long long newest_seq(u64 total) { return total > 0 ? total - 1 : 0; }

void send_ring_stats(int id, u64 total, u64 capacity)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
                          static_cast<unsigned long long>(total), static_cast<int>(capacity), oldest_seq(total, capacity),
                          newest_seq(total));
}

void send_ranged_ring_stats(int id, u64 total, u64 capacity, int ranges)
{
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}", id,
        static_cast<unsigned long long>(total), static_cast<int>(capacity), oldest_seq(total, capacity), newest_seq(total),
        ranges);
}

// The start-up range error escaped, though its texts are fixed today: the reply stays valid JSON
// should one ever carry part of the variable.
void env_error_escaped(char (&out)[kEnvErrorEscaped])
{
    json_escape_string(out, sizeof out, g_debug_rings.wtrace_env_error);
}

void *free_block(void *block)
{
    std::free(block);
    return nullptr;
}

// Frees the block on a thread of its own, or here when no thread can be had.
void free_later(void *block)
{
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attributes, free_block, block) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) std::free(block);
}

// An absent ring stays absent. Only a block above the C library's largest mmap threshold (32 MiB)
// is always a fresh zero mapping that calloc need not clear; smaller rings, and any ring when no
// fresh block can be had, give their pages back in place, which stays within a few milliseconds.
template <typename Record> void ring_zero(Record **ring, size_t entries)
{
    if (!*ring) return;
    const size_t bytes = entries * sizeof **ring;
    Record *fresh = bytes > kFreshBlockMinBytes ? static_cast<Record *>(std::calloc(entries, sizeof **ring)) : nullptr;
    if (!fresh) return ring_pages_clear(*ring, bytes);
    free_later(*ring);
    *ring = fresh;
}

void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void clear_fn_counters(PsxDebugRings &r)
{
    r.fn_entry_seq = 0;
    r.fn_exit_seq = 0;
    r.fn_stack_top = 0;
    r.fn_unmatched_returns = 0;
    r.fn_stack_overflows = 0;
    r.fn_tail_calls = 0;
    r.fn_direct_seen = 0;
    r.fn_direct_no_cpu = 0;
    r.fn_direct_filtered = 0;
}

} // namespace

extern "C" {

// ---- Statistics ----

void handle_wtrace_stats(int id, const char *)
{
    const PsxDebugRings &r = g_debug_rings;
    send_ranged_ring_stats(id, r.wtrace_seq, PSX_WTRACE_ENTRIES, r.wtrace_range_count);
}

void handle_rtrace_stats(int id, const char *)
{
    const PsxDebugRings &r = g_debug_rings;
    send_ranged_ring_stats(id, r.mmio_rtrace_seq, PSX_MMIO_TRACE_ENTRIES, r.mmio_read_range_count);
}

void handle_wtrace_all_stats(int id, const char *) { send_ring_stats(id, g_debug_rings.wtrace_all_seq, PSX_WTRACE_ALL_ENTRIES); }

void handle_call_focus_stats(int id, const char *)
{
    send_ring_stats(id, g_debug_rings.call_focus_seq, PSX_CALL_FOCUS_ENTRIES);
}

void handle_wtrace_trans_stats(int id, const char *)
{
    const PsxDebugRings &r = g_debug_rings;
    char error[kEnvErrorEscaped];
    env_error_escaped(error);
    const u64 total = r.wtrace_trans_seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, static_cast<unsigned long long>(total), static_cast<int>(PSX_WTRACE_TRANS_ENTRIES),
                          oldest_seq(total, PSX_WTRACE_TRANS_ENTRIES), newest_seq(total), r.wtrace_trans_range_count,
                          r.wtrace_env_range_count, error);
}

void handle_wtrace_boot_stats(int id, const char *)
{
    const PsxDebugRings &r = g_debug_rings;
    char error[kEnvErrorEscaped];
    env_error_escaped(error);
    const u64 total = r.wtrace_boot_total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, static_cast<unsigned long long>(total), static_cast<unsigned>(r.wtrace_boot_count),
                          static_cast<int>(PSX_WTRACE_ENTRIES), newest_seq(total), r.wtrace_boot_range_count,
                          r.wtrace_boot_count >= PSX_WTRACE_ENTRIES ? "true" : "false", r.wtrace_env_range_count, error);
}

void handle_sreg_trace_stats(int id, const char *)
{
    const u64 total = sreg_trace_get(nullptr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          static_cast<unsigned long long>(total),
                          static_cast<unsigned long long>(total < SREG_TRACE_ENTRIES ? total : SREG_TRACE_ENTRIES),
                          SREG_TRACE_ENTRIES);
}

void handle_rtrace_ranges(int id, const char *)
{
    const PsxDebugRings &r = g_debug_rings;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, r.mmio_read_range_count);
    for (int slot = 0; slot < r.mmio_read_range_count; ++slot) {
        if (slot > 0) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", slot, r.mmio_read_ranges[slot].lo,
                              r.mmio_read_ranges[slot].hi);
    }
    debug_server_send_tail("]}");
}

// ---- Function trace ----

void handle_fn_stats(int id, const char *)
{
    const PsxDebugRings &r = g_debug_rings;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
        "\"direct_filtered\":%llu}\n",
        id, static_cast<unsigned long long>(r.fn_entry_seq), static_cast<unsigned long long>(r.fn_exit_seq), r.fn_stack_top,
        static_cast<unsigned long long>(r.fn_unmatched_returns), static_cast<unsigned long long>(r.fn_stack_overflows),
        static_cast<unsigned long long>(r.fn_tail_calls), static_cast<unsigned long long>(PSX_FN_RING_ENTRIES),
        static_cast<unsigned long long>(PSX_FN_RING_ENTRIES), r.fn_filter_lo, r.fn_filter_hi, r.fn_filter_active,
        static_cast<unsigned long long>(r.fn_direct_seen), static_cast<unsigned long long>(r.fn_direct_no_cpu),
        static_cast<unsigned long long>(r.fn_direct_filtered));
}

void handle_fn_filter(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"lo", "hi"})) return;
    PsxDebugRings &r = g_debug_rings;
    json_get_u32(request, "lo", &r.fn_filter_lo);
    json_get_u32(request, "hi", &r.fn_filter_hi);
    r.fn_filter_active = 1;
    // The function-entry ring it filters has no recorder in this build.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d,\"fed\":false}\n", id,
                          r.fn_filter_lo, r.fn_filter_hi, r.fn_filter_active);
}

void handle_fn_disable(int id, const char *)
{
    g_debug_rings.fn_filter_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void handle_fn_clear(int id, const char *)
{
    PsxDebugRings &r = g_debug_rings;
    clear_fn_counters(r);
    ring_zero(&r.fn_entry, PSX_FN_RING_ENTRIES);
    ring_zero(&r.fn_exit, PSX_FN_RING_ENTRIES);
    reply_ok(id);
}

// ---- Resets ----

void handle_wtrace_clear(int id, const char *)
{
    PsxDebugRings &r = g_debug_rings;
    r.wtrace_seq = r.wtrace_head = 0;
    ring_zero(&r.wtrace, PSX_WTRACE_ENTRIES);
    reply_ok(id);
}

void handle_wtrace_all_reset(int id, const char *)
{
    PsxDebugRings &r = g_debug_rings;
    r.wtrace_all_seq = r.wtrace_all_head = 0;
    ring_zero(&r.wtrace_all, PSX_WTRACE_ALL_ENTRIES);
    reply_ok(id);
}

void handle_wtrace_boot_clear(int id, const char *)
{
    PsxDebugRings &r = g_debug_rings;
    r.wtrace_boot_total = r.wtrace_boot_count = 0;
    ring_zero(&r.wtrace_boot, PSX_WTRACE_ENTRIES);
    reply_ok(id);
}

void handle_wtrace_trans_reset(int id, const char *)
{
    PsxDebugRings &r = g_debug_rings;
    r.wtrace_trans_seq = 0;
    ring_zero(&r.wtrace_trans, PSX_WTRACE_TRANS_ENTRIES);
    reply_ok(id);
}

void handle_wtrace_disarm_all(int id, const char *)
{
    g_debug_rings.wtrace_range_count = 0;
    reply_ok(id);
}

void handle_rtrace_clear(int id, const char *)
{
    PsxDebugRings &r = g_debug_rings;
    r.mmio_rtrace_seq = r.mmio_rtrace_head = 0;
    ring_zero(&r.mmio_rtrace, PSX_MMIO_TRACE_ENTRIES);
    reply_ok(id);
}

void handle_mmio_clear(int id, const char *)
{
    PsxDebugRings &r = g_debug_rings;
    r.mmio_trace_seq = r.mmio_trace_head = 0;
    ring_zero(&r.mmio_trace, PSX_MMIO_TRACE_ENTRIES);
    reply_ok(id);
}

void handle_call_focus_reset(int id, const char *)
{
    PsxDebugRings &r = g_debug_rings;
    r.call_focus_seq = 0;
    ring_zero(&r.call_focus, PSX_CALL_FOCUS_ENTRIES);
    reply_ok(id);
}

void handle_card_mgr_clear(int id, const char *)
{
    card_mgr_trace_clear();
    reply_ok(id);
}

void handle_probe_clear(int id, const char *)
{
    probe_trace_clear();
    reply_ok(id);
}

void handle_sreg_trace_clear(int id, const char *)
{
    sreg_trace_clear();
    reply_ok(id);
}

void handle_thread_trace_clear(int id, const char *)
{
    ring_pages_clear(g_debug_thread_trace, sizeof g_debug_thread_trace);
    g_debug_thread_trace_seq = 0;
    reply_ok(id);
}

void handle_restore_trace_clear(int id, const char *)
{
    ring_pages_clear(g_debug_restore_trace, sizeof g_debug_restore_trace);
    g_debug_restore_trace_seq = 0;
    reply_ok(id);
}

void handle_sio_ctrl_reg_clear(int id, const char *)
{
    sio_ctrl_reg_trace_clear();
    reply_ok(id);
}

void handle_pc_probe_clear(int id, const char *)
{
    pc_probe_clear();
    reply_ok(id);
}

// Disarmed and emptied; the hit limit stays as the start-up switch set it.
void handle_cyc_watch_clear(int id, const char *)
{
    PsxCycWatch &w = g_cyc_watch;
    w.armed = 0;
    w.hits = 0;
    w.anchor_raw = w.anchor_phys = w.end_raw = w.end_phys = 0;
    w.in_region = 0;
    w.region_start = 0;
    std::memset(w.ring, 0, sizeof w.ring);
    reply_ok(id);
}

// The recorded hit stays readable.
void handle_dirty_break_clear(int id, const char *)
{
    g_dirty_break.active = 0;
    reply_ok(id);
}

void handle_fntrace_clear(int id, const char *)
{
    fntrace_clear();
    reply_ok(id);
}

void handle_fntrace_arm_clear(int id, const char *)
{
    fntrace_arm_clear();
    reply_ok(id);
}

void handle_dma_trace_clear(int id, const char *)
{
    dma_debug_clear_trace();
    reply_ok(id);
}

void handle_event_ring_clear(int id, const char *)
{
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void handle_cdrom_trace_clear(int id, const char *)
{
    cdrom_debug_clear_trace();
    reply_ok(id);
}

void handle_cdrom_command_history_clear(int id, const char *)
{
    cdrom_debug_clear_command_history();
    reply_ok(id);
}

void handle_cdrom_sector_history_clear(int id, const char *)
{
    cdrom_debug_clear_sector_history();
    reply_ok(id);
}

void handle_mdec_trace_clear(int id, const char *)
{
    mdec_debug_clear();
    reply_ok(id);
}

} // extern "C"
