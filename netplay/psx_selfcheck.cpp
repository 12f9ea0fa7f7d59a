// The rollback determinism self-check: the window state machine, the snapshot at a block edge, the
// per-frame records, the loads and the three comparisons, and the generated input.
//
// A load leaves through psx_scheduler_resume_at, a longjmp. Everything lives in file statics and
// fixed buffers; the frames from the host frame down to a load hold only plain values, and the
// blob stays owned by a static (freed on every verdict, abort and netplay stop, never in a frame).
// The verdict file is written by a call that returns before any load can run.
#include "netplay/psx_selfcheck.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/game_started.h"
#include "core/idle_skip.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "config/atomic_write.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loading.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "input/psx_net_pad.h"
#include "media/spu.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay.h"
#include "states/boot_state.h"
#include "states/savestate.h"

namespace {

// The numeric order matters: the queries at the end and psx_selfcheck_mash_override test ranges of
// phases. A window runs kArmed, kSnapWanted, kRecording, then alternates kLoadWanted and kResim
// once per pass until it returns to kArmed.
enum Phase : int { kOff = 0, kArmed = 1, kSnapWanted = 2, kRecording = 3, kLoadWanted = 4, kResim = 5 };

// Sizes the static record arrays and is also the upper clamp of the span setting, so a frame index
// below the span stays inside them.
constexpr u32 kMaxSpan = 120;
constexpr u32 kSlots = 8;
constexpr u32 kFirstWindow = 900;
constexpr u32 kArmFrames = 10;
constexpr size_t kPartsText = 128;
constexpr int kGprDumpLimit = 12;
constexpr size_t kVerdictPathCap = 4096;

// One frame as recorded or re-simulated.
struct FrameRecord {
    // Filled from the staged pads while recording. take_digests leaves them alone, so a sample's
    // own pads hold nothing usable.
    PsxNetPad pads[kSlots];
    NetplayCoreDigestParts core;
    u32 av, aux, cd, spad, dma;
    NetplaySioDigestParts sio;
};

// A frame's digests with the registers, PC and clocks they were taken with.
struct FrameSample {
    // The comparisons look at the digests in rec; the raw registers, PC and clocks beside them are
    // there to explain a difference in the log.
    FrameRecord rec;
    u32 gpr[32];
    u32 pc;
    u64 cyc;
    u32 csv;
    u64 host_f;
};

struct Settings {
    u32 interval = 600;
    u32 span = 32;
    int fault = 0;
    u32 prime = 1;
    int mash = 0;
    u32 mash_rate = 75;
    u32 mash_seed = 12648430u;
};

int s_phase = kOff;
Settings s_cfg;
CPUState *s_cpu = nullptr;
// Handed to both the save and the load of a snapshot, so they must not change while a blob is
// held.
u32 s_bios_id = 0, s_entry_pc = 0;

// s_boundary counts finished frames and is not rewound by a load, so intervals and deadlines go on
// advancing through the replays. s_frame_count, in contrast, is put back by each load.
u32 s_boundary = 0, s_next_window = 0, s_window_no = 0, s_arm_deadline = 0;
// Pads noted since the last frame boundary; record_frame copies them into the frame's row and then
// empties them.
PsxNetPad s_stage[kSlots];
FrameRecord s_rec[kMaxSpan];
// The reference rows for the next pass, not just for the first. Pass 1 fills them, pass 2 compares
// against them and replaces them, so pass 3 is measured against pass 2.
FrameRecord s_r1[kMaxSpan];
u32 s_r1_gpr[kMaxSpan][32];
u32 s_r1_pc[kMaxSpan];
u64 s_r1_cyc[kMaxSpan];
u32 s_r1_csv[kMaxSpan];

u8 *s_blob = nullptr;
size_t s_blob_len = 0;
u32 s_snap_boundary = 0, s_snap_csv = 0;
u64 s_snap_host_frame = 0;

// Counts the compared passes 1 to 3. It stays 0 during the priming passes, which s_warming marks.
int s_pass = 0;
u32 s_replay_idx = 0;
int s_warming = 0;
u32 s_prime_left = 0;
// Set by request_load: psx_selfcheck_flush_load then performs the load, and psx_selfcheck_poll
// keeps away from it.
int s_load_after_present = 0;

// Three counts of differing frames: s_mismatches for pass 2 against 3, s_cold_mismatches for pass
// 1 against 2, s_drift for the recording against pass 1. The first alone decides a window's
// verdict; the others are reported with it.
u32 s_mismatches = 0, s_first_warm = 0;
u32 s_cold_mismatches = 0, s_first_cold = 0;
u32 s_drift = 0, s_first_drift = 0;
char s_drift_parts[kPartsText];
FrameSample s_post_load_r1;
u32 s_windows_pass = 0, s_windows_fail = 0;
char s_verdict_path[kVerdictPathCap];

// Active low: a cleared bit is a pressed button, so 0xFFFF means nothing is held.
u16 s_mash_word = 0xFFFF;
u32 s_mash_rng = 1, s_mash_hold_left = 0, s_mash_latched_boundary = 0, s_mash_edges = 0;

// ---- Settings ----

// The variable as an unsigned decimal clamped to ULLONG_MAX; fallback when unset or empty.
unsigned long long env_number(const char *name, unsigned long long fallback)
{
    const char *text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 10);
}

// Takes the wide type so that the clamp comes before the narrowing: 4294967297 becomes the upper
// limit instead of wrapping to 1.
u32 clamp_u32(unsigned long long value, u32 low, u32 high)
{
    if (value < low) return low;
    if (value > high) return high;
    return static_cast<u32>(value);
}

bool switch_on()
{
    const char *text = std::getenv("PSX_RB_SELFCHECK");
    return text && *text && *text != '0';
}

Settings read_settings()
{
    Settings s;
    s.interval = clamp_u32(env_number("PSX_RB_SELFCHECK_INTERVAL", s.interval), 120, 1000000);
    // A span of 500 becomes 120 and a span of 1 becomes 4.
    s.span = clamp_u32(env_number("PSX_RB_SELFCHECK_SPAN", s.span), 4, kMaxSpan);
    s.fault = env_number("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s.prime = clamp_u32(env_number("PSX_RB_SELFCHECK_PRIME", s.prime), 0, 4);
    s.mash = env_number("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s.mash_rate = clamp_u32(env_number("PSX_RB_SELFCHECK_MASH_RATE", s.mash_rate), 1, 100);
    // Zero is excluded because draw() only shifts and xors its state, and from 0 it would return 0
    // for ever.
    s.mash_seed = clamp_u32(env_number("PSX_RB_SELFCHECK_MASH_SEED", s.mash_seed), 1, UINT32_MAX);
    return s;
}

// The verdict file a script reads (PSX_RB_SELFCHECK_VERDICT); none when unset or too long.
void read_verdict_path()
{
    s_verdict_path[0] = '\0';
    const char *path = std::getenv("PSX_RB_SELFCHECK_VERDICT");
    if (!path || !*path) return;
    if (std::strlen(path) >= sizeof s_verdict_path) {
        std::fputs("quillfern: selfcheck verdict path too long, no verdict file\n", stderr);
        return;
    }
    std::memcpy(s_verdict_path, path, std::strlen(path) + 1);
}

// The run's verdict so far: "FAIL" once any window failed, "PASS" once one passed and none failed,
// "NONE" before the first verdict; then the window totals.
void write_verdict_file()
{
    if (!s_verdict_path[0]) return;
    const char *word = s_windows_fail ? "FAIL" : s_windows_pass ? "PASS" : "NONE";
    char text[96];
    // Three ten-digit counts give at most 56 characters, so the text is not cut and len can serve
    // as the view's length.
    const int len = std::snprintf(text, sizeof text, "%s\nwindows=%u pass=%u fail=%u\n", word,
                                  s_windows_pass + s_windows_fail, s_windows_pass, s_windows_fail);
    std::string why;
    if (!psx::atomic_write_file(s_verdict_path, std::string_view(text, static_cast<size_t>(len)), &why))
        std::fprintf(stderr, "quillfern: selfcheck verdict file not written: %s\n", why.c_str());
}

// ---- Windows ----

void clear_staging() { std::memset(s_stage, 0, sizeof s_stage); }

// Clearing the pointer makes repeated calls harmless and lets load_snapshot recognise that no
// snapshot is held.
void free_blob()
{
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// Drops the window without a verdict: neither total changes and the verdict file stays as it is.
// The next try comes a full interval later, so with the default 600 an abort at boundary 911 waits
// until 1511.
void abort_window(const char *reason)
{
    std::fprintf(stderr, "quillfern: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    free_blob();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = kArmed;
    s_next_window = s_boundary + s_cfg.interval;
}

// Unlike an abort this does not arm again: from kOff, psx_selfcheck_finish_frame returns at once,
// and it takes another psx_selfcheck_init to get going.
void turn_off_for_netplay()
{
    std::fputs("quillfern: selfcheck off (netplay active)\n", stderr);
    free_blob();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = 0;
    s_phase = kOff;
}

void maybe_open_window(int no_window)
{
    if (s_boundary < s_next_window || no_window) return;
    // s_next_window stays where it is when a condition fails, so the attempt is repeated at the
    // next boundary instead of an interval later.
    if (!fntrace_is_game_started() || gpu_display_is_depth24() || savestate_pending()) return;
    ++s_window_no;
    clear_staging();
    // Held for the whole window, across all its loads. finish_window, abort_window and
    // turn_off_for_netplay release it; a new way out of a window has to do so too.
    overlay_loader_set_load_freeze(1);
    s_phase = kSnapWanted;
    // A window opened at boundary 900 has the deadline 910. The check is "greater than", so it is
    // given up at boundary 911.
    s_arm_deadline = s_boundary + kArmFrames;
}

// ---- Digests and comparisons ----

// The current state's digests, the core ones of a copy of the context with PC 0 (the resume PC of
// a frame is not part of its state).
void take_digests(FrameRecord *out)
{
    CPUState copy = *s_cpu;
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &out->core);
    out->av = netplay_av_digest();
    out->aux = netplay_aux_digest();
    out->cd = netplay_cdrom_digest();
    out->spad = netplay_spad_digest();
    out->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&out->sio);
}

// Keeps the real PC next to digests that were taken with PC 0. A frame that differs in its PC
// alone therefore matches, while the log can still show both values.
void take_sample(FrameSample *out)
{
    take_digests(&out->rec);
    std::memcpy(out->gpr, s_cpu->gpr, sizeof out->gpr);
    out->pc = s_cpu->pc;
    out->cyc = psx_cycle_count;
    out->csv = interrupts_get_cycles_since_vblank();
    out->host_f = s_frame_count;
}

void append_part(char *text, size_t size, const char *name)
{
    const size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%s%s", used ? "," : "", name);
}

// The names of the parts in which a and b differ, in fixed order, into text (at most 127
// characters); the number of differing parts.
int sc_diff_parts(const FrameRecord &a, const FrameRecord &b, char *text, size_t size)
{
    const struct {
        const char *name;
        u32 x, y;
    } parts[] = {
        {"cpu", a.core.cpu, b.core.cpu},     {"clk", a.core.irq, b.core.irq},
        {"tim", a.core.timers, b.core.timers}, {"ram", a.core.ram, b.core.ram},
        {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
        {"aux", a.aux, b.aux},               {"cd", a.cd, b.cd},
        {"spad", a.spad, b.spad},            {"dma", a.dma, b.dma},
        {"sioR", a.sio.parts[0], b.sio.parts[0]}, {"sioP", a.sio.parts[1], b.sio.parts[1]},
        {"sioM", a.sio.parts[2], b.sio.parts[2]}, {"sioT", a.sio.parts[3], b.sio.parts[3]},
    };
    // append_part finds the end of the text with strlen, so the buffer must be a valid empty
    // string first. All 14 names with their commas come to 60 characters, well within the 128 the
    // callers provide.
    text[0] = '\0';
    int count = 0;
    for (const auto &part : parts) {
        if (part.x == part.y) continue;
        append_part(text, size, part.name);
        ++count;
    }
    return count;
}

void sc_dump_gpr_diff(const char *label, const u32 *before, const u32 *after)
{
    // One entry such as "r31=" with two eight-digit values takes 21 characters and a separating
    // space, so 24 per entry leaves room for the limit of 12. The loop stops there, and n in the
    // log line is at most 12.
    char list[kGprDumpLimit * 24 + 1] = "";
    int count = 0;
    const char *more = "";
    for (int r = 0; r < 32; ++r) {
        if (before[r] == after[r]) continue;
        const size_t used = std::strlen(list);
        std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", used ? " " : "", r, before[r], after[r]);
        if (++count == kGprDumpLimit) {
            more = " ...";
            break;
        }
    }
    std::fprintf(stderr, "quillfern: selfcheck %s gpr_diff n=%d %s%s\n", label, count, count ? list : "(none)", more);
}

// ---- Snapshot ----

bool resume_pc_valid(u32 pc)
{
    // The PC must be word aligned and known to the dispatcher, since the load later jumps straight
    // to it.
    if (!psx_is_dispatchable(pc) || (pc & 3u) != 0) return false;
    // These are the processor's exception vectors. Resuming there would enter a handler without
    // the exception that belongs to it.
    if (pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    // Compares the top 12 bits, so 0xBFC00000 to 0xBFCFFFFF, the boot ROM's area, is accepted
    // without the RAM check below.
    if ((pc >> 20) == (0xBFC00000u >> 20)) return true;
    // Drops the segment bits so that cached and uncached addresses are judged alike: 0x80012340
    // and 0xA0012340 both become 0x00012340. The lowest 0x1000 bytes of RAM are refused.
    const u32 physical = pc & 0x1FFFFFFFu;
    return physical >= 0x1000u && physical < g_psx_ram_size;
}

// The first valid resume PC of the candidates, or 0.
u32 pick_resume_pc(const CPUState *cpu, u32 caller_pc)
{
    // In order of preference: the block edge the caller reports, the PCs remembered by the
    // interrupt checks, the return address register, and last the context's own PC.
    const u32 candidates[] = {caller_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31],
                              cpu->pc};
    for (const u32 pc : candidates)
        if (resume_pc_valid(pc)) return pc;
    return 0;
}

void take_snapshot(CPUState *cpu, u32 caller_pc)
{
    const u32 pc = pick_resume_pc(cpu, caller_pc);
    // Without a usable PC the phase stays kSnapWanted, so a later block edge may try again until
    // the deadline passes.
    if (!pc) return;
    // The chosen PC goes into a copy; the running guest's context must not change because a
    // snapshot was taken of it.
    CPUState copy = *cpu;
    copy.pc = pc;
    u8 *blob = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer_raw(&copy, s_bios_id, s_entry_pc, &blob, &len)) {
        // A failed save may or may not have set the pointer. It starts as null, so freeing it is
        // right in both cases.
        std::free(blob);
        abort_window("snap save failed");
        return;
    }
    free_blob();
    s_blob = blob;
    s_blob_len = len;
    // Marks where the recording's frame 0 begins: record_frame derives its row index from this
    // boundary.
    s_snap_boundary = s_boundary;
    // The time since vblank and the host frame number are kept beside the blob, and
    // put_machine_after_restore writes them back after each load.
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = kRecording;
    std::fprintf(stderr, "quillfern: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_boundary, pc, len, s_cfg.span, s_snap_csv,
                 static_cast<unsigned long long>(s_snap_host_frame), pc != caller_pc ? " (picked)" : "");
}

// ---- Loads ----

void request_load()
{
    // Asks for a load without performing it. The callers are still inside
    // psx_selfcheck_finish_frame, and the jump is left to psx_selfcheck_flush_load. If that call
    // does not come within kArmFrames boundaries, the window is aborted.
    s_phase = kLoadWanted;
    s_load_after_present = 1;
    s_arm_deadline = s_boundary + kArmFrames;
}

// Logs state as it stands before the restore, so that two passes that diverge can be compared in
// what surrounded them. s_pass is raised only after the load, hence the + 1; priming passes print
// 0.
void print_load_pre(const char *via)
{
    u64 bless[8] = {};
    psx_kernel_bless_stats(bless);
    std::fprintf(stderr,
                 "quillfern: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, s_warming ? 0 : s_pass + 1, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
                 psx_last_irq_check_pc(), static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                 static_cast<unsigned long long>(psx_interrupt_total_checks()),
                 static_cast<unsigned>(psx_interrupt_fast_maintenance()), g_dirty_ram_code_gen,
                 static_cast<unsigned long long>(g_guest_store_count), static_cast<unsigned long long>(g_irqctx_seq),
                 g_ls_suppress_record, g_ls_mode, g_idle_skip_enabled, static_cast<int>(overlay_loader_registered_count()),
                 dirty_ram_text_diverged_pages(), static_cast<unsigned long long>(bless[1]),
                 static_cast<unsigned long long>(bless[2]));
}

// Must follow a successful boot_state_load_buffer and precede the jump. The two counters are
// written after the resync calls, so each pass starts at the recording's distance from vblank and
// at its host frame number.
void put_machine_after_restore()
{
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    interrupts_set_cycles_since_vblank(s_snap_csv);
    s_frame_count = s_snap_host_frame;
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
}

void reset_pass_counters()
{
    s_mismatches = s_first_warm = 0;
    s_cold_mismatches = s_first_cold = 0;
    s_drift = s_first_drift = 0;
    s_drift_parts[0] = '\0';
    std::memset(&s_post_load_r1, 0, sizeof s_post_load_r1);
}

// Checks the load itself before any frame has run. Pass 1 becomes the reference, and passes 2 and
// 3 are compared with it. A mismatch is logged and does not count towards the verdict; it tells a
// restore that differs from a re-simulation that diverges later.
void note_post_load(u32 pc)
{
    if (s_pass == 1) reset_pass_counters();
    FrameSample now;
    take_sample(&now);
    const int ovl = static_cast<int>(overlay_loader_registered_count());
    const int freeze = overlay_loader_load_frozen();
    if (s_pass == 1) {
        s_post_load_r1 = now;
        std::fprintf(stderr,
                     "quillfern: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_window_no, pc, s_cfg.span, now.rec.core.core, now.rec.core.ram, now.rec.core.cpu,
                     now.rec.core.irq, static_cast<unsigned long long>(now.cyc),
                     static_cast<unsigned long long>(now.host_f), ovl, freeze);
        return;
    }
    const FrameSample &was = s_post_load_r1;
    char parts[kPartsText];
    const int differing = sc_diff_parts(was.rec, now.rec, parts, sizeof parts);
    std::fprintf(stderr,
                 "quillfern: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                 "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                 s_window_no, s_pass, pc, s_cfg.span, differing ? "MISMATCH" : "MATCH", differing ? parts : "-",
                 was.rec.core.core, now.rec.core.core, was.rec.core.ram, now.rec.core.ram, was.rec.core.cpu,
                 now.rec.core.cpu, was.rec.core.irq, now.rec.core.irq, static_cast<unsigned long long>(was.cyc),
                 static_cast<unsigned long long>(now.cyc), static_cast<unsigned long long>(was.host_f),
                 static_cast<unsigned long long>(now.host_f), ovl, freeze);
    char label[48];
    if (differing) {
        std::snprintf(label, sizeof label, "win#%u post_load", s_window_no);
        sc_dump_gpr_diff(label, was.gpr, now.gpr);
    } else if (std::memcmp(was.gpr, now.gpr, sizeof was.gpr) != 0) {
        // Reached when the digests agree but the raw registers do not; the separate label keeps
        // this case apart in the log.
        std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window_no);
        sc_dump_gpr_diff(label, was.gpr, now.gpr);
    }
    // The PC needs its own comparison because the digests are taken with PC 0.
    if (was.pc != now.pc)
        std::fprintf(stderr, "quillfern: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, was.pc, now.pc);
}

// Loads the snapshot and resumes the guest at its PC: does not return unless the load aborts.
void load_snapshot(const char *via)
{
    if (!s_cpu) {
        abort_window("load with null cpu");
        return;
    }
    if (!s_blob) {
        abort_window("no snap blob");
        return;
    }
    // Cleared before the load so that the request is used up whether the load succeeds or aborts.
    s_load_after_present = 0;
    print_load_pre(via);
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_id, s_entry_pc, s_cpu)) {
        abort_window("snap load failed");
        return;
    }
    put_machine_after_restore();
    s_replay_idx = 0;
    // Phase and index have to be final before the jump at the end, because nothing after it runs.
    // The next psx_selfcheck_finish_frame then treats its frame as replay frame 0.
    s_phase = kResim;
    const u32 pc = s_cpu->pc;
    if (s_warming) {
        std::fprintf(stderr, "quillfern: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no, pc,
                     s_cfg.span, via);
    } else {
        // Counted per load, not per finished span, so s_pass already names the running pass while
        // its frames are compared.
        ++s_pass;
        note_post_load(pc);
    }
    // The jump skips the frames of whoever called us; one that took the render thread over would
    // keep it parked for good.
    assert(!rt_held());
    psx_scheduler_resume_at(pc);
}

// ---- Recording and re-simulation ----

void record_frame(u32 before)
{
    // A savestate the user asked for takes precedence; the window is dropped instead of running
    // alongside it.
    if (savestate_pending()) {
        abort_window("user savestate during record");
        return;
    }
    // With a snapshot at boundary 903 and a span of 32, the frame ending 903 gives row 0 and the
    // one ending 934 gives row 31. By then s_boundary is 935, which is 32 past the snapshot, and
    // the first load is requested.
    const u32 i = before - s_snap_boundary;
    if (i < s_cfg.span) {
        std::memcpy(s_rec[i].pads, s_stage, sizeof s_stage);
        take_digests(&s_rec[i]);
    }
    clear_staging();
    if (s_boundary - s_snap_boundary < s_cfg.span) return;
    s_pass = 0;
    s_prime_left = s_cfg.prime;
    // With a prime setting of 0 there is no warm-up, and the first load already counts as pass 1.
    s_warming = s_cfg.prime != 0;
    request_load();
}

void apply_recorded_pads(const FrameRecord &rec)
{
    for (u32 slot = 0; slot < kSlots; ++slot) {
        PsxNetPad pad = rec.pads[slot];
        // A slot for which no pad was noted in that frame is left untouched in the serial port.
        if (!pad.valid) continue;
        // An unknown type is replayed as a digital pad. The change is made to a copy, so the
        // recorded row stays the same for all passes.
        if (pad.type > PSX_PAD_TYPE_NEGCON) pad.type = PSX_PAD_TYPE_DIGITAL;
        psx_pad_apply_to_sio(static_cast<int>(slot), &pad);
    }
}

void keep_r1(u32 i, const FrameSample &now)
{
    FrameRecord digests = now.rec;
    // The sample carries no pads of its own, so the row takes the recorded ones.
    std::memcpy(digests.pads, s_rec[i].pads, sizeof digests.pads);
    s_r1[i] = digests;
    std::memcpy(s_r1_gpr[i], now.gpr, sizeof now.gpr);
    s_r1_pc[i] = now.pc;
    s_r1_cyc[i] = now.cyc;
    s_r1_csv[i] = now.csv;
}

void compare_pass1(u32 i, const FrameSample &now)
{
    char parts[kPartsText];
    // The && raises the counter for differing frames alone, and the comparison with 0 picks out
    // the first. If frames 5, 6 and 9 differ, s_drift ends at 3 and s_first_drift at 5.
    if (sc_diff_parts(s_rec[i], now.rec, parts, sizeof parts) && s_drift++ == 0) {
        s_first_drift = i;
        std::memcpy(s_drift_parts, parts, sizeof parts);
    }
    keep_r1(i, now);
}

void compare_pass2(u32 i, const FrameSample &now)
{
    char parts[kPartsText];
    if (sc_diff_parts(s_r1[i], now.rec, parts, sizeof parts) && s_cold_mismatches++ == 0) {
        s_first_cold = i;
        std::fprintf(stderr, "quillfern: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, i, parts,
                     s_r1_pc[i], now.pc);
        char label[48];
        std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, i);
        sc_dump_gpr_diff(label, s_r1_gpr[i], now.gpr);
        interrupts_log_last_vblank_irqctx(label);
    }
    // Has to come after the comparison: it replaces pass 1's row with pass 2's, which is what pass
    // 3 will be held against.
    keep_r1(i, now);
}

void compare_pass3(u32 i, const FrameSample &now)
{
    char parts[kPartsText];
    if (!sc_diff_parts(s_r1[i], now.rec, parts, sizeof parts)) return;
    // Unlike the other two comparisons, this one logs each differing frame; the register dump
    // below is limited to the first.
    if (s_mismatches++ == 0) s_first_warm = i;
    const FrameRecord &a = s_r1[i];
    const FrameRecord &b = now.rec;
    // Each pair shows pass 2 first and pass 3 second. d_cyc is the third pass minus the second,
    // read as signed, so 100 against 90 cycles prints -10.
    std::fprintf(stderr,
                 "quillfern: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                 "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                 "host_f=%llu raw_pc=%08x/%08x\n",
                 s_window_no, i, parts, a.core.core, b.core.core, a.core.ram, b.core.ram, a.core.cpu, b.core.cpu,
                 a.core.irq, b.core.irq, a.av, b.av, a.cd, b.cd, a.sio.parts[3], b.sio.parts[3],
                 static_cast<unsigned long long>(s_r1_cyc[i]), static_cast<unsigned long long>(now.cyc),
                 static_cast<long long>(now.cyc - s_r1_cyc[i]), s_r1_csv[i], now.csv,
                 static_cast<unsigned long long>(now.host_f), s_r1_pc[i], now.pc);
    if (s_mismatches == 1) {
        char label[48];
        std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, i);
        sc_dump_gpr_diff(label, s_r1_gpr[i], now.gpr);
    }
}

void finish_window()
{
    char drift[kPartsText + 64];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_cfg.span,
                      s_first_drift, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_cfg.span);
    // Restore drift and cold mismatches appear in the line but do not fail a window. What is
    // judged is whether two replays, each preceded by a load and a full span, agree.
    if (s_mismatches) {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "quillfern: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_cfg.span, s_first_warm, s_cold_mismatches, s_cfg.span, s_first_cold,
                     drift, s_windows_pass, s_windows_fail);
    } else {
        ++s_windows_pass;
        std::fprintf(stderr,
                     "quillfern: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_cfg.span, s_cold_mismatches, s_cfg.span, drift, s_windows_pass,
                     s_windows_fail);
    }
    // The verdict line above was printed without a newline so that this can be added to it.
    if (s_cfg.mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    std::fputc('\n', stderr);
    // Comes after the totals were raised, so the file already includes this window.
    write_verdict_file();
    overlay_loader_set_load_freeze(0);
    free_blob();
    s_phase = kArmed;
    // Counted from the window's end. With the defaults, a window opened at 900 records 32 frames
    // and replays 4 times 32; if neither snapshot nor loads have to wait, it ends at 1060 and the
    // next opens at 1660 at the earliest.
    s_next_window = s_boundary + s_cfg.interval;
}

// Decides what follows a replayed span. With prime n there are n + 3 loads: n unjudged ones, then
// the three counted passes. The default of 1 gives 4.
void end_of_span()
{
    if (s_warming) {
        if (s_prime_left > 1) {
            --s_prime_left;
            std::fprintf(stderr, "quillfern: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                         s_prime_left);
        } else {
            s_prime_left = 0;
            std::fprintf(stderr, "quillfern: selfcheck win#%u ambient-prime done — starting counted resims\n",
                         s_window_no);
            s_warming = 0;
            // The next load raises this to 1, which makes note_post_load reset the counters and
            // store its reference.
            s_pass = 0;
        }
        request_load();
        return;
    }
    if (s_pass == 1 && s_cfg.fault) {
        // Flips one bit in the stored RAM digest, not in the guest's memory. With span 32 this is
        // row 16, and pass 2 should report it as a cold mismatch there, which shows that the
        // comparison works.
        const u32 idx = s_cfg.span / 2;
        s_r1[idx].core.ram ^= 1u;
        std::fprintf(stderr, "quillfern: selfcheck win#%u fault injected idx=%u\n", s_window_no, idx);
    }
    if (s_pass < 3)
        request_load();
    else
        finish_window();
}

void resim_frame()
{
    psx_scheduler_top_level_resume_clear();
    if (savestate_pending()) {
        abort_window("user savestate during replay");
        return;
    }
    const u32 i = s_replay_idx;
    if (i < s_cfg.span) {
        // The pads go in before the sample, so the digests see the serial port with this frame's
        // recorded input.
        apply_recorded_pads(s_rec[i]);
        FrameSample now;
        take_sample(&now);
        // Priming passes run the same steps, pads and sample included, but compare nothing and
        // store no rows.
        if (s_pass == 1 && !s_warming)
            compare_pass1(i, now);
        else if (s_pass == 2 && !s_warming)
            compare_pass2(i, now);
        else if (s_pass == 3 && !s_warming)
            compare_pass3(i, now);
    }
    if (++s_replay_idx >= s_cfg.span) end_of_span();
}

// ---- Generated input ----

u32 draw()
{
    // A xorshift generator: the same seed yields the same sequence of buttons, and a non-zero
    // state never becomes 0.
    u32 x = s_mash_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s_mash_rng = x;
    return x;
}

// Up, Down, Left, Right, Triangle, Circle, Cross, Square, L1, R1, L2, R2.
constexpr u8 sc_mash_bits[12] = {4, 6, 7, 5, 12, 13, 14, 15, 10, 11, 8, 9};
constexpr u8 kStartBit = 3;

u16 next_mash_word()
{
    const u32 a = draw();
    const u32 b = draw();
    // With the rate 75, remainders 0 to 74 press something and 75 to 99 release everything. An
    // idle word is held for 0 to 2 further frames.
    if (a % 100 >= s_cfg.mash_rate) {
        s_mash_rng = b;
        s_mash_hold_left = b % 3;
        return 0xFFFF;
    }
    // One to three buttons are drawn. The same one may come up twice, in which case fewer are
    // pressed.
    const u32 extra = b % 3;
    u16 pressed = 0;
    for (u32 k = 0; k < 1 + extra; ++k) pressed = static_cast<u16>(pressed | (1u << sc_mash_bits[draw() % 12]));
    const u32 c = draw();
    // Start is drawn separately, at about 8 in 100 of the pressing words, and is added to the
    // other buttons.
    if (c % 100 < 8) pressed = static_cast<u16>(pressed | (1u << kStartBit));
    const u32 d = draw();
    s_mash_rng = d;
    s_mash_hold_left = d % 3 + 1;
    // Inverts to active low: Cross alone is bit 14, so 0x4000 becomes 0xBFFF.
    return static_cast<u16>(~pressed);
}

void mash_step()
{
    // The count is of extra frames: a word drawn with 2 left to hold lasts three frames in all.
    if (s_mash_hold_left > 0) {
        --s_mash_hold_left;
        return;
    }
    const u16 word = next_mash_word();
    // Counts changes of the word, so drawing the same buttons again adds nothing.
    if (word != s_mash_word) ++s_mash_edges;
    s_mash_word = word;
}

} // namespace

extern "C" {

void psx_selfcheck_init(CPUState *cpu, u32 bios_id, u32 entry_pc)
{
    // Returning here leaves the phase at kOff, in which the frame, poll and load hooks do nothing.
    if (!switch_on()) return;
    if (!psx_hle_scheduler_enabled()) {
        std::fputs("quillfern: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n", stderr);
        return;
    }
    s_cfg = read_settings();
    read_verdict_path();
    write_verdict_file(); // a file left by an earlier run must not speak for this one
    // The pointer is kept, not the context: the sampling and the loads go through it later, so it
    // has to stay valid while the self-check is on.
    s_cpu = cpu;
    s_bios_id = bios_id;
    s_entry_pc = entry_pc;
    s_mash_rng = s_cfg.mash_seed;
    s_mash_word = 0xFFFF;
    s_phase = kArmed;
    s_next_window = kFirstWindow;
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        std::fputs("quillfern: selfcheck — idle_skip forced off\n", stderr);
    }
    std::fprintf(stderr, "quillfern: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_cfg.interval, s_cfg.span, s_cfg.fault, s_cfg.prime, s_cfg.mash, s_cfg.mash_rate, s_cfg.mash_seed);
}

int psx_selfcheck_enabled(void) { return s_phase != kOff; }
// Starts one phase earlier than the two queries below: it already holds while the snapshot is
// still being waited for.
int psx_selfcheck_defer_present(void) { return s_phase >= kSnapWanted && s_phase <= kResim; }
int psx_selfcheck_resim_active(void) { return s_phase >= kRecording && s_phase <= kResim; }
int psx_selfcheck_input_locked(void) { return s_phase >= kRecording && s_phase <= kResim; }
int psx_selfcheck_replay_input(void) { return s_phase == kLoadWanted || s_phase == kResim; }

void psx_selfcheck_note_pad(int slot, u16 buttons, u8 s0, u8 s1, u8 s2, u8 s3, int type)
{
    // kSnapWanted is included because a frame's pads may be noted before the block edge at which
    // its snapshot is taken; that frame is row 0 and needs them.
    if (s_phase != kSnapWanted && s_phase != kRecording) return;
    if (slot < 0 || slot >= static_cast<int>(kSlots)) return;
    // A second note for the same slot within a frame replaces the first.
    PsxNetPad &pad = s_stage[slot];
    pad.buttons = buttons;
    pad.sticks[0] = s0;
    pad.sticks[1] = s1;
    pad.sticks[2] = s2;
    pad.sticks[3] = s3;
    pad.type = static_cast<u8>(type);
    pad.valid = 1;
}

int psx_selfcheck_mash_override(u16 *buttons)
{
    // Stops once the recording ends: replays use the recorded pads, and the generator must not
    // advance during them.
    if (!s_cfg.mash || s_phase < kArmed || s_phase > kRecording || !buttons) return 0;
    // Repeated calls within one frame get the same word, since the generator steps at most once
    // per boundary.
    if (s_boundary != s_mash_latched_boundary) {
        s_mash_latched_boundary = s_boundary;
        mash_step();
    }
    *buttons = s_mash_word;
    return 1;
}

void psx_selfcheck_finish_frame(int no_window)
{
    if (s_phase == kOff) return;
    if (psx_netplay_active()) {
        turn_off_for_netplay();
        return;
    }
    // The helpers see s_boundary already raised; record_frame is given the old value because it
    // identifies the frame that has just ended.
    const u32 before = s_boundary++;
    switch (s_phase) {
    case kArmed:
        maybe_open_window(no_window);
        break;
    case kSnapWanted:
        // No snapshot was taken in this frame, so its pads belong to no row and must not reach the
        // recording's first one.
        clear_staging();
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge save opportunity");
        break;
    case kRecording:
        record_frame(before);
        break;
    case kLoadWanted:
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge load opportunity");
        break;
    case kResim:
        resim_frame();
        break;
    default:
        break;
    }
}

void psx_selfcheck_poll(CPUState *cpu, u32 pc)
{
    if (s_phase == kOff || psx_netplay_active()) return;
    // One call does at most one step: a snapshot moves the phase to kRecording, and no load
    // follows from the same block edge.
    if (s_phase == kSnapWanted && cpu)
        take_snapshot(cpu, pc);
    else if (s_phase == kLoadWanted && !s_load_after_present)
        load_snapshot("poll");
}

void psx_selfcheck_flush_load(void)
{
    // Returns to the caller when no load is due or the load aborts; otherwise load_snapshot jumps
    // away, and the code after this call does not run.
    if (s_phase != kLoadWanted || !s_load_after_present || psx_netplay_active()) return;
    load_snapshot("present");
}

// The recorded rows are not cleared: each window writes its own rows before a comparison reads
// them.
void psx_selfcheck_reset_for_tests(void)
{
    free_blob();
    s_phase = kOff;
    s_cfg = Settings{};
    s_cpu = nullptr;
    s_bios_id = s_entry_pc = 0;
    s_boundary = s_next_window = s_window_no = s_arm_deadline = 0;
    clear_staging();
    s_snap_boundary = s_snap_csv = 0;
    s_snap_host_frame = 0;
    s_pass = 0;
    s_replay_idx = 0;
    s_warming = 0;
    s_prime_left = 0;
    s_load_after_present = 0;
    reset_pass_counters();
    s_windows_pass = s_windows_fail = 0;
    s_verdict_path[0] = '\0';
    s_mash_word = 0xFFFF;
    s_mash_rng = 1;
    s_mash_hold_left = s_mash_latched_boundary = s_mash_edges = 0;
}

} // extern "C"
