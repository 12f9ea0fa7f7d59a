// The untextured primitives of the backend table: flat and gouraud triangles, flat rectangles and
// lines (one-pixel-wide quads) become vertices of the geometry batch.
#include <cmath>

#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

using namespace vkr;

namespace {

struct LineEnd {
    float x, y;
    u16 colour;
};

void triangle(const int xs[3], const int ys[3], const u16 colours[3])
{
    geo_admit();
    if (geo_room(3))
        for (int i = 0; i < 3; ++i) {
            const float x = s_pc_valid ? s_pc_x[i] : static_cast<float>(xs[i]);
            const float y = s_pc_valid ? s_pc_y[i] : static_cast<float>(ys[i]);
            geo_vertex(x, y, colours[i]);
        }
    clear_triangle_extras();
}

// A quad one pixel wide along the line; the far end point is not covered. Ends that coincide
// cover the one pixel at the first end, as the software renderer draws it, rather than nothing.
void line_quad(LineEnd a, LineEnd b)
{
    geo_admit();
    if (!geo_room(6)) return;
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    if (len2 <= 0.0001f) {
        geo_vertex(a.x, a.y, a.colour);
        geo_vertex(a.x + 1.0f, a.y, a.colour);
        geo_vertex(a.x + 1.0f, a.y + 1.0f, a.colour);
        geo_vertex(a.x, a.y, a.colour);
        geo_vertex(a.x + 1.0f, a.y + 1.0f, a.colour);
        geo_vertex(a.x, a.y + 1.0f, a.colour);
        return;
    }
    const float half = 0.5f / std::sqrt(len2);
    const float ox = -dy * half, oy = dx * half;
    geo_vertex(a.x + ox, a.y + oy, a.colour);
    geo_vertex(b.x + ox, b.y + oy, b.colour);
    geo_vertex(b.x - ox, b.y - oy, b.colour);
    geo_vertex(a.x + ox, a.y + oy, a.colour);
    geo_vertex(b.x - ox, b.y - oy, b.colour);
    geo_vertex(a.x - ox, a.y - oy, a.colour);
}

LineEnd end_of(int x, int y, u16 colour) { return LineEnd{static_cast<float>(x), static_cast<float>(y), colour}; }

} // namespace

extern "C" {

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 colours[3] = {colour, colour, colour};
    triangle(xs, ys, colours);
}

void vkb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 colours[3] = {c0, c1, c2};
    triangle(xs, ys, colours);
}

void vkb_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    geo_admit();
    const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
    const float x1 = static_cast<float>(x + w), y1 = static_cast<float>(y + h);
    if (!geo_room(3)) return;
    geo_vertex(x0, y0, colour);
    geo_vertex(x1, y0, colour);
    geo_vertex(x1, y1, colour);
    if (!geo_room(3)) return;
    geo_vertex(x0, y0, colour);
    geo_vertex(x1, y1, colour);
    geo_vertex(x0, y1, colour);
}

void vkb_draw_line(int x0, int y0, int x1, int y1, u16 colour)
{
    line_quad(end_of(x0, y0, colour), end_of(x1, y1, colour));
}

void vkb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    line_quad(end_of(x0, y0, c0), end_of(x1, y1, c1));
}

} // extern "C"
