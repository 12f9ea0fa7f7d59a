// The guest side of a render pass: runs a piece of the game's own drawing code a second time, out of
// band, and leaves nothing behind that the game could see. Every byte of guest state is
// checkpointed before the call and put back after it; guest time is frozen meanwhile, device reads
// that cannot be put back abort the call, and a watchdog bounds it. The abort is a longjmp from the
// bus or the cycle model back to the guest call's frame: every host word such a jump can leave
// unbalanced is in the nesting record and restored with the rest.
#include <cassert>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/debug_words.h"
#include "core/dma.h"
#include "core/exec_words.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/ram_store_plain.h"
#include "core/timers.h"
#include "debug/frame_trace.h"
#include "disc/cdrom.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_dispatch.h"
#include "geometry/gte_precision.h"
#include "geometry/gte_projection.h"
#include "geometry/pgxp.h"
#include "geometry/ws_config.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_snapshot.h"
#include "host/frame_pacing.h"
#include "host/present_cadence.h"
#include "input/sio.h"
#include "media/mdec_snapshot.h"
#include "media/spu_snapshot.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_selfcheck.h"
#include "passes/emu_thread_lock.h"
#include "passes/present_passes.h"
#include "passes/render_pass.h"
#include "passes/render_pass_internal.h"
#include "states/savestate.h"

namespace {

// ---- Records ----

// Host words a guest call can leave unbalanced when it is abandoned in the middle.
struct RenderPassNesting {
    // Depth counters normally go back down as each nested call returns; after a longjmp those
    // returns never happen, so the saved values are written back instead.
    s32 call_unit_depth;
    s32 dma_depth;
    s32 dma_channel;
    s32 host_store_depth;
    u32 dma_madr, dma_bcr, dma_initiator_pc;
    s32 interp_active;
    s32 exec_phase;
    s32 precise;
    u32 safe_resume_pc;
    DirtyRamLdDelay load;
    u32 native_depth, native_function;
    // Hook that flushes batched guest cycles, or null. An abandoned call can leave its own hook
    // installed, which is why the pointer itself is saved.
    void (*pending_cycles)(void);
    PsxModFunctionEntryContext mod_entry;
    u32 host_call_depth;
    GteRenderPose pose;
    u32 span_lo, span_hi;
};

// The single checkpoint, filled by checkpoint_machine and put back by checkpoint_restore. RAM and
// DMA state sit in separate buffers because their sizes are known only at run time, and the GPU
// keeps its own copy behind gpu_pass_checkpoint_save. For a reused baseline this record stays as
// the earlier eye left it.
struct RenderPassCheckpoint {
    CPUState cpu;
    u8 scratchpad[PSX_SCRATCHPAD_BYTES];
    u32 icache[PSX_ICACHE_WORDS];
    // The words the cache holds for its tags: with only the tags put back, a line the pass refilled
    // would hit on its old tag and hand out the pass's instruction.
    u32 icache_data[PSX_ICACHE_WORDS];
    u8 icache_held[PSX_ICACHE_WORDS];
    u32 i_stat, i_mask;
    u32 since_vblank;
    u32 counts[3], modes[3], targets[3], phases[3], remainders[3];
    u64 store_count, mmio_count;
    u32 last_store_pc, current_function;
    s32 dispatch_depth, call_bail;
    // The sizes the two buffers were filled with. Restoring uses these, and can_reuse_baseline
    // compares them with the current sizes.
    u32 dma_bytes, ram_length;
    RenderPassNesting nesting;
};

// What one transaction carries from step to step.
struct PassRun {
    // One of the RENDER_PASS_KIND values; it selects the GL entry points, the status class and how
    // strictly a mismatch is treated.
    int kind;
    int eye;          // kinds 0 to 3
    u32 alpha;
    // Clock readings at the step borders: t0 to t1 is opening and checkpoint, t1 to t2 the guest
    // call, t2 to t3 closing the GL side, t3 to t4 the restore.
    u64 t0, t1, t2, t3, t4;
    u64 cycle0;
    // Filled only when verification is on; verify_restore compares it with the hash after the
    // restore.
    u64 hash_before;
    // The renderer's leak counter is a running total, so the pass's own leaks are the difference
    // from this value.
    u32 leaks_at_begin;
    int baseline;
    int traced;
    u64 prims0, textured0, upload0;
};

// Refusals decided on this side; any other nonzero status comes straight from gl_availability.
constexpr int kStatusDisabled = 3, kStatusNotNow = 4, kStatusFastForward = 5, kStatusBusy = 6;
// Guest cycles. The environment may pick a limit from the lower value up to just under the
// default.
constexpr u64 kDefaultWatchdog = 8000000, kLowestWatchdog = 1000;
constexpr u32 kFaultsBeforeDisable = 8;
constexpr u64 kLoggedEvents = 4, kLoggedMismatches = 8;
constexpr u64 kHashSeed = 0x14650FB0739D0383ull, kHashPrime = 0x100000001B3ull;

// ---- State ----

RenderStereoStats stereo_stats_start()
{
    RenderStereoStats stats{};
    stats.last_eye = -1;
    return stats;
}

RenderPassStats s_stats;
RenderPassAttempt s_attempt;
RenderStereoStats s_stereo = stereo_stats_start();
RenderPassCheckpoint s_ck;
// Kept between transactions, so a pass allocates only when the RAM size has grown or the DMA
// snapshot size has changed.
u8 *s_ram_copy;
u32 s_ram_capacity;
u8 *s_dma_buffer;
u32 s_dma_capacity;
const char *s_checkpoint_failure;
PsxCycleFreezeState s_freeze;

// -1 means the environment has not been read yet. render_pass_reset_session leaves this choice
// alone, while it does set s_baseline_reuse back to -1.
int s_verify = -1;
u64 s_watchdog_limit;
int s_baseline_reuse = -1;
int s_in_transaction;
int s_device_read_fault;
// Set only while guarded_guest_call's frame is live. Jumping to s_abort_point at any other time
// would land in a frame that has already returned, so both abort paths test it first.
int s_abort_armed;
std::jmp_buf s_abort_point;
// The CPU of the running guest call, kept for the log lines of the watchdog and the device-read
// gate; finish clears it.
CPUState *s_pass_cpu;
char s_abort_detail[RENDER_PASS_DETAIL_BYTES];
int s_local_view_scope;
u64 s_plan_serial;
int s_open_generation;
int s_plan_period = 2;
// Fingerprint of the guest right after the last restore. As long as plan, cycle and store count
// still match, reuse_backup_allowed takes the guest as not having moved since.
int s_restored_valid;
u64 s_restored_plan, s_restored_cycle, s_restored_stores;
// Set when an eye was kept, so that the next eye may go without copying RAM and the rest of the
// machine again.
int s_baseline_ready;
// Capture eyes leave the frame trace and the projective scope alone; a capture pair may still reuse
// the first eye's checkpoint for the second.
int s_capture_only;
int s_capture_pair;
int s_netplay_permission;
// The eye whose work goes to the frame trace, or -1 when no traced eye is running.
int s_sub_eye = -1;
double s_ms_per_tick, s_us_per_tick;

// ---- Small helpers ----

int status_class_of(int kind)
{
    // Classes are 0 pass, 1 stereo eye, 2 local view and 3 local pair. Pass and local view are
    // matched by value first, so the comparison after them only has to part the stereo eyes from
    // the pair kinds.
    if (kind == RENDER_PASS_KIND_PASS) return 0;
    if (kind == RENDER_PASS_KIND_LOCAL_VIEW) return 2;
    return kind <= RENDER_PASS_KIND_EYE1 ? 1 : 3;
}

bool is_eye_kind(int kind) { return kind >= RENDER_PASS_KIND_EYE0; }

// An average of 0 means no sample yet, so the first one is taken whole. After that each sample
// weighs a tenth: average 2.0 and sample 3.0 give 2.1.
double fold_average(double average, double sample) { return average > 0.0 ? average * 0.9 + sample * 0.1 : sample; }

void clock_rates()
{
    // Worked out once. A clock that reports no frequency gets a factor of 1, which also marks the
    // rates as done.
    if (s_ms_per_tick > 0.0) return;
    const double frequency = static_cast<double>(gl_renderer_perf_frequency());
    s_ms_per_tick = frequency > 0.0 ? 1000.0 / frequency : 1.0;
    s_us_per_tick = frequency > 0.0 ? 1e6 / frequency : 1.0;
}

double ticks_ms(u64 from, u64 to) { return static_cast<double>(to - from) * s_ms_per_tick; }
u64 ticks_us(u64 from, u64 to) { return static_cast<u64>(static_cast<double>(to - from) * s_us_per_tick); }

void run_pending_cycles_hook()
{
    // Brings batched cycles into the guest clock. It has to run before the cycle count or the
    // nesting is read, or both would lag behind what the guest has executed.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
}

bool baseline_reuse_enabled()
{
    if (s_baseline_reuse < 0) {
        // Reuse is on unless the variable starts with '0'. The answer is cached, and
        // verify_restore may force it to 0 until the session is reset.
        const char *value = std::getenv("PSX_STEREO_BASELINE");
        s_baseline_reuse = !value || value[0] != '0';
    }
    return s_baseline_reuse != 0;
}

u64 watchdog_limit()
{
    if (s_watchdog_limit) return s_watchdog_limit;
    s_watchdog_limit = kDefaultWatchdog;
    const char *value = std::getenv("PSX_RENDER_PASS_WATCHDOG");
    if (!value || !*value) return s_watchdog_limit;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(value, &end, 10);
    // Takes plain decimal from 1000 to 7999999 and keeps the default for everything else. The '-'
    // test is there because strtoull accepts a sign and wraps the value; an overflowing number
    // comes back as the maximum and fails the upper bound.
    if (*end != '\0' || value[0] == '-' || parsed < kLowestWatchdog || parsed >= kDefaultWatchdog) return s_watchdog_limit;
    s_watchdog_limit = parsed;
    std::fprintf(stderr, "quillfern: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                 parsed);
    return s_watchdog_limit;
}

// ---- Status ----

int gl_availability(int status_class)
{
    switch (status_class) {
    case 0: return gl_renderer_pass_unavailable();
    case 1: return gl_renderer_stereo_unavailable();
    case 2: return gl_renderer_local_view_unavailable();
    default: return gl_renderer_local_pair_unavailable();
    }
}

bool not_allowed_now(int status_class)
{
    // A local view exists only for netplay and a local pair only without it, while passes and
    // stereo eyes need the netplay permission once a session is active.
    const int netplay = psx_netplay_active();
    if (status_class == 2 && !netplay) return true;
    if (status_class == 3 && netplay) return true;
    if (status_class <= 1 && netplay && !s_netplay_permission) return true;
    // Applies to every class: while state is being replayed, rewound or resimulated, an extra run
    // of guest code is refused.
    return psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode != 0 ||
           g_ls_replay_active;
}

// The first matching reason wins, so the order of the tests decides which code the caller sees. 0
// means a transaction may start.
int transaction_status(int kind)
{
    const int status_class = status_class_of(kind);
    if (s_stats.disabled) return kStatusDisabled;
    if (not_allowed_now(status_class)) return kStatusNotNow;
    if (psx_presentation_fast_forward()) return kStatusFastForward;
    const int gl = gl_availability(status_class);
    if (gl) return gl;
    // The checkpoint and the abort point exist once, so a pass inside a pass is refused; so is a
    // start inside an exception or in the middle of a GPU linked-list transfer.
    if (s_in_transaction || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return kStatusBusy;
    return 0;
}

// ---- Attempt record ----

void start_attempt()
{
    // Clears what an earlier attempt may have left behind, including one that was refused halfway,
    // before the new record gets its number.
    s_sub_eye = -1;
    render_pass_mod_stages_clear();
    s_attempt = RenderPassAttempt{};
    s_attempt.attempt = ++s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_get_cycle_count();
}

void copy_request(const RenderPassRequest *request)
{
    s_attempt.struct_size = request->struct_size;
    // A record that declares 15 bytes or fewer is not read beyond its size field; arguments_valid
    // refuses it afterwards.
    if (request->struct_size <= 15) return;
    s_attempt.alpha_q16 = request->alpha_q16;
    s_attempt.x = request->x;
    s_attempt.y = request->y;
    s_attempt.w = request->w;
    s_attempt.h = request->h;
}

// Returns 0 so that callers can return the call itself. The copy in last_failure outlives the next
// start_attempt, which clears s_attempt. A null counter means the failure is not tallied.
int fail_attempt(u64 *counter, const char *reason, u32 status)
{
    if (counter) ++*counter;
    s_attempt.reason = reason;
    s_attempt.status = status;
    s_stats.last_failure = s_attempt;
    return 0;
}

bool arguments_valid(const CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, int kind)
{
    if (!request) return false;
    copy_request(request);
    if (request->struct_size <= 15 || !fn || !cpu || request->w == 0 || request->h == 0) return false;
    // The unsigned subtraction checks both ends at once: 1 to 65535 pass, while 0 wraps to a huge
    // value and is refused. Other kinds do not have their alpha checked.
    return kind != RENDER_PASS_KIND_PASS || request->alpha_q16 - 1u <= 65534u;
}

// ---- Nesting ----

void fill_nesting(RenderPassNesting *n)
{
    *n = RenderPassNesting{};
    // Used three times: for the checkpoint, for the abort report and for the balance check. A
    // field added here also needs its line in restore_nesting.
    n->call_unit_depth = g_call_unit_depth;
    n->dma_depth = static_cast<s32>(g_dma_exec_depth);
    n->dma_channel = static_cast<s32>(g_dma_cur_ch);
    n->host_store_depth = g_mem_host_store_depth;
    n->dma_madr = g_dma_cur_madr;
    n->dma_bcr = g_dma_cur_bcr;
    n->dma_initiator_pc = g_dma_initiator_pc;
    n->interp_active = static_cast<s32>(g_dirty_interp_active);
    n->exec_phase = static_cast<s32>(g_exec_phase);
    n->precise = g_precise_mode;
    n->safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&n->load);
    overlay_loader_native_nesting(&n->native_depth, &n->native_function);
    n->pending_cycles = g_overlay_flush_pending_cycles;
    hook_mod_runtime_function_entry_context_save(&n->mod_entry);
    n->host_call_depth = static_cast<u32>(psx_snapshot_host_call_depth());
    gte_render_pose_get(&n->pose);
    dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

void restore_nesting(const RenderPassNesting *n)
{
    // Runs after every transaction that reached the checkpoint, not just aborted ones, so a guest
    // call that returned normally but unbalanced is evened out too.
    g_call_unit_depth = n->call_unit_depth;
    g_dma_exec_depth = static_cast<u32>(n->dma_depth);
    g_dma_cur_ch = static_cast<u32>(n->dma_channel);
    g_mem_host_store_depth = n->host_store_depth;
    g_dma_cur_madr = n->dma_madr;
    g_dma_cur_bcr = n->dma_bcr;
    g_dma_initiator_pc = n->dma_initiator_pc;
    g_dirty_interp_active = static_cast<u32>(n->interp_active);
    psx_exec_phase_store(static_cast<u32>(n->exec_phase));
    g_precise_mode = n->precise;
    g_dirty_safe_resume_pc = n->safe_resume_pc;
    dirty_ram_ld_delay_restore(&n->load);
    overlay_loader_set_native_nesting(n->native_depth, n->native_function);
    g_overlay_flush_pending_cycles = n->pending_cycles;
    hook_mod_runtime_function_entry_context_restore(&n->mod_entry);
    psx_snapshot_host_call_restore(static_cast<int>(n->host_call_depth));
    gte_render_pose_set(&n->pose);
    dirty_ram_span_set(n->span_lo, n->span_hi);
}

bool mod_completion_differs(const PsxModFunctionEntryContext &a, const PsxModFunctionEntryContext &b)
{
    return a.cpu != b.cpu || a.finish_requested != b.finish_requested || a.replacement_depth != b.replacement_depth ||
           a.host_output_depth != b.host_output_depth;
}

bool nesting_balanced(const RenderPassNesting &now, const RenderPassNesting &ck)
{
    // Looks at depths, flags and owners that a normal return should bring back. The DMA registers,
    // pending load, resume address and render pose are left out; restore_nesting writes those back
    // without a comparison.
    return now.call_unit_depth == ck.call_unit_depth && now.dma_depth == ck.dma_depth &&
           now.host_store_depth == ck.host_store_depth && now.interp_active == ck.interp_active &&
           now.exec_phase == ck.exec_phase && now.precise == ck.precise && now.native_depth == ck.native_depth &&
           now.pending_cycles == ck.pending_cycles && now.span_lo == ck.span_lo && now.span_hi == ck.span_hi &&
           now.mod_entry.entry_depth == ck.mod_entry.entry_depth && now.mod_entry.plugin == ck.mod_entry.plugin &&
           !mod_completion_differs(now.mod_entry, ck.mod_entry) && now.host_call_depth == ck.host_call_depth;
}

// ---- Abort report ----

struct Detail {
    // Cursor into the report text. items also counts entries that no longer fit, so it tells
    // whether anything differed even when the text is full.
    char *text;
    size_t used;
    int items;
};

void append_item(Detail *d, const char *format, long a = 0, long b = 0)
{
    const size_t cap = RENDER_PASS_DETAIL_BYTES;
    if (d->used + 1 >= cap) {
        ++d->items;
        return;
    }
    int n = 0;
    if (d->items) n = std::snprintf(d->text + d->used, cap - d->used, ", ");
    // snprintf returns the length it wanted, not the length it wrote. With 10 bytes left and a
    // result of 25, used is held at the last byte, which keeps the next size computation from
    // wrapping.
    if (n > 0) d->used = d->used + static_cast<size_t>(n) < cap ? d->used + static_cast<size_t>(n) : cap - 1;
    n = std::snprintf(d->text + d->used, cap - d->used, format, a, b);
    if (n > 0) d->used = d->used + static_cast<size_t>(n) < cap ? d->used + static_cast<size_t>(n) : cap - 1;
    ++d->items;
}

void build_abort_report()
{
    // Has to run before checkpoint_restore, which removes the very differences listed here. The
    // flush goes first, while the abandoned call's hook is still installed, so its batched cycles
    // are counted.
    run_pending_cycles_hook();
    RenderPassNesting now;
    fill_nesting(&now);
    const RenderPassNesting &ck = s_ck.nesting;
    // Clears the whole array because the whole array is copied into the statistics below.
    std::memset(s_abort_detail, 0, sizeof s_abort_detail);
    Detail d = {s_abort_detail, 0, 0};
    // The reference here is the freeze record rather than the checkpoint, since the deferral is
    // kept with the cycle state.
    if (g_psx_cyc_bb_defer != s_freeze.batch_defer)
        append_item(&d, "cycle deferral %+ld", static_cast<long>(g_psx_cyc_bb_defer) - s_freeze.batch_defer);
    if (now.call_unit_depth != ck.call_unit_depth)
        append_item(&d, "call unit %+ld", static_cast<long>(now.call_unit_depth) - ck.call_unit_depth);
    if (now.native_depth != ck.native_depth)
        append_item(&d, "shard stack %+ld", static_cast<long>(now.native_depth) - static_cast<long>(ck.native_depth));
    if (now.pending_cycles != ck.pending_cycles) append_item(&d, "shard cycle hook");
    if (now.dma_depth != ck.dma_depth) append_item(&d, "DMA depth %+ld", static_cast<long>(now.dma_depth) - ck.dma_depth);
    if (now.host_store_depth != ck.host_store_depth)
        append_item(&d, "host store depth %+ld", static_cast<long>(now.host_store_depth) - ck.host_store_depth);
    if (now.interp_active != ck.interp_active) append_item(&d, "interpreter flag");
    if (now.precise != ck.precise) append_item(&d, "precise flag");
    if (now.exec_phase != ck.exec_phase) append_item(&d, "exec phase %ld->%ld", now.exec_phase, ck.exec_phase);
    if (now.load.armed != ck.load.armed) append_item(&d, "pending load");
    if (now.mod_entry.entry_depth != ck.mod_entry.entry_depth)
        append_item(&d, "mod entries %+ld",
                    static_cast<long>(now.mod_entry.entry_depth) - static_cast<long>(ck.mod_entry.entry_depth));
    if (now.mod_entry.plugin != ck.mod_entry.plugin) append_item(&d, "mod owner");
    if (mod_completion_differs(now.mod_entry, ck.mod_entry)) append_item(&d, "mod completion context");
    if (now.host_call_depth != ck.host_call_depth)
        append_item(&d, "host adapter depth %ld->%ld", static_cast<long>(ck.host_call_depth),
                    static_cast<long>(now.host_call_depth));
    if (now.span_hi != ck.span_hi) append_item(&d, "guest span");
    // Counts aborted calls that left something unbalanced, not the single items.
    if (d.items) ++s_stats.nesting_repairs;
    std::memcpy(s_stats.last_abort_detail, s_abort_detail, sizeof s_abort_detail);
}

// ---- Abort point ----

// The jump runs no destructor: a lock taken in a frame it leaves would never be released.
[[noreturn]] void jump_to_abort_point()
{
    assert(emu_thread_lock_depth() == 0 && "render pass abort with an emulation-thread lock held");
    // Disarmed before the jump, because the target frame is about to return and its jump buffer
    // dies with it.
    s_abort_armed = 0;
    std::longjmp(s_abort_point, 1);
}

// The abort point: the only frame between the transaction and the guest call that a jump back
// unwinds into. Nothing in it is read after the jump. 1 when fn returned (its answer in *answer),
// 0 when it was abandoned.
__attribute__((noinline)) int guarded_guest_call(CPUState *cpu, RenderPassGuestFn fn, void *user, u32 alpha,
                                                 int *answer)
{
    // setjmp answers 0 on the direct call and 1 when longjmp arrives, so an abandoned call comes
    // back through this return with *answer not written here.
    if (setjmp(s_abort_point) != 0) return 0;
    s_abort_armed = 1;
    s_pass_cpu = cpu;
    *answer = fn(cpu, user, alpha);
    s_abort_armed = 0;
    return 1;
}

// Called by the cycle model once the pass has used up its limit. While the abort point is armed
// the last line does not return, so counting and logging have to come first.
void watchdog_overrun()
{
    s_stats.watchdog_fired = 1;
    ++s_stats.watchdog;
    if (s_stats.watchdog <= kLoggedEvents && s_pass_cpu)
        std::fprintf(stderr, "quillfern: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    if (s_abort_armed) jump_to_abort_point();
}

bool trapped_device(u32 address)
{
    // Serial ports, CD-ROM, MDEC and SPU registers, with both ends included. checkpoint_machine
    // saves nothing of these devices, so a side effect of reading them could not be undone.
    return (address >= 0x1F801040u && address <= 0x1F80105Fu) || (address >= 0x1F801800u && address <= 0x1F801803u) ||
           (address >= 0x1F801820u && address <= 0x1F801827u) || (address >= 0x1F801C00u && address <= 0x1F801FFFu);
}

// ---- Checkpoint and restore ----

void checkpoint_machine(const CPUState *cpu)
{
    // Expects both buffers at their current sizes, which full_checkpoint sees to. Anything the
    // guest can alter that is added here needs its counterpart in checkpoint_restore, and a fold
    // in state_hash if verification is to notice it.
    s_ck.cpu = *cpu;
    std::memcpy(s_ram_copy, memory_get_ram_ptr(), g_psx_ram_size);
    s_ck.ram_length = g_psx_ram_size;
    std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), sizeof s_ck.scratchpad);
    s_ck.i_stat = i_stat;
    std::memcpy(s_ck.icache, g_psx_icache_tv, sizeof s_ck.icache);
    std::memcpy(s_ck.icache_data, g_psx_icache_data, sizeof s_ck.icache_data);
    std::memcpy(s_ck.icache_held, g_psx_icache_held, sizeof s_ck.icache_held);
    s_ck.i_mask = i_mask;
    s_ck.since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(s_ck.counts, s_ck.modes, s_ck.targets, s_ck.phases, s_ck.remainders);
    s_ck.dma_bytes = dma_snapshot_bytes();
    dma_snapshot_write(s_dma_buffer);
    s_ck.last_store_pc = g_debug_last_store_pc;
    s_ck.current_function = g_debug_current_func_addr;
    s_ck.store_count = g_guest_store_count;
    s_ck.mmio_count = g_mmio_access_count;
    s_ck.dispatch_depth = g_psx_dispatch_depth;
    s_ck.call_bail = g_psx_call_bail;
    fill_nesting(&s_ck.nesting);
}

bool can_reuse_baseline()
{
    // A changed RAM or DMA size would make the restore write back the wrong length, so either one
    // forces a full checkpoint.
    return s_ram_copy && s_dma_buffer && s_ck.ram_length == g_psx_ram_size && s_ck.dma_bytes == dma_snapshot_bytes();
}

bool full_checkpoint(const CPUState *cpu)
{
    if (s_ram_capacity < g_psx_ram_size) {
        // On failure realloc leaves the old block alone, and s_ram_copy still points to it with
        // its old capacity.
        void *grown = std::realloc(s_ram_copy, g_psx_ram_size);
        if (!grown) {
            s_checkpoint_failure = "checkpoint_ram";
            return false;
        }
        s_ram_copy = static_cast<u8 *>(grown);
        s_ram_capacity = g_psx_ram_size;
    }
    // Reallocated on any change of size, not just growth. The old contents are not needed, hence
    // free and malloc rather than realloc.
    if (!s_dma_buffer || s_dma_capacity != dma_snapshot_bytes()) {
        std::free(s_dma_buffer);
        s_dma_capacity = dma_snapshot_bytes();
        s_dma_buffer = static_cast<u8 *>(std::malloc(s_dma_capacity));
        if (!s_dma_buffer) {
            s_dma_capacity = 0;
            s_checkpoint_failure = "checkpoint_dma";
            return false;
        }
    }
    if (!gpu_pass_checkpoint_save()) {
        s_checkpoint_failure = "checkpoint_gpu";
        return false;
    }
    checkpoint_machine(cpu);
    return true;
}

bool take_checkpoint(const CPUState *cpu, int baseline)
{
    s_checkpoint_failure = nullptr;
    // The earlier eye's restore put the machine back to exactly what s_ck holds, so only the GPU
    // is saved anew. Guest stores made between the two eyes would be lost at the second restore;
    // readiness must be withdrawn when the guest has run.
    if (baseline && can_reuse_baseline()) {
        if (gpu_pass_checkpoint_save()) return true;
        s_checkpoint_failure = "checkpoint_gpu";
        return false;
    }
    return full_checkpoint(cpu);
}

void checkpoint_restore(CPUState *cpu)
{
    // Puts everything back from s_ck and the two buffers, reading but not consuming them; that is
    // what allows a second eye to use the same checkpoint.
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(s_dma_buffer, s_ck.dma_bytes);
    timers_set_snapshot(s_ck.counts, s_ck.modes, s_ck.targets, s_ck.phases, s_ck.remainders);
    interrupts_set_cycles_since_vblank(s_ck.since_vblank);
    i_stat = s_ck.i_stat;
    i_mask = s_ck.i_mask;
    std::memcpy(memory_get_ram_ptr(), s_ram_copy, s_ck.ram_length);
    // RAM was just rewritten behind the back of the normal store path, so the whole range is
    // reported.
    psx_kernel_bless_note_range(0, s_ck.ram_length);
    std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, sizeof s_ck.scratchpad);
    std::memcpy(g_psx_icache_tv, s_ck.icache, sizeof s_ck.icache);
    std::memcpy(g_psx_icache_data, s_ck.icache_data, sizeof s_ck.icache_data);
    std::memcpy(g_psx_icache_held, s_ck.icache_held, sizeof s_ck.icache_held);
    *cpu = s_ck.cpu;
    // Comes after i_stat, i_mask and the registers are back, so the pending bit in Cause is worked
    // out from restored values.
    psx_irq_refresh_cause_ip2();
    // With the pass's own stores taken out of the count, a later difference from s_restored_stores
    // means the game itself has stored something.
    g_guest_store_count = s_ck.store_count;
    g_mmio_access_count = s_ck.mmio_count;
    g_debug_last_store_pc = s_ck.last_store_pc;
    g_debug_current_func_addr = s_ck.current_function;
    g_psx_dispatch_depth = s_ck.dispatch_depth;
    g_psx_call_bail = s_ck.call_bail;
    restore_nesting(&s_ck.nesting);
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

// ---- State hash ----

struct Fold {
    u64 h = kHashSeed;
    // Order matters: each value is mixed into the product of all before it, so before and after
    // must fold the same sections in the same sequence.
    void item(u64 value) { h = (h ^ value) * kHashPrime; }
    void bytes(const void *data, size_t length)
    {
        const u8 *p = static_cast<const u8 *>(data);
        size_t i = 0;
        // Builds 8-byte words with the first byte lowest, whatever the host's byte order. 11 bytes
        // fold as one word and three single bytes.
        for (; i + 8 <= length; i += 8) {
            u64 word = 0;
            for (int b = 7; b >= 0; --b) word = (word << 8) | p[i + b];
            item(word);
        }
        for (; i < length; ++i) item(p[i]);
    }
    template <typename T> void scalar(T value)
    {
        for (size_t i = 0; i < sizeof value; ++i) item((static_cast<u64>(value) >> (8 * i)) & 0xFF);
    }
};

void fold_section(Fold *f, u32 size, void (*write)(u8 *))
{
    if (size == 0) return;
    u8 *buffer = static_cast<u8 *>(std::malloc(size));
    // Without memory the section is left out of the hash, so that comparison no longer covers it.
    if (!buffer) return;
    write(buffer);
    f->bytes(buffer, size);
    std::free(buffer);
}

u64 state_hash(const CPUState *cpu)
{
    // Covers more than the checkpoint saves: SPU, CD-ROM, MDEC and SIO are folded as well, which
    // shows when a pass has changed a device that no restore puts back.
    Fold f;
    f.bytes(cpu->gpr, sizeof cpu->gpr);
    f.scalar(cpu->hi);
    f.scalar(cpu->lo);
    f.bytes(cpu->cop0, sizeof cpu->cop0);
    f.bytes(cpu->gte_data, sizeof cpu->gte_data);
    f.bytes(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    f.bytes(memory_get_ram_ptr(), g_psx_ram_size);
    f.bytes(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_BYTES);
    f.item(render_pass_mod_arenas_hash());
    f.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    f.bytes(g_psx_icache_data, sizeof g_psx_icache_data);
    f.bytes(g_psx_icache_held, sizeof g_psx_icache_held);
    f.scalar(i_stat);
    f.scalar(i_mask);
    f.scalar(interrupts_get_cycles_since_vblank());
    // The guest clock belongs to the state, so both hashes have to be taken outside the cycle
    // freeze.
    f.item(psx_get_cycle_count());
    u32 scale[3];
    psx_guest_cycle_scale_snapshot(scale);
    f.bytes(scale, sizeof scale);
    u32 timers[5][3];
    timers_get_snapshot(timers[0], timers[1], timers[2], timers[3], timers[4]);
    f.bytes(timers, sizeof timers);
    if (s_dma_buffer) fold_section(&f, dma_snapshot_bytes(), dma_snapshot_write);
    f.item(gpu_pass_state_hash());
    fold_section(&f, spu_snapshot_bytes(), spu_snapshot_write);
    fold_section(&f, cdrom_snapshot_bytes(), cdrom_snapshot_write);
    fold_section(&f, static_cast<u32>(mdec_snapshot_bytes()), mdec_snapshot_write);
    fold_section(&f, sio_snapshot_bytes(), sio_snapshot_write);
    return f.h;
}

// ---- Faults ----

void note_fault(const char *reason)
{
    // Runs once for each rolled-back pass. The detail text is cleared after logging so that it
    // cannot appear under a later, unrelated fault.
    ++s_stats.aborted;
    if (s_stats.aborted <= kLoggedEvents)
        std::fprintf(stderr, "quillfern: render pass rolled back (%s%s%s)\n", reason,
                     s_abort_detail[0] ? "; restored skipped exits: " : "", s_abort_detail);
    s_abort_detail[0] = '\0';
    // vram_leaks grows by the number of leaks, not of passes, so a single pass with eight leaks
    // already disables the feature. Passes that merely answered 0 do not count.
    const u64 faults = s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads;
    if (!s_stats.disabled && faults >= kFaultsBeforeDisable) {
        s_stats.disabled = 1;
        std::fprintf(stderr, "quillfern: render passes disabled for this session after %u faults\n",
                     kFaultsBeforeDisable);
    }
}

// ---- The GL side ----

bool open_gl_side(const PassRun &run, const RenderPassRequest *r, int open_generation, int reuse)
{
    // Only an ordinary pass carries the generation request and the plan period; a local view takes
    // no reuse hint.
    switch (run.kind) {
    case RENDER_PASS_KIND_PASS:
        return gl_renderer_pass_begin(r->x, r->y, r->w, r->h, open_generation, s_plan_period, reuse) != 0;
    case RENDER_PASS_KIND_LOCAL_VIEW: return gl_renderer_local_view_begin(r->x, r->y, r->w, r->h) != 0;
    case RENDER_PASS_KIND_EYE0:
    case RENDER_PASS_KIND_EYE1: return gl_renderer_stereo_begin(r->x, r->y, r->w, r->h, reuse) != 0;
    default: return gl_renderer_local_pair_begin(r->x, r->y, r->w, r->h, reuse) != 0;
    }
}

// Ends the GL side; false when it could not keep the picture.
bool close_gl_side(const PassRun &run, u32 anchor, int ok)
{
    // The anchor matters to this kind alone, and its end reports no failure, hence the fixed
    // answer.
    if (run.kind == RENDER_PASS_KIND_PASS) {
        gl_renderer_pass_end(anchor, ok);
        return true;
    }
    if (run.kind == RENDER_PASS_KIND_LOCAL_VIEW) return gl_renderer_local_view_end(ok) != 0;
    return gl_renderer_stereo_end(run.eye, ok) != 0;
}

int gl_begin_refused()
{
    // Nothing has been checkpointed or run at this point, so there is nothing to restore.
    gl_renderer_pass_begin_diag(&s_attempt.gl);
    return fail_attempt(&s_stats.begin_refused, s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin",
                        static_cast<u32>(s_attempt.gl.status));
}

int checkpoint_refused(const PassRun &run)
{
    // The GL side is already open and has to be closed with ok 0. Its diagnosis is read first,
    // before the closing call can change it.
    gl_renderer_pass_begin_diag(&s_attempt.gl);
    close_gl_side(run, 0, 0);
    return fail_attempt(&s_stats.checkpoint_refused, s_checkpoint_failure ? s_checkpoint_failure : "checkpoint",
                        static_cast<u32>(transaction_status(run.kind)));
}

// ---- Frame trace ----

void trace_begin(PassRun *run)
{
    run->traced = 0;
    s_sub_eye = -1;
    if (!is_eye_kind(run->kind) || s_capture_only || !psx_frame_trace_enabled()) return;
    u64 diag[6];
    // Counter values at the start; trace_end subtracts them to get this eye's share.
    gl_renderer_scene_prim_counts(&run->prims0, &run->textured0);
    gl_renderer_runtime_diag(diag);
    run->upload0 = diag[2];
    run->traced = 1;
    s_sub_eye = run->eye;
}

void trace_end(const PassRun &run, u32 leaks, u64 guest_cycles)
{
    if (!run.traced) return;
    // Each eye owns four consecutive stages: 2 to 5 for eye 0 and 6 to 9 for eye 1.
    const u32 first_stage = run.eye == 0 ? 2 : 6;
    psx_frame_trace_add(first_stage, ticks_us(run.t0, run.t1));
    psx_frame_trace_add(first_stage + 1, ticks_us(run.t1, run.t2));
    psx_frame_trace_add(first_stage + 2, ticks_us(run.t2, run.t3));
    psx_frame_trace_add(first_stage + 3, ticks_us(run.t3, run.t4));
    u64 prims = 0, textured = 0, diag[6];
    gl_renderer_scene_prim_counts(&prims, &textured);
    gl_renderer_runtime_diag(diag);
    psx_frame_trace_draw(static_cast<u32>(run.eye), static_cast<u32>(prims - run.prims0),
                         static_cast<u32>(textured - run.textured0));
    psx_frame_trace_eye_cycles(static_cast<u32>(run.eye), static_cast<u32>(guest_cycles));
    psx_frame_trace_gpu(2 * (diag[2] - run.upload0), leaks);
    s_sub_eye = -1;
    render_pass_mod_stages_clear();
    if (run.baseline) psx_frame_trace_flag(PSX_FRAME_TRACE_BASELINE_REUSED);
}

// ---- Steps of the transaction ----

int reuse_backup_allowed(int kind, int open_generation)
{
    // Lets the renderer keep its backup from the previous pass, which still matches while nothing
    // has run since the last restore. Opening a generation or a local view asks for a fresh one.
    if (open_generation || kind == RENDER_PASS_KIND_LOCAL_VIEW) return 0;
    return s_restored_valid && s_restored_plan == s_plan_serial && s_restored_cycle == psx_get_cycle_count() &&
           s_restored_stores == g_guest_store_count;
}

bool capture_allows_baseline() { return !s_capture_only || s_capture_pair; }

bool baseline_mode(int kind)
{
    return is_eye_kind(kind) && s_baseline_ready && baseline_reuse_enabled() && capture_allows_baseline();
}

void open_local_view_scope(int kind)
{
    // An ordinary pass gets the scope only during a permitted netplay session. The flag set below
    // tells finish that there is a scope to close.
    const bool scoped = kind == RENDER_PASS_KIND_LOCAL_VIEW || kind >= RENDER_PASS_KIND_PAIR0 ||
                        (kind == RENDER_PASS_KIND_PASS && s_netplay_permission && psx_netplay_active());
    if (!scoped) return;
    s_local_view_scope = 1;
    gpu_ws_set_local_view_scope(1);
}

// The guest call under the watchdog and the device-read gate: 1 when its picture is worth keeping.
int run_guest(PassRun *run, CPUState *cpu, RenderPassGuestFn fn, void *user)
{
    // The freeze comes first, so that all guest time spent in fn falls under the watchdog and can
    // be taken back by psx_cycle_freeze_end.
    psx_cycle_freeze_begin(&s_freeze, watchdog_limit(), watchdog_overrun);
    open_local_view_scope(run->kind);
    int answer = 0;
    if (!guarded_guest_call(cpu, fn, user, run->alpha, &answer)) {
        build_abort_report();
        return 0;
    }
    // Folds any nonzero answer to 1, since finish compares with exactly 1.
    int result = answer != 0;
    if (!result) ++s_stats.discarded;
    if (render_pass_verification_enabled()) {
        RenderPassNesting now;
        fill_nesting(&now);
        if (!nesting_balanced(now, s_ck.nesting)) {
            ++s_stats.verify_mismatch;
            std::fprintf(stderr, "quillfern: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            // An eye is dropped over unbalanced nesting; the other kinds keep their picture,
            // because the restore evens out the nesting anyway.
            if (is_eye_kind(run->kind)) result = 0;
        }
    }
    return result;
}

void note_timing(const PassRun &run)
{
    s_stats.avg_begin_ms = fold_average(s_stats.avg_begin_ms, ticks_ms(run.t0, run.t1));
    s_stats.avg_guest_ms = fold_average(s_stats.avg_guest_ms, ticks_ms(run.t1, run.t2));
    s_stats.avg_end_ms = fold_average(s_stats.avg_end_ms, ticks_ms(run.t2, run.t3));
    s_stats.avg_restore_ms = fold_average(s_stats.avg_restore_ms, ticks_ms(run.t3, run.t4));
}

int verify_restore(const PassRun &run, const CPUState *cpu, int result)
{
    const u64 hash_after = state_hash(cpu);
    ++s_stats.verify_checks;
    // The VRAM comparison runs only if the hashes agree, and both must hold for the result to
    // stand.
    if (hash_after == run.hash_before && gl_renderer_pass_verify_vram()) return result;
    ++s_stats.verify_mismatch;
    if (is_eye_kind(run.kind)) {
        s_stereo.last_failure = "restore_verify";
        result = 0;
    }
    // A mismatch after reuse may come from the shared checkpoint, so later eyes take full ones.
    // The cached 0 lasts until render_pass_reset_session.
    if (run.baseline && baseline_reuse_enabled()) {
        s_baseline_reuse = 0;
        std::fprintf(stderr, "quillfern: pair baseline reuse disabled after a restore-verify mismatch\n");
    }
    if (s_stats.verify_mismatch <= kLoggedMismatches)
        std::fprintf(stderr, "quillfern: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                     static_cast<unsigned long long>(run.hash_before), static_cast<unsigned long long>(hash_after));
    return result;
}

void count_outcome(const PassRun &run, int result, u32 leaks)
{
    // At most one cause is reported per pass: leaks come before the watchdog, and the watchdog
    // before a device read. A guest that declined without a fault was already counted as discarded
    // in run_guest.
    if (result && run.kind == RENDER_PASS_KIND_LOCAL_VIEW) {
        ++s_stats.local_views;
        psx_netplay_local_view_clear();
    } else if (result) {
        ++s_stats.passes;
    } else if (leaks) {
        note_fault("VRAM write outside the pass rect");
    } else if (s_stats.watchdog_fired) {
        note_fault("guest-cycle watchdog");
    } else if (s_device_read_fault) {
        note_fault("read from an uncheckpointed device");
    }
}

// From the frozen guest call to the answer: closes the GL side, restores, verifies and counts.
int finish(PassRun *run, CPUState *cpu, int result)
{
    render_pass_mod_stages_clear();
    // Read while the freeze still holds; once it ends, the clock is expected back at cycle0 and
    // the pass's length would be lost.
    const u64 guest_cycles = psx_get_cycle_count() - run->cycle0;
    s_stats.guest_cycles_last = guest_cycles;
    if (is_eye_kind(run->kind))
        gte_render_view_get(&s_stereo.eye_view[run->eye][0], &s_stereo.eye_view[run->eye][1],
                            &s_stereo.eye_view[run->eye][2]);
    run->t2 = gl_renderer_perf_ticks();
    s_pass_cpu = nullptr;
    const u32 leaks = gl_renderer_pass_leaks() - run->leaks_at_begin;
    // A picture is kept only if the guest answered yes, no trapped device was read and nothing was
    // drawn outside the rectangle.
    const bool kept = !s_device_read_fault && leaks == 0 && result == 1;
    if (leaks) s_stats.vram_leaks += leaks;
    result = kept ? 1 : 0;
    const u32 anchor = kept && run->kind == RENDER_PASS_KIND_PASS ? run->alpha : 0;
    // The GL side closes before checkpoint_restore, while the machine still holds the pass's
    // state, and its failure can still turn the result to 0.
    if (!close_gl_side(*run, anchor, result)) {
        if (is_eye_kind(run->kind)) s_stereo.last_failure = "eye_capture";
        result = 0;
    }
    run->t3 = gl_renderer_perf_ticks();
    if (s_local_view_scope) {
        s_local_view_scope = 0;
        gpu_ws_set_local_view_scope(0);
    }
    gpu_render_projective_end();
    // The machine is restored while guest time is still frozen. s_in_transaction drops last, so a
    // transaction requested in between is refused as busy.
    checkpoint_restore(cpu);
    psx_cycle_freeze_end(&s_freeze);
    s_in_transaction = 0;
    // Every outcome but a kept local view leaves a valid fingerprint. The values below are read
    // after the restore and the end of the freeze, so they describe the game and not the pass.
    s_restored_valid = !(result && run->kind == RENDER_PASS_KIND_LOCAL_VIEW);
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_get_cycle_count();
    s_restored_stores = g_guest_store_count;
    run->t4 = gl_renderer_perf_ticks();
    note_timing(*run);
    trace_end(*run, leaks, guest_cycles);
    if (render_pass_verification_enabled()) result = verify_restore(*run, cpu, result);
    // Set after verification, so an eye whose restore did not match cannot serve as the baseline
    // for the next one.
    s_baseline_ready = is_eye_kind(run->kind) && result && capture_allows_baseline();
    const u64 now = gl_renderer_perf_ticks();
    s_stats.last_pass_ms = ticks_ms(run->t0, now);
    s_stats.avg_pass_ms = fold_average(s_stats.avg_pass_ms, s_stats.last_pass_ms);
    if (run->kind == RENDER_PASS_KIND_PASS) gl_renderer_pass_note_cost(now - run->t0);
    count_outcome(*run, result, leaks);
    // Cleared only now, because count_outcome reads it to name the cause.
    s_stats.watchdog_fired = 0;
    if (run->kind == RENDER_PASS_KIND_PASS) gl_renderer_pass_service_presents();
    return result;
}

} // namespace

// One transaction: check, open the GL side, checkpoint, run the guest, then finish. Returns 1 when
// the picture was kept and 0 for a refusal, a decline or a rollback; refusals leave their reason
// in the attempt record.
int render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user, int kind)
{
    start_attempt();
    if (!arguments_valid(cpu, request, fn, kind))
        return fail_attempt(&s_stats.argument_refused, "arguments", static_cast<u32>(transaction_status(kind)));
    const int status = transaction_status(kind);
    if (status) return fail_attempt(&s_stats.status_refused, "status", static_cast<u32>(status));
    run_pending_cycles_hook();
    s_attempt.guest_cycle = psx_get_cycle_count();
    clock_rates();
    PassRun run{};
    run.kind = kind;
    // The low bit of an eye kind is its eye, so stereo and pair kinds share the per-eye arrays.
    run.eye = is_eye_kind(kind) ? (kind & 1) : 0;
    run.alpha = request->alpha_q16;
    run.t0 = gl_renderer_perf_ticks();
    const int open_generation = kind == RENDER_PASS_KIND_PASS ? s_open_generation : 0;
    trace_begin(&run);
    if (!open_gl_side(run, request, open_generation, reuse_backup_allowed(kind, open_generation)))
        return gl_begin_refused();
    // Cleared once the GL side is open, so a refused begin leaves the request standing for the
    // next attempt.
    s_open_generation = 0;
    run.leaks_at_begin = gl_renderer_pass_leaks();
    run.baseline = baseline_mode(kind);
    if (!take_checkpoint(cpu, run.baseline)) return checkpoint_refused(run);
    gte_precision_checkpoint_begin();
    // This step can still refuse after the checkpoint, so its way out closes the eye and restores
    // by hand. Guest time is not frozen yet, and finish is not involved.
    if (is_eye_kind(kind) && !s_capture_only && !gpu_render_projective_begin()) {
        gl_renderer_pass_begin_diag(&s_attempt.gl);
        gl_renderer_stereo_end(run.eye, 0);
        checkpoint_restore(cpu);
        return fail_attempt(nullptr, "projective_pgxp", static_cast<u32>(transaction_status(kind)));
    }
    if (run.baseline) {
        ++s_stereo.checkpoint_reuses;
    } else {
        ++s_stereo.checkpoint_saves;
        s_stereo.checkpoint_ram_bytes += s_ck.ram_length;
    }
    const int verify = render_pass_verification_enabled();
    // Taken after the checkpoint and before the freeze, the counterpart of the hash verify_restore
    // takes once the freeze has ended.
    if (verify) run.hash_before = state_hash(cpu);
    run.t1 = gl_renderer_perf_ticks();
    run.cycle0 = psx_get_cycle_count();
    s_in_transaction = 1;
    // A flag left by the previous pass would make finish reject this one.
    s_device_read_fault = 0;
    if (is_eye_kind(kind)) {
        s_stereo.eye_cycles[run.eye] = run.cycle0;
        s_stereo.eye_hashes[run.eye] = verify ? run.hash_before : 0;
    }
    const int result = run_guest(&run, cpu, fn, user);
    return finish(&run, cpu, result);
}

int render_pass_mmio_read_allowed(u32 address, u32 width)
{
    // Outside a pass, or for a device not on the trapped list, the read goes ahead.
    if (!g_psx_render_pass_active || !trapped_device(address)) return 1;
    s_stats.last_device_read = address;
    s_stats.last_device_read_width = width;
    s_device_read_fault = 1;
    ++s_stats.device_reads;
    if (s_stats.device_reads <= kLoggedEvents && s_pass_cpu)
        std::fprintf(stderr,
                     "quillfern: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     address, s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    // Recorded before the jump, which does not come back here. If the abort point is not armed,
    // the read is merely denied, and s_device_read_fault makes finish drop the picture.
    s_attempt.reason = "device_read";
    s_stats.last_failure = s_attempt;
    if (s_abort_armed) jump_to_abort_point();
    return 0;
}

RenderPassStats *render_pass_get_stats(RenderPassStats *out)
{
    if (!out) return nullptr;
    *out = s_stats;
    MemoryBusCounters bus;
    memory_get_bus_counters(&bus);
    // The drop counts are kept by the memory bus, so they are merged into the caller's copy and
    // s_stats itself does not hold them.
    std::memcpy(out->dropped, bus.render_pass_drops, sizeof out->dropped);
    return out;
}

RenderStereoStats *render_stereo_get_stats(RenderStereoStats *out)
{
    if (out) *out = s_stereo;
    return out;
}

int render_pass_verification_enabled(void)
{
    if (s_verify < 0) {
        // Unset, empty or starting with '0' means off; the answer is cached for the rest of the
        // process.
        const char *value = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_verify = value && value[0] != '\0' && value[0] != '0';
    }
    return s_verify;
}

int render_pass_netplay_enabled(void) { return s_netplay_permission; }

void render_pass_reset_session(void)
{
    psx_mod_set_render_projective(0);
    memory_reset_render_pass_drops();
    // Also lifts a disable caused by too many faults. The checkpoint buffers, the watchdog limit
    // and the plan serial survive the reset.
    s_stats = RenderPassStats{};
    s_attempt = RenderPassAttempt{};
    s_stereo = stereo_stats_start();
    s_netplay_permission = 0;
    s_open_generation = 0;
    s_device_read_fault = 0;
    s_restored_valid = 0;
    s_baseline_ready = 0;
    s_capture_only = 0;
    s_capture_pair = 0;
    s_baseline_reuse = -1;
    render_pass_mod_reset_session();
    psx_frame_trace_configure_from_env();
    psx_frame_trace_set_clock(psx_host_mono_ms);
    psx_frame_trace_reset();
    gl_renderer_stereo_reset();
    gl_renderer_pass_set_flip_shown(0);
}

int psx_mod_local_view_scope(void) { return s_local_view_scope; }

// ---- What the mod entries share with the transaction ----

RenderPassStats *render_pass_stats_live(void) { return &s_stats; }
// These hand out the live records, not copies: what a caller writes shows up in the next
// statistics.
RenderStereoStats *render_stereo_stats_live(void) { return &s_stereo; }
RenderPassAttempt *render_pass_attempt_live(void) { return &s_attempt; }
int render_pass_class_status(int status_class)
{
    // The inverse of status_class_of, with one kind standing for each class. The mask keeps the
    // index in range: class 5 is read as 1.
    static const int kind_of_class[4] = {RENDER_PASS_KIND_PASS, RENDER_PASS_KIND_EYE0, RENDER_PASS_KIND_LOCAL_VIEW,
                                         RENDER_PASS_KIND_PAIR0};
    return transaction_status(kind_of_class[status_class & 3]);
}
int render_pass_guest_running(void) { return s_in_transaction; }
int render_pass_traced_eye(void) { return s_sub_eye; }
// A new serial no longer matches s_restored_plan, so the first pass of a plan cannot reuse the
// previous plan's backup.
void render_pass_raise_plan_serial(void) { ++s_plan_serial; }
void render_pass_set_baseline_ready(int ready) { s_baseline_ready = ready != 0; }
void render_pass_set_capture(int only, int pair)
{
    s_capture_only = only != 0;
    s_capture_pair = pair != 0;
}
void render_pass_set_open_generation(int open, int plan_period)
{
    s_open_generation = open != 0;
    // Closing leaves the period as it was, since open_gl_side passes it along with every ordinary
    // pass.
    if (open) s_plan_period = plan_period;
}
void render_pass_set_netplay_permission(int on) { s_netplay_permission = on != 0; }
double render_pass_us_per_tick(void)
{
    // May be asked before any transaction has run, so the rates are worked out here if needed.
    clock_rates();
    return s_us_per_tick;
}
