// The panels the launcher's pages are composed of: one registry row per panel, the panel lists of
// each console family's pages, the lookups that decide whether a page draws a panel, and the
// dashboard (view 0), which arranges the game, controller, save, Transfer Pak and identity panels
// and START FROM by the window's width. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// One panel: its name, its page (0 dashboard, 1 settings, 2 controller page) and column there
// (carried as data; pages compose panels by name), its availability test (null: always) and its
// draw function.
struct LauncherPanel {
    const char *name;
    int page;
    int column;
    bool (*avail)(const LauncherModel *model);
    void (*draw)(LauncherModel *model, const LauncherTheme *theme);
};

// Every panel the launcher knows; the last row's name is null.
extern const LauncherPanel kPanelRegistry[];

// What a console family's pages compose, by panel name (null-terminated lists), with the family's
// save kind (1 a battery save file, 2 memory cards, 0 none) and brand picture (null: none named).
struct LauncherProfilePanels {
    const char *id;
    const char *const *dashboard_panels;
    const char *const *composed_panels;
    const char *const *controller_panels;
    int save_kind;
    const char *brand_image;
};

// The panel lists of a family, by its id; null for a null profile or an unknown family.
const LauncherProfilePanels *launcher_profile_panels(const LauncherSystemProfile *profile);
// The model's family's panel lists, or null.
const LauncherProfilePanels *launcher_model_profile_panels(const LauncherModel *model);

// "Dear ImGui".
const char *launcher_backend_name(void);
// The registry's first row.
const LauncherPanel *launcher_panels_all(void);
// The row of exactly that name; null for an unknown or null name.
const LauncherPanel *launcher_panel_find(const char *name);
// False for a null row; true without a test; else the test's answer.
bool launcher_panel_available(const LauncherPanel *row, const LauncherModel *model);
// The row of name when the null-terminated list names holds it and it is available to the
// model; else null.
const LauncherPanel *find_composed(const char *const *names, const char *name, const LauncherModel *model);

// The availability tests of the save, identity and system panels.
bool avail_save(const LauncherModel *model);
bool avail_identity(const LauncherModel *model);
bool avail_system(const LauncherModel *model);

// The dashboard's state shared with its panels: the body's height when the dashboard began, and
// whether the game panel is to fill its column's height and the save panel what remains of its.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// The dashboard's layout rules: two columns from 820 logical units; in a tabbed dashboard START
// FROM goes beside the right column only when what remains after the game column holds the
// 608-wide column, the gap and 300 more; with three or more players the controller keeps at least
// 100 of the height available.
constexpr float kDashRightWidth = 608.0f;
bool dashboard_is_wide(int logical_width);
bool dashboard_start_from_beside(float available_width, float gap);
float dashboard_controller_height(float available_height, float gap);

// Draws view 0 into the body window; width is the platform's logical width.
void draw_dashboard(LauncherModel *model, const LauncherTheme *theme, int width);
