/*
 * Decides which panels a system's dashboard shows and lays them out. A registry ties panel names
 * to draw functions and optional availability tests, and a row per system profile lists the names
 * its pages use. On each call draw_dashboard resolves those names through find_composed, which
 * answers null for a panel that is unlisted or unavailable, and passes the result to one
 * arrangement chosen by width, save panel and tabbed state. The arrangements skip null panels and
 * set the shared fill flags before they draw the panel concerned.
 */
#include "launcher/launcher_panels.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

// The dashboard window's height, written by draw_dashboard before it draws any panel.
float g_game_visible_h = 0.0f;
// True only in the wide arrangement without a save panel; the others that draw the game panel set
// it to false first, as the value outlives the frame.
bool g_game_fill_h = false;
// Raised only around the save panel's draw for three or more players and lowered right after it.
bool g_save_fill_h = false;

// The row with a null name ends the table, and launcher_panel_find relies on it. A null
// third-from-last style test is not needed for a panel that fits every game: a null availability
// test means available.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

namespace {

// Lists of registry names, each ended by null. A panel missing here is not composed even if its
// own test passes: this dashboard has no "identity" or "tpak".
constexpr const char *kPsxDashboard[] = {"game", "controller", "save", nullptr};
constexpr const char *kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
constexpr const char *kPsxController[] = {"controller_config", nullptr};

constexpr int kSaveBattery = 1;
constexpr int kSaveMemoryCards = 2;

const LauncherProfilePanels kProfilePanels[] = {
    {"psx", kPsxDashboard, kPsxSettings, kPsxController, kSaveMemoryCards, nullptr},
};

constexpr int kWideFrom = 820;
constexpr float kGameColumnWidth = 400.0f;
constexpr float kStartFromMinWidth = 300.0f;
constexpr float kStartFromMaxHeight = 330.0f;
constexpr float kSaveReserve = 300.0f;
constexpr float kControllerMinHeight = 100.0f;
constexpr float kColumnMinHeight = 80.0f;

// The panels the dashboard arranges, each null when the profile does not compose it for the game.
struct DashPanels {
    const LauncherPanel *game, *controller, *save, *tpak, *identity;
};

void draw_panel(const LauncherPanel *panel, LauncherModel *model, const LauncherTheme *theme)
{
    if (panel && panel->draw) panel->draw(model, theme);
}

// Draws each present panel, a spacer of gap between two; answers whether one was drawn.
bool draw_stacked(std::initializer_list<const LauncherPanel *> panels, LauncherModel *model,
                  const LauncherTheme *theme, float gap, bool drawn)
{
    for (const LauncherPanel *panel : panels) {
        // An absent panel takes no spacer either, so gaps do not double. Passing drawn as true
        // says something already stands above, which puts a spacer before the first panel too.
        if (!panel) continue;
        if (drawn) ImGui::Dummy(ImVec2(0.0f, gap));
        draw_panel(panel, model, theme);
        drawn = true;
    }
    return drawn;
}

// START FROM's bordered child: height > 0 fixed, else growing with its content up to 330.
void begin_start_from(const LauncherTheme *theme, float width, float height)
{
    if (height > 0.0f) {
        imgui_compat::begin_child("start_from", ImVec2(width, height), true);
        return;
    }
    const imgui_compat::GrowStyle style = {launcher_color(theme->panel), launcher_color(theme->border),
                                           theme->rounding_lg, 1.0f,
                                           ImVec2(theme->spacing_lg, theme->spacing_lg)};
    imgui_compat::compat_begin_grow("start_from", width, style, kStartFromMaxHeight);
}

// Must get the same height as begin_start_from, since the height alone decides which of the two
// kinds of child is closed.
void end_start_from(float height)
{
    if (height > 0.0f)
        ImGui::EndChild();
    else
        imgui_compat::compat_end_grow();
}

void draw_start_from_box(LauncherModel *model, const LauncherTheme *theme, float width, float height)
{
    begin_start_from(theme, width, height);
    draw_start_from(model, theme);
    end_start_from(height);
}

// The game column of the arrangements with a save panel; answers its height.
float draw_game_column(const DashPanels &p, LauncherModel *model, const LauncherTheme *theme, float gap)
{
    // Without a game panel there is no SameLine, so the next column starts at the left edge.
    if (!p.game) return 0.0f;
    g_game_fill_h = false;
    begin_container("dash_l", ImVec2(kGameColumnWidth, 0.0f), kContainerGrowY);
    draw_panel(p.game, model, theme);
    end_container();
    // Read straight after end_container, while the column is still ImGui's last item.
    const float height = ImGui::GetItemRectSize().y;
    ImGui::SameLine(0.0f, gap);
    return height;
}

void draw_wide_without_save(const DashPanels &p, LauncherModel *model, const LauncherTheme *theme, float gap)
{
    if (p.game) {
        g_game_fill_h = true;
        begin_container("dash_l", ImVec2(kGameColumnWidth, 0.0f), 0);
        draw_panel(p.game, model, theme);
        end_container();
        // Returns before SameLine, so nothing drawn later is pulled up beside the game column.
        if (!p.controller) return;
        ImGui::SameLine(0.0f, gap);
    }
    if (!p.controller) return;
    begin_container("dash_r", ImVec2(0.0f, 0.0f), 0);
    draw_panel(p.controller, model, theme);
    draw_stacked({p.tpak, p.identity}, model, theme, gap, true);
    end_container();
}

void draw_wide_tabbed(const DashPanels &p, LauncherModel *model, const LauncherTheme *theme, float gap)
{
    const float left_h = draw_game_column(p, model, theme, gap);
    // Measured after the game column and its SameLine, so this is the width left to the right of
    // it.
    const float available = ImGui::GetContentRegionAvail().x;
    const float right = std::min(kDashRightWidth, available);
    const bool start_from = launcher_model_start_from_available(model);
    // START FROM gets a column of its own only if it fits; otherwise it goes below the other
    // panels inside the right column.
    const bool beside = start_from && dashboard_start_from_beside(available, gap);
    const LauncherPanel *controller = model->media.controller_panel_hidden ? nullptr : p.controller;
    begin_container("dash_r", ImVec2(right, 0.0f), kContainerGrowY);
    const bool drawn = draw_stacked({controller, p.tpak, p.identity, p.save}, model, theme, gap, false);
    if (start_from && !beside) {
        if (drawn) ImGui::Dummy(ImVec2(0.0f, gap));
        draw_start_from_box(model, theme, right, 0.0f);
    }
    end_container();
    if (!beside) return;
    const float right_h = ImGui::GetItemRectSize().y;
    ImGui::SameLine(0.0f, gap);
    // As tall as the taller neighbour: columns of 500 and 620 give 620. The fixed height also
    // makes it a plain child instead of a growing one.
    draw_start_from_box(model, theme, ImGui::GetContentRegionAvail().x, std::max(left_h, right_h));
}

void draw_wide_by_players(const DashPanels &p, LauncherModel *model, const LauncherTheme *theme, float gap,
                          float visible_h)
{
    draw_game_column(p, model, theme, gap);
    if (!p.controller) return;
    // Up to two players the right column grows with its content. From three on it gets a fixed
    // height, shared out between the controller and save panels.
    if (launcher_model_visible_player_count(model) < 3) {
        begin_container("dash_r", ImVec2(0.0f, 0.0f), kContainerGrowY);
        draw_stacked({p.controller, p.tpak, p.identity}, model, theme, gap, false);
        draw_stacked({p.save}, model, theme, gap, true);
        end_container();
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    imgui_compat::begin_child("dash_r", ImVec2(0.0f, std::max(kColumnMinHeight, visible_h)), false,
                              ImGuiWindowFlags_NoScrollbar);
    // Popped once the child has begun: the child's background is already drawn clear, and panels
    // inside it get the normal colour.
    ImGui::PopStyleColor();
    begin_container("dash_ctrl", ImVec2(0.0f, dashboard_controller_height(ImGui::GetContentRegionAvail().y, gap)), 0);
    draw_panel(p.controller, model, theme);
    end_container();
    draw_stacked({p.tpak, p.identity}, model, theme, gap, true);
    if (p.save) {
        ImGui::Dummy(ImVec2(0.0f, gap));
        g_save_fill_h = true;
        draw_panel(p.save, model, theme);
        g_save_fill_h = false;
    }
    ImGui::EndChild();
}

void draw_narrow(const DashPanels &p, bool listed, LauncherModel *model, const LauncherTheme *theme)
{
    // Without a profile there are no panels to stack, but START FROM is still drawn when it is
    // available.
    if (listed) {
        g_game_fill_h = false;
        // A spacer of no height is one item spacing, as ImGui::Spacing() is.
        draw_stacked({p.game, p.controller, p.tpak, p.identity, p.save}, model, theme, 0.0f, false);
    }
    if (!launcher_model_start_from_available(model)) return;
    ImGui::Spacing();
    draw_start_from_box(model, theme, ImGui::GetContentRegionAvail().x, 0.0f);
}

} // namespace

const LauncherProfilePanels *launcher_profile_panels(const LauncherSystemProfile *profile)
{
    if (!profile || !profile->id) return nullptr;
    for (const LauncherProfilePanels &row : kProfilePanels)
        if (std::strcmp(row.id, profile->id) == 0) return &row;
    return nullptr;
}

const LauncherProfilePanels *launcher_model_profile_panels(const LauncherModel *model)
{
    return model ? launcher_profile_panels(model->media.system) : nullptr;
}

const char *launcher_backend_name(void) { return "Dear ImGui"; }

const LauncherPanel *launcher_panels_all(void) { return kPanelRegistry; }

const LauncherPanel *launcher_panel_find(const char *name)
{
    if (!name) return nullptr;
    for (const LauncherPanel *row = kPanelRegistry; row->name; ++row)
        if (std::strcmp(row->name, name) == 0) return row;
    return nullptr;
}

bool launcher_panel_available(const LauncherPanel *row, const LauncherModel *model)
{
    if (!row) return false;
    // No test means available. The null check above lets find_composed pass on a failed lookup
    // directly.
    return !row->avail || row->avail(model);
}

const LauncherPanel *find_composed(const char *const *names, const char *name, const LauncherModel *model)
{
    if (!names || !name) return nullptr;
    bool listed = false;
    // The name has to be in the profile's list before the registry is asked, so a registered panel
    // does not appear for a system that does not compose it.
    for (const char *const *at = names; *at && !listed; ++at) listed = std::strcmp(*at, name) == 0;
    if (!listed) return nullptr;
    const LauncherPanel *row = launcher_panel_find(name);
    return launcher_panel_available(row, model) ? row : nullptr;
}

// Memory cards belong to the system, so the panel always applies; battery saves depend on the
// game. The model needs no check of its own, as a null one has no profile row.
bool avail_save(const LauncherModel *model)
{
    const LauncherProfilePanels *panels = launcher_model_profile_panels(model);
    if (!panels) return false;
    if (panels->save_kind == kSaveMemoryCards) return true;
    return panels->save_kind == kSaveBattery && model->game.sram_offered;
}

bool avail_identity(const LauncherModel *model) { return model && model->media.identity_offered; }

bool avail_system(const LauncherModel *model) { return launcher_model_bios_applies(model); }

bool dashboard_is_wide(int logical_width) { return logical_width >= kWideFrom; }

bool dashboard_start_from_beside(float available_width, float gap)
{
    // Room for the right column at full width, one gap, and at least 300 for START FROM.
    return available_width >= kDashRightWidth + gap + kStartFromMinWidth;
}

float dashboard_controller_height(float available_height, float gap)
{
    // Keeps 300 and a gap free below the controller panel. With a gap of 12, a height of 700 gives
    // 388, while 350 would give 38 and is raised to 100.
    return std::max(kControllerMinHeight, available_height - kSaveReserve - gap);
}

void draw_dashboard(LauncherModel *model, const LauncherTheme *theme, int width)
{
    if (!model || !theme) return;
    g_game_visible_h = ImGui::GetWindowHeight();
    const float visible_h = ImGui::GetContentRegionAvail().y;
    const LauncherProfilePanels *panels = launcher_model_profile_panels(model);
    const char *const *list = panels ? panels->dashboard_panels : nullptr;
    DashPanels p{};
    if (list) {
        p.game = find_composed(list, "game", model);
        p.controller = find_composed(list, "controller", model);
        p.save = find_composed(list, "save", model);
        p.tpak = find_composed(list, "tpak", model);
        p.identity = find_composed(list, "identity", model);
    }
    // The narrow layout comes before the list check because it can do without a list; a wide
    // dashboard without one stays empty.
    if (!dashboard_is_wide(width)) {
        draw_narrow(p, list != nullptr, model, theme);
        return;
    }
    if (!list) return;
    const float gap = theme->spacing_md;
    if (!p.save)
        draw_wide_without_save(p, model, theme, gap);
    else if (launcher_model_dashboard_tabbed(model))
        draw_wide_tabbed(p, model, theme, gap);
    else
        draw_wide_by_players(p, model, theme, gap, visible_h);
}
