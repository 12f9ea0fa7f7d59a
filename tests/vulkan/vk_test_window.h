// The harness of the Vulkan tests that need a device: one hidden Vulkan window per test binary on
// the X display the suite runs under (Xvfb), with Mesa's lavapipe as the only Vulkan driver, and a
// fixture that captures standard output around each case, shuts the renderer down afterwards and,
// when the validation layer is on (VK_INSTANCE_LAYERS), fails a case that made it speak.
#pragma once

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/psx_types.h"

namespace vk_test {

// The window, made on first use and kept until the process ends; null when there is no X display
// or no lavapipe, with skip_reason() saying why.
SDL_Window *window();
const std::string &skip_reason();

// 1 while the Khronos validation layer is asked for.
bool validation_on();

// Every count of text in a string.
int count_of(const std::string &text, const std::string &what);

// One frame through the renderer's frame slot 0: acquire, clear the image black, present.
// Answers the first Vulkan result that was not VK_SUCCESS (or suboptimal).
int present_black_frame();

// Pixels of the scaled VRAM image (0xAABBGGRR), w x h from (x, y) in its own pixels, after what
// is pending was drawn.
std::vector<u32> read_scaled_vram(int x, int y, int w, int h);

} // namespace vk_test

class VkDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // What the case printed since the last call (or since it began).
    std::string take_output();
    // vk_renderer_init_context on the harness window; its output is in take_output().
    int init();
    // The case provokes the validation layer on purpose.
    bool expect_validation_ = false;

private:
    std::string printed_;
    bool capturing_ = false;
};
