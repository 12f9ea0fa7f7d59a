// Start-up without a usable Vulkan loader: the binary runs (from CTest) with SDL_VULKAN_LIBRARY or
// VK_ICD_FILENAMES pointing at nothing. SDL2 then refuses a Vulkan window, so the window is a
// plain one, as the game window's is.
#include <SDL2/SDL.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_core.h"

namespace {

bool points_at_nothing(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && std::string(value) == "/nonexistent";
}

TEST(VkNoLoader, StartUpSaysSoAnswersZeroAndHoldsNothing)
{
    if (!points_at_nothing("SDL_VULKAN_LIBRARY") && !points_at_nothing("VK_ICD_FILENAMES"))
        GTEST_SKIP() << "runs with SDL_VULKAN_LIBRARY or VK_ICD_FILENAMES set to /nonexistent";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // A busy Xvfb now and then closes a new connection (see vk_test_window.cpp): a bounded retry.
    std::signal(SIGPIPE, SIG_IGN);
    bool up = false;
    for (int attempt = 0; attempt < 50 && !up; ++attempt) {
        up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!up) SDL_Delay(20);
    }
    ASSERT_TRUE(up) << SDL_GetError();
    EXPECT_EQ(SDL_CreateWindow("vk", 0, 0, 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN), nullptr);
    SDL_Window *window = SDL_CreateWindow("plain", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    testing::internal::CaptureStdout();
    const int answer = vk_renderer_init_context(window);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(out, "quillfern: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n");
    EXPECT_EQ(vkr::s_library_loaded, 0);
    EXPECT_EQ(vkr::s_instance, nullptr);
    EXPECT_EQ(vkr::s_win, nullptr);
    vk_renderer_shutdown();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
