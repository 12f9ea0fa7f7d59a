/*
 * Turns the launcher's state into what the frame loop draws with: the style, the font atlas, the
 * preparing window, and yes-or-no answers about fonts, pad navigation and background preparation.
 * launcher_frame_fonts_due and launcher_frame_build_fonts work as a pair: the second stores the
 * scale and clears the dirty flag that the first tests, then applies the style. The two questions
 * about the model just read it, while launcher_frame_poll_dpad_capture changes it by writing a
 * binding and moving the capture on. The one value kept here between frames is s_logged.
 */
#include "launcher/launcher_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_emoji.h"
#include "launcher/talvik_launcher_mods.h"
#include "ui/imgui_compat.h"

namespace {

// SDL game-controller buttons d-pad up, down, left and right: PS1 buttons 0 to 3 in the capture.
constexpr int kExpect[4] = {11, 12, 13, 14};
// The binding kind of a pad button.
constexpr int kBindButton = 1;

constexpr float kPreparingWidth = 420.0f;

// The emoji backend is named once per process, at the first font build.
bool s_logged = false;

ImVec4 v4(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// The lobby browser, lobby room and the other netplay views, where preparing mods would race the
// lobby's own mod agreement.
bool netplay_view(int view) { return view == 3 || view == 7 || view == 8 || view == 9; }

bool provider_prepares(const TalvikLauncherCModProvider *provider)
{
    return provider && provider->async_commit != 0 && provider->commit && provider->prepare && provider->generation;
}

// A missing profile or a profile without an id answers false, which also keeps null away from
// strcmp. The order in kExpect holds for this profile alone.
bool psx_profile(const LauncherModel *model)
{
    const LauncherSystemProfile *profile = model->media.system;
    return profile && profile->id && std::strcmp(profile->id, "psx") == 0;
}

} // namespace

void launcher_frame_apply_style(const LauncherTheme *theme)
{
    // Starts from a default style and not from the current one, so applying a second theme leaves
    // nothing of the first. Fields not set below get Dear ImGui's defaults.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4 *c = style.Colors;
    c[ImGuiCol_Text] = v4(theme->text);
    c[ImGuiCol_TextDisabled] = v4(theme->text_muted);
    c[ImGuiCol_WindowBg] = v4(theme->bg);
    for (ImGuiCol col : {ImGuiCol_ChildBg, ImGuiCol_PopupBg, ImGuiCol_ScrollbarBg}) c[col] = v4(theme->panel);
    for (ImGuiCol col : {ImGuiCol_Border, ImGuiCol_ScrollbarGrab, ImGuiCol_Separator}) c[col] = v4(theme->border);
    for (ImGuiCol col : {ImGuiCol_FrameBg, ImGuiCol_Button}) c[col] = v4(theme->control);
    for (ImGuiCol col : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ScrollbarGrabHovered,
                         ImGuiCol_ButtonHovered, ImGuiCol_Header, ImGuiCol_HeaderHovered})
        c[col] = v4(theme->control_hover);
    for (ImGuiCol col : {ImGuiCol_CheckMark, ImGuiCol_ButtonActive, ImGuiCol_HeaderActive}) c[col] = v4(theme->accent);
    c[imgui_compat::kColNavCursor] = v4(theme->focus);
    style.WindowPadding = ImVec2(theme->spacing_lg, theme->spacing_lg);
    style.WindowRounding = style.ChildRounding = theme->rounding_lg;
    style.FrameRounding = style.GrabRounding = theme->rounding_sm;
    style.FramePadding = style.ItemSpacing = ImVec2(theme->spacing_md, theme->spacing_sm);
    style.ChildBorderSize = style.FrameBorderSize = 1.0f;
    ImGui::GetStyle() = style;
}

bool launcher_frame_fonts_due(float display_scale, float built_scale, bool emoji_atlas_dirty)
{
    // The same substitution as in launcher_frame_build_fonts, and the two must agree. A display
    // scale of 0 becomes 1 in both, so the exact comparison below finds them equal; without it the
    // fonts would be rebuilt on each frame.
    const float scale = display_scale > 0.0f ? display_scale : 1.0f;
    return emoji_atlas_dirty || scale != built_scale;
}

bool launcher_frame_pad_nav_on(const LauncherModel *model, bool job_running, bool pad_nav_armed)
{
    const LauncherCaptureState &c = model->capture;
    return !job_running && !c.capturing && !c.hotkey_capturing && !c.camera_capturing && !c.map_all && pad_nav_armed;
}

void launcher_frame_poll_dpad_capture(LauncherModel *model)
{
    LauncherCaptureState &c = model->capture;
    if (!c.capturing || !c.capture_pad) return;
    // config_player can lie outside the seats, and the clamp keeps the index into seat_pad_id
    // valid. The seat counts from 0 here, while the binding below takes player + 1.
    const int player = std::clamp((int)model->views.config_player, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1);
    const int pad = model->seats.seat_pad_id[player];
    // A button still held from starting the capture would otherwise bind at once, so the pad has
    // to be seen at rest first.
    if (c.capture_wait_release && pad != 0 && launcher_input_gamepad_at_rest(pad)) c.capture_wait_release = false;
    // The slot indexes kExpect, so anything outside 0 to 3 must leave here.
    if (c.capture_wait_release || c.capture_slot < 0 || c.capture_slot >= 4 || !psx_profile(model) || pad == 0)
        return;
    const int expected = kExpect[c.capture_slot];
    // Slot 2 expects button 13, so bit 0x2000 of the mask is tested. Pressing another direction
    // leaves the capture waiting.
    if (!(launcher_input_gamepad_button_mask(pad) & (1u << expected))) return;
    launcher_binds_set_pad_button(model, player + 1, c.capture_slot, kBindButton, expected, 0);
    if (c.map_all)
        launcher_model_map_all_advance(model);
    else
        launcher_model_cancel_capture(model);
}

bool launcher_frame_draw_preparing(const LauncherPreparingView &view)
{
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    draw_crt_background(viewport->Pos, viewport->Size);
    const ImVec2 centre(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f);
    // The pivot of one half centres the window whatever its height. It is set again on each frame
    // because the height follows the text.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(kPreparingWidth, 0.0f), ImGuiCond_Always);
    if (g_th) ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(g_th->bg));
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    bool cancel = false;
    if (ImGui::Begin("Preparing game##launch_commit", nullptr, flags)) {
        ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
        // The negative width stretches the bar to the right edge, and the empty overlay replaces
        // the percentage Dear ImGui would print.
        imgui_compat::progress_bar(view.progress_fraction, ImVec2(-FLT_MIN, 12.0f), "");
        if (view.progress_text && view.progress_text[0]) ImGui::TextWrapped("%s", launcher_i18n_text(view.progress_text));
        ImGui::TextWrapped("%s", launcher_i18n_text(view.close_when_done
                                                        ? "Closing when preparation finishes."
                                                        : "Checking and preparing your selected content. Please wait."));
        // The answer is true just for the frame of the click. The caller has to remember it and
        // pass it back as cancel_requested, which swaps the button for the line below.
        if (view.cancel_offered && !view.cancel_requested)
            cancel = ImGui::Button(launcher_i18n_text("Cancel"));
        if (view.cancel_requested) ImGui::TextUnformatted(launcher_i18n_text("Canceling preparation..."));
    }
    // Dear ImGui needs End even when Begin answered false. The colour pop repeats the test of the
    // push so that the style stack stays balanced.
    ImGui::End();
    if (g_th) ImGui::PopStyleColor();
    return cancel;
}

bool launcher_frame_idle_preparation_allowed(const LauncherModel *model, bool commit_job_running, bool quit_requested)
{
    if (commit_job_running || quit_requested || model->views.exit_request != 0) return false;
    if (!model->rom.rom_loaded || model->job.job_running || netplay_view(model->views.view)) return false;
    // With both flags Dear ImGui ignores the id and looks for an open popup at any level.
    if (ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    if (model->game.in_game || !provider_prepares(model->options.mod_provider)) return false;
    return launcher_model_effective_rom_path(model)[0] != '\0';
}

bool launcher_frame_build_fonts(const LauncherTheme *theme, float display_scale, const imgui_compat::FontFiles &files,
                                float *built_scale)
{
    const float scale = display_scale > 0.0f ? display_scale : 1.0f;
    // Sprites are made for the atlas's pixels, like the glyphs rasterised beside them, so that
    // they stay as tall as the text at every display density.
    const float font_pixels = theme->font_size * scale;
    // Adding one half rounds to the nearest pixel: size 15 at scale 1.5 gives 22.5, so sprites of
    // 23. The glyph list below receives the unrounded 22.5. The sprites come first because that
    // list is made from them.
    emoji_render_sprites((int)(font_pixels + 0.5f));
    std::vector<imgui_compat::CustomGlyph> glyphs = emoji_atlas_glyphs(font_pixels);
    // The same vector goes through the build and then to emoji_atlas_placed, so it must stay alive
    // and unchanged in order between the two calls.
    const bool built = imgui_compat::build_fonts(files, theme->font_size, scale, glyphs.data(), (int)glyphs.size());
    emoji_atlas_placed(glyphs);
    // Cleared even if the build failed, and the scale is stored below in that case too. A failure
    // is therefore not retried until the scale changes or another sprite marks the atlas dirty.
    g_emoji_atlas_dirty = false;
    if (!s_logged) {
        s_logged = true;
        std::fprintf(stderr, "[tvui] color emoji backend: %s; flags: %s\n", talvik_emoji_backend_name(),
                     talvik_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    launcher_frame_apply_style(theme);
    if (built_scale) *built_scale = scale;
    return built;
}
