// The stream check: one GPU script run twice in one process, through the software renderer and
// through the OpenGL renderer's table, and the two 1024 x 512 images compared word for word.
// A failing comparison writes both images as PNG for a look.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "tools/gpu_script_support/script.h"

namespace stream_check {

using Commands = std::vector<gpu_script::Command>;
using Image = std::vector<u16>;

// A script of the repository (tests/gl/scripts or tests/gpu/scripts).
Commands load(const std::string &path);

// The CPU copy after the software renderer ran the script.
Image run_software(const Commands &commands);

struct GlRun {
    Image image;            // the CPU copy after gl_renderer_sync_cpu
    int diff_result = -1;   // gl_renderer_vram_diff's answer before shutdown
    u32 diff_count = 0;
};
// The OpenGL table at an internal scale, in GL authority or CPU-authority dual mode.
GlRun run_gl(const Commands &commands, int scale, bool dual);

struct DisplayRun {
    Image image;               // the CPU copy after gl_renderer_sync_cpu
    std::vector<u32> display;  // columns x0 .. x1, all rows, at the output scale (0xAARRGGBB)
};
// The OpenGL table at an internal scale, with the high-resolution window forced and a tile made
// over columns x0 .. x1 before the script runs (window), or on a full-VRAM surface; the picture of
// those columns read at the output scale after the script.
DisplayRun run_gl_display(const Commands &commands, int scale, bool window, int x0, int x1);

struct Difference {
    int x, y;
    u16 gl, software;
};
struct Comparison {
    u32 count = 0;
    std::array<int, 4> box{1024, 512, -1, -1}; // min x, min y, max x, max y
    std::vector<Difference> first;             // the first 8 in scan order
};
Comparison compare(const Image &gl, const Image &software);
// "N words differ in (x0, y0)-(x1, y1); first: (x, y) GL hhhh software hhhh, ..."
std::string describe(const Comparison &c);
// Where drawing by GL rasterisation and float colours may differ from the software rasteriser:
// pixels that only one side drew (neither holds the background word there) may number at most
// row_budget on any VRAM row; where both drew, each 5-bit channel may differ by at most
// colour_steps and bit 15 must be equal. With texel_steps, a pixel both drew that differs by more
// (a texel coordinate that steps on another pixel than the software's) counts against the row
// budget instead.
struct Tolerance {
    u16 background;
    int colour_steps;
    int row_budget;
    bool texel_steps = false;
};
struct ToleranceCheck {
    bool within = true;
    int worst_steps = 0;     // the largest channel difference where both drew
    int worst_row_count = 0; // the most pixels only one side drew on a row
    int worst_row = -1;
    u32 mask_differences = 0;
};
ToleranceCheck check_tolerance(const Image &gl, const Image &software, const Tolerance &t);
std::string describe(const ToleranceCheck &c);
// Both images as 1024 x 512 RGB PNG files (channels shifted up by 3) in the failure folder, named
// after the row; the two paths, or empty strings when they could not be written.
std::array<std::string, 2> write_pngs(const std::string &name, const Image &gl, const Image &software);

} // namespace stream_check
