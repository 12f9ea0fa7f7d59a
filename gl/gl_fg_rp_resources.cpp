// Reprojection's programs, vertex arrays and helpers. The label pass rasterises the recorded
// triangles into a floating buffer of (inverse depth, class, view) per texel; the warp moves a grid
// of one cell per native pixel through each view's camera motion using those labels; the composite
// keeps static and HUD pixels and leaves the rest to the warp. Everything here lives until
// frame generation is turned off or reprojection is left.
#include "gl/gl_fg_rp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_test_hooks.h"

// Builds, hands out and frees what reprojection keeps between frames, with its handles, work
// arrays and capacities held in the one record s_rp. rp_resources comes first and is a cheap check
// once `made` is set; the grid and the vertex array follow when rp_warp_grid and rp_reserve are
// asked for them. rp_free zeroes the record, so the next rp_resources starts from nothing.
// Building, freeing and the grid upload issue GL calls and need the context current, while
// rp_is_car and rp_pz_scale only do arithmetic on the recorded triangles and the camera fit.
GlRp s_rp;

namespace {

// gl_renderer_frame_gen_json may initialise the same cost model first, with literal 2.0 and 16.0,
// so these two must stay equal to those or the backoff would depend on which ran first.
constexpr double kCostBackoffS = 2.0, kCostMaxBackoffS = 16.0;
constexpr int kColdSamplesAtStart = 4;
// A share of the vertex's depth, so the allowed error grows with distance.
constexpr float kCarTolerance = 0.04f;
constexpr u32 kMinRatios = 16;
constexpr u8 kStatusObject = 2;

// Depth is 1/iz over 2^18, so the whole recorded range of view-space depth fits before the clamp.
const char *const kLabelVertex = R"(#version 330 core
layout(location = 0) in vec4 a_v;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out vec2 v_class_view;
void main() {
    float d = a_v.z > 0.0 ? clamp((1.0 / a_v.z) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a_v.x / u_size.x * 2.0 - 1.0, a_v.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    v_iz = a_v.z;
    v_class_view = vec2(a_v.w, a_view);
}
)";

// Position is written with w = 1, so v_iz interpolates linearly on screen, which is exact for
// inverse depth across a flat triangle. Class and view are flat because a blend of two labels
// would name a third one.
const char *const kLabelFragment = R"(#version 330 core
in float v_iz;
flat in vec2 v_class_view;
out vec4 frag;
void main() { frag = vec4(v_iz, v_class_view, 1.0); }
)";

// One cell per native pixel. Each grid corner is shaded once: it moves by its own label, and as
// the last vertex of both triangles of the cell to its left it decides, flat for the whole cell,
// whether that cell is dropped (corners not all warpable world in one view, or a stretched edge)
// so that the other picture or the replay fills it. Corners are numbered band by band (see
// rp_warp_grid) so that neighbouring cells reuse them from the driver's vertex cache.
#define RP_TEXT_OF(x) #x
// The second step makes the preprocessor expand RP_WARP_BAND before quoting it; with RP_TEXT_OF
// alone the shader would receive the macro's name instead of its number.
#define RP_TEXT(x) RP_TEXT_OF(x)
// Classes 1 and 4 count as warpable world. warp() lifts the pixel to camera space with its view's
// centre and focal length, applies three matrix rows and projects again, holding the new depth to
// at least 16 and a quarter of the old one so the division stays bounded. The uniform arrays have
// room for views 0 to 3 only, so a label must not carry a higher view. Corners in column 0 have no
// cell to their left; their v_bad is not used, since no triangle ends on them.
const char *const kWarpVertex = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
out vec2 v_grid;
flat out float v_bad;
const int kBand = )" RP_TEXT(RP_WARP_BAND) R"(;
vec4 label_at(vec2 corner) {
    ivec2 t = ivec2(clamp(corner * u_zs, vec2(0.0), u_zsize - 1.0));
    return texelFetch(u_z, t, 0);
}
bool warpable(vec4 l) {
    bool world = (l.g > 0.5 && l.g < 1.5) || (l.g > 3.5 && l.g < 4.5);
    return world && l.r > 0.0;
}
vec3 warp(vec2 p, vec4 l) {
    int view = int(l.b + 0.5);
    vec4 V = u_view[view];
    float Z = 1.0 / l.r;
    vec2 r = p - u_ox;
    vec4 P = vec4((r.x - V.x) * Z / V.z, (r.y - V.y) * Z / V.z, Z, 1.0);
    vec3 q = vec3(dot(u_M[3 * view], P), dot(u_M[3 * view + 1], P), dot(u_M[3 * view + 2], P));
    q.z = max(q.z, max(16.0, 0.25 * Z));
    return vec3(V.z * q.xy / q.z + V.xy + u_ox, q.z);
}
vec2 corner_of(int id) {
    int across = kBand + 1;
    int per_band = across * int(u_grid.y);
    int band = id / per_band;
    int in_band = id - band * per_band;
    int row = in_band / across;
    return vec2(float(band * kBand + in_band - row * across), float(row));
}
void main() {
    vec2 mine = corner_of(gl_VertexID);
    vec2 g = mine - vec2(1, 0);
    vec2 at[4] = vec2[4](g, mine, g + vec2(0, 1), mine + vec2(0, 1));
    vec4 l[4];
    bool good = true;
    for (int i = 0; i < 4; ++i) {
        l[i] = label_at(at[i]);
        good = good && warpable(l[i]) && abs(l[i].b - l[0].b) < 0.5;
    }
    vec3 w[4];
    if (warpable(l[1])) w[1] = warp(mine, l[1]);
    if (good) {
        w[0] = warp(at[0], l[0]);
        w[2] = warp(at[2], l[2]);
        w[3] = warp(at[3], l[3]);
        float longest = max(max(distance(w[0].xy, w[1].xy), distance(w[0].xy, w[2].xy)),
                            max(distance(w[1].xy, w[3].xy), distance(w[2].xy, w[3].xy)));
        good = longest <= 1.5;
    }
    v_grid = mine;
    v_bad = good ? 0.0 : 1.0;
    if (warpable(l[1])) {
        float d = clamp(w[1].z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
        gl_Position = vec4(w[1].xy / u_size * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    } else {
        gl_Position = vec4(mine / u_size * 2.0 - 1.0, 1.0, 1.0);
    }
}
)";

// v_grid is the cell's position before the warp, so the colour comes from where the pixel was in
// the source picture, unfiltered. Debug mode 1 shows that position as a pattern repeating after 32
// native pixels.
const char *const kWarpFragment = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_grid;
flat in float v_bad;
out vec4 frag;
void main() {
    if (v_bad > 0.5) discard;
    if (u_dbg == 1) {
        frag = vec4(fract(v_grid / 32.0), 0.5, 1.0);
        return;
    }
    frag = texelFetch(u_src, ivec2(floor((u_srcorg + v_grid) * u_S)), 0);
}
)";

// Vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so a single triangle from -1 to 3 in clip
// space covers the viewport without a vertex buffer.
const char *const kCompositeVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Labels are looked up at 2.0 * p, so the label buffer must hold two texels per native pixel each
// way. Class 0 copies the source, class 3 takes the previous picture when there is one, and the
// other classes are discarded. u_prev is read at the same texel as u_src, so both must share size
// and layout.
const char *const kCompositeFragment = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
out vec4 frag;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    float cls = texelFetch(u_z, ivec2(clamp(2.0 * p, vec2(0.0), u_zsize - 1.0)), 0).g;
    ivec2 t = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    bool c1 = cls > 0.5 && cls < 1.5, c2 = cls > 1.5 && cls < 2.5, c3 = cls > 2.5 && cls < 3.5;
    if (u_dbg == 2) {
        frag = vec4(c1 ? 0.0 : 1.0, c2 ? 1.0 : 0.0, c3 ? 1.0 : (cls < 0.5 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (c3) {
        frag = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
        return;
    }
    if (cls > 0.5) discard;
    frag = texelFetch(u_src, t, 0);
}
)";

// The fault the test hook asks for: a fragment stage that does not compile.
const char *const kFaultedFragment = "#version 330 core\nvoid main() { undeclared_output = 1; }\n";

// The hook swaps only the fragment stage, so the failure runs through the real compile path and
// rp_resources' own cleanup.
GLuint build(const char *name, const char *vertex, const char *fragment)
{
    return build_program_ex(vertex, gl_test_program_faulted(name) ? kFaultedFragment : fragment, 0);
}

// GL answers -1 for a uniform the linker dropped, and ignores later writes to location -1, so
// callers need no check.
GLint loc(GLuint program, const char *name) { return g_gl.GetUniformLocation(program, name); }

void locate_uniforms()
{
    s_rp.label_u.size = loc(s_rp.label_prog, "u_size");
    const GLuint w = s_rp.warp_prog;
    // Filled by position: the order here must follow the field order of GlRpWarpUniforms, as all
    // fields hold the same kind of value and a swap would compile.
    s_rp.warp_u = GlRpWarpUniforms{loc(w, "u_z"),    loc(w, "u_zsize"), loc(w, "u_zs"),    loc(w, "u_grid"),
                                   loc(w, "u_size"), loc(w, "u_ox"),    loc(w, "u_view"),  loc(w, "u_M"),
                                   loc(w, "u_dbias"), loc(w, "u_src"),  loc(w, "u_srcorg"), loc(w, "u_S"),
                                   loc(w, "u_dbg")};
    const GLuint c = s_rp.composite_prog;
    s_rp.composite_u = GlRpCompositeUniforms{loc(c, "u_src"),    loc(c, "u_z"), loc(c, "u_zsize"),
                                             loc(c, "u_org"),    loc(c, "u_srcorg"), loc(c, "u_S"),
                                             loc(c, "u_prev"),   loc(c, "u_has_prev"), loc(c, "u_dbg")};
}

// Runs once per build of the resources, so a changed variable takes effect only after rp_free and
// a new rp_resources.
void read_settings()
{
    const char *debug = std::getenv("PSX_RP_DEBUG");
    s_rp.debug = debug ? std::atoi(debug) : 0;
    const char *no_prev = std::getenv("PSX_RP_NOPREV");
    // Unset, empty or starting with '0' leaves it off; other text, even "no", turns it on.
    s_rp.no_prev = no_prev && no_prev[0] != '\0' && no_prev[0] != '0' ? 1 : 0;
}

void make_vertex_arrays()
{
    constexpr GLsizei stride = RP_VERTEX_FLOATS * sizeof(float);
    g_gl.GenVertexArrays(1, &s_rp.label_vao);
    g_gl.GenBuffers(1, &s_rp.label_vbo);
    g_gl.BindVertexArray(s_rp.label_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_rp.label_vbo);
    g_gl.EnableVertexAttribArray(0);
    // The attribute remembers the buffer bound at this call, which is why the buffer can be
    // unbound afterwards. Floats 0 to 3 are x, y, inverse depth and class; float 4 is the view.
    g_gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    g_gl.EnableVertexAttribArray(1);
    g_gl.VertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(4 * sizeof(float)));
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    // The core profile refuses to draw without a vertex array bound, even when the shader reads
    // nothing but gl_VertexID.
    g_gl.GenVertexArrays(1, &s_rp.empty_vao);
}

// Corner `local_x` (0 to RP_WARP_BAND) of corner row y in a band, numbered as the warp shader's
// corner_of reads it back.
u32 grid_corner(s32 band, s32 across_rows, s32 local_x, s32 y)
{
    // Must stay the inverse of corner_of, whose u_grid.y has to be the corner row count. If the
    // band were 8 wide with 11 corner rows, corner 3 of row 2 in band 1 would be (11 + 2) * 9 + 3
    // = 120; the shader gets band 120 / 99 = 1, row 21 / 9 = 2 and x = 8 + 3 = 11.
    return static_cast<u32>((band * across_rows + y) * (RP_WARP_BAND + 1) + local_x);
}

// Both triangles of cell (x, y) end on its corner (x + 1, y), the vertex whose flat output decides
// the cell, and share the diagonal from that corner to (x, y + 1).
void fill_grid(u32 *out, s32 cells_x, s32 rows)
{
    const s32 corner_rows = rows + 1;
    for (s32 band = 0; band * RP_WARP_BAND < cells_x; ++band) {
        // The last band may be narrower: 20 cells in bands of 8 give 8, 8 and 4. Numbering still
        // uses the full width, leaving some ids unused. The column between two bands has two ids
        // per corner, which decode to the same place, so no seam opens.
        const s32 width = std::min<s32>(RP_WARP_BAND, cells_x - band * RP_WARP_BAND);
        for (s32 y = 0; y < rows; ++y)
            for (s32 x = 0; x < width; ++x) {
                const u32 c00 = grid_corner(band, corner_rows, x, y), c10 = grid_corner(band, corner_rows, x + 1, y);
                const u32 c01 = grid_corner(band, corner_rows, x, y + 1);
                const u32 c11 = grid_corner(band, corner_rows, x + 1, y + 1);
                // Relies on GL's default of taking flat outputs from a triangle's last vertex;
                // reordering these indices would make another cell's verdict apply.
                const u32 cell[6] = {c01, c00, c10, c11, c01, c10};
                std::memcpy(out, cell, sizeof cell);
                out += 6;
            }
    }
}

void delete_program(GLuint &program)
{
    if (program && g_gl.DeleteProgram) g_gl.DeleteProgram(program);
    program = 0;
}

void drop_label(GlRpLabelBuffer &l)
{
    if (l.fbo) g_gl.DeleteFramebuffers(1, &l.fbo);
    if (l.tex) g_gl.DeleteTextures(1, &l.tex);
    if (l.rb) g_gl.DeleteRenderbuffers(1, &l.rb);
    l = GlRpLabelBuffer{};
}

void init_cost_model()
{
    // The model lives in s_fg and outlasts rp_free, so it is initialised only once and keeps what
    // it measured, while the clamp and the cold samples are set again at each build.
    if (!s_fg.cost_set) fg_cost_init(&s_fg.cost, kCostBackoffS, kCostMaxBackoffS);
    s_fg.cost_set = 1;
    s_fg.cost.clamp = s_fg_cfg.reproject.load();
    fg_cost_cold(&s_fg.cost, kColdSamplesAtStart);
}

// Grows a work array to hold `need` items, doubling; false when it cannot.
template <typename T> bool grow(T *&items, u32 &cap, u32 need, u32 first)
{
    if (need <= cap && items) return true;
    // Doubles from the current capacity: 1024 with a need of 3000 becomes 4096. `first` must not
    // be zero, or the loop would not end. On failure the pointer and capacity stay as they were.
    u32 next = cap ? cap : first;
    while (next < need) next *= 2;
    void *grown = gl_fg_realloc(items, static_cast<size_t>(next) * sizeof(T));
    if (!grown) return false;
    items = static_cast<T *>(grown);
    cap = next;
    return true;
}

// Moves vertex k by its view's fitted camera motion and measures how far that lands from the
// position matched in the other frame. A larger gap than the camera explains means the object
// moved by itself.
bool object_left_camera(const FgPrim &p, const FgVertPlace &place, int k)
{
    float m[9], t[3];
    if (place.status != kStatusObject || place.view < 0) return false;
    if (!fg_view_affine(&s_fg.fit, static_cast<u32>(place.view), m, t, 0.0f)) return false;
    const float *v = &p.pos[3 * k];
    float d2 = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float moved = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2] + t[i];
        d2 += (moved - place.other[i]) * (moved - place.other[i]);
    }
    // At depth 999 the tolerance is 0.04 * 1000 = 40 units; the added 1 keeps it above zero close
    // to the camera.
    const float tolerance = kCarTolerance * (1.0f + std::fabs(v[2]));
    return std::sqrt(d2) > tolerance;
}

} // namespace

int rp_resources(void)
{
    if (s_rp.made) return 1;
    init_cost_model();
    s_rp.label_prog = build("rp_label_prog", kLabelVertex, kLabelFragment);
    // Each build waits for the one before, so a zero composite_prog below stands for a failure of
    // any of the three.
    if (s_rp.label_prog) s_rp.warp_prog = build("rp_warp_prog", kWarpVertex, kWarpFragment);
    if (s_rp.warp_prog) s_rp.composite_prog = build("rp_composite_prog", kCompositeVertex, kCompositeFragment);
    if (!s_rp.composite_prog || !g_gl.Uniform4fv) {
        // Frees whatever was built before the failure, then switches the method off so that it is
        // not left selected without programs.
        rp_free();
        s_fg_cfg.reproject.store(0);
        return 0;
    }
    locate_uniforms();
    read_settings();
    make_vertex_arrays();
    s_rp.made = 1;
    return 1;
}

void rp_free(void)
{
    delete_program(s_rp.label_prog);
    delete_program(s_rp.warp_prog);
    delete_program(s_rp.composite_prog);
    if (s_rp.label_vao) g_gl.DeleteVertexArrays(1, &s_rp.label_vao);
    if (s_rp.empty_vao) g_gl.DeleteVertexArrays(1, &s_rp.empty_vao);
    if (s_rp.label_vbo) g_gl.DeleteBuffers(1, &s_rp.label_vbo);
    if (s_rp.grid_vao) g_gl.DeleteVertexArrays(1, &s_rp.grid_vao);
    if (s_rp.grid_ibo) g_gl.DeleteBuffers(1, &s_rp.grid_ibo);
    for (GlRpLabelBuffer &l : s_rp.labels) drop_label(l);
    // These arrays grow through gl_fg_realloc, so its memory has to be the kind std::free accepts.
    std::free(s_rp.verts);
    std::free(s_rp.vm);
    std::free(s_rp.ratios);
    std::free(s_rp.needles);
    std::free(s_rp.hud);
    // Clears handles, capacities and `made` together; a capacity outliving its array would let a
    // later write go through a stale pointer.
    s_rp = GlRp{};
    gl_fg_drop_scenes();
}

int rp_warp_grid(s32 cells_x, s32 rows)
{
    if (cells_x <= 0 || rows <= 0) return 0;
    // Rebuilt only when the size changes. For 320 by 240 cells it is 460,800 indices, about 1.8
    // MB.
    if (s_rp.grid_ibo && s_rp.grid_w == cells_x && s_rp.grid_rows == rows) return 1;
    const size_t count = static_cast<size_t>(cells_x) * static_cast<size_t>(rows) * 6u;
    u32 *indices = static_cast<u32 *>(std::malloc(count * sizeof(u32)));
    if (!indices) return 0;
    fill_grid(indices, cells_x, rows);
    if (!s_rp.grid_vao) g_gl.GenVertexArrays(1, &s_rp.grid_vao);
    if (!s_rp.grid_ibo) g_gl.GenBuffers(1, &s_rp.grid_ibo);
    // The index buffer binding belongs to the vertex array, so the array is bound first and
    // released without unbinding the buffer.
    g_gl.BindVertexArray(s_rp.grid_vao);
    g_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_rp.grid_ibo);
    g_gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(u32)), indices, GL_STATIC_DRAW);
    g_gl.BindVertexArray(0);
    std::free(indices);
    s_rp.grid_w = cells_x, s_rp.grid_rows = rows;
    return 1;
}

// `vertices` is the total wanted, not the number to add.
int rp_reserve(u32 vertices)
{
    return grow(s_rp.verts, s_rp.verts_cap, vertices * RP_VERTEX_FLOATS, RP_FIRST_FLOATS) ? 1 : 0;
}

int rp_push_quad(u32 *count, float x0, float y0, float x1, float y1)
{
    // On failure the count is unchanged and nothing was written, so the caller's list stays
    // usable.
    if (!rp_reserve(*count + 6)) return 0;
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    // Taken after the reserve, which may have moved the array.
    float *v = s_rp.verts + static_cast<size_t>(*count) * RP_VERTEX_FLOATS;
    // Zero inverse depth puts the quad at the nearest depth in the label pass, and class 0 makes
    // the composite copy those pixels and the warp skip them.
    for (const auto &c : corners) {
        *v++ = c[0], *v++ = c[1], *v++ = 0.0f, *v++ = 0.0f, *v++ = 0.0f;
    }
    *count += 6;
    return 1;
}

int rp_is_car(const FgPrimList *prims, u32 index)
{
    if (!prims || index >= prims->count || !s_fg.places || s_fg.places_cap < 3 * (index + 1)) return 0;
    const FgPrim &p = prims->items[index];
    const FgVertPlace *place = &s_fg.places[3 * index];
    // All three corners must be object corners with a usable view before any is judged, so a
    // partly matched triangle gives 0 even if one corner clearly moved.
    for (int k = 0; k < 3; ++k) {
        float m[9], t[3];
        if (place[k].status != kStatusObject || place[k].view < 0) return 0;
        if (!fg_view_affine(&s_fg.fit, static_cast<u32>(place[k].view), m, t, 0.0f)) return 0;
    }
    for (int k = 0; k < 3; ++k)
        if (object_left_camera(p, place[k], k)) return 1;
    return 0;
}

float rp_pz_scale(const FgPrimList *prims, u32 *count)
{
    s_rp.ratio_count = 0;
    if (count) *count = 0;
    if (!prims || !prims->count) return 1.0f;
    for (u32 i = 0; i < prims->count; ++i) {
        const FgPrim &p = prims->items[i];
        for (int k = 0; k < 3; ++k) {
            const float z = p.pos[3 * k + 2];
            // Written as negated comparisons so that NaN is rejected too; the sort below needs
            // values that can be ordered.
            if (!p.src_id[k] || !(z >= 1.0f) || !(p.z[k] >= 1.0f)) continue;
            if (!grow(s_rp.ratios, s_rp.ratio_cap, s_rp.ratio_count + 1, 1024u)) return 1.0f;
            s_rp.ratios[s_rp.ratio_count++] = z / p.z[k];
        }
    }
    if (count) *count = s_rp.ratio_count;
    if (s_rp.ratio_count < kMinRatios) return 1.0f;
    std::qsort(s_rp.ratios, s_rp.ratio_count, sizeof(float), rp_float_cmp);
    // The median keeps a few bad matches from shifting the scale; with 16 ratios this is index 8,
    // the upper of the middle two.
    return s_rp.ratios[s_rp.ratio_count / 2];
}

int rp_float_cmp(const void *a, const void *b)
{
    const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
    // Subtracting and converting to int would call 0.2 and 0.7 equal.
    return x < y ? -1 : (x > y ? 1 : 0);
}

int rp_vm_cmp(const void *a, const void *b)
{
    const u32 x = *static_cast<const u32 *>(a), y = *static_cast<const u32 *>(b);
    // Compared rather than subtracted, because an unsigned difference wraps and could take the
    // wrong sign.
    return x < y ? -1 : (x > y ? 1 : 0);
}
