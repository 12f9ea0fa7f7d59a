// What the settings panel tests share: every button and glyph button drawn in a frame (label, place,
// text colour, whether disabled), every fixed text handed to the translation seam, a program folder
// of the test process's own behind a wrapped SDL_GetBasePath, and a headless host window of a chosen
// width whose rendered text is captured.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "tests/ui/imgui_headless.h"

namespace panels_test {

struct DrawnButton {
    std::string label; // the glyph for a glyph button
    std::string id;    // the id a glyph button was given
    ImRect rect;
    ImVec4 text_colour;
    bool disabled;
};

extern std::vector<DrawnButton> g_buttons;
extern std::vector<std::string> g_texts;
extern std::vector<std::string> g_tooltips; // the texts given to ImGui::SetTooltip this frame

// The program folder SDL_GetBasePath answers (created on first use, removed at exit).
const std::filesystem::path &program_folder();

class PanelFrame {
public:
    explicit PanelFrame(std::function<void()> body);
    // One frame with the pointer at (x, y) (away by default).
    void frame(float x = -100.0f, float y = -100.0f);
    // Frames long enough for delayed tooltips, the pointer resting at the point.
    void rest_at(ImVec2 at);
    // A click there, then a frame that shows its effect.
    void click_at(ImVec2 at);
    bool said(const std::string &text) const;
    // The last frame showed that tooltip text through ImGui::SetTooltip.
    bool tooltip(const std::string &text) const;
    bool shown(const std::string &text) const { return log_.find(text) != std::string::npos; }
    const std::string &log() const { return log_; }
    // The screen rectangle of the item at that label path in the host window.
    bool item_rect(const char *path, ImRect *out);
    // The buttons of the last frame with that label (glyph buttons by glyph).
    std::vector<DrawnButton> buttons(const std::string &label) const;
    const DrawnButton *button(const std::string &label) const;

    float width = 1000.0f;
    ImVec2 body_size{0, 0}; // the size of the last item the body drew
    imgui_headless::Context ui{1600, 2000};

private:
    // Several frames may live at once: each draws in its own context.
    void activate() { ImGui::SetCurrentContext(ctx_); }

    ImGuiContext *ctx_;
    std::function<void()> body_;
    std::string log_;
};

} // namespace panels_test
