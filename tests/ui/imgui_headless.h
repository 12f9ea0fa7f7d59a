// A headless Dear ImGui context for widget and screen tests: no backend and no window, a fixed
// display size, the default font built, input injected through io, whole frames drawn by a
// function the test gives, and the rectangle of an item found by its label.
#pragma once

#include <functional>

#include "ui/imgui_compat.h"

namespace imgui_headless {

class Context {
public:
    Context(float width, float height);
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    ImGuiIO &io() { return ImGui::GetIO(); }
    // This context, for tests that keep several and make one current before its frames.
    ImGuiContext *context() const { return ctx_; }
    // What each frame draws between NewFrame and Render.
    void set_draw(std::function<void()> draw) { draw_ = std::move(draw); }
    // Draws n frames of seconds each (DeltaTime).
    void frames(int n, float seconds = 1.0f / 60.0f);

    void mouse_move(float x, float y) { io().MousePos = ImVec2(x, y); }
    void mouse_button(int button, bool down) { io().MouseDown[button] = down; }
    // A named key (its key-map slot is its own index) held or released.
    void key(ImGuiKey key, bool down) { io().KeysDown[key] = down; }
    void nav_input(ImGuiNavInput input, float value) { io().NavInputs[input] = value; }

    // The active window whose name holds the text, or null.
    static ImGuiWindow *window(const char *text);
    // The screen rectangle of the item with that label in the named window (exact name, child
    // windows by their full "parent/child_XXXX" name through window()), found by drawing one more
    // frame with the item as the navigation target. Labels under pushed IDs are written as a path:
    // "card/Play". False when no such item was drawn.
    bool item_rect(const char *window_text, const char *label_path, ImRect *out);

private:
    ImGuiContext *ctx_;
    std::function<void()> draw_;
};

} // namespace imgui_headless
