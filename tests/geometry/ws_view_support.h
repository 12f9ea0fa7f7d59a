// What the local-viewport and view-anchor tests share: a fixture with a real GPU showing a
// 320 x 240 picture at VRAM (0, 0), widescreen and scene state at their start values, the frame
// counter at a test's choice, and the renderer's wide-surface calls recorded (ws_view_support.cpp
// holds the link wraps).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/psx_types.h"

namespace wsview {

// The frame counter the widescreen machinery reads.
extern u32 g_frame;
// The wide-surface calls, as "view e s l r", "configure w o", "target x" and "no target".
extern std::vector<std::string> g_wide;

void draw_area(u32 left, u32 top, u32 right, u32 bottom);
// The width through the horizontal display range (320-pixel mode, 8 dots a pixel).
void display_width(int width);
void display_start(u32 x, u32 y);
// A word of guest RAM, restored at the end of the test.
void poke_word(u32 address, u32 word);

class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace wsview
