// The OpenGL side of VR: the mod-facing operations, which forward to the VR layer after taking the
// render thread; the copies a runtime calls to fill its swapchain images from a stereo eye or the
// game picture; the mod surfaces projected into each eye; the native-surface settings the swap's
// hand-off uses; and the desktop mirror choice.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstddef>

#include "core/psx_cycles.h"
#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_openxr.h"
#include "gl/gl_present.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

// psx_mod_openxr_native_surface replaces all three values together, after every one has passed its
// checks, so a refused call leaves the previous settings in force.
VrNativeSurfaceConfig g_vr_native = {0.0, 1.0, 1.0};
// -2 means the environment has not been consulted yet; xr_mirror_active then stores the mode here,
// and 0 is the mode that turns the mirror off.
s32 s_xr_mirror = -2;

namespace {

// Bounds for psx_mod_openxr_native_surface, in metres for distance and width. A distance of
// exactly 0 lies outside this range on purpose: it switches the native surface off.
constexpr double kNativeDistanceMin = 0.25, kNativeDistanceMax = 20.0, kNativeWidthMax = 10.0;
constexpr double kNativeUnitsMin = 1.0, kNativeUnitsMax = 65536.0;
constexpr int kPairWMax = 1024, kPairHMax = 512;
constexpr double kNearestZ = -0.02; // corners nearer than 2 cm (or behind) skip the surface
// Squared metres: 0.0004 is 0.02 squared, so a viewer-facing surface within 2 cm of the point
// between the eyes has no usable direction and is skipped.
constexpr double kFacingMin2 = 0.0004;
// Length of the horizontal part of a unit direction; at or below it the viewer is almost straight
// above or below, and dividing by it would give an unstable right axis.
constexpr double kAxisMin = 0.0001;
constexpr int kCorners = 6;
// Two triangles that share the diagonal from (0,0) to (1,1). The same pair serves as texture
// coordinate and, less 0.5, as position across the surface.
constexpr float kCornerUv[kCorners][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

// For this and the GL names below, 0 means not created yet. The ensure functions create on demand,
// so setting a name back to 0 is enough to have it made again.
GLuint s_copy_prog = 0;
GLint s_copy_u_tex = -1, s_copy_u_linear = -1, s_copy_u_gamma = -1, s_copy_u_uv_rect = -1;
GLuint s_surface_prog = 0, s_surface_vao = 0, s_surface_vbo = 0;
GLuint s_surface_tex[PSX_OPENXR_SURFACE_SLOTS] = {0, 0};
GLuint s_native_tex = 0;
s32 s_native_tex_w = 0, s_native_tex_h = 0;
// The stereo pair that was current when the frame began, or 0 if none was valid.
// psx_mod_openxr_end compares against it to tell whether a new pair has been rendered since.
u64 s_begin_pair_id = 0;

// Gamma is applied first, to the encoded colour, and the optional sRGB decoding after it; swapping
// them would change the picture. With gamma 1 and u_linear 1, a channel of 0.5 becomes ((0.5 +
// 0.055) / 1.055)^2.4, about 0.214. The max keeps pow away from negative input, for which GLSL
// leaves it undefined.
constexpr const char *kCopyFragment = R"(#version 330 core
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 c = texture(u_tex, v_uv);
    if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0) {
        vec3 low = c.rgb / 12.92;
        vec3 high = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
        c.rgb = mix(high, low, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
    }
    frag = c;
}
)";

// y is negated because the eye images hold their top row at texture row 0, the reverse of GL's
// window order. openxr_copy_eye turns the rows over again, which brings the surface upright
// together with the game picture.
constexpr const char *kSurfaceVertex = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
    v_uv = a_uv;
}
)";

constexpr const char *kSurfaceFragment = R"(#version 330 core
uniform sampler2D u_tex;
in vec2 v_uv;
out vec4 frag;
void main() { frag = texture(u_tex, v_uv); }
)";

// Either flag counts as an open pass. The mod calls that would change VR state refuse while one is
// set.
bool pass_open() { return s_pass_active || g_psx_render_pass_active; }

PsxOpenxrStats stats()
{
    PsxOpenxrStats st{};
    psx_openxr_stats(&st);
    return st;
}

bool frame_open() { return stats().frame_open != 0; }

GLint integer(GLenum what)
{
    GLint v = 0;
    g_gl.GetIntegerv(what, &v);
    return v;
}

// On failure the name stays 0, so the next call tries to build again. The uniform locations belong
// to this one program and are fetched once, right after it links.
bool ensure_copy_program()
{
    if (s_copy_prog) return true;
    s_copy_prog = build_program_ex(gl_present_vertex_source(), kCopyFragment, 0);
    if (!s_copy_prog) return false;
    s_copy_u_tex = g_gl.GetUniformLocation(s_copy_prog, "u_tex");
    s_copy_u_linear = g_gl.GetUniformLocation(s_copy_prog, "u_linear");
    s_copy_u_gamma = g_gl.GetUniformLocation(s_copy_prog, "u_gamma");
    s_copy_u_uv_rect = g_gl.GetUniformLocation(s_copy_prog, "u_uv_rect");
    return true;
}

// ---- Saved state ----

constexpr GLenum kFourCaps[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
constexpr GLenum kSixCaps[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                               GL_FRAMEBUFFER_SRGB};

// save_color_draw leaves min_filter and mag_filter at 0, because they belong to the texture about
// to be drawn. openxr_color_draw fills them in after binding that texture and must do so before
// restore_color_draw runs.
struct ColorDrawState {
    GLint program, vao, viewport[4], active, texture, min_filter, mag_filter, mask[4];
    bool caps[4];
};

ColorDrawState save_color_draw()
{
    ColorDrawState s{};
    s.program = integer(GL_CURRENT_PROGRAM);
    s.vao = integer(GL_VERTEX_ARRAY_BINDING);
    g_gl.GetIntegerv(GL_VIEWPORT, s.viewport);
    s.active = integer(GL_ACTIVE_TEXTURE);
    g_gl.GetIntegerv(GL_COLOR_WRITEMASK, s.mask);
    // The active unit has been recorded by now. Switching to unit 0 before reading the binding
    // makes the saved texture the one that the draw, which samples unit 0, is going to displace.
    g_gl.ActiveTexture(GL_TEXTURE0);
    s.texture = integer(GL_TEXTURE_BINDING_2D);
    for (int i = 0; i < 4; ++i) s.caps[i] = g_gl.IsEnabled(kFourCaps[i]) != 0;
    return s;
}

void restore_color_draw(const ColorDrawState &s, GLuint texture)
{
    // Filters are stored in the texture object and not in the unit, so the drawn texture is bound
    // once more to get its own filters back. Only then does unit 0 receive its earlier binding,
    // and the active unit is put back last.
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, texture);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, s.min_filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.mag_filter);
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.texture));
    g_gl.ActiveTexture(static_cast<GLenum>(s.active));
    for (int i = 0; i < 4; ++i) gl_set_enabled(kFourCaps[i], s.caps[i]);
    g_gl.ColorMask(s.mask[0] != 0, s.mask[1] != 0, s.mask[2] != 0, s.mask[3] != 0);
    g_gl.Viewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    g_gl.BindVertexArray(static_cast<GLuint>(s.vao));
    g_gl.UseProgram(static_cast<GLuint>(s.program));
}

struct SurfaceState {
    GLint program, vao, array_buffer, active, texture, draw_fb, viewport[4], mask[4];
    GLint blend_src_rgb, blend_dst_rgb, blend_src_alpha, blend_dst_alpha, blend_eq_rgb, blend_eq_alpha;
    GLint unpack_alignment, unpack_buffer, unpack_row_length, unpack_skip_rows, unpack_skip_pixels;
    bool caps[6];
};

SurfaceState save_surface_state()
{
    SurfaceState s{};
    s.program = integer(GL_CURRENT_PROGRAM);
    s.vao = integer(GL_VERTEX_ARRAY_BINDING);
    s.array_buffer = integer(GL_ARRAY_BUFFER_BINDING);
    s.active = integer(GL_ACTIVE_TEXTURE);
    s.texture = integer(GL_TEXTURE_BINDING_2D);
    s.draw_fb = integer(GL_DRAW_FRAMEBUFFER_BINDING);
    g_gl.GetIntegerv(GL_VIEWPORT, s.viewport);
    g_gl.GetIntegerv(GL_COLOR_WRITEMASK, s.mask);
    s.blend_src_rgb = integer(GL_BLEND_SRC_RGB);
    s.blend_dst_rgb = integer(GL_BLEND_DST_RGB);
    s.blend_src_alpha = integer(GL_BLEND_SRC_ALPHA);
    s.blend_dst_alpha = integer(GL_BLEND_DST_ALPHA);
    s.blend_eq_rgb = integer(GL_BLEND_EQUATION_RGB);
    s.blend_eq_alpha = integer(GL_BLEND_EQUATION_ALPHA);
    s.unpack_alignment = integer(GL_UNPACK_ALIGNMENT);
    s.unpack_buffer = integer(GL_PIXEL_UNPACK_BUFFER_BINDING);
    s.unpack_row_length = integer(GL_UNPACK_ROW_LENGTH);
    s.unpack_skip_rows = integer(GL_UNPACK_SKIP_ROWS);
    s.unpack_skip_pixels = integer(GL_UNPACK_SKIP_PIXELS);
    for (int i = 0; i < 6; ++i) s.caps[i] = g_gl.IsEnabled(kSixCaps[i]) != 0;
    return s;
}

void restore_surface_state(const SurfaceState &s)
{
    for (int i = 0; i < 6; ++i) gl_set_enabled(kSixCaps[i], s.caps[i]);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_alignment);
    g_gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(s.unpack_buffer));
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, s.unpack_row_length);
    g_gl.PixelStorei(GL_UNPACK_SKIP_ROWS, s.unpack_skip_rows);
    g_gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, s.unpack_skip_pixels);
    g_gl.BlendFuncSeparate(static_cast<GLenum>(s.blend_src_rgb), static_cast<GLenum>(s.blend_dst_rgb),
                           static_cast<GLenum>(s.blend_src_alpha), static_cast<GLenum>(s.blend_dst_alpha));
    g_gl.BlendEquationSeparate(static_cast<GLenum>(s.blend_eq_rgb), static_cast<GLenum>(s.blend_eq_alpha));
    g_gl.ColorMask(s.mask[0] != 0, s.mask[1] != 0, s.mask[2] != 0, s.mask[3] != 0);
    g_gl.Viewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_fb));
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.texture));
    g_gl.ActiveTexture(static_cast<GLenum>(s.active));
    g_gl.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.array_buffer));
    g_gl.BindVertexArray(static_cast<GLuint>(s.vao));
    g_gl.UseProgram(static_cast<GLuint>(s.program));
}

// ---- Surface geometry ----

struct Vec3 {
    double x, y, z;
};

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 of(const float v[3]) { return {v[0], v[1], v[2]}; }

// v rotated by the unit quaternion q (x, y, z, w); conjugate rotates by its inverse.
Vec3 rotate(const float q[4], Vec3 v, bool conjugate)
{
    // Negating the vector part gives the conjugate, which equals the inverse only for a unit
    // quaternion; q is not normalised here.
    const double s = conjugate ? -1.0 : 1.0;
    const Vec3 u{q[0] * s, q[1] * s, q[2] * s};
    const double w = q[3];
    // Computes v + w*t + u x t with t = 2(u x v), which avoids building a matrix. A quarter turn
    // about z, q = (0, 0, 0.7071, 0.7071), takes v = (1, 0, 0) to t = (0, 1.4142, 0), then to (1,
    // 0, 0) + (0, 1, 0) + (-1, 0, 0) = (0, 1, 0).
    const Vec3 t = scale(cross(u, v), 2.0);
    return add(add(v, scale(t, w)), cross(u, t));
}

// Clip-space position followed by texture coordinate. The attribute pointers in
// ensure_surface_objects depend on this order: four floats at offset 0, two at offset 16.
struct SurfaceVertex {
    float x, y, z, w, u, v;
};
static_assert(sizeof(SurfaceVertex) == 24, "24-byte surface vertices");

// The six clip-space corners of a surface seen by the eye; false when it is to be skipped.
bool surface_corners(const PsxOpenxrSurface &surface, const PsxOpenxrStats &st, int eye, SurfaceVertex out[kCorners])
{
    const PsxOpenxrEyeView &view = st.eye[eye];
    const double tl = std::tan(view.fov_lrud[0]), tr = std::tan(view.fov_lrud[1]);
    const double tu = std::tan(view.fov_lrud[2]), td = std::tan(view.fov_lrud[3]);
    // Written as negated comparisons so that a NaN angle is refused too. Past this point tr - tl
    // and tu - td are positive, which the divisions below rely on.
    if (!(tr > tl) || !(td < tu)) return false;
    const Vec3 position = of(surface.position_m);
    Vec3 right{1, 0, 0}, up{0, 1, 0};
    const bool facing = (surface.flags & PSX_OPENXR_SURFACE_FACE_VIEWER) != 0;
    if (facing) {
        // The surface turns towards the midpoint between the eyes and not towards the eye being
        // drawn. Both eyes therefore see one and the same rectangle in space, and its stereo depth
        // stays consistent.
        const Vec3 mid = scale(add(of(st.eye[0].position_m), of(st.eye[1].position_m)), 0.5);
        Vec3 dir = sub(mid, position);
        const double len2 = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
        if (!std::isfinite(len2) || len2 < kFacingMin2) return false;
        dir = scale(dir, 1.0 / std::sqrt(len2));
        const double j = std::sqrt(dir.x * dir.x + dir.z * dir.z);
        // right is kept horizontal, so the surface yaws and pitches but never rolls. For a viewer
        // along +z, dir = (0, 0, 1) gives j = 1, right = (1, 0, 0) and up = (0, 1, 0).
        if (j > kAxisMin) {
            right = {dir.z / j, 0.0, -dir.x / j};
            up = cross(dir, right);
        } else {
            // Looking almost straight up or down there is no horizontal direction to use, so right
            // is pinned to the x axis and up is dir x right written out. A viewer directly above,
            // dir = (0, 1, 0), gets up = (0, 0, -1).
            right = {1, 0, 0};
            up = {0, dir.z, -dir.y};
        }
    }
    const Vec3 eye_pos = of(view.position_m);
    for (int i = 0; i < kCorners; ++i) {
        const double u = kCornerUv[i][0], v = kCornerUv[i][1];
        // The position is the centre of the surface. v = 0 lands on its lower edge, so the first
        // row of the pixel data appears at the bottom.
        const Vec3 local{(u - 0.5) * surface.width_m, (v - 0.5) * surface.height_m, 0.0};
        const Vec3 world = facing ? add(scale(right, local.x), scale(up, local.y))
                                  : rotate(surface.orientation_xyzw, local, false);
        // Subtracting the eye position and applying the inverse of the eye's orientation moves the
        // corner into eye space, where the view direction is -z. Points ahead of the eye thus have
        // a negative e.z.
        const Vec3 e = rotate(view.orientation_xyzw, sub(add(world, position), eye_pos), true);
        // One corner that is too near rejects the whole surface, since nothing here clips it
        // against a near plane. It also guarantees w above 0.02 for every accepted corner.
        if (!std::isfinite(e.z) || e.z >= kNearestZ) return false;
        // Off-centre projection, left undivided so that w = -e.z does the perspective. With tl =
        // -1, tr = 0.5 and a point on the right edge, e.x = 1 and e.z = -2, x is 1.333 + 0.667 =
        // 2; w is 2 as well, so it lands at +1.
        out[i].x = static_cast<float>(2.0 * e.x / (tr - tl) + (tl + tr) * e.z / (tr - tl));
        out[i].y = static_cast<float>(2.0 * e.y / (tu - td) + (tu + td) * e.z / (tu - td));
        // Depth testing is off for this draw, so a constant 0 will do; it lies within -w..w and is
        // never clipped.
        out[i].z = 0.0f;
        out[i].w = static_cast<float>(-e.z);
        out[i].u = static_cast<float>(u);
        out[i].v = static_cast<float>(v);
    }
    return true;
}

// Leaves the vertex array and buffer bound when it creates them, so openxr_surface_draw calls it
// after saving the state. A program that cannot be built returns false before the other objects
// are made.
bool ensure_surface_objects()
{
    if (!s_surface_prog) s_surface_prog = build_program_ex(kSurfaceVertex, kSurfaceFragment, 0);
    if (!s_surface_prog) return false;
    if (!s_surface_vao) {
        g_gl.GenVertexArrays(1, &s_surface_vao);
        g_gl.GenBuffers(1, &s_surface_vbo);
        g_gl.BindVertexArray(s_surface_vao);
        // Must come before VertexAttribPointer, which records in the vertex array whichever buffer
        // is bound to GL_ARRAY_BUFFER at that moment.
        g_gl.BindBuffer(GL_ARRAY_BUFFER, s_surface_vbo);
        g_gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(SurfaceVertex), nullptr);
        g_gl.EnableVertexAttribArray(0);
        g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(SurfaceVertex),
                                 reinterpret_cast<const void *>(offsetof(SurfaceVertex, u)));
        g_gl.EnableVertexAttribArray(1);
    }
    for (GLuint &tex : s_surface_tex)
        if (!tex) g_gl.GenTextures(1, &tex);
    return true;
}

// Relies on the caller for the program, vertex array, array buffer, texture unit and unpack
// settings. Pixels and corners are uploaded afresh on each call, so changed surface contents need
// no tracking.
void draw_surface(const PsxOpenxrSurface &surface, int slot, const SurfaceVertex corners[kCorners])
{
    g_gl.BindTexture(GL_TEXTURE_2D, s_surface_tex[slot]);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(surface.width),
                    static_cast<GLsizei>(surface.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, surface.pixels);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof(SurfaceVertex) * kCorners, corners, GL_STREAM_DRAW);
    g_gl.DrawArrays(GL_TRIANGLES, 0, kCorners);
}

// ---- Copies into a swapchain texture ----

struct CopyTarget {
    GLboolean scissor, srgb;
    GLint read_fb, draw_fb;
    GLuint fbo;
    bool complete;
};

// Remembers the state it changes and attaches the texture to a temporary framebuffer.
// close_copy_target must follow even when the framebuffer is incomplete, because the draw binding
// has already changed and the framebuffer has to be deleted.
CopyTarget open_copy_target(u32 texture)
{
    CopyTarget t{};
    t.scissor = g_gl.IsEnabled(GL_SCISSOR_TEST);
    t.srgb = g_gl.IsEnabled(GL_FRAMEBUFFER_SRGB);
    t.read_fb = integer(GL_READ_FRAMEBUFFER_BINDING);
    t.draw_fb = integer(GL_DRAW_FRAMEBUFFER_BINDING);
    g_gl.GenFramebuffers(1, &t.fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, t.fbo);
    g_gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    t.complete = g_gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (t.complete) {
        // A leftover scissor would cut off part of the blit or draw. With sRGB conversion
        // disabled, shader output is stored as written, so a copy into an sRGB image must supply
        // values that are already encoded.
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.Disable(GL_FRAMEBUFFER_SRGB);
    }
    return t;
}

void close_copy_target(const CopyTarget &t)
{
    gl_set_enabled(GL_SCISSOR_TEST, t.scissor != 0);
    gl_set_enabled(GL_FRAMEBUFFER_SRGB, t.srgb != 0);
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(t.read_fb));
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(t.draw_fb));
    GLuint fbo = t.fbo;
    g_gl.DeleteFramebuffers(1, &fbo);
}

// Decides who handles the encoding: an sRGB image takes the encoded values unchanged, while for
// other formats the copy shader is told to decode them to linear first.
bool srgb_swapchain(const PsxOpenxrStats &st) { return st.swapchain_format == GL_SRGB8_ALPHA8; }

bool make_native_texture(int w, int h)
{
    // Storage is kept while the size stays the same and respecified under the same name when it
    // changes. The contents are undefined after that until openxr_copy_native copies the window
    // into it.
    if (s_native_tex && s_native_tex_w == w && s_native_tex_h == h) return true;
    if (!s_native_tex) g_gl.GenTextures(1, &s_native_tex);
    const GLint bound = integer(GL_TEXTURE_BINDING_2D);
    g_gl.BindTexture(GL_TEXTURE_2D, s_native_tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    s_native_tex_w = w;
    s_native_tex_h = h;
    return true;
}

} // namespace

extern "C" {

// ---- Mods and tools ----

int psx_mod_openxr_enable(int on)
{
    gl_rt_take("openxr_enable");
    // Refused between begin and end as well as inside a pass, so VR is not switched on or off with
    // a frame half done.
    if (frame_open() || pass_open()) return 0;
    return psx_openxr_enable(on);
}

void psx_mod_openxr_recenter(void)
{
    gl_rt_take("openxr_recenter");
    psx_openxr_recenter();
}

int psx_mod_openxr_quad(double distance_m, double width_m, double height_m)
{
    gl_rt_take("openxr_quad");
    if (pass_open()) return 0;
    return psx_openxr_quad(distance_m, width_m, height_m);
}

int psx_mod_openxr_surface(const PsxOpenxrSurface *surface)
{
    gl_rt_take("openxr_surface");
    if (pass_open()) return 0;
    return psx_openxr_surface(surface);
}

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter)
{
    gl_rt_take("openxr_native_surface");
    if (pass_open()) return 0;
    const PsxOpenxrStats st = stats();
    if (st.frame_open || !st.compiled) return 0;
    if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_meter)) return 0;
    // Distance 0 skips the range checks, though width and units must still be finite and are
    // stored. For instance (2.0, 1.5, 100) is accepted and (0.1, 1.5, 100) is refused, being
    // nearer than 0.25 m.
    if (distance_m != 0.0 &&
        (distance_m < kNativeDistanceMin || distance_m > kNativeDistanceMax || !(width_m > 0.0) ||
         width_m > kNativeWidthMax || units_per_meter < kNativeUnitsMin || units_per_meter > kNativeUnitsMax))
        return 0;
    s_native_surface_pending = 0;
    g_vr_native.width = width_m;
    g_vr_native.distance = distance_m;
    g_vr_native.units = units_per_meter;
    s_native_surface_enabled = distance_m != 0.0 ? 1 : 0;
    return 1;
}

int psx_mod_openxr_begin(int width, int height, double units_per_meter)
{
    gl_rt_take("openxr_begin");
    if (width < 1 || width > kPairWMax || height < 1 || height > kPairHMax) return 0;
    // The native surface and stereo frames exclude each other: while the former is enabled, no
    // stereo frame can begin.
    if (s_native_surface_enabled || pass_open() || gl_renderer_stereo_unavailable()) return 0;
    s_begin_pair_id = s_stereo_valid ? s_stereo_pair[s_stereo_current & 1].pair_id : 0;
    return psx_openxr_begin(width, height, units_per_meter);
}

int psx_mod_openxr_view(int eye)
{
    gl_rt_take("openxr_view");
    return psx_openxr_view(eye);
}

int psx_mod_openxr_input(PsxOpenxrInput *out)
{
    gl_rt_take("openxr_input");
    if (pass_open()) return 0;
    return psx_openxr_input(out);
}

int psx_mod_openxr_hands(PsxOpenxrHands *out)
{
    gl_rt_take("openxr_hands");
    return psx_openxr_hands(out);
}

int psx_mod_openxr_end(int submit)
{
    gl_rt_take("openxr_end");
    const StereoPair &pair = s_stereo_pair[s_stereo_current & 1];
    // A frame is sent only if a pair was completed after begin. If begin noted pair 7 and 7 is
    // still current, send is 0; once 8 is current it is 1. psx_openxr_end is called either way, so
    // that a frame without a new picture is ended too.
    const int send = submit && s_stereo_valid && !pass_open() && pair.pair_id != s_begin_pair_id ? 1 : 0;
    if (send) psx_openxr_pair_metadata(&pair, pair.cycle);
    return psx_openxr_end(send, openxr_copy_eye);
}

// ---- The renderer's side ----

int xr_mirror_active(void)
{
    // The variable is read on first use and its result kept, so changing the environment later has
    // no effect.
    if (s_xr_mirror == -2) s_xr_mirror = present_vr_mirror_mode(std::getenv("PSX_VR_DESKTOP_MIRROR"));
    if (s_xr_mirror == 0) return 0;
    return stats().running ? 1 : 0;
}

// Draws into whichever draw framebuffer is bound and does not touch scissor or sRGB conversion, so
// the caller must have both disabled, as open_copy_target does.
int openxr_color_draw(u32 texture, int width, int height, int flip, int linear, float gamma)
{
    if (!ensure_copy_program()) return 1;
    ColorDrawState s = save_color_draw();
    g_gl.BindTexture(GL_TEXTURE_2D, texture);
    g_gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &s.min_filter);
    g_gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &s.mag_filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum cap : kFourCaps) g_gl.Disable(cap);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.Viewport(0, 0, width, height);
    g_gl.UseProgram(s_copy_prog);
    g_gl.Uniform1i(s_copy_u_tex, 0);
    g_gl.Uniform1i(s_copy_u_linear, linear ? 1 : 0);
    g_gl.Uniform1f(s_copy_u_gamma, gamma);
    // flip reverses the rows. Eye textures pass 1, matching the reversed source rows of the blit
    // in openxr_copy_eye; the picture copied from the window passes 0, like the straight blit in
    // openxr_copy_native.
    if (flip)
        g_gl.Uniform4f(s_copy_u_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    else
        g_gl.Uniform4f(s_copy_u_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
    g_gl.BindVertexArray(s_present_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    restore_color_draw(s, texture);
    return 1;
}

// Blends the surfaces into the eye's own framebuffer, so it has to run before that eye is copied
// out. Having no surface counts as success; 0 means that the GL objects could not be made.
int openxr_surface_draw(int eye)
{
    PsxOpenxrSurface surfaces[PSX_OPENXR_SURFACE_SLOTS];
    bool any[PSX_OPENXR_SURFACE_SLOTS] = {false, false};
    for (int slot = 0; slot < PSX_OPENXR_SURFACE_SLOTS; ++slot) {
        surfaces[slot] = PsxOpenxrSurface{};
        any[slot] = psx_openxr_surface_get(slot, &surfaces[slot]) != 0;
    }
    if (!any[0] && !any[1]) return 1;
    const SurfaceState saved = save_surface_state();
    for (GLenum cap : kSixCaps) g_gl.Disable(cap);
    if (!ensure_surface_objects()) {
        restore_surface_state(saved);
        return 0;
    }
    const StereoEye &target = s_stereo_pair[s_stereo_current & 1].eye[eye & 1];
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, target.fbo);
    g_gl.Viewport(0, 0, target.w, target.h);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.Enable(GL_BLEND);
    // Alpha uses GL_ONE as its source factor so that coverage adds up properly. Alpha 0.5 over an
    // opaque pixel gives 0.5 + 1 * 0.5 = 1, where GL_SRC_ALPHA would give 0.75 and leave the eye
    // image partly transparent.
    g_gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.UseProgram(s_surface_prog);
    g_gl.BindVertexArray(s_surface_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_surface_vbo);
    g_gl.ActiveTexture(GL_TEXTURE0);
    // With an unpack buffer bound, TexImage2D would take the pixel pointer as an offset into it.
    // The row length and skips are zeroed for a similar reason: the surface pixels are read as
    // tightly packed rows.
    g_gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    g_gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    const PsxOpenxrStats st = stats();
    // Without a depth test the order decides: slot 1 is blended over slot 0, whichever is nearer.
    // A surface that surface_corners rejects is left out for this eye alone.
    for (int slot = 0; slot < PSX_OPENXR_SURFACE_SLOTS; ++slot) {
        SurfaceVertex corners[kCorners];
        if (any[slot] && surface_corners(surfaces[slot], st, eye & 1, corners)) draw_surface(surfaces[slot], slot, corners);
    }
    restore_surface_state(saved);
    return 1;
}

int openxr_copy_eye(void *context, u32 texture, int width, int height)
{
    // The callback's context pointer is not an address; it carries the eye number itself.
    const int eye = static_cast<int>(reinterpret_cast<intptr_t>(context)) & 1;
    if (!openxr_surface_draw(eye)) return 0;
    const StereoEye &src = s_stereo_pair[s_stereo_current & 1].eye[eye];
    const CopyTarget t = open_copy_target(texture);
    if (t.complete) {
        const PsxOpenxrStats st = stats();
        // With an sRGB image and gamma 1 no colour needs changing, so a blit is enough. Its source
        // y runs from src.h down to 0 to turn the rows over. Any other case needs the shader for
        // gamma, decoding or both.
        if (srgb_swapchain(st) && s_present_gamma == 1.0f) {
            gl_bind_fb(GL_READ_FRAMEBUFFER, src.fbo);
            g_gl.BlitFramebuffer(0, src.h, src.w, 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        } else {
            openxr_color_draw(src.tex, width, height, 1, srgb_swapchain(st) ? 0 : 1, s_present_gamma);
        }
        g_gl.Flush();
    }
    close_copy_target(t);
    return t.complete ? 1 : 0;
}

int openxr_copy_native(void *, u32 texture, int width, int height)
{
    if (!ensure_copy_program() || !s_present_vao) return 0;
    const s32 *r = s_native_surface_rect;
    // Clears errors left by earlier calls, so that the check at the end reports only what this
    // copy caused.
    gl_drain_errors();
    const CopyTarget t = open_copy_target(texture);
    if (t.complete) {
        // Framebuffer 0 is the window, and r is x, y, width, height within it.
        gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
        if (srgb_swapchain(stats())) {
            g_gl.BlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                                 GL_LINEAR);
        } else if (make_native_texture(r[2], r[3])) {
            const GLint bound = integer(GL_TEXTURE_BINDING_2D);
            g_gl.BindTexture(GL_TEXTURE_2D, s_native_tex);
            // A shader cannot sample the window, so the rectangle is first copied into a texture
            // of exactly its size, from the read framebuffer bound above.
            g_gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r[0], r[1], r[2], r[3]);
            g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
            openxr_color_draw(s_native_tex, width, height, 0, 1, 1.0f);
        }
        g_gl.Flush();
    }
    close_copy_target(t);
    return t.complete && gl_drain_errors() == GL_NO_ERROR ? 1 : 0;
}

// Drops the names without deleting the objects, which suits a context that is already gone; in a
// live one they would leak. The next use creates everything again.
void openxr_forget_objects(void)
{
    s_copy_prog = 0;
    s_copy_u_tex = s_copy_u_linear = s_copy_u_gamma = s_copy_u_uv_rect = -1;
    s_surface_prog = s_surface_vao = s_surface_vbo = 0;
    s_surface_tex[0] = s_surface_tex[1] = 0;
    s_native_tex = 0;
    s_native_tex_w = s_native_tex_h = 0;
}

} // extern "C"
