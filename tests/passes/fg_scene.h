// Synthetic frame-generation lists: triangles over view-space vertices with source ids, projected
// through a view's centre at a chosen distance, for the camera fit's tests and benchmark.
#pragma once

#include <array>
#include <vector>

#include "passes/frame_gen.h"

struct FgVec {
    double x, y, z;
};

struct FgSceneView {
    s32 rect[4]; // left, top, right, bottom
    double cx, cy, h;
};

struct FgSceneTri {
    std::array<u32, 3> v;
    u32 view;
};

// Vertices (one view-space position per vertex and frame), their source ids and the triangles.
struct FgScene {
    std::vector<FgVec> a, b;
    std::vector<u32> ids;
    std::vector<u32> ids_a; // when not empty, the ids A draws instead
    std::vector<FgSceneTri> tris;
    std::vector<FgSceneView> views{{{0, 0, 319, 239}, 160.0, 120.0, 256.0}};
    u32 key = 7;

    u32 add_vertex(FgVec at_a, FgVec at_b, u32 id);
    // A cols x rows grid of vertices (ids from first_id, row by row; 0 keeps them sourceless) at
    // the same place in both frames, two triangles per cell; the index of its first vertex.
    u32 add_grid(int cols, int rows, FgVec origin, double spacing, u32 first_id, u32 view = 0);
    // Moves B's copies of vertices [first, end) by the rotation q (w, x, y, z) then t.
    void move(u32 first, u32 end, const double q[4], FgVec t);
    // The triangles as recorded in the frame; appearance key, view id and screen positions as the
    // capture makes them.
    FgPrimList list(bool frame_b) const;
    FgPrim prim(const FgSceneTri &tri, bool frame_b) const;
    // Where a view-space point lands on the screen of the view.
    float screen_x(FgVec p, u32 view) const;
    float screen_y(FgVec p, u32 view) const;
};

// Owns a list for a test's scope.
struct FgListHolder {
    FgPrimList list{};
    explicit FgListHolder(FgPrimList l) : list(l) {}
    FgListHolder(const FgListHolder &) = delete;
    FgListHolder &operator=(const FgListHolder &) = delete;
    ~FgListHolder() { fg_prims_free(&list); }
};

// The rotation by angle radians about the axis (unit) as a quaternion.
std::array<double, 4> fg_axis_angle(FgVec axis, double angle);
