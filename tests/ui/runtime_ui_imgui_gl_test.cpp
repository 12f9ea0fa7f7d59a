// The ImGui menu drawn through Dear ImGui's OpenGL3 backend on a 3.3 core context (Xvfb with Mesa's
// llvmpipe in the suite): one frame with the menu open and a toast, without a GL error.
#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <imgui/backends/imgui_impl_opengl3.h>

#include "tests/ui/fake_owner.h"
#include "ui/imgui_compat.h"
#include "ui/runtime_ui_imgui.h"

namespace {

using GetErrorFn = unsigned (*)(void);
// Same value as GL_NO_ERROR, the result of glGetError when nothing has gone wrong.
constexpr unsigned kNoError = 0;

TEST(RuntimeUiImguiGl, OneFrameOnACoreContextRaisesNoGlError)
{
    // A machine without a display skips the test instead of failing it.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
    // The attributes have to be set before SDL_CreateWindow, because SDL uses them to choose the
    // window's pixel format and then the context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window *window = SDL_CreateWindow("menu", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    ASSERT_NE(gl, nullptr) << SDL_GetError();
    // The entry point is fetched at run time, after the context exists, since GL function
    // addresses can depend on the current context.
    const auto gl_get_error = reinterpret_cast<GetErrorFn>(SDL_GL_GetProcAddress("glGetError"));
    ASSERT_NE(gl_get_error, nullptr);

    ui_test::FakeOwner owner;
    TalvikRuntimeUiItem items[] = {ui_test::make_item("display.fullscreen", "Display", TALVIK_RUNTIME_UI_TOGGLE),
                                   ui_test::make_item("display.scale", "Display", TALVIK_RUNTIME_UI_INTEGER, 1, 8)};
    owner.values = {{"display.fullscreen", 1}, {"display.scale", 2}};
    TalvikRuntimeUiDesc desc = owner.desc(items, 2);
    desc.platform = "psx";
    TalvikRuntimeUi *ui = talvik_runtime_ui_create(&desc);
    talvik_runtime_ui_open(ui);
    talvik_runtime_ui_set_toast(ui, "Disc 2", "Inserted");

    ImGuiContext *ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // A null name stops ImGui from loading or saving its imgui.ini.
    io.IniFilename = nullptr;
    // With no platform backend in the test, the display size and frame time must be supplied by
    // hand before NewFrame.
    io.DisplaySize = ImVec2(640, 480);
    io.DeltaTime = 1.0f / 60.0f;
    // A null GLSL version lets the backend choose its default.
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init(nullptr));
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    talvik_runtime_ui_render_imgui(ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    EXPECT_EQ(gl_get_error(), kNoError);
    // A frame with no geometry would also raise no error, so the vertex count shows that something
    // was really drawn.
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    // Teardown runs in reverse: the backend deletes its GL objects while both the ImGui and GL
    // contexts still exist, and the GL context goes before its window.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
    talvik_runtime_ui_destroy(ui);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
