// The freeze check and the probe dumps. The freeze check composes its reply on the stack: the guest
// may be stuck in a loop that holds the allocator's lock, and the answer must still come.
#include "debug/debug_freeze_commands.h"

#include <cstring>

#include "core/debug_words.h"
#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_runtime.h"
#include "debug/debug_startup.h"
#include "debug/parity_trace.h"
#include "debug/trace_reply.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"
#include "geometry/gte_projection.h"
#include "input/sio.h"
#include "input/sio_card.h"

using namespace trace_reply;

namespace {

constexpr int kFreezeWindowDefault = 256;
constexpr int kFreezeWindowMax = 65536;
constexpr size_t kFreezeReplyBytes = 8192;
// The length is tested before each entry, so the last one may start at 8,127. An entry has at most
// 41 characters and the closing "]}" two, which ends at 8,170, inside the 8,192 bytes.
constexpr size_t kFreezeHistStop = 8127;
constexpr int kHistSlots = 16;
constexpr size_t kD44ReplyBytes = 8192;
// The last entry may start at 7,935, which leaves 257 bytes. With every number at its widest an
// entry takes about 200, so it and the closing "]}" still fit.
constexpr size_t kD44Stop = 7935;
constexpr int kDomeEntries = 48;
constexpr size_t kDomeReplyBytes = 4096;
// Compared with "less than", so the last entry starts at 4,015 at the latest. At most 56
// characters and the closing "]}" follow, ending at 4,073 of 4,096.
constexpr size_t kDomeStop = 4016;

struct FuncCount {
    u32 func, count;
};

// The most entered functions among the last entries, at most 16 kept: a new function takes the
// lowest slot of count 1 once all are used, and is dropped when every slot counts more.
struct RecentFunctions {
    // Not initialised: only the first `used` slots hold anything, and each loop here stops at that
    // count.
    FuncCount slots[kHistSlots];
    int used = 0;
    // These cover every function added, including those that were dropped or later lost their
    // slot, so `total` can exceed the sum of the slot counts.
    u32 min = 0, max = 0, total = 0;

    void add(u32 func)
    {
        // The first call takes the function as it is; without the total == 0 test the initial 0
        // would stay the minimum for good.
        min = total == 0 || func < min ? func : min;
        max = total == 0 || func > max ? func : max;
        ++total;
        for (int i = 0; i < used; ++i)
            if (slots[i].func == func) {
                ++slots[i].count;
                return;
            }
        if (used < kHistSlots) {
            slots[used++] = {func, 1};
            return;
        }
        // Finds the smallest count, the first slot on a tie. With all 16 used and counts 5, 1, 3,
        // 1 and higher ones after them, a new function replaces the second slot. A function that
        // loses its slot and comes back starts again at 1, so the counts are a lower bound and not
        // exact.
        int lowest = 0;
        for (int i = 1; i < used; ++i)
            if (slots[i].count < slots[lowest].count) lowest = i;
        if (slots[lowest].count <= 1) slots[lowest] = {func, 1};
    }

    // Highest count first; equal counts keep their order.
    void sort()
    {
        // Insertion sort in place: at most 16 entries, and no allocation, which the freeze check
        // must avoid. The strict comparison is what leaves equal counts in their order.
        for (int i = 1; i < used; ++i) {
            const FuncCount moving = slots[i];
            int j = i;
            for (; j > 0 && slots[j - 1].count < moving.count; --j) slots[j] = slots[j - 1];
            slots[j] = moving;
        }
    }
};

void scan_recent_functions(RecentFunctions &recent, int window)
{
    const PsxDebugRings &r = g_debug_rings;
    // With no ring or no entries yet, `recent` keeps its zeros and the reply shows an empty
    // histogram instead of failing.
    if (!r.fn_entry || r.fn_entry_seq == 0) return;
    const u64 total = r.fn_entry_seq;
    // The sequence number counts all entries ever made. With 1,000 entries and a window of 256 the
    // scan covers 744 to 999; with only 100 entries it starts at 0, as the subtraction would wrap
    // around.
    const u64 first = total > static_cast<u64>(window) ? total - static_cast<u64>(window) : 0;
    // Oldest first, so once the slots are full it is the later functions that push out those seen
    // a single time.
    for (u64 seq = first; seq < total; ++seq) recent.add(r.fn_entry[seq % PSX_FN_RING_ENTRIES].func);
    recent.sort();
}

// Writes the opening brace and the first members and ends on a comma, so the text is valid JSON
// only once put_freeze_tail has added the rest.
void put_freeze_state(PsxDebugText *text, int id)
{
    u64 total_checks = 0, dispatch_count = 0, cooldown = 0, exception_entries = 0, reentry_blocks = 0;
    u32 in_exception = 0;
    // The outputs are u64 while "dispatch_count" and "post_exception_cooldown" are printed as
    // 32-bit values, hence the narrowing casts below; a dispatch count past 4,294,967,295 shows
    // only its low 32 bits.
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exception, &cooldown, &exception_entries, &reentry_blocks);
    s32 sio_pending = 0, sio_countdown = 0, card_active = 0;
    u16 sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    psx_debug_text_put(text,
                       "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
                       "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
                       "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
                       "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
                       id, g_debug_current_func_addr, g_debug_last_store_pc, ull(total_checks),
                       static_cast<unsigned>(dispatch_count), static_cast<int>(in_exception), static_cast<int>(cooldown),
                       ull(exception_entries), ull(reentry_blocks), sio_pending, sio_countdown, sio_stat, sio_ctrl, card_active,
                       i_stat, i_mask);
    // Nothing in this build sets the asynchronous resume PC, so it was never set.
    const u64 async_rfe_set = 0;
    psx_debug_text_put(text,
                       "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
                       "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
                       "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
                       "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
                       "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
                       "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,",
                       g_async_rfe_resume_pc, g_dirty_safe_resume_pc, ull(async_rfe_set), ull(g_async_rfe_fire_count),
                       ull(g_sentinel_reach_dirty), ull(g_sentinel_reach_traps), g_sentinel_reach_async, ull(g_dirty_ram_blocks_run),
                       ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts), ull(g_dirty_ram_guard_yields), ull(g_slice_fired),
                       ull(g_slice_irq_taken), g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
                       g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr,
                       static_cast<unsigned>(g_slice_entry_deliverable));
    // The SIO ring call gets two null pointers because only its returned total is wanted.
    // "paused", "step_count" and "run_to" are constant zeros in the argument list and are not read
    // from any state.
    psx_debug_text_put(text,
                       "\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,"
                       "\"mc_read_done\":%d,\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,"
                       "\"step_count\":%d,\"run_to\":%u,\"client_connected\":%d,",
                       ull(g_debug_rings.fn_entry_seq), sio_get_irq_ring(nullptr, nullptr), sio_get_seq(),
                       static_cast<int>(sio_get_mc_max_state()), static_cast<int>(sio_get_mc_abort_count()),
                       static_cast<int>(sio_get_mc_read_done()), static_cast<int>(sio_get_tx_writes()),
                       ull(psx_get_cycle_count()), ull(s_frame_count), 0, 0, 0u, debug_server_is_connected());
}

// Finishes the object put_freeze_state began. The histogram is the only part of variable length,
// so it comes last, where it can be cut without losing another field.
void put_freeze_tail(PsxDebugText *text, int window, const RecentFunctions &recent)
{
    u64 gate_depth = 0, gate_rfe = 0, gate_reason = 0, gate_off = 0;
    psx_get_nest_gate_diag(&gate_depth, &gate_rfe, &gate_reason, &gate_off);
    psx_debug_text_put(text,
                       "\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,"
                       "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
                       "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
                       "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
                       window, recent.min, recent.max, recent.total, ull(g_pczero_count), g_pczero_addr, g_pczero_ra,
                       g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe, ull(gate_depth), ull(gate_rfe),
                       ull(gate_reason), ull(gate_off));
    for (int i = 0; i < recent.used && text->length <= kFreezeHistStop; ++i)
        psx_debug_text_put(text, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", recent.slots[i].func,
                           recent.slots[i].count);
    // Also reached when the loop stops early, so a shortened histogram is still closed properly.
    psx_debug_text_put(text, "]}");
}

// One row of the dome report, so that sorting moves its three values together. `ra` holds a 32-bit
// address in an int and is cast to u32 when printed, to match its hex format.
struct DomeEntry {
    int ra, n, max_sz;
};

} // namespace

void handle_freeze_check(int id, const char *request)
{
    // The clamp keeps the scan finite and not empty: a window of 0 becomes 1 and 1,000,000 becomes
    // 65,536.
    const int window = clamp_int(json_get_int(request, "window", kFreezeWindowDefault), 1, kFreezeWindowMax);
    RecentFunctions recent;
    // The scan also sorts, and it must come before the tail, which prints the slots in the order
    // it finds them.
    scan_recent_functions(recent, window);
    char buffer[kFreezeReplyBytes];
    PsxDebugText text{buffer, sizeof buffer, 0};
    // Terminates the empty text, so the buffer is a valid string before the first put.
    buffer[0] = '\0';
    put_freeze_state(&text, id);
    put_freeze_tail(&text, window, recent);
    debug_server_send_line(buffer);
}

void handle_pc_probe_dump(int id, const char *)
{
    const PsxPcProbeState &p = g_pc_probe;
    // The reply goes out in pieces instead of through one buffer, so its length has no limit set
    // here. The pieces form one JSON object only in this order, and the tail call has to come
    // last.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
                          p.armed ? 1 : 0, p.count, p.sample_limit, p.sample_count);
    for (int i = 0; i < p.count; ++i) {
        const PsxPcProbe &s = p.slots[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                              "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                              i ? "," : "", s.physical, ull(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
                              s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    // sample_count is held to the array size, so the loop stays inside `samples`. "samples_n" in
    // the head gives the number without this limit, and the list may therefore be shorter than it
    // says.
    const u32 samples = p.sample_count < PSX_PC_PROBE_SAMPLES ? p.sample_count : PSX_PC_PROBE_SAMPLES;
    for (u32 i = 0; i < samples; ++i) {
        const PsxPcProbeSample &s = p.samples[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.physical, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_tail("]}");
}

void handle_cyc_watch_dump(int id, const char *)
{
    const PsxCycWatch &w = g_cyc_watch;
    // "region" is derived: a nonzero physical end address means a range is watched, and zero means
    // only the anchor is.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys != 0 ? 1 : 0, w.armed ? 1 : 0,
                          w.limit, w.hits);
    // The hit count can exceed the slots, so only as many as exist are listed. They come in slot
    // order; "hit_index" says which hit an entry belongs to.
    const u32 held = w.hits < PSX_CYC_WATCH_RING ? w.hits : PSX_CYC_WATCH_RING;
    for (u32 i = 0; i < held; ++i)
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", w.ring[i].index,
                              w.ring[i].physical, ull(w.ring[i].value));
    debug_server_send_tail("]}");
}

void handle_d44_ring(int id, const char *)
{
    u64 total = 0;
    const WordWatchEntry *ring = memory_get_word_watch(&total);
    char buffer[kD44ReplyBytes];
    PsxDebugText text{buffer, sizeof buffer, 0};
    buffer[0] = '\0';
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    // The ring holds only the last PSX_WORD_WATCH_ENTRIES records, so the list starts at the
    // oldest one still there, and `first` also marks the entry that takes no comma.
    const u64 first = oldest_held(total, PSX_WORD_WATCH_ENTRIES);
    // Runs oldest to newest and stops when the text is nearly full, so the newest entries are the
    // ones left out of a long reply. "total" still counts them all.
    for (u64 seq = first; seq < total && text.length <= kD44Stop; ++seq) {
        const WordWatchEntry &e = ring[seq % PSX_WORD_WATCH_ENTRIES];
        psx_debug_text_put(&text,
                           "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                           "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                           seq == first ? "" : ",", ull(e.seq), e.frame, e.old_value, e.new_value, e.store_pc,
                           static_cast<int>(e.dma_exec_depth), static_cast<int>(e.dma_channel), e.dma_madr, e.dma_bcr);
    }
    psx_debug_text_put(&text, "]}");
    debug_server_send_line(buffer);
}

void handle_ws_dome_probe(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    const int threshold = json_get_int(request, "thr", -1);
    // Without "on", or with a negative one, the probe is left as it is and only read. A request
    // that sets it without "thr" passes -1 as the threshold. The setting is applied before the
    // dump, so the reply shows the state after it.
    if (on >= 0) gte_dome_probe(on, threshold);
    int addresses[kDomeEntries], counts[kDomeEntries], largest[kDomeEntries];
    const int n = gte_dome_probe_dump(addresses, counts, largest, kDomeEntries);
    DomeEntry entries[kDomeEntries];
    // Sorts while copying: each row is inserted into the part already ordered, highest n first.
    // Counts 2, 7, 7 become 7, 7, 2, and the two sevens keep their order.
    for (int i = 0; i < n; ++i) {
        const DomeEntry moving{addresses[i], counts[i], largest[i]};
        int j = i;
        for (; j > 0 && entries[j - 1].n < moving.n; --j) entries[j] = entries[j - 1];
        entries[j] = moving;
    }
    char buffer[kDomeReplyBytes];
    PsxDebugText text{buffer, sizeof buffer, 0};
    buffer[0] = '\0';
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    for (int i = 0; i < n && text.length < kDomeStop; ++i)
        psx_debug_text_put(&text, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", static_cast<u32>(entries[i].ra),
                           static_cast<u32>(entries[i].n), entries[i].max_sz);
    psx_debug_text_put(&text, "]}");
    debug_server_send_line(buffer);
}

// The reset runs before the arming; an "arm" other than 0 or 1 only reports.
void handle_devtrace_ctl(int id, const char *request)
{
    if (json_get_int(request, "reset", 0) != 0) device_trace_reset();
    const int arm = json_get_int(request, "arm", -1);
    // The test for exactly 0 or 1 keeps the default of -1 from changing anything, so a request
    // without "arm" can be used as a status query.
    if (arm == 0 || arm == 1) device_trace_arm(arm);
    // Read after the reset and the arming, so the reply gives the resulting state and not the one
    // before the request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                          ull(device_trace_total()));
}

void handle_parity_ctl(int id, const char *request)
{
    // The same order as in the device trace: reset first, so one request with "reset":1 and
    // "arm":1 clears the old capture and then starts a new one.
    if (json_get_int(request, "reset", 0) != 0) parity_trace_reset();
    const int arm = json_get_int(request, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(arm);
    // "frozen" is reported apart from "armed", so a client can tell the two states from each other
    // without a second request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id, parity_trace_is_armed(),
                          parity_trace_is_frozen(), ull(parity_trace_total()));
}
