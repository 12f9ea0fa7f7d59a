/*
 * Stands in for the GL side, the clocks, the frame trace and the blending setters that the
 * render-pass code calls, and records many of those calls as text. The wrapped functions take
 * their variable answers from one shared ModFakes, which tests change through mod_fakes(). GL and
 * setter calls go to one list and frame-trace calls to another, so order can be checked within a
 * list but not between the two. A test has to run mod_fakes_boot before it sets answers, since the
 * boot replaces the whole object.
 */
#include "render_pass_mod_fakes.h"

#include <cstring>

#include "../support/netplay_fake.h"
#include "core/core_hooks.h"
#include "core/exec_words.h"
#include "core/psx_cycles.h"
#include "gl/gpu_gl_renderer.h"
#include "host/host_frame.h"
#include "render_pass_machine.h"

namespace {
ModFakes s_fakes;

void call(const std::string &text) { s_fakes.calls.push_back(text); }
void traced(const std::string &text) { s_fakes.trace.push_back(text); }
std::string num(u64 value) { return std::to_string(value); }
} // namespace

ModFakes &mod_fakes() { return s_fakes; }

void mod_fakes_boot(CPUState &cpu)
{
    render_pass_test_boot(cpu);
    // Reset after the machine boot, so that calls the boot makes into the fakes leave nothing in
    // the lists.
    s_fakes = ModFakes();
    netplay_fake_set_session(0, 0);
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_psx_guest_time_frozen = 0;
    g_overlay_flush_pending_cycles = nullptr;
    s_presentation_fast_forward = 0;
}

std::vector<u64> traced_adds(u32 stage)
{
    std::vector<u64> adds;
    // The space after the number keeps stage 1 from matching stage 12: the prefix "add 1 " fits
    // "add 1 500", whose rest is parsed as 500, but not "add 12 500".
    const std::string prefix = "add " + num(stage) + " ";
    for (const std::string &t : s_fakes.trace)
        if (t.rfind(prefix, 0) == 0) adds.push_back(std::stoull(t.substr(prefix.size())));
    return adds;
}

extern "C" {
// ---- The GL side ----
int __wrap_gl_renderer_pass_unavailable(void) { return s_fakes.unavailable[0]; }
int __wrap_gl_renderer_stereo_unavailable(void) { return s_fakes.unavailable[1]; }
int __wrap_gl_renderer_local_view_unavailable(void) { return s_fakes.unavailable[2]; }
int __wrap_gl_renderer_local_pair_unavailable(void) { return s_fakes.unavailable[3]; }
int __wrap_gl_renderer_pass_begin(int, int, int, int, int open_generation, int period, int)
{
    call("pass_begin " + num(static_cast<u64>(open_generation)) + " " + num(static_cast<u64>(period)));
    return s_fakes.begin_ok;
}
int __wrap_gl_renderer_stereo_begin(int, int, int, int, int)
{
    call("stereo_begin");
    return s_fakes.begin_ok;
}
int __wrap_gl_renderer_local_view_begin(int x, int y, int w, int h)
{
    // The casts print a negative coordinate as its unsigned 64-bit value: -1 reads
    // 18446744073709551615.
    call("local_view_begin " + num(static_cast<u64>(x)) + " " + num(static_cast<u64>(y)) + " " +
         num(static_cast<u64>(w)) + " " + num(static_cast<u64>(h)));
    return s_fakes.begin_ok;
}
int __wrap_gl_renderer_local_pair_begin(int, int, int, int, int)
{
    call("local_pair_begin");
    return s_fakes.begin_ok;
}
void __wrap_gl_renderer_pass_end(u32 anchor, int ok) { call("pass_end " + num(anchor) + " " + num(static_cast<u64>(ok))); }
int __wrap_gl_renderer_local_view_end(int commit)
{
    call("local_view_end " + num(static_cast<u64>(commit)));
    return 1;
}
int __wrap_gl_renderer_stereo_end(int eye, int ok)
{
    call("stereo_end " + num(static_cast<u64>(eye)) + " " + num(static_cast<u64>(ok)));
    return 1;
}
void __wrap_gl_renderer_pass_begin_diag(GlPassBeginDiag *out)
{
    if (out) *out = GlPassBeginDiag{};
}
u32 __wrap_gl_renderer_pass_leaks(void) { return 0; }
int __wrap_gl_renderer_pass_verify_vram(void) { return 1; }
double __wrap_gl_renderer_pass_note_cost(u64) { return 0.0; }
void __wrap_gl_renderer_pass_service_presents(void) {}
// Answers whether the flag is now on, so a 0 follows from shown being 0 and does not mean a
// failure.
int __wrap_gl_renderer_pass_set_flip_shown(int shown)
{
    call("flip " + num(static_cast<u64>(shown)));
    return shown != 0;
}
u32 __wrap_gl_renderer_pass_plan(u32 period, u32 lead, u32 *phases, u32 capacity, u32 *wanted)
{
    call("plan " + num(period) + " " + num(lead));
    // The capacity limits what is copied but not what is reported as wanted. plan_count may be at
    // most 16, the size of the array read below.
    const u32 n = s_fakes.plan_count < capacity ? s_fakes.plan_count : capacity;
    std::memcpy(phases, s_fakes.plan_phases, n * sizeof *phases);
    *wanted = s_fakes.plan_wanted;
    return n;
}
void __wrap_gl_renderer_stereo_stage_reset(void) { call("stage_reset"); }
int __wrap_gl_renderer_stereo_publish(u64 pair_id, u64 cycle, const s32 *)
{
    call("publish " + num(pair_id) + " " + num(cycle));
    // Counts accepted publishes only; a refused one still appears in the call list.
    s_fakes.publishes += s_fakes.publish_ok != 0;
    return s_fakes.publish_ok;
}
// Left image bytes 0x11, right image bytes 0x22.
int __wrap_gl_renderer_stereo_stage_readback_pair(int w, int h, void *out)
{
    call("readback " + num(static_cast<u64>(w)) + " " + num(static_cast<u64>(h)));
    // A failed readback leaves the buffer and the clock as they were; only the call is recorded.
    if (!s_fakes.readback_ok) return 0;
    // Size of one image at 4 bytes a pixel. The right image follows the left directly: 8 by 4
    // gives 128 bytes each, so out needs 256.
    const size_t image = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    std::memset(out, 0x11, image);
    std::memset(static_cast<u8 *>(out) + image, 0x22, image);
    // No other fake moves this clock. The step is 500 microseconds, so a caller that times the
    // readback sees a known span.
    s_fakes.ticks += 500;
    return 1;
}
int __wrap_gl_renderer_stereo_set_presentation(u32 mode)
{
    call("stereo_presentation " + num(mode));
    return 1;
}
int __wrap_gl_renderer_local_pair_set_presentation(int on)
{
    call("local_pair_presentation " + num(static_cast<u64>(on)));
    return 1;
}
u64 __wrap_gl_renderer_perf_ticks(void) { return s_fakes.ticks; }
u64 __wrap_gl_renderer_perf_frequency(void) { return 1000000; }
u64 __wrap_psx_host_mono_ms(void) { return s_fakes.host_ms; }

// ---- The sessions around the machine ----
int __wrap_psx_selfcheck_resim_active(void) { return 0; }
int __wrap_psx_rewind_is_open(void) { return 0; }
void __wrap_psx_netplay_local_view_clear(void) {}

// ---- The frame trace ----
int __wrap_psx_frame_trace_enabled(void) { return s_fakes.trace_enabled; }
int __wrap_psx_frame_trace_open(void)
{
    traced("open");
    return 1;
}
void __wrap_psx_frame_trace_add(u32 stage, u64 us) { traced("add " + num(stage) + " " + num(us)); }
void __wrap_psx_frame_trace_attempt(u64 attempt, u32 shed, u32 shed_ms)
{
    traced("attempt " + num(attempt) + " " + num(shed) + " " + num(shed_ms));
}
void __wrap_psx_frame_trace_result(int ok, u64 pair_id, int eye_failed, const char *reason)
{
    // Here eye_failed is printed as a signed int, so a negative value stays readable, unlike ok,
    // which is cast.
    traced("result " + num(static_cast<u64>(ok)) + " " + num(pair_id) + " " + std::to_string(eye_failed) + " " +
           (reason ? reason : "-"));
}
int __wrap_psx_frame_trace_flag(u32 bits)
{
    traced("flag " + num(bits));
    return s_fakes.trace_enabled;
}
void __wrap_psx_frame_trace_note(const char *note) { traced(std::string("note ") + (note ? note : "-")); }
void __wrap_psx_frame_trace_commit(void) { traced("commit"); }

// ---- Blending and mod options ----
int __wrap_psx_mod_set_frame_interpolation(unsigned fps)
{
    call("rate " + num(fps));
    return s_fakes.rate_ok;
}
int __wrap_psx_mod_set_frame_interpolation_blend(unsigned blend)
{
    call("blend " + num(blend));
    return s_fakes.blend_ok;
}
int __wrap_psx_mod_set_frame_interpolation_source(unsigned source)
{
    call("source " + num(source));
    return s_fakes.source_ok;
}
int __wrap_psx_mod_option_value(const char *, const char *, const char *key, char *buffer, u32 size)
{
    // Recorded before the outcome is known, so a lookup that finds nothing shows too.
    call(std::string("option ") + key + " " + num(size));
    // A value that does not fit with its terminator is refused whole, not cut short: size 16 takes
    // up to 15 characters.
    if (!s_fakes.option || std::strlen(s_fakes.option) + 1 > size) return 0;
    std::memcpy(buffer, s_fakes.option, std::strlen(s_fakes.option) + 1);
    return 1;
}
}
