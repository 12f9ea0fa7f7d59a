// The test VR runtime behind the layer's entry points (see openxr_fake_runtime.h).
#include "tests/gl/openxr_fake_runtime.h"

#include <cstdint>

// Stands between the program and the VR layer through linker wraps: a call to a wrapped psx_openxr
// function lands in its __wrap_ twin, which answers from the shared g_fake_xr while on is set and
// otherwise forwards to the __real_ function. A test calls fake_openxr_start first, then fills in
// the texture, its size and the surfaces by hand, and reads the counters afterwards. Frame begins,
// frame ends and quads are counted whether the fake is on or off.
FakeOpenxr g_fake_xr;

void fake_openxr_start(GLenum swapchain_format, bool frame_open)
{
    g_fake_xr.on = true;
    PsxOpenxrStats &st = g_fake_xr.stats;
    // Only the stats are rebuilt; counters, texture, surfaces and copy_answer keep what an earlier
    // user of g_fake_xr left there.
    st = PsxOpenxrStats{};
    st.compiled = st.enabled = st.initialized = st.running = st.tracking = 1;
    st.frame_open = frame_open ? 1 : 0;
    st.swapchain_format = static_cast<s64>(swapchain_format);
    const float quarter = 0.78539816f;
    for (PsxOpenxrEyeView &eye : st.eye) {
        eye = PsxOpenxrEyeView{};
        eye.orientation_xyzw[3] = 1.0f;
        // Angles are in radians, with left and down negative: 45 degrees to each side makes 90.
        eye.fov_lrud[0] = -quarter;
        eye.fov_lrud[1] = quarter;
        eye.fov_lrud[2] = quarter;
        eye.fov_lrud[3] = -quarter;
    }
}

extern "C" {
// The linker resolves these names to the wrapped originals; C linkage keeps them unmangled so that
// they match.
int __real_psx_openxr_enable(int on);
void __real_psx_openxr_stats(PsxOpenxrStats *out);
int __real_psx_openxr_begin(int width, int height, double units_per_meter);
int __real_psx_openxr_end(int submit, PsxOpenxrCopyFn copy);
int __real_psx_openxr_quad(double distance_m, double width_m, double height_m);
int __real_psx_openxr_surface(const PsxOpenxrSurface *surface);
int __real_psx_openxr_surface_get(int slot, PsxOpenxrSurface *out);
int __real_psx_openxr_input(PsxOpenxrInput *out);
void __real_psx_openxr_pair_metadata(const void *pair, u64 guest_cycle);

int __wrap_psx_openxr_enable(int on) { return g_fake_xr.on ? 1 : __real_psx_openxr_enable(on); }

void __wrap_psx_openxr_stats(PsxOpenxrStats *out)
{
    if (!g_fake_xr.on) return __real_psx_openxr_stats(out);
    if (out) *out = g_fake_xr.stats;
}

int __wrap_psx_openxr_begin(int width, int height, double units_per_meter)
{
    ++g_fake_xr.begins;
    return g_fake_xr.on ? 1 : __real_psx_openxr_begin(width, height, units_per_meter);
}

int __wrap_psx_openxr_end(int submit, PsxOpenxrCopyFn copy)
{
    ++g_fake_xr.ends;
    g_fake_xr.last_submit = submit;
    if (!g_fake_xr.on) return __real_psx_openxr_end(submit, copy);
    // Such a frame still counts in ends but leaves copies and copy_answer untouched.
    if (!submit || !copy) return 0;
    ++g_fake_xr.copies;
    // The eye index travels as the pointer's value, so the copy routine must convert it back and
    // never dereference it.
    void *eye = reinterpret_cast<void *>(static_cast<intptr_t>(g_fake_xr.copy_eye));
    g_fake_xr.copy_answer = copy(eye, g_fake_xr.texture, g_fake_xr.tex_w, g_fake_xr.tex_h);
    return g_fake_xr.copy_answer;
}

int __wrap_psx_openxr_quad(double distance_m, double width_m, double height_m)
{
    ++g_fake_xr.quads;
    return g_fake_xr.on ? 1 : __real_psx_openxr_quad(distance_m, width_m, height_m);
}

int __wrap_psx_openxr_surface(const PsxOpenxrSurface *surface)
{
    return g_fake_xr.on ? 1 : __real_psx_openxr_surface(surface);
}

int __wrap_psx_openxr_surface_get(int slot, PsxOpenxrSurface *out)
{
    if (!g_fake_xr.on) return __real_psx_openxr_surface_get(slot, out);
    // The slot's range is tested before it indexes has_surface.
    if (slot < 0 || slot >= PSX_OPENXR_SURFACE_SLOTS || !g_fake_xr.has_surface[slot] || !out) return 0;
    *out = g_fake_xr.surface[slot];
    return 1;
}

int __wrap_psx_openxr_input(PsxOpenxrInput *out) { return g_fake_xr.on ? 1 : __real_psx_openxr_input(out); }

void __wrap_psx_openxr_pair_metadata(const void *pair, u64 guest_cycle)
{
    g_fake_xr.metadata_cycle = guest_cycle;
    if (!g_fake_xr.on) __real_psx_openxr_pair_metadata(pair, guest_cycle);
}
}
