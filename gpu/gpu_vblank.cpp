// The GPU's work at each VBlank edge, and the presents that netplay defers to a safe point.
#include "gpu/gpu.h"

#include "core/core_hooks.h"
#include "core/interrupts.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "input/sio.h"

namespace {

// Guest addresses of this game at which a present must not run: the flush waits for the next
// interrupt check.
constexpr u32 kPresentBlockedPc1 = 0x8006CD54u;
constexpr u32 kPresentBlockedPc2 = 0x800768C8u;

void (*vblank_callback)(void);
// Presents owed. Arming lifts it only from 0 to 1, so several VBlanks before a flush share one
// present.
int s_present_pending;
// Keeps a callback that reaches the flush again from nesting.
int s_flushing_present;
u32 s_frame_number;

void roll_draw_offset_trace(void)
{
    // A frame without samples leaves the last recorded range standing.
    if (g_doff_cnt_this != 0) {
        g_doff_cnt_last = g_doff_cnt_this;
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
    }
    g_doff_min_this = 2147483647;
    g_doff_max_this = -2147483647;
    g_doff_cnt_this = 0;
}

u8 age_after_frame(u8 age, bool drawn)
{
    if (drawn) return 0;
    // Ages stop at 255 instead of wrapping to 0, which would read as just drawn.
    return age < 255 ? (u8)(age + 1) : age;
}

void roll_split_trace(void)
{
    split_trace_last = split_trace_this;
    const SplitTrace &t = split_trace_this;
    if (t.display_w != 0 &&
        (t.display_w != split_recent_display_w || t.display_h != split_recent_display_h)) {
        // Ages from another display size no longer apply. The reset comes before the ageing below,
        // so a side drawn this frame still ends at 0.
        split_recent_left_age = 255;
        split_recent_right_age = 255;
        split_recent_display_w = t.display_w;
        split_recent_display_h = t.display_h;
    }
    split_recent_left_age = age_after_frame(split_recent_left_age, t.left_drawn != 0);
    split_recent_right_age = age_after_frame(split_recent_right_age, t.right_drawn != 0);
    split_trace_this = SplitTrace{};
}

// The first non-zero address wins.
u32 present_gate_pc(void)
{
    if (u32 pc = psx_compiled_irq_resume_pc()) return pc;
    if (u32 pc = psx_last_irq_check_pc()) return pc;
    return hook_psx_netplay_rb_sticky_bb_pc();
}

} // namespace

u32 gpu_frame_number(void)
{
    return s_frame_number;
}

void gpu_set_vblank_callback(void (*callback)(void))
{
    vblank_callback = callback;
}

void gpu_vblank_tick(void)
{
    s_frame_number++;
    lcf ^= 1;
    hook_gpu_timeline_note(GPU_TIMELINE_VBLANK, lcf, 0);
    if (vertical_interlace) interlace_field = lcf ^ 1;

    // Tested before the countdown, so a hold of 2 skips exactly two VBlanks.
    s_d24_present_skip = s_d24_present_hold > 0;
    if (s_d24_present_hold > 0) s_d24_present_hold--;

    roll_draw_offset_trace();
    roll_split_trace();

    gpustat_poll_count = 0;
    hook_mod_runtime_on_vblank();
    psx_irq_raise(0, 0);

    // The frame count, traces and interrupt above happen even without a callback.
    if (!vblank_callback) return;
    if (!hook_psx_netplay_active()) vblank_callback();
    else gpu_vblank_arm_deferred_present();
}

void gpu_vblank_arm_deferred_present(void)
{
    if (s_present_pending <= 0) s_present_pending = 1;
}

int gpu_vblank_present_pending(void)
{
    return s_present_pending > 0 ? 1 : 0;
}

void gpu_vblank_flush_present(void)
{
    // The early returns here and below leave the present pending for a later flush.
    if (s_flushing_present || s_present_pending <= 0 || psx_get_in_exception()) return;
    const bool netplay = hook_psx_netplay_active() != 0;
    if (netplay && sio_hold_present_for_card()) return;
    if (netplay) {
        const u32 pc = present_gate_pc();
        if (pc == kPresentBlockedPc1 || pc == kPresentBlockedPc2) return;
    }
    s_flushing_present = 1;
    for (;;) {
        // The callback and the count are read afresh each round, since a present may change
        // either. Without a callback the debt is dropped.
        if (!vblank_callback) {
            s_present_pending = 0;
            break;
        }
        if (s_present_pending <= 0) break;
        // Counted down before the call, so a present armed during it gets a round of its own.
        s_present_pending--;
        vblank_callback();
    }
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present(void)
{
    s_present_pending = 0;
    s_flushing_present = 0;
}

// Lifts only the guard and keeps the debt, so a flush that never reached its end does not block
// the next.
void gpu_vblank_release_present_flush_guard(void)
{
    s_flushing_present = 0;
}
