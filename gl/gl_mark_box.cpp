// The CPU's record of where each depth-stencil renderbuffer may hold bloom marks: a few boxes, so
// that marks scattered over the picture are not one box that covers it. Every marking draw is
// bounded from the vertices it drew, mapped exactly as the vertex stage maps them (the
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

// A renderbuffer whose marks lie within its boxes (count of them; none when 0), which do not
// overlap. One without an entry may hold marks anywhere.
struct Entry {
    GLuint rb;
    int count;
    int boxes[MARK_BOX_MAX_BOXES][4];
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
    e->count = 0;
}

bool overlap(const int a[4], const int b[4]) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }

long long area(const int b[4]) { return static_cast<long long>(b[2] - b[0]) * (b[3] - b[1]); }

void remove_box(Entry &e, int i)
{
    std::copy(e.boxes[e.count - 1], e.boxes[e.count - 1] + 4, e.boxes[i]);
    --e.count;
}

// Box i takes in every box it overlaps, again until none does (the union may reach further ones).
void merge_overlapping(Entry &e, int i)
{
    for (bool merged = true; merged;) {
        merged = false;
        for (int j = 0; j < e.count; ++j) {
            if (j == i || !overlap(e.boxes[i], e.boxes[j])) continue;
            mark_box_union(e.boxes[i], e.boxes[j]);
            if (i == e.count - 1) i = j;
            remove_box(e, j);
            merged = true;
            break;
        }
    }
}

// The box whose union with b grows least.
int closest(const Entry &e, const int b[4])
{
    int best = 0;
    long long best_growth = -1;
    for (int i = 0; i < e.count; ++i) {
        int u[4];
        std::copy(e.boxes[i], e.boxes[i] + 4, u);
        mark_box_union(u, b);
        const long long growth = area(u) - area(e.boxes[i]);
        if (best_growth < 0 || growth < best_growth) {
            best = i;
            best_growth = growth;
        }
    }
    return best;
}

// Scattered marks keep boxes of their own, up to the table's size; beyond it a mark joins the box
// it grows least.
void grow(GLuint rb, const int b[4])
{
    Entry *e = find(rb);
    if (!e || box_empty(b)) return;
    int i = 0;
    if (e->count < MARK_BOX_MAX_BOXES) {
        i = e->count++;
        std::copy(b, b + 4, e->boxes[i]);
    } else {
        i = closest(*e, b);
        mark_box_union(e->boxes[i], b);
    }
    merge_overlapping(*e, i);
}

void union_of(const Entry &e, int box[4])
{
    box[0] = box[1] = box[2] = box[3] = 0;
    for (int i = 0; i < e.count; ++i) mark_box_union(box, e.boxes[i]);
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

// The native extent of count uploaded vertices from first; false when it has none or is not finite.
bool vertex_extent(int first, int count, double e[4])
{
    if (!s_verts || count <= 0 || first < 0 || first + count > s_vert_n) return false;
    e[0] = e[2] = HUGE_VAL;
    e[1] = e[3] = -HUGE_VAL;
    for (int i = first; i < first + count; ++i) {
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

// How the bound program, viewport and scissor map a native extent to framebuffer pixels.
struct DrawMap {
    ClipMap clip;
    GLint vp[4];
    int scissor[4];
    int margin;
};

bool draw_map(int lines, DrawMap *d)
{
    if (!clip_map(&d->clip)) return false;
    d->vp[0] = d->vp[1] = d->vp[2] = d->vp[3] = 0;
    g_gl.GetIntegerv(GL_VIEWPORT, d->vp);
    d->margin = 1;
    if (lines) {
        GLfloat width = 1.0f;
        g_gl.GetFloatv(GL_LINE_WIDTH, &width);
        d->margin += static_cast<int>(ceilf(std::max(width, 1.0f)));
    }
    scissor_box(d->scissor);
    return true;
}

// The pixels a draw of count uploaded vertices from first can touch on the bound framebuffer.
bool draw_box(const DrawMap &d, int first, int count, int b[4])
{
    double e[4];
    if (!vertex_extent(first, count, e)) return false;
    const ClipMap &m = d.clip;
    const double cx[2] = {m.x(e[0]), m.x(e[1])}, cy[2] = {m.y(e[2]), m.y(e[3])};
    const double half_w = d.vp[2] / 2.0, half_h = d.vp[3] / 2.0;
    const double x0 = d.vp[0] + (std::min(cx[0], cx[1]) + 1.0) * half_w;
    const double x1 = d.vp[0] + (std::max(cx[0], cx[1]) + 1.0) * half_w;
    const double y0 = d.vp[1] + (cy[0] + 1.0) * half_h, y1 = d.vp[1] + (cy[1] + 1.0) * half_h;
    if (!(fabs(x0) < kAnywhere && fabs(x1) < kAnywhere && fabs(y0) < kAnywhere && fabs(y1) < kAnywhere)) return false;
    const int *s = d.scissor;
    b[0] = std::max(s[0], static_cast<int>(floor(x0)) - d.margin);
    b[1] = std::max(s[1], static_cast<int>(floor(std::min(y0, y1))) - d.margin);
    b[2] = std::min(s[2], static_cast<int>(ceil(x1)) + d.margin);
    b[3] = std::min(s[3], static_cast<int>(ceil(std::max(y0, y1))) + d.margin);
    return true;
}

// Each primitive of a draw (a triangle, or a line) is bounded on its own, so that marks scattered
// in one batch stay apart; a count that is not whole primitives is bounded as one.
bool note_draw(GLuint rb, int count, int lines)
{
    DrawMap d{};
    if (!draw_map(lines, &d)) return false;
    const int step = count % (lines ? 2 : 3) == 0 ? (lines ? 2 : 3) : count;
    for (int first = 0; first < count; first += step) {
        int b[4];
        if (!draw_box(d, first, step, b)) return false;
        grow(rb, b);
    }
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
    if (!note_draw(rb, count, lines)) erase(rb);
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
    int marked[4] = {0, 0, 0, 0};
    if (e) union_of(*e, marked);
    if (s[2] == kAnywhere || (e && covers(s, marked))) set_unmarked(rb);
}

void mark_box_forget(u32 renderbuffer) { erase(renderbuffer); }

int mark_box_of(u32 renderbuffer, int box[4])
{
    const Entry *e = find(renderbuffer);
    if (e && e->count == 0) return 0;
    if (e) {
        union_of(*e, box);
    } else {
        box[0] = box[1] = 0;
        box[2] = box[3] = kAnywhere;
    }
    return 1;
}

int mark_box_list(u32 renderbuffer, int boxes[][4])
{
    const Entry *e = find(renderbuffer);
    if (!e) {
        boxes[0][0] = boxes[0][1] = 0;
        boxes[0][2] = boxes[0][3] = kAnywhere;
        return 1;
    }
    for (int i = 0; i < e->count; ++i) std::copy(e->boxes[i], e->boxes[i] + 4, boxes[i]);
    return e->count;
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
