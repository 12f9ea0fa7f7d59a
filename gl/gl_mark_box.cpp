// The CPU's record of where each depth-stencil renderbuffer may hold bloom marks. Every marking
// draw is bounded from the vertices it drew, mapped exactly as the vertex stage maps them (the
// program's own mapping uniforms and the viewport, both monotonic along each axis, so the
// vertices' extent maps to the drawing's extent), widened against rounding and by the line
// width, then cut to the scissor. The record is only ever larger than the marks: whatever cannot
// be bounded leaves its renderbuffer marked anywhere.
#include "gl/gl_mark_box.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "gl/gl_api.h"
#include "gl/gl_core.h"

namespace {

constexpr int kAnywhere = 1 << 28;
constexpr int kEntries = 16;

// A renderbuffer whose marks lie within box (empty when x1 <= x0). One without an entry may hold
// marks anywhere.
struct Entry {
    GLuint rb;
    int box[4];
};
Entry s_entries[kEntries];
int s_entry_n = 0;

const unsigned char *s_verts = nullptr; // floats, position first, s_vert_stride floats apart
int s_vert_n = 0, s_vert_stride = 0;

bool box_empty(const int b[4]) { return b[2] <= b[0] || b[3] <= b[1]; }

Entry *find(GLuint rb)
{
    for (int i = 0; i < s_entry_n; ++i)
        if (s_entries[i].rb == rb) return &s_entries[i];
    return nullptr;
}

void erase(GLuint rb)
{
    Entry *e = find(rb);
    if (!e) return;
    *e = s_entries[--s_entry_n];
}

// An entry with nothing marked; with the table full another renderbuffer's entry goes (it may then
// be marked anywhere).
void set_unmarked(GLuint rb)
{
    Entry *e = find(rb);
    if (!e) {
        if (s_entry_n == kEntries) erase(s_entries[0].rb);
        e = &s_entries[s_entry_n++];
        e->rb = rb;
    }
    e->box[0] = e->box[1] = e->box[2] = e->box[3] = 0;
}

void grow(GLuint rb, const int b[4])
{
    Entry *e = find(rb);
    if (e) mark_box_union(e->box, b);
}

// The depth-stencil renderbuffer of the bound draw framebuffer: 0 with none (the window, or a
// stencil texture no mask is read from); false when it cannot be asked.
bool bound_renderbuffer(GLuint *rb)
{
    *rb = 0;
    GLint fbo = 0;
    g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    if (fbo == 0) return true;
    if (!g_gl.GetFramebufferAttachmentParameteriv) return false;
    GLint type = GL_NONE, name = 0;
    g_gl.GetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type != GL_RENDERBUFFER) return true;
    g_gl.GetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    *rb = static_cast<GLuint>(name);
    return true;
}

// The scissor box when the test is on, else the whole plane.
void scissor_box(int b[4])
{
    if (g_gl.IsEnabled(GL_SCISSOR_TEST) != GL_TRUE) {
        b[0] = b[1] = 0;
        b[2] = b[3] = kAnywhere;
        return;
    }
    GLint s[4] = {0, 0, 0, 0};
    g_gl.GetIntegerv(GL_SCISSOR_BOX, s);
    b[0] = s[0];
    b[1] = s[1];
    b[2] = s[0] + std::max(0, s[2]);
    b[3] = s[1] + std::max(0, s[3]);
}

bool uniform(GLuint program, GLint location, float *value)
{
    if (location < 0) return false;
    g_gl.GetUniformfv(program, location, value);
    return true;
}

// The vertex stage's mapping of native x and y to clip space (see vram_to_clip).
struct ClipMap {
    float shift, xoff, xhalf, xscale, xcenter;
    double x(double v) const
    {
        if (xscale < 0.0f) {
            const double s = -xscale, h = xhalf / s, left = xcenter - h, right = xcenter + h;
            if (v < left) v = left + (v - left) * s;
            else if (v > right) v = right + (v - right) * s;
        } else {
            v = (v - xcenter) * xscale + xcenter;
        }
        return (v + shift + xoff) / xhalf - 1.0;
    }
    double y(double v) const { return (v + shift) / 256.0 - 1.0; }
};

bool clip_map(ClipMap *m)
{
    if (!g_gl.GetUniformfv) return false;
    GLint program = 0;
    g_gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLuint p = static_cast<GLuint>(program);
    GLint loc[5];
    if (p != 0 && p == s_geo_prog) {
        const GLint l[5] = {s_geo_u.shift, s_geo_u.xoff, s_geo_u.xhalf, s_geo_u.xscale, s_geo_u.xcenter};
        std::copy(l, l + 5, loc);
    } else if (p != 0 && p == s_tex_prog) {
        const GLint l[5] = {s_tex_u.shift, s_tex_u.xoff, s_tex_u.xhalf, s_tex_u.xscale, s_tex_u.xcenter};
        std::copy(l, l + 5, loc);
    } else {
        return false;
    }
    return uniform(p, loc[0], &m->shift) && uniform(p, loc[1], &m->xoff) && uniform(p, loc[2], &m->xhalf) &&
           uniform(p, loc[3], &m->xscale) && uniform(p, loc[4], &m->xcenter) && m->xhalf > 0.0f;
}

// The native extent of the first count uploaded vertices; false when it has none or is not finite.
bool vertex_extent(int count, double e[4])
{
    if (!s_verts || count <= 0 || count > s_vert_n) return false;
    e[0] = e[2] = HUGE_VAL;
    e[1] = e[3] = -HUGE_VAL;
    for (int i = 0; i < count; ++i) {
        float v[2];
        memcpy(v, s_verts + static_cast<size_t>(i) * static_cast<size_t>(s_vert_stride) * sizeof(float), sizeof v);
        if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return false;
        e[0] = std::min(e[0], static_cast<double>(v[0]));
        e[1] = std::max(e[1], static_cast<double>(v[0]));
        e[2] = std::min(e[2], static_cast<double>(v[1]));
        e[3] = std::max(e[3], static_cast<double>(v[1]));
    }
    return true;
}

// The pixels a draw of the first count uploaded vertices can touch on the bound framebuffer.
bool draw_box(int count, int lines, int b[4])
{
    double e[4];
    ClipMap m{};
    if (!vertex_extent(count, e) || !clip_map(&m)) return false;
    GLint vp[4] = {0, 0, 0, 0};
    g_gl.GetIntegerv(GL_VIEWPORT, vp);
    const double cx[2] = {m.x(e[0]), m.x(e[1])}, cy[2] = {m.y(e[2]), m.y(e[3])};
    const double half_w = vp[2] / 2.0, half_h = vp[3] / 2.0;
    const double x0 = vp[0] + (std::min(cx[0], cx[1]) + 1.0) * half_w;
    const double x1 = vp[0] + (std::max(cx[0], cx[1]) + 1.0) * half_w;
    const double y0 = vp[1] + (cy[0] + 1.0) * half_h, y1 = vp[1] + (cy[1] + 1.0) * half_h;
    if (!(fabs(x0) < kAnywhere && fabs(x1) < kAnywhere && fabs(y0) < kAnywhere && fabs(y1) < kAnywhere)) return false;
    int margin = 1;
    if (lines) {
        GLfloat width = 1.0f;
        g_gl.GetFloatv(GL_LINE_WIDTH, &width);
        margin += static_cast<int>(ceilf(std::max(width, 1.0f)));
    }
    int s[4];
    scissor_box(s);
    b[0] = std::max(s[0], static_cast<int>(floor(x0)) - margin);
    b[1] = std::max(s[1], static_cast<int>(floor(std::min(y0, y1))) - margin);
    b[2] = std::min(s[2], static_cast<int>(ceil(x1)) + margin);
    b[3] = std::min(s[3], static_cast<int>(ceil(std::max(y0, y1))) + margin);
    return true;
}

bool covers(const int outer[4], const int inner[4])
{
    return outer[0] <= inner[0] && outer[1] <= inner[1] && outer[2] >= inner[2] && outer[3] >= inner[3];
}

} // namespace

extern "C" {

void mark_box_vertices(const void *v, int count, int stride)
{
    s_verts = static_cast<const unsigned char *>(v);
    s_vert_n = count;
    s_vert_stride = stride;
}

void mark_box_note_marks(int count, int lines)
{
    GLuint rb = 0;
    if (!bound_renderbuffer(&rb)) {
        s_entry_n = 0;
        return;
    }
    if (!rb || !find(rb)) return;
    int b[4];
    if (draw_box(count, lines, b))
        grow(rb, b);
    else
        erase(rb);
}

void mark_box_note_clear(void)
{
    GLint mask = 0, value = 0;
    g_gl.GetIntegerv(GL_STENCIL_WRITEMASK, &mask);
    if (!(mask & 2)) return;
    g_gl.GetIntegerv(GL_STENCIL_CLEAR_VALUE, &value);
    GLuint rb = 0;
    if (!bound_renderbuffer(&rb)) {
        s_entry_n = 0;
        return;
    }
    if (!rb) return;
    int s[4];
    scissor_box(s);
    if (value & 2) {
        grow(rb, s);
        return;
    }
    const Entry *e = find(rb);
    if (s[2] == kAnywhere || (e && covers(s, e->box))) set_unmarked(rb);
}

void mark_box_forget(u32 renderbuffer) { erase(renderbuffer); }

int mark_box_of(u32 renderbuffer, int box[4])
{
    const Entry *e = find(renderbuffer);
    if (e && box_empty(e->box)) return 0;
    if (e) {
        std::copy(e->box, e->box + 4, box);
    } else {
        box[0] = box[1] = 0;
        box[2] = box[3] = kAnywhere;
    }
    return 1;
}

void mark_box_reset(void)
{
    s_entry_n = 0;
    s_verts = nullptr;
    s_vert_n = 0;
}

void mark_box_union(int into[4], const int box[4])
{
    if (box_empty(box)) return;
    if (box_empty(into)) {
        std::copy(box, box + 4, into);
        return;
    }
    into[0] = std::min(into[0], box[0]);
    into[1] = std::min(into[1], box[1]);
    into[2] = std::max(into[2], box[2]);
    into[3] = std::max(into[3], box[3]);
}

} // extern "C"
