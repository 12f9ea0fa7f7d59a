/*
 * Builds small scenes in memory and projects them into the triangle lists that frame generation
 * takes as its older and newer frame. Positions for the two frames and source ids sit in parallel
 * arrays, and triangles refer to them by index. Vertices start with a place in each frame, move
 * then shifts only B's, and list turns each triangle into a primitive through prim. Views must be
 * in place before list or the screen functions use their index.
 */
#include "tests/passes/fg_scene.h"

#include <cmath>

u32 FgScene::add_vertex(FgVec at_a, FgVec at_b, u32 id)
{
    // The three arrays must grow together; ids_a does not, so a scene that uses it has to size it
    // itself.
    a.push_back(at_a);
    b.push_back(at_b);
    ids.push_back(id);
    return static_cast<u32>(a.size() - 1);
}

u32 FgScene::add_grid(int cols, int rows, FgVec origin, double spacing, u32 first_id, u32 view)
{
    const u32 first = static_cast<u32>(a.size());
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            const FgVec p{origin.x + i * spacing, origin.y + j * spacing, origin.z};
            // A first_id of 0 gives every vertex id 0 instead of counting up from it.
            add_vertex(p, p, first_id ? first_id + static_cast<u32>(j * cols + i) : 0);
        }
    for (int j = 0; j + 1 < rows; ++j)
        for (int i = 0; i + 1 < cols; ++i) {
            const u32 v = first + static_cast<u32>(j * cols + i), c = static_cast<u32>(cols);
            // With 3 columns the first cell gives {0, 1, 3} and {1, 4, 3}, relative to first.
            tris.push_back({{v, v + 1, v + c}, view});
            tris.push_back({{v + 1, v + c + 1, v + c}, view});
        }
    return first;
}

void FgScene::move(u32 first, u32 end, const double q[4], FgVec t)
{
    double r[9];
    q_to_m(q, r);
    for (u32 i = first; i < end; ++i) {
        // Repeated moves add up, because each starts from B's current position.
        const FgVec p = b[i];
        b[i] = {r[0] * p.x + r[1] * p.y + r[2] * p.z + t.x, r[3] * p.x + r[4] * p.y + r[5] * p.z + t.y,
                r[6] * p.x + r[7] * p.y + r[8] * p.z + t.z};
    }
}

float FgScene::screen_x(FgVec p, u32 view) const
{
    // In the default view, x = -100 at depth 400 lands at 160 - 100 * 256 / 400 = 96.
    return static_cast<float>(views[view].cx + p.x * views[view].h / p.z);
}

float FgScene::screen_y(FgVec p, u32 view) const
{
    return static_cast<float>(views[view].cy + p.y * views[view].h / p.z);
}

FgPrim FgScene::prim(const FgSceneTri &tri, bool frame_b) const
{
    const FgSceneView &view = views[tri.view];
    const u32 rect[4] = {static_cast<u32>(view.rect[0]), static_cast<u32>(view.rect[1]),
                         static_cast<u32>(view.rect[2]), static_cast<u32>(view.rect[3])};
    FgPrim p{};
    // The key mixes in the rectangle, so equal scene keys differ between drawing areas.
    p.key = fg_hash(key, rect, 4);
    p.view_id = fg_hash(FG_HASH_BASIS, rect, 4);
    for (int k = 0; k < 4; ++k) p.view[k] = static_cast<float>(view.rect[k]);
    for (int k = 0; k < 3; ++k) {
        const u32 v = tri.v[k];
        const FgVec pos = frame_b ? b[v] : a[v];
        p.src_id[k] = frame_b || ids_a.empty() ? ids[v] : ids_a[v];
        p.sx[k] = screen_x(pos, tri.view);
        p.sy[k] = screen_y(pos, tri.view);
        p.pos[3 * k] = static_cast<float>(pos.x);
        p.pos[3 * k + 1] = static_cast<float>(pos.y);
        p.pos[3 * k + 2] = static_cast<float>(pos.z);
        p.h[k] = static_cast<float>(view.h);
    }
    return p;
}

FgPrimList FgScene::list(bool frame_b) const
{
    FgPrimList l{};
    for (size_t i = 0; i < tris.size(); ++i) {
        FgPrim p = prim(tris[i], frame_b);
        // cmd keeps the triangle's index in tris.
        p.cmd = static_cast<s32>(i);
        fg_prims_add(&l, &p);
    }
    // The caller owns the storage and must free it, as FgListHolder does.
    return l;
}

std::array<double, 4> fg_axis_angle(FgVec axis, double angle)
{
    const double s = std::sin(angle / 2);
    return {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}
