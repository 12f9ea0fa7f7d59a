/*
 * Each frame draw_ui builds one window over the whole viewport: title block, top bar, rule,
 * scrolling body, footer and modals, in that order. Most state lives in LauncherModel: buttons
 * change its current view, and draw_view picks the page from it. Before drawing, room_follow_up
 * moves the view into or out of the lobby room to match the netplay session. The body runs in a
 * child window, and keyboard movement past its lower end is passed to the footer through a model
 * flag. The order matters, because later steps read what earlier ones set in the same frame.
 */
#include "launcher/launcher_views.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji.h"
#include "launcher/launcher_footer.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_launcher_mods.h"

bool g_disc_note_reveal = false;
// Both edges are in screen coordinates, since reveal_disc_note compares them with the body's
// screen position.
float g_disc_note_top = 0.0f, g_disc_note_bottom = 0.0f;
bool g_lobby_settings_synced = false;

namespace {

constexpr float kTitleScale = 1.55f;
constexpr float kBrandGap = 12.0f;
constexpr float kNameButtonWidth = 170.0f;
// Height kept free below the body for the footer; draw_body subtracts it from the space that is
// left.
constexpr float kFooterReserve = 92.0f;
constexpr float kBodyMinHeight = 80.0f;
constexpr float kWrapAt = 640.0f;
constexpr int kSignedIn = 2, kSignInWaiting = 1, kSignInFailed = 3;

// The ImGui time at which the present sign-in wait was first drawn; 0.0 means that no wait is
// being timed.
double s_signin_waiting_since = 0.0;

const char *tr(const char *text) { return launcher_i18n_text(text); }

bool nonempty(const char *text) { return text && text[0]; }

ImVec4 vec(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A wrap_x of 0.0 wraps at the right edge of the content region, while a positive value is a
// position within the window. The text is drawn unformatted, so percent signs in it stay literal.
void wrapped_in(const DazColor &colour, const char *text, float wrap_x)
{
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::PushTextWrapPos(wrap_x);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void tooltip(const char *text)
{
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    ImGui::EndTooltip();
}

// Null stands both for netplay not being offered and for no callback table, so callers test one
// pointer. Individual callbacks in the table may still be null and are tested where they are used.
const TalvikLauncherCNetplayCallbacks *lobby_client(const LauncherModel *model)
{
    return model->options.netplay_available ? model->options.netplay : nullptr;
}

// ---- frame layout ----

void room_follow_up(LauncherModel *model)
{
    // Runs before anything of the frame is drawn, so the title bar and the body already agree on
    // the view.
    if (!model->options.netplay_available) return;
    const TalvikLauncherCNetplayCallbacks *np = model->options.netplay;
    bool in_room = false;
    // When the in_room callback exists it alone decides; the np_lan_room flag counts only for a
    // table without it. With no table at all the answer stays false.
    if (np) in_room = np->in_room ? np->in_room(np->context) != 0 : model->np.np_lan_room;
    if (in_room && model->views.view != LM_VIEW_LOBBY_ROOM) {
        launcher_model_set_view(model, LM_VIEW_LOBBY_ROOM);
        // The flag is cleared on entering and on leaving, so one room's synced state cannot carry
        // over to the next.
        g_lobby_settings_synced = false;
    } else if (!in_room && model->views.view == LM_VIEW_LOBBY_ROOM) {
        // Leaving closes the room's own dialogs in the model, as they would otherwise still be
        // marked open on the list page. Clearing np_list_requested marks the lobby list as not yet
        // requested.
        model->np.np_lan_room = false;
        model->np.lobby_settings_open = false;
        model->np.lobby_mods_open = false;
        g_lobby_settings_synced = false;
        launcher_model_set_view(model, LM_VIEW_LOBBY_LIST);
        model->np.np_list_requested = false;
    }
}

void draw_brand(const LauncherModel *model, float top)
{
    if (g_brand.texture == 0 || g_brand.width <= 0) return;
    const LauncherProfilePanels *panels = launcher_model_profile_panels(model);
    const ImVec2 box = launcher_brand_box(g_brand.width, g_brand.height, panels && nonempty(panels->brand_image));
    // The smaller ratio keeps the proportions inside the box. A 512 by 64 image in a box of 130 by
    // 32 is scaled by 130/512, about 0.254, and becomes about 16 high.
    const float scale = g_brand.height > 0 ? std::min(box.x / (float)g_brand.width, box.y / (float)g_brand.height) : 0;
    const float h = (float)g_brand.height * scale;
    const float line = ImGui::GetTextLineHeight();
    // Centres the image on the title line plus the line below it. With a text line of 20, a
    // spacing of 8 and an image 32 high, the offset is (31 + 8 + 20 - 32) / 2 = 13.5.
    ImGui::SetCursorPosY(top + (kTitleScale * line + ImGui::GetStyle().ItemSpacing.y + line - h) * 0.5f);
    image_fit(g_brand, box.x, box.y);
    ImGui::SameLine(0.0f, kBrandGap);
    // SameLine keeps the lowered row of the image, so the height is set back to top for the title
    // group that follows.
    ImGui::SetCursorPosY(top);
}

// The title and the line under it form one group, so they stay together to the right of the brand
// image. A loaded wordmark takes the place of the system name.
void draw_title_block(const LauncherModel *model, const LauncherTheme &theme)
{
    const float top = ImGui::GetCursorPosY();
    draw_brand(model, top);
    ImGui::BeginGroup();
    // The font scale belongs to the window and must return to 1.0 here, or all later text in this
    // window would be enlarged as well.
    ImGui::SetWindowFontScale(kTitleScale);
    ImGui::TextUnformatted(model->game.title ? model->game.title : "(null)");
    ImGui::SetWindowFontScale(1.0f);
    if (g_wordmark.texture != 0 && g_wordmark.width > 0) {
        ImGui::Dummy(ImVec2(0.0f, 2.0f));
        image_fit(g_wordmark, 240.0f, 20.0f);
    } else if (nonempty(model->game.system_name)) {
        launcher_text_in(theme.text_muted, model->game.system_name);
    }
    ImGui::EndGroup();
}

// The position is absolute, so the caller advances x itself. Begin and End of the disabled state
// hang on the same unchanged argument and therefore stay paired.
bool top_button(const char *label, float x, float y, bool enabled = true)
{
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(tr(label), ImVec2(kTopButtonWidth, kTopButtonHeight));
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

void dashboard_buttons(LauncherModel *model, float right, float y0)
{
    const bool mods = model->options.mod_provider != nullptr;
    const bool assist = model->display.assist_tools_offered;
    const bool credits = nonempty(model->display.credits_text);
    const int n = 1 + (mods ? 1 : 0) + (assist ? 1 : 0) + (credits ? 1 : 0);
    // The row is laid out from the right edge, so the count must match the buttons drawn below.
    // Three buttons take three widths and two gaps, and the last one ends exactly at right.
    float x = right - ((float)n * kTopButtonWidth + kTopButtonGap * (float)(n - 1));
    const float step = kTopButtonWidth + kTopButtonGap;
    if (top_button("Settings", x, y0)) launcher_model_set_view(model, LM_VIEW_SETTINGS);
    x += step;
    if (mods) {
        const bool can = launcher_model_can_open_mods(model);
        const bool opened = top_button("Mods", x, y0, can);
        launcher_test_item_log("##top_mods");
        if (opened) launcher_model_set_view(model, LM_VIEW_MODS);
        // The hover test refers to the last submitted item, so no other widget may come between it
        // and the Mods button. ImGui reports no hover for disabled items unless the flag asks for
        // it.
        if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            tooltip(tr("Please select a valid game disc first."));
        x += step;
    }
    if (assist) {
        if (top_button("Assist Tools", x, y0)) launcher_model_set_view(model, LM_VIEW_ASSIST);
        x += step;
    }
    if (credits && top_button("Credits", x, y0)) launcher_model_set_view(model, LM_VIEW_CREDITS);
}

void player_name_button(LauncherModel *model, float right, float y0)
{
    const char *name = np_effective_name(model);
    char shown[96];
    emoji_display(nonempty(name) ? name : tr("Set player name"), shown, sizeof shown);
    // Leaves one top button and one gap free on the right, which is where top_bar_right places "<
    // Back".
    ImGui::SetCursorScreenPos(ImVec2(right - kTopButtonWidth - kNameButtonWidth - kTopButtonGap, y0));
    // The label is the player's own text and could equal another button's label; the pushed ID
    // keeps the two widgets apart.
    ImGui::PushID("player_name");
    const bool clicked = ImGui::Button(shown, ImVec2(kNameButtonWidth, kTopButtonHeight));
    ImGui::PopID();
    if (!clicked) return;
    const TalvikLauncherCNetplayCallbacks *np = lobby_client(model);
    const char *account = nullptr;
    // The account name is asked for only in the signed-in state. In any other state, or when that
    // name is empty, the edit field starts from the saved netplay name.
    if (np && np->sign_in_state && np->account_name && np->sign_in_state(np->context) == kSignedIn)
        account = np->account_name(np->context);
    std::snprintf(model->np.player_name_edit, sizeof model->np.player_name_edit, "%s",
                  nonempty(account) ? account : model->settings.netplay_name);
    // An error left from an earlier edit is cleared before the dialog opens.
    model->np.player_name_error[0] = '\0';
    model->np.player_name_modal_open = true;
}

void room_label(const LauncherModel *model, const LauncherTheme &theme, float right, float y0)
{
    char label[192];
    launcher_room_mods_label(model, label, sizeof label);
    const ImVec2 size = ImGui::CalcTextSize(label);
    ImGui::SetCursorScreenPos(ImVec2(right - size.x, y0 + (kTopButtonHeight - ImGui::GetTextLineHeight()) * 0.5f));
    launcher_text_in(theme.link, label);
}

void top_bar_right(LauncherModel *model, const LauncherTheme &theme, float top)
{
    // The content region's edge is relative to the window, so the window position is added to get
    // the screen coordinate the buttons use.
    const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    const float y0 = top + 6.0f;
    const int view = model->views.view;
    if (view == LM_VIEW_DASHBOARD) {
        dashboard_buttons(model, right, y0);
        return;
    }
    // The room shows its mods label and no Back button; changing the view alone would not leave
    // the room, since room_follow_up returns to it on the next frame while the session lasts.
    if (view == LM_VIEW_LOBBY_ROOM) {
        room_label(model, theme, right, y0);
        return;
    }
    if ((view == LM_VIEW_LOBBY_LIST || view == LM_VIEW_NETPLAY_MODE) && model->options.netplay_available)
        player_name_button(model, right, y0);
    if (top_button("< Back", right - kTopButtonWidth, y0)) launcher_model_set_view(model, launcher_back_view(view));
}

void draw_rule(const LauncherTheme &theme)
{
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImU32 left = launcher_color(theme.link, 0.9f), rightc = launcher_color(theme.link, 0.15f);
    // The corner colours run clockwise from the upper left, so this order fades from left to
    // right.
    draw->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.0f), left, rightc, rightc, left);
    // Each row is a margin in pixels and an opacity. The three rectangles overlap over the left
    // half, so the glow is strongest near the line, where the opacities add up to about 0.1.
    const float glow[3][2] = {{6.0f, 0.05f / 3.0f}, {4.0f, 0.1f / 3.0f}, {2.0f, 0.15f / 3.0f}};
    for (const auto &g : glow)
        draw->AddRectFilled(ImVec2(p.x - g[0], p.y - g[0]), ImVec2(p.x + w * 0.5f + g[0], p.y + 2.0f + g[0]),
                            launcher_color(theme.link, g[1]), g[0]);
    // Draw list calls do not move the cursor, so this reserves the height of the rule and the gap
    // below it.
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
}

// ---- mods view ----

void pick_rom_patch(LauncherModel *model, const char *path) { launcher_model_set_rom_patch(model, path); }

void rom_patch_section(LauncherModel *model, const LauncherTheme &theme)
{
    imgui_compat::begin_child("##rom_patch", ImVec2(0.0f, 170.0f), true);
    eyebrow_tracked(tr("ROM PATCH"));
    // The checkbox works on a copy; the setting itself is changed by the model's toggle function,
    // called only on a click.
    bool enabled = model->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &enabled)) launcher_model_toggle_rom_patch(model);
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95.0f - 70.0f - 8.0f);
    if (ImGui::Button(tr("Browse..."), ImVec2(95.0f, 28.0f))) {
        static const char *const kPatterns[] = {"*.ips", "*.ips32", "*.bps"};
        ui_pick_file(model, tr("Select ROM patch"), kPatterns, 3, tr("ROM patches"), pick_rom_patch);
    }
    ImGui::SameLine(0.0f, 8.0f);
    const char *path = model->settings.rom_patch_path;
    if (!path[0]) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Clear"), ImVec2(70.0f, 28.0f)) && path[0]) launcher_model_clear_rom_patch(model);
    if (!path[0]) ImGui::EndDisabled();
    char shown[384];
    elide_left(path[0] ? path : tr("No patch selected"), ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    launcher_text_in(theme.text_muted, shown);
    if (path[0] && ImGui::IsItemHovered()) tooltip(path);
    // The note is passed as an argument and not as the format, so percent signs in it are printed
    // as they are.
    if (nonempty(model->patch.rom_patch_note)) ImGui::TextWrapped("%s", model->patch.rom_patch_note);
    if (model->patch.rom_patch_status[0]) launcher_text_in(theme.accent, model->patch.rom_patch_status);
    ImGui::EndChild();
}

// Draws nothing, not even the separator, unless the provider has both error callbacks and reports
// at least one failure. Collapsing the header hides the entries but keeps the separator.
void load_failures(const TalvikLauncherCModProvider *provider, const LauncherTheme &theme)
{
    if (!provider->load_error_count || !provider->load_error_get) return;
    const int count = provider->load_error_count(provider->context);
    if (count <= 0) return;
    char title[96];
    launcher_load_failure_title(count, title, sizeof title);
    const bool open = ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen);
    launcher_test_text_log("##mods_load_failures", title);
    if (open) {
        wrapped_in(theme.text_muted,
                   tr("These are not installed. Fix the manifest and restart; the game started with --audit-mod-plugins checks every package."), 0.0f);
        for (int i = 0; i < count; ++i) {
            // Each entry starts zeroed, and an index the provider refuses is skipped without
            // ending the list.
            TalvikLauncherCModDiagnostic failure{};
            if (!provider->load_error_get(provider->context, i, &failure)) continue;
            launcher_text_in(theme.warn, failure.package);
            char id[40];
            std::snprintf(id, sizeof id, "##mods_load_failure_%d", i);
            launcher_test_text_log(id, failure.package);
            if (failure.message[0]) ImGui::TextWrapped("%s", failure.message);
        }
        ImGui::Spacing();
    }
    ImGui::Separator();
    ImGui::Spacing();
}

void mods_view(LauncherModel *model, const LauncherTheme &theme)
{
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    if (!provider && !model->patch.rom_patch_offered) return;
    if (model->patch.rom_patch_offered) {
        rom_patch_section(model, theme);
        if (!provider) return;
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
    }
    load_failures(provider, theme);
    // A reference into the model, so the chosen tab survives from frame to frame.
    bool &packages = model->mods.mods_show_packages;
    // The feature page needs all five callbacks. If one is missing the radio buttons are not drawn
    // and the model is switched to the package list, so a stored choice of features cannot lead to
    // a page that cannot work.
    if (provider->feature_count && provider->feature_get && provider->feature_option_get && provider->feature_enable &&
        provider->feature_set_option) {
        if (ImGui::RadioButton(tr("Features"), !packages)) packages = false;
        ImGui::SameLine();
        if (ImGui::RadioButton(tr("Installed packages"), packages)) packages = true;
        ImGui::Spacing();
    } else {
        packages = true;
    }
    if (packages)
        draw_mod_packages(model, &theme);
    else
        draw_mod_features(model, &theme);
}

// ---- credits and sign-in views ----

void credits_view(const LauncherModel *model, const LauncherTheme &theme)
{
    const imgui_compat::GrowStyle style = {launcher_color(theme.panel), launcher_color(theme.border),
                                           theme.rounding_lg, 1.0f, ImVec2(theme.spacing_lg, theme.spacing_lg)};
    // The panel has no fixed height here; it is begun with the available width and must be closed
    // by compat_end_grow after its content.
    imgui_compat::compat_begin_grow("credits_page", ImGui::GetContentRegionAvail().x, style);
    eyebrow_tracked(tr("CREDITS"));
    const char *credits = model->display.credits_text;
    wrapped_in(theme.text, nonempty(credits) ? credits : tr("Credits have not been supplied for this title."), 0.0f);
    imgui_compat::compat_end_grow();
}

void sign_in_start(const TalvikLauncherCNetplayCallbacks *np)
{
    if (np && np->sign_in) np->sign_in(np->context);
}

void sign_in_waiting(const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    const double now = ImGui::GetTime();
    // The first waiting frame sets the start time and later frames leave it alone, so the wait is
    // measured from when it first appeared.
    if (s_signin_waiting_since == 0.0) s_signin_waiting_since = now;
    launcher_text_in(theme.link, tr("Waiting for Discord…"));
    wrapped_in(theme.text_muted,
               tr("Finish signing in on the page that opened in your browser. This screen will move on by itself."),
               kWrapAt);
    if (now - s_signin_waiting_since <= kSignInRetryAfter) return;
    ImGui::Spacing();
    launcher_text_in(theme.text_muted, tr("Still waiting. If the browser never opened, or you closed the page, start again:"));
    ImGui::Spacing();
    if (ImGui::Button(tr("Retry Discord Sign In"), ImVec2(240.0f, 36.0f))) {
        // Restarting the clock hides the retry button again until another kSignInRetryAfter has
        // passed.
        s_signin_waiting_since = ImGui::GetTime();
        sign_in_start(np);
    }
}

void sign_in_view(LauncherModel *model, const LauncherTheme &theme)
{
    const TalvikLauncherCNetplayCallbacks *np = lobby_client(model);
    int state = 0;
    if (np) {
        // The client is polled before its state is read, so a sign-in that completes in this poll
        // is acted on in the same frame.
        if (np->poll) np->poll(np->context);
        state = np->sign_in_state ? np->sign_in_state(np->context) : 0;
    }
    // A finished sign-in prepares the lobby list and returns before any of the page is drawn. The
    // timer is reset so that a later wait starts from its own first frame.
    if (state == kSignedIn) {
        s_signin_waiting_since = 0.0;
        std::snprintf(model->np.netplay_status, sizeof model->np.netplay_status, "%s",
                      tr("Connecting to lobby server…"));
        model->np.lobby_scope = 2;
        model->np.np_list_requested = false;
        launcher_model_set_view(model, LM_VIEW_LOBBY_LIST);
        return;
    }
    launcher_text_in(theme.link, tr("SIGN IN"));
    ImGui::Spacing();
    wrapped_in(theme.text,
               tr("Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
                  "and any other that uses it."),
               kWrapAt);
    ImGui::Spacing();
    wrapped_in(theme.text_muted,
               tr("Online play on this server needs an account. LAN and Direct IP do not — go back and pick those to "
                  "play without signing in."),
               0.0f);
    ImGui::Dummy(ImVec2(0.0f, 16.0f));
    if (state == kSignInWaiting) {
        sign_in_waiting(np, theme);
    } else {
        s_signin_waiting_since = 0.0;
        if (ImGui::Button(tr("Sign in with Discord"), ImVec2(240.0f, 40.0f))) sign_in_start(np);
        // np needs no test of its own here: without a client the state stays 0, so a failed state
        // implies a table.
        const char *error = state == kSignInFailed && np->sign_in_error ? np->sign_in_error(np->context) : nullptr;
        if (nonempty(error)) {
            ImGui::Spacing();
            wrapped_in(theme.warn, error, kWrapAt);
        }
    }
    ImGui::Dummy(ImVec2(0.0f, 20.0f));
    if (ImGui::Button(tr("Back"), ImVec2(120.0f, 34.0f))) launcher_model_set_view(model, LM_VIEW_NETPLAY_MODE);
}

// The panel comes from the active profile's list by its id; when the profile, the panel or its
// draw function is absent the page stays empty.
void controller_view(LauncherModel *model, const LauncherTheme &theme)
{
    const LauncherProfilePanels *panels = launcher_model_profile_panels(model);
    const LauncherPanel *panel =
        panels ? find_composed(panels->controller_panels, "controller_config", model) : nullptr;
    if (panel && panel->draw) panel->draw(model, &theme);
}

void draw_view(LauncherModel *model, const LauncherTheme &theme, int width)
{
    switch (model->views.view) {
    case LM_VIEW_DASHBOARD: draw_dashboard(model, &theme, width); break;
    case LM_VIEW_SETTINGS: draw_settings(model, &theme); break;
    case LM_VIEW_CONTROLLER: controller_view(model, theme); break;
    case LM_VIEW_LOBBY_LIST: draw_netplay(model, &theme); break;
    case LM_VIEW_MODS: mods_view(model, theme); break;
    case LM_VIEW_ASSIST: draw_assist_tools(model, &theme); break;
    case LM_VIEW_CREDITS: credits_view(model, theme); break;
    case LM_VIEW_LOBBY_ROOM: draw_lobby(model, &theme); break;
    case LM_VIEW_NETPLAY_MODE: draw_netplay_mode_page(model, &theme); break;
    case LM_VIEW_SIGN_IN: sign_in_view(model, theme); break;
    default: break;
    }
}

void reveal_disc_note(float body_top, float body_height)
{
    // The request is good for one frame and is cleared before use, so the player can scroll away
    // afterwards.
    if (!g_disc_note_reveal) return;
    g_disc_note_reveal = false;
    const float delta = launcher_model_scroll_into_view(g_disc_note_top, g_disc_note_bottom, body_top,
                                                        body_top + body_height, 10.0f);
    // The call must come before EndChild, because the scroll functions act on the current window,
    // here the body.
    if (delta != 0.0f) ImGui::SetScrollY(ImGui::GetScrollY() + delta);
}

// Whether the keyboard's Down found nothing more below it on the page this frame: Dear ImGui moves
// only within the window the keyboard stands in, and every item of the body has been scored by now.
bool down_left_the_body(const ImGuiWindow *body)
{
    const ImGuiContext &g = *GImGui;
    if (!g.NavMoveScoringItems || g.NavMoveDir != ImGuiDir_Down || g.NavMoveResultLocal.ID != 0) return false;
    // The keyboard may stand in a child window nested in the body, so the parents are followed
    // upward until the body is found or the chain ends.
    for (const ImGuiWindow *w = g.NavWindow; w; w = w->ParentWindow)
        if (w == body) return true;
    return false;
}

void draw_body(LauncherModel *model, const LauncherTheme &theme, int width)
{
    // With 600 pixels left the body gets 508. With 150 left the difference is 58, so the minimum
    // of 80 applies and the footer is pushed lower.
    const float height = std::max(kBodyMinHeight, ImGui::GetContentRegionAvail().y - kFooterReserve);
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    imgui_compat::begin_child("body", ImVec2(0.0f, height), false);
    // The transparent background is needed only while the child begins; popping it at once lets
    // panels inside the body use their normal child colour.
    ImGui::PopStyleColor();
    // Taken while the child is current, because after EndChild the current window is the launcher
    // window again.
    const ImGuiWindow *body = ImGui::GetCurrentWindow();
    draw_view(model, theme, width);
    reveal_disc_note(top, height);
    ImGui::EndChild();
    // Tested after the whole page has been submitted, when no item of the body can still answer
    // the key. The move is cancelled so that ImGui does not also act on it, and the footer, drawn
    // next, finds the flag in the same frame.
    if (down_left_the_body(body)) {
        ImGui::NavMoveRequestCancel();
        model->views.footer_focus = true;
    }
}

bool commit_just_armed(void) { return s_launch_commit && s_launch_commit->job.running; }

} // namespace

// A named image gets a height of 32 and a width by its proportions, at most 130: 256 by 64 gives
// 128 by 32, while 512 by 64 gives 130 by 32. Otherwise, or when the height is not positive, the
// box is fixed, which also avoids dividing by zero.
ImVec2 launcher_brand_box(int width, int height, bool named)
{
    if (named && height > 0) return ImVec2(std::min(130.0f, (float)width * 32.0f / (float)height), 32.0f);
    return ImVec2(44.0f, 33.0f);
}

// Going back from the lobby list takes two steps, first to the mode page and then to the
// dashboard.
int launcher_back_view(int view)
{
    return view == LM_VIEW_LOBBY_LIST || view == LM_VIEW_SIGN_IN ? LM_VIEW_NETPLAY_MODE : LM_VIEW_DASHBOARD;
}

const char *launcher_room_mods_label(const LauncherModel *model, char *out, size_t out_size)
{
    if (!out || out_size == 0) return out;
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    if (!provider) {
        std::snprintf(out, out_size, "%s", launcher_i18n_text("LOBBY"));
        return out;
    }
    int count = 0;
    TalvikLauncherCModFeature first{};
    const int total = provider->feature_count && provider->feature_get ? provider->feature_count(provider->context) : 0;
    for (int i = 0; i < total; ++i) {
        TalvikLauncherCModFeature feature{};
        if (!provider->feature_get(provider->context, i, &feature)) continue;
        if (!feature.enabled || !launcher_mod_feature_listed(provider, &feature)) continue;
        // Keeps the first feature that is both enabled and listed while the count goes on. Three
        // such features A, B and C give "Mods: A +2 more"; disabled or unlisted ones do not count.
        if (count++ == 0) first = feature;
    }
    if (count == 0)
        std::snprintf(out, out_size, "%s", launcher_i18n_text("Mods: vanilla match"));
    else if (count == 1)
        std::snprintf(out, out_size, launcher_i18n_text("Mods: %s"), first.name);
    else
        std::snprintf(out, out_size, launcher_i18n_text("Mods: %s +%d more"), first.name, count - 1);
    return out;
}

// The singular or plural sentence is chosen before translation, so each is looked up as a text of
// its own; both need the one %d.
const char *launcher_load_failure_title(int count, char *out, size_t out_size)
{
    std::snprintf(out, out_size,
                  launcher_i18n_text(count == 1 ? "%d mod package could not be loaded"
                                                : "%d mod packages could not be loaded"),
                  count);
    return out;
}

void draw_ui(LauncherModel *model, const LauncherTheme *theme, int logical_width)
{
    if (!model || !theme) return;
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // Drawn before the window begins; the window has no background of its own and so leaves it
    // visible.
    draw_crt_background(viewport->Pos, viewport->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoTitleBar |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##launcher", nullptr, flags);
    room_follow_up(model);
    const float top_screen = ImGui::GetCursorScreenPos().y;
    draw_title_block(model, *theme);
    // The top bar places its items at absolute positions, so the cursor is saved here and restored
    // afterwards to put the rule below the title block.
    const ImVec2 after_title = ImGui::GetCursorScreenPos();
    top_bar_right(model, *theme, top_screen);
    ImGui::SetCursorScreenPos(after_title);
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    draw_rule(*theme);
    draw_body(model, *theme, logical_width);
    draw_footer(model, theme);
    // Asked after the footer has been drawn, so a commit whose job is already running by then
    // keeps the modals out of this frame.
    if (!commit_just_armed()) draw_modals(model, theme);
    ImGui::End();
}
