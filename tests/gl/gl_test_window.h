// The harness of the OpenGL tests: one hidden OpenGL window per test binary on the X display the
// suite runs under (Xvfb, Mesa's llvmpipe), the renderer's context made and released around each
// test, and readers of the GL surfaces.
#pragma once

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/psx_types.h"

namespace gl_test {

// The window, made on first use and kept until the process ends; null when there is no X display
// (or it refuses us), with skip_reason() saying why.
SDL_Window *window();
const std::string &skip_reason();

struct Started {
    int result = 0;
    std::string out; // what the set-up printed
};
// gl_renderer_init_context on the window with standard output captured.
Started init();
// init at `scale`, then the backend on `vram` (w x h words) with all of it the draw area, opaque
// drawing and the VRAM uploaded; false when the context does not start.
bool start_drawing(u16 *vram, int w, int h, int scale);
// start_drawing with neutral colour modulation (128 per channel, raw or not) set before the upload.
bool start_textured_drawing(u16 *vram, int w, int h, int scale, int raw_modulation);
// With the renderer's context made: the OpenGL backend chosen, the GPU reset and the render thread
// started (its banner kept off the output); whether the thread runs.
bool start_render_thread();
// Words into row y of the CPU copy (`w` words a row) from x, reaching the GL side with the next
// upload flush.
void put_words(u16 *vram, int w, int x, int y, const std::vector<u16> &words);
// `w` words of row y of the renderer's VRAM from x.
std::vector<u16> peek_words(int x, int y, int w);

// Pixels of a framebuffer (rows top first, as VRAM rows are GL rows).
std::vector<u32> read_rgba(unsigned fbo, int x, int y, int w, int h);
std::vector<u8> read_stencil(unsigned fbo, int x, int y, int w, int h);
std::vector<u16> read_raw(int x, int y, int w, int h);

// Every count of text in a string.
int count_of(const std::string &text, const std::string &what);

} // namespace gl_test

// A test that owns the renderer's context: set-up state reset before, the renderer shut down and
// every fault and variable cleared after. Skips (with the reason) without a display.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
