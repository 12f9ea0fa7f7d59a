/*
 * Sets up by hand what a backend would give ImGui, then steps frames on demand. Input set through
 * io takes effect in the next frames() call, and item_rect() spends one such frame itself. Frames
 * and window lookup use ImGui's current context but item_rect() reads navigation state from ctx_,
 * so this context must be current.
 */
#include "tests/ui/imgui_headless.h"

#include <cstring>
#include <string>

namespace imgui_headless {

Context::Context(float width, float height)
{
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_); // CreateContext keeps another context current when there is one
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    // Without a settings file, no window layout carries over between runs.
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60.0f;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    unsigned char *pixels = nullptr;
    int pw = 0, ph = 0;
    // Called to build the font atlas, which NewFrame requires; the pixels go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &pw, &ph);
}

Context::~Context() { ImGui::DestroyContext(ctx_); }

void Context::frames(int n, float seconds)
{
    for (int i = 0; i < n; ++i) {
        io().DeltaTime = seconds;
        ImGui::NewFrame();
        if (draw_) draw_();
        ImGui::Render();
    }
}

ImGuiWindow *Context::window(const char *text)
{
    // Active reflects the latest frame, so draw one first.
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, text) && w->Active) return w;
    return nullptr;
}

bool Context::item_rect(const char *window_text, const char *label_path, ImRect *out)
{
    ImGuiWindow *w = window(window_text);
    if (!w) return false;
    ImGuiID id = w->ID;
    const std::string path(label_path);
    size_t begin = 0;
    while (true) {
        const size_t slash = path.find('/', begin);
        const std::string part = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        // Each part is hashed with the previous ID as seed: "card/Play" hashes "card" from the
        // window's ID, then "Play" from that result.
        id = ImHashStr(part.c_str(), 0, id);
        if (slash == std::string::npos) break;
        begin = slash + 1;
    }
    ImGuiContext &g = *ctx_;
    const ImGuiID nav_id = g.NavId;
    ImGuiWindow *const nav_window = g.NavWindow;
    g.NavWindow = w;
    g.NavId = id;
    g.NavLayer = ImGuiNavLayer_Main;
    w->NavRectRel[ImGuiNavLayer_Main] = ImRect();
    frames(1);
    // Alive means the item was submitted this frame; the ID comparison rules out navigation having
    // moved elsewhere.
    const bool found = g.NavIdIsAlive && g.NavId == id;
    if (found) {
        // Navigation rectangles are kept relative to where the window's content starts.
        const ImRect rel = g.NavWindow->NavRectRel[ImGuiNavLayer_Main];
        const ImVec2 pos = g.NavWindow->DC.CursorStartPos;
        *out = ImRect(rel.Min.x + pos.x, rel.Min.y + pos.y, rel.Max.x + pos.x, rel.Max.y + pos.y);
    }
    g.NavId = nav_id;
    g.NavWindow = nav_window;
    return found;
}

} // namespace imgui_headless
