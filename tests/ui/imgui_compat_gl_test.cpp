// The adapter's SDL2 and OpenGL 3 backends on a 3.3 core context (Xvfb with Mesa's llvmpipe in the
// suite): ImGui sees the window in logical units, a frame renders without a GL error, and the
// backends stop cleanly.
#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include "ui/imgui_compat.h"

namespace {

using GetErrorFn = unsigned (*)(void);
constexpr unsigned kNoError = 0;

TEST(ImguiCompatGl, TheBackendsDrawAFrameInLogicalUnits)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window *window = SDL_CreateWindow("launcher", 0, 0, 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    ASSERT_NE(gl, nullptr) << SDL_GetError();
    const auto gl_get_error = reinterpret_cast<GetErrorFn>(SDL_GL_GetProcAddress("glGetError"));
    ASSERT_NE(gl_get_error, nullptr);

    ImGuiContext *ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ::testing::internal::CaptureStderr();
    imgui_compat::check_version();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[tvui] Dear ImGui 1."), std::string::npos);
    ASSERT_TRUE(imgui_compat::backends_init(window, gl));
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    imgui_compat::backends_new_frame(2.0f);
    EXPECT_FLOAT_EQ(io.DisplaySize.x, 400.0f);
    EXPECT_FLOAT_EQ(io.DisplaySize.y, 300.0f);
    EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, 2.0f) << "drawable 800 over 400 logical units";
    EXPECT_FALSE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) << "SDL's own first controller stays out";
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200)); // a window ImGui would fit is hidden on its first frame
    ImGui::Begin("card");
    imgui_compat::progress_bar(-1.0f, ImVec2(200, 12));
    imgui_compat::separator_text("Display");
    ImGui::End();
    ImGui::Render();
    imgui_compat::backends_render();
    EXPECT_EQ(gl_get_error(), kNoError);
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    imgui_compat::backends_shutdown();
    ImGui::DestroyContext(ctx);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
