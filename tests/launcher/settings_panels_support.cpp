/*
 * Records what launcher panels draw into global lists that tests then read. The __wrap_ functions,
 * named after the linker's --wrap option, take the place of the text, button and tooltip calls,
 * note what was asked for and pass it on through __real_. PanelFrame runs a panel body in one host
 * window: its draw callback empties the button and tooltip lists in each frame, while its input
 * methods empty the text list just before their last frame. The lists are shared, so a query
 * answers for whichever PanelFrame drew last.
 */
#include "settings_panels_support.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "launcher/launcher_widgets.h"

namespace panels_test {

std::vector<DrawnButton> g_buttons;
std::vector<std::string> g_texts;
std::vector<std::string> g_tooltips;

namespace {

bool item_disabled() { return (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

void remove_program_folder() { std::filesystem::remove_all(program_folder()); }

} // namespace

const std::filesystem::path &program_folder()
{
    static const std::filesystem::path s_folder = [] {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("settings_panels_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::atexit(remove_program_folder);
        return folder;
    }();
    return s_folder;
}

// The draw callback keeps a pointer to this object, so a PanelFrame must stay where it was built.
PanelFrame::PanelFrame(std::function<void()> body) : ctx_(ui.context()), body_(std::move(body))
{
    ui.set_draw([this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 2000.0f));
        // Zero padding gives the body the full width from (0, 0). Begin has taken the value by the
        // time of the pop, so windows opened by the body keep their own padding.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        g_buttons.clear();
        g_tooltips.clear();
        ImGui::LogToBuffer(0);
        if (body_) body_();
        body_size = ImGui::GetItemRectSize();
        // Copied before LogFinish, which empties the log buffer.
        log_ = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
    });
}

void PanelFrame::frame(float x, float y)
{
    activate();
    ui.mouse_move(x, y);
    g_texts.clear();
    ui.frames(1);
}

void PanelFrame::rest_at(ImVec2 at)
{
    activate();
    ui.mouse_move(at.x, at.y);
    ui.frames(40);
    // Drops the texts of the waiting frames, so said() sees only the frame in which the tooltip is
    // already up.
    g_texts.clear();
    ui.frames(1);
}

// Hover, press and release take a frame apiece because ImGui buttons fire on release. The release
// frame may have drawn the old state before the click took effect, so one more frame follows and
// only its texts are kept.
void PanelFrame::click_at(ImVec2 at)
{
    activate();
    ui.mouse_move(at.x, at.y);
    ui.frames(1);
    ui.mouse_button(0, true);
    ui.frames(1);
    ui.mouse_button(0, false);
    ui.frames(1);
    g_texts.clear();
    ui.frames(1);
}

bool PanelFrame::item_rect(const char *path, ImRect *out)
{
    activate();
    // The first frames of a window settle its layout.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (ui.item_rect("host", path, out)) return true;
    return false;
}

bool PanelFrame::tooltip(const std::string &text) const
{
    return std::find(g_tooltips.begin(), g_tooltips.end(), text) != g_tooltips.end();
}

bool PanelFrame::said(const std::string &text) const
{
    return std::find(g_texts.begin(), g_texts.end(), text) != g_texts.end();
}

std::vector<DrawnButton> PanelFrame::buttons(const std::string &label) const
{
    std::vector<DrawnButton> found;
    for (const DrawnButton &b : g_buttons)
        if (b.label == label) found.push_back(b);
    return found;
}

// Gives the first match in draw order, as a pointer into g_buttons that the next frame makes
// invalid; buttons() returns copies instead.
const DrawnButton *PanelFrame::button(const std::string &label) const
{
    for (const DrawnButton &b : g_buttons)
        if (b.label == label) return &b;
    return nullptr;
}

} // namespace panels_test

using panels_test::g_buttons;

extern "C" const char *__real_launcher_i18n_text(const char *);
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    if (text) panels_test::g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}

extern "C" char *__wrap_SDL_GetBasePath(void)
{
    // Callers release the result with SDL_free and expect a trailing separator, hence SDL_strdup
    // and the added slash.
    return SDL_strdup((panels_test::program_folder().string() + "/").c_str());
}

// ImGui::Button: the label up to "##", where and in which text colour it was drawn.
extern "C" bool __real__ZN5ImGui6ButtonEPKcRK6ImVec2(const char *, const ImVec2 &);
extern "C" bool __wrap__ZN5ImGui6ButtonEPKcRK6ImVec2(const char *label, const ImVec2 &size)
{
    const ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    const bool disabled = panels_test::item_disabled();
    const bool clicked = __real__ZN5ImGui6ButtonEPKcRK6ImVec2(label, size);
    std::string shown = label;
    // "Save##x" is kept as "Save"; without "##", find gives npos and the whole label stays. A
    // label with nothing before "##" is not recorded.
    shown = shown.substr(0, shown.find("##"));
    if (!shown.empty())
        g_buttons.push_back({shown, label, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), colour, disabled});
    return clicked;
}

extern "C" bool __real__Z12glyph_buttonPKcS0_6ImVec2(const char *, const char *, ImVec2);
extern "C" bool __wrap__Z12glyph_buttonPKcS0_6ImVec2(const char *id, const char *glyph, ImVec2 size)
{
    const bool disabled = panels_test::item_disabled();
    const bool clicked = __real__Z12glyph_buttonPKcS0_6ImVec2(id, glyph, size);
    g_buttons.push_back({glyph, id, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                         ImGui::GetStyleColorVec4(ImGuiCol_Text), disabled});
    return clicked;
}

// ImGui::SetTooltip: the formatted text.
extern "C" void __real__ZN5ImGui10SetTooltipEPKcz(const char *, ...);
extern "C" void __wrap__ZN5ImGui10SetTooltipEPKcz(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    panels_test::g_tooltips.emplace_back(text);
    // Passed through "%s" because the text is already formatted and a percent sign in it must not
    // be read as a directive.
    __real__ZN5ImGui10SetTooltipEPKcz("%s", text);
}
