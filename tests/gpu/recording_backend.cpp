/*
 * Stands in for the OpenGL renderer by turning the calls it receives into log entries of a slot
 * name and integer arguments. Tests clear the log, drive the GPU or the renderer layer, then look
 * entries up by name. Drawing, fill and copy slots only log; pixels change solely through the
 * single-pixel write and the inbound transfer, which act on the buffer passed to the init slot.
 * That slot must therefore run before any pixel access. Slots that merely return a value or read
 * something back leave no entry.
 */
#include "recording_backend.h"

#include <cstring>

#include "gl/gpu_gl_renderer.h"

namespace {

std::vector<RecordedCall> s_calls;
// Borrowed from the caller of the init slot and never freed here; it is null until that slot has
// run.
u16 *s_vram;
int s_area[4];

// Arguments widen to long long, so a 32-bit word with its top bit set is still logged as a
// positive number.
void log(const char *name, std::vector<long long> args)
{
    s_calls.push_back(RecordedCall{name, std::move(args)});
}

long long f2i(float f)
{
    return (long long)(f * 65536.0f);
}

} // namespace

// Hands out the live log, not a copy, so later calls and clearing show through the reference.
std::vector<RecordedCall> &recorded_calls()
{
    return s_calls;
}

// Matches the full slot name and copies the entries, so the result survives a later clear. An
// unknown name gives an empty vector.
std::vector<RecordedCall> recorded(const std::string &name)
{
    std::vector<RecordedCall> out;
    for (const RecordedCall &c : s_calls)
        if (c.name == name) out.push_back(c);
    return out;
}

void clear_recorded_calls()
{
    s_calls.clear();
}

// The initialisers are positional, so their order must follow the fields of GpuBackendOps. The
// lambdas capture nothing, which lets them convert to plain function pointers; state has to live
// in the file-level variables above.
GpuBackendOps g_recording_backend = {
    "opengl",
    [](u16 *vram) {
        s_vram = vram;
        log("init", {});
    },
    [](int s) { log("set_scale", {s}); },
    []() { return 1; },
    [](int f) { log("set_texture_filter", {f}); },
    []() { return 0; },
    [](int e, int m) { log("set_semi_transparency", {e, m}); },
    [](int s, int c) { log("set_mask_bits", {s, c}); },
    [](u32 w) { log("set_texture_window", {w}); },
    [](int r, int g, int b, int raw) { log("set_color_modulation", {r, g, b, raw}); },
    [](int v, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
        log("set_precise_triangle", {v, x0, y0, x1, y1, x2, y2});
    },
    [](int v, float q0, float q1, float q2) {
        log("set_perspective_triangle", {v, f2i(q0), f2i(q1), f2i(q2)});
    },
    [](int e) { log("set_dither", {e}); },
    [](int x, int y, int w, int h, u16 c) { log("fill_rect", {x, y, w, h, c}); },
    [](int sx, int sy, int dx, int dy, int w, int h) { log("copy_rect", {sx, sy, dx, dy, w, h}); },
    [](int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
        log("draw_flat_triangle", {x0, y0, x1, y1, x2, y2, c});
    },
    [](int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
        log("draw_gouraud_triangle", {x0, y0, c0, x1, y1, c1, x2, y2, c2});
    },
    [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
       int v2, u16 cx, u16 cy, u16 page) {
        log("draw_textured_triangle", {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page});
    },
    [](int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1, int x2,
       int y2, int u2, int v2, u32 c2, u16 cx, u16 cy, u16 page, int raw) {
        log("draw_shaded_textured_triangle",
            {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw});
    },
    [](int x, int y, int w, int h, u16 c) { log("draw_flat_rect", {x, y, w, h, c}); },
    [](int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 page) {
        log("draw_textured_rect", {x, y, w, h, u, v, cx, cy, page});
    },
    [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy, u16 page) {
        log("draw_textured_rect_scaled", {x, y, w, h, u0, v0, u1, v1, cx, cy, page});
    },
    [](int x0, int y0, int x1, int y1, u16 c) { log("draw_line", {x0, y0, x1, y1, c}); },
    [](int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
        log("draw_shaded_line", {x0, y0, c0, x1, y1, c1});
    },
    [](u32 *, int, int, int, int w, int h) { return w * h; },
    [](u32 *, int, int, int, int w, int h) { return w * h; },
    [](int x, int y, u16 p) {
        log("vram_write", {x, y, p});
        // The masks wrap coordinates into 1024 by 512 pixels: x 1024 lands in column 0 and y -1 in
        // row 511.
        s_vram[(y & 511) * 1024 + (x & 1023)] = p;
    },
    [](int x, int y) -> u16 { return s_vram[(y & 511) * 1024 + (x & 1023)]; },
    [](int x, int y, int w, int h, const u16 *p) {
        log("vram_transfer_in", {x, y, w, h});
        // Each pixel wraps by itself, so four rows from y 510 fill rows 510, 511, 0 and 1. The
        // source is packed with w pixels per row and no padding.
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++) s_vram[((y + i) & 511) * 1024 + ((x + j) & 1023)] = p[i * w + j];
    },
    [](int x, int y, int w, int h, u16 *p) {
        // Mirrors the inbound transfer's wrapping and packing, so reading the same rectangle back
        // returns what was sent.
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++) p[i * w + j] = s_vram[((y + i) & 511) * 1024 + ((x + j) & 1023)];
    },
    [](int l, int t, int r, int b) {
        log("set_draw_area", {l, t, r, b});
        // Kept exactly as given, without clamping or ordering, for the getter that follows.
        s_area[0] = l;
        s_area[1] = t;
        s_area[2] = r;
        s_area[3] = b;
    },
    [](int *l, int *t, int *r, int *b) {
        *l = s_area[0];
        *t = s_area[1];
        *r = s_area[2];
        *b = s_area[3];
    },
    [](int x, int y) { log("set_draw_offset", {x, y}); },
    [](int w, int o) { log("wide_configure", {w, o}); },
    [](int e, int s, int l, int r) { log("wide_set_view", {e, s, l, r}); },
    [](int x) { log("wide_set_target", {x}); },
    []() { log("wide_disable_target", {}); },
    [](int x, int y, int h, u16 c) { log("wide_clear", {x, y, h, c}); },
    [](int x, int y, int h, u16 c, int f) { log("wide_clear_margins", {x, y, h, c, f}); },
    [](u32 *, int, int, int, int) { return 0; },
    [](void *, int, int *, int *, int) { return 0; },
    [](int v, float z0, float z1, float z2) { log("set_depth_triangle", {v, f2i(z0), f2i(z1), f2i(z2)}); },
    nullptr,
    [](int open) { log("vram_upload_open", {open}); },
    [](int base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw, int semi) {
        log("wide_feedback_rect", {base, sx, sy, dx, dy, w, h, r, g, b, raw, semi});
    },
    [](const void *) { log("display_mode_changed", {}); },
};

GpuBackendOps *g_test_gl_table = &g_recording_backend;

// Reads the pointer on every call, so a test must change it before selecting the renderer.
GpuBackendOps *gl_backend_get(void)
{
    return g_test_gl_table;
}
