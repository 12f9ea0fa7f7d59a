// The per-dispatch trace hook. It runs at every guest dispatch, so its unconditional work is the
// dispatch-tail write, the stack-domain compare and the hooks; the big ring is written only for
// armed targets or when recording all. Emulation thread only.
#include "debug/fntrace_ring.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cpu_state.h"
#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "debug/debug_runtime.h"
#include "debug/debug_startup.h"
#include "debug/parity_trace.h"
#include "debug/ring_pages.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dispatch_probe.h"
#include "exec/fntrace.h"
#include "mods/mod_runtime.h"
#include "ui/text_xlate.h"

PsxFntraceEntry g_fntrace_ring[PSX_FNTRACE_RING_ENTRIES];
u64 g_fntrace_seq = 0;
PsxDispTailEntry g_disp_tail[PSX_DISP_TAIL_ENTRIES];
u64 g_disp_tail_seq = 0;
PsxSpdomEntry g_spdom_ring[PSX_SPDOM_RING_ENTRIES];
u64 g_spdom_seq = 0;

namespace {

constexpr int kRegA0 = 4, kRegA1 = 5, kRegA2 = 6, kRegA3 = 7, kRegS3 = 19, kRegSp = 29, kRegRa = 31;
// The BIOS keeps a pointer to its process record here; that record's first word is the current
// thread record.
constexpr u32 kProcessRecordPointer = 0x108;

u32 s_arm_targets[PSX_FNTRACE_MAX_ARMED];
int s_arm_count = 0;
int s_arm_record_all = 0;
int s_env_all = -1; // PSX_FNTRACE_ALL, read at the first dispatch
u32 s_prev_sp = 0;
u64 s_bail_flattened_seen = 0;

u32 current_thread_record(const CPUState *cpu)
{
    if (!cpu->read_word) return 0;
    const u32 process = cpu->read_word(kProcessRecordPointer);
    return process ? cpu->read_word(process & 0x1FFFFFFFu) : 0;
}

bool target_armed(u32 target)
{
    for (int i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target) return true;
    return false;
}

void add_target(u32 target)
{
    if (target_armed(target) || s_arm_count == PSX_FNTRACE_MAX_ARMED) return;
    s_arm_targets[s_arm_count++] = target;
}

void note_stack_domain(CPUState *cpu, u32 target)
{
    const u32 sp = cpu->gpr[kRegSp];
    if ((sp >> 16) == (s_prev_sp >> 16)) return;
    if (s_prev_sp != 0) {
        PsxSpdomEntry &e = g_spdom_ring[g_spdom_seq & (PSX_SPDOM_RING_ENTRIES - 1)];
        e = {g_spdom_seq,   psx_get_cycle_count(),       s_prev_sp, sp, target, cpu->gpr[kRegRa],
             current_thread_record(cpu), static_cast<u32>(s_frame_count)};
        ++g_spdom_seq;
    }
    s_prev_sp = sp;
}

void note_bail_marker(CPUState *cpu, u32 target)
{
    if (g_psx_bail_flattened == s_bail_flattened_seen) return;
    s_bail_flattened_seen = g_psx_bail_flattened;
    psx_bail_record(cpu->pc, cpu->gpr[kRegSp], target, cpu->gpr[kRegRa]);
}

bool env_records_all()
{
    if (s_env_all < 0) {
        const char *value = std::getenv("PSX_FNTRACE_ALL");
        s_env_all = value && value[0] != '0' ? 1 : 0;
    }
    return s_env_all != 0;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

} // namespace

void fntrace_record(CPUState *cpu, u32 target)
{
    mod_runtime_on_dispatch(target);
    // The dispatch break and the cycle watch see the same entries as the function trace.
    if (g_dirty_break.active || g_cyc_watch.armed) debug_server_dirty_break_maybe_pause(target, cpu);

    PsxDispTailEntry &tail = g_disp_tail[g_disp_tail_seq & (PSX_DISP_TAIL_ENTRIES - 1)];
    tail.target = target;
    tail.ra = cpu->gpr[kRegRa];
    tail.sp = cpu->gpr[kRegSp];
    tail.cycle = psx_get_cycle_count();
    ++g_disp_tail_seq;

    note_stack_domain(cpu, target);
    text_xlate_on_dispatch(cpu, target);
    if (parity_trace_is_armed())
        parity_trace_record(PARITY_KIND_DISPATCH, target, cpu->gpr[kRegRa], cpu->gpr[kRegSp], target, parity_rw_cb,
                            cpu);
    note_bail_marker(cpu, target);
    if (!s_game_started) fntrace_maybe_mark_game_started(cpu, target);

    // A jump into the first 64 bytes of a segment is nearly always a call through a null pointer:
    // the ring keeps that entry and then stops, so that it ends with how the guest got there.
    const int frozen = g_insn_log_frozen;
    if ((target & 0x1FFFFFFFu) < 0x40) g_insn_log_frozen = 1;
    const bool all = env_records_all();
    if (frozen || !(all || s_arm_record_all || target_armed(target))) return;
    g_fntrace_ring[g_fntrace_seq & (PSX_FNTRACE_RING_ENTRIES - 1)] = {
        static_cast<u32>(s_frame_count), target, cpu->gpr[kRegRa], cpu->gpr[kRegSp], cpu->gpr[kRegA0],
        cpu->gpr[kRegA1], cpu->gpr[kRegA2], cpu->gpr[kRegA3], cpu->gpr[kRegS3]};
    ++g_fntrace_seq;
}

const PsxFntraceEntry *fntrace_ring_entry(u64 seq) { return &g_fntrace_ring[seq & (PSX_FNTRACE_RING_ENTRIES - 1)]; }

void fntrace_arm(s32 target)
{
    if (target == 0)
        fntrace_arm_clear();
    else if (target == -1)
        s_arm_record_all = 1;
    else
        add_target(static_cast<u32>(target));
}

void fntrace_arm_clear(void)
{
    s_arm_count = 0;
    s_arm_record_all = 0;
}

int fntrace_arm_count(void) { return s_arm_count; }
u32 fntrace_arm_get(int index) { return index >= 0 && index < s_arm_count ? s_arm_targets[index] : 0; }
int fntrace_arm_record_all(void) { return s_arm_record_all; }
void fntrace_clear(void) { g_fntrace_seq = 0; }

void fntrace_rings_reset(void)
{
    ring_pages_clear(g_fntrace_ring, sizeof g_fntrace_ring);
    std::memset(g_disp_tail, 0, sizeof g_disp_tail);
    std::memset(g_spdom_ring, 0, sizeof g_spdom_ring);
    g_fntrace_seq = g_disp_tail_seq = g_spdom_seq = 0;
    s_prev_sp = 0;
    s_bail_flattened_seen = g_psx_bail_flattened;
    s_env_all = -1;
}

void fntrace_arm_from_env(const char *name)
{
    const char *p = name ? std::getenv(name) : nullptr;
    if (!p) return;
    while (*p) {
        while (*p && is_separator(*p)) ++p;
        if (!*p) break;
        if (strncasecmp(p, "all", 3) == 0 && (p[3] == '\0' || is_separator(p[3]))) {
            s_arm_record_all = 1;
        } else if (std::isdigit(static_cast<unsigned char>(*p))) {
            char *end = nullptr;
            const unsigned long long value = std::strtoull(p, &end, 0);
            if (value == 0)
                fntrace_arm_clear();
            else if (value == 0xFFFFFFFFull)
                s_arm_record_all = 1;
            else
                add_target(static_cast<u32>(value));
            p = end;
        }
        while (*p && !is_separator(*p)) ++p;
    }
}
