// The launcher's settings buttons, driven through the model's C interface as the launcher window
// calls them: each table row quotes the rule it checks.
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model_settings.h"
#include "launcher/talvik_launcher_mods.h"
#include "launcher_model_support.h"

namespace launcher_test {
namespace {

using Field = s32 TalvikLauncherCSettings::*;
using GameEdit = void (*)(TalvikLauncherCGameInfo &);
using ModelEdit = void (*)(LauncherModel *);

// Leaves the PS1 game info as ps1_game() builds it. The "needs ..." rows use it as their case
// without the feature, so ps1_game() has to keep those offer flags and lists unset. Turning one on
// there would break the rows that expect a value to stay put.
void ps1_as_is(TalvikLauncherCGameInfo &) {}
// Sets the offer flags that the gated buttons check, and nothing else. The label lists, the
// renderer choice, the resolution list and the render pipeline stay as ps1_game() has them, so
// tests of those make their own edits.
void everything_offered(TalvikLauncherCGameInfo &g)
{
    g.widescreen_offered = g.adaptive_view_offered = g.scaling_filter_offered = g.affine_filter_offered = 1;
    g.frame_blend_offered = g.record_replay_offered = g.run_ahead_offered = g.fmv_filter_offered = 1;
    g.screen_kind_offered = g.scanlines_offered = g.rewind_offered = g.vsync_offered = g.shader_offered = 1;
}
// Keeps every flag from everything_offered and changes what marks the game as a PS1 title. A vsync
// row that uses it therefore differs from its PS1 twin by the family alone: 4 goes to 1 on the PS1
// and to 2 here.
void as_cartridge_family(TalvikLauncherCGameInfo &g)
{
    everything_offered(g);
    g.system_name = "SUPER NINTENDO";
    g.pad_modes_offered = g.bios_applies = 0;
}
// The game info holds a pointer to this array and a separate count. The array needs static storage
// because the game info built in model() is gone once that call returns.
const char *const kLayouts[] = {"Stacked", "Side by side", "Single"};
const char *const kLanguages[] = {"English", "Deutsch"};
// The counts are written by hand and must match the arrays, since the wrap and clamp rows depend
// on them: with 3 layouts, entry 2 cycles to 0 and a stored 5 shows as "Single".
void with_lists(TalvikLauncherCGameInfo &g)
{
    everything_offered(g);
    g.display_layout_labels = kLayouts;
    g.display_layout_count = 3;
    g.languages = kLanguages;
    g.language_count = 2;
}
// Used as an adjust step, so it writes the chosen mode into a model that already exists. The scale
// rows then expect the button to leave window_scale alone.
void in_fullscreen(LauncherModel *m) { m->settings.fullscreen = 1; }

// Gives each table row a model of its own. Nothing that one button changes can then reach the next
// row, and rows can be added or reordered freely.
class SettingsButtons : public ModelFiles {
protected:
    // The two hooks act at different times: edit changes the game info before init_model reads it,
    // while adjust writes to the finished model, where settings such as fullscreen live. The game
    // info is a local that ends with this call, so whatever it points to, such as a label array,
    // must live longer than the call.
    Model model(GameEdit edit, ModelEdit adjust = nullptr)
    {
        TalvikLauncherCGameInfo game = ps1_game();
        edit(game);
        Model made = init_model(nullptr, &game);
        if (adjust) adjust(made.get());
        return made;
    }
};

// One press of a cycling button. The loop builds the model from game and adjust, stores from,
// calls cycle once and compares the same field with to.
struct CycleRow {
    const char *rule;
    GameEdit game;
    ModelEdit adjust;
    // A pointer to an s32 member lets one loop drive any scalar setting. Array and text settings,
    // such as deadzone and renderer_id, don't fit this type and are checked outside the tables.
    Field field;
    s32 from;
    void (*cycle)(LauncherModel *);
    s32 to;
};

// The cyclers differ in what they do with a value they don't know, so each has its own row for it.
// Scale pulls 0 and -3 up to 1, fullscreen clamps first (7 counts as 2 and wraps to 0), and audio
// frequency jumps to a set entry (22050 becomes 32000).
TEST_F(SettingsButtons, CyclersMoveToTheNextAllowedValue)
{
    using S = TalvikLauncherCSettings;
    // A row for a button that isn't offered starts from a value the cycler would otherwise change.
    // Rewind interval 30 goes to 1 when rewind is offered, so a result of 30 shows that the gate
    // held. Screen kind cycles here without screen_kind_offered, although its setter below does
    // need that flag.
    const CycleRow rows[] = {
        {"scale: 1 -> 2 -> ... -> 6 -> 1", ps1_as_is, nullptr, &S::window_scale, 6, launcher_model_cycle_scale, 1},
        {"scale: a value of 0 or less becomes 1", ps1_as_is, nullptr, &S::window_scale, 0, launcher_model_cycle_scale, 1},
        {"scale: a value of 0 or less becomes 1", ps1_as_is, nullptr, &S::window_scale, -3, launcher_model_cycle_scale, 1},
        {"scale: 1 -> 2 -> ... -> 6", ps1_as_is, nullptr, &S::window_scale, 3, launcher_model_cycle_scale, 4},
        {"scale: nothing changes while a fullscreen mode is chosen", ps1_as_is, in_fullscreen, &S::window_scale, 3,
         launcher_model_cycle_scale, 3},
        {"freq: any other value becomes 32000", ps1_as_is, nullptr, &S::audio_freq, 22050, launcher_model_cycle_freq, 32000},
        {"freq: 48000 -> 32040", ps1_as_is, nullptr, &S::audio_freq, 48000, launcher_model_cycle_freq, 32040},
        {"freq: 32040 -> 32000", ps1_as_is, nullptr, &S::audio_freq, 32040, launcher_model_cycle_freq, 32000},
        {"freq: 32000 -> 44100", ps1_as_is, nullptr, &S::audio_freq, 32000, launcher_model_cycle_freq, 44100},
        {"window size: 1920 -> 960", ps1_as_is, nullptr, &S::window_size, 1920, launcher_model_cycle_window_size, 960},
        {"window size: any other value becomes 1280", ps1_as_is, nullptr, &S::window_size, 1000,
         launcher_model_cycle_window_size, 1280},
        {"supersampling: 0 or less becomes 2", ps1_as_is, nullptr, &S::supersampling, 0, launcher_model_cycle_supersampling, 2},
        {"supersampling: 4 -> 1", ps1_as_is, nullptr, &S::supersampling, 4, launcher_model_cycle_supersampling, 1},
        {"supersampling: 5 or more becomes 1", ps1_as_is, nullptr, &S::supersampling, 7, launcher_model_cycle_supersampling, 1},
        {"supersampling: 2 -> 3", ps1_as_is, nullptr, &S::supersampling, 2, launcher_model_cycle_supersampling, 3},
        {"aa: 8 -> 0", ps1_as_is, nullptr, &S::anti_aliasing, 8, launcher_model_cycle_aa, 0},
        {"aa: any other value becomes 0", ps1_as_is, nullptr, &S::anti_aliasing, 3, launcher_model_cycle_aa, 0},
        {"aa: 0 -> 2", ps1_as_is, nullptr, &S::anti_aliasing, 0, launcher_model_cycle_aa, 2},
        {"fmv filter: 4 -> 1", everything_offered, nullptr, &S::fmv_filter, 4, launcher_model_cycle_fmv_filter, 1},
        {"fmv filter: any other value becomes 1", everything_offered, nullptr, &S::fmv_filter, 0,
         launcher_model_cycle_fmv_filter, 1},
        {"fmv filter needs fmv_filter_offered", ps1_as_is, nullptr, &S::fmv_filter, 2, launcher_model_cycle_fmv_filter, 2},
        {"interp fps: 240 -> 0", ps1_as_is, nullptr, &S::interp_fps, 240, launcher_model_cycle_interp_fps, 0},
        {"interp fps: any other value becomes 90", ps1_as_is, nullptr, &S::interp_fps, 100,
         launcher_model_cycle_interp_fps, 90},
        {"rewind interval: 30 -> 1", everything_offered, nullptr, &S::rewind_interval, 30,
         launcher_model_cycle_rewind_interval, 1},
        {"rewind interval: any other value becomes 30", everything_offered, nullptr, &S::rewind_interval, 7,
         launcher_model_cycle_rewind_interval, 30},
        {"rewind needs rewind_offered", ps1_as_is, nullptr, &S::rewind_interval, 30, launcher_model_cycle_rewind_interval, 30},
        {"rewind depth: any other value becomes 100", everything_offered, nullptr, &S::rewind_depth, 75,
         launcher_model_cycle_rewind_depth, 100},
        {"rewind depth: 200 -> 50", everything_offered, nullptr, &S::rewind_depth, 200, launcher_model_cycle_rewind_depth, 50},
        {"vsync: the PS1 walks 4 -> 1", everything_offered, nullptr, &S::vsync, 4, launcher_model_cycle_vsync, 1},
        {"vsync: the PS1 walks 3 -> 4", everything_offered, nullptr, &S::vsync, 3, launcher_model_cycle_vsync, 4},
        {"vsync: 4 goes to 2 on other profiles", as_cartridge_family, nullptr, &S::vsync, 4, launcher_model_cycle_vsync, 2},
        {"vsync: N is 3 on other profiles", as_cartridge_family, nullptr, &S::vsync, 3, launcher_model_cycle_vsync, 1},
        {"vsync: a value outside 1..4 counts as 1", everything_offered, nullptr, &S::vsync, 0, launcher_model_cycle_vsync, 2},
        {"vsync needs vsync_offered", ps1_as_is, nullptr, &S::vsync, 1, launcher_model_cycle_vsync, 1},
        {"fullscreen: (clamp(value, 0..2) + 1) mod 3", ps1_as_is, nullptr, &S::fullscreen, 2,
         launcher_model_cycle_fullscreen, 0},
        {"fullscreen: negative -> 1", ps1_as_is, nullptr, &S::fullscreen, -1, launcher_model_cycle_fullscreen, 1},
        {"fullscreen: clamped first", ps1_as_is, nullptr, &S::fullscreen, 7, launcher_model_cycle_fullscreen, 0},
        {"screen kind: four built-in kinds wrap", ps1_as_is, nullptr, &S::screen_kind, 3, launcher_model_cycle_screen_kind, 0},
        {"screen kind: negative -> 1", ps1_as_is, nullptr, &S::screen_kind, -2, launcher_model_cycle_screen_kind, 1},
        {"display layout: wraps over the list", with_lists, nullptr, &S::display_layout, 2,
         launcher_model_cycle_display_layout, 0},
        {"display layout: negative moves to entry 1", with_lists, nullptr, &S::display_layout, -1,
         launcher_model_cycle_display_layout, 1},
        {"display layout needs a list", ps1_as_is, nullptr, &S::display_layout, 1, launcher_model_cycle_display_layout, 1},
        {"language: (value + 1) mod count", with_lists, nullptr, &S::language, 1, launcher_model_cycle_language, 0},
        {"language needs a list", ps1_as_is, nullptr, &S::language, 1, launcher_model_cycle_language, 1},
        {"scaling filter: Nearest -> Linear", everything_offered, nullptr, &S::linear_filtering, 0,
         launcher_model_cycle_scaling_filter, 1},
        {"scaling filter needs scaling_filter_offered", ps1_as_is, nullptr, &S::linear_filtering, 0,
         launcher_model_cycle_scaling_filter, 0},
    };
    for (const CycleRow &row : rows) {
        // All rows share one EXPECT line, so the rule text is what tells a reader of a failure
        // which row broke.
        SCOPED_TRACE(row.rule);
        Model m = model(row.game, row.adjust);
        // The value is written straight into the field, past the setters and their clamping, which
        // is how rows can start from 0, -3 or 7. It is stored after adjust has run, so from would
        // win if both touched the same field.
        m->settings.*row.field = row.from;
        row.cycle(m.get());
        EXPECT_EQ(m->settings.*row.field, row.to);
    }
}

// Like CycleRow, with an argument for the button. For the set functions value is the wanted
// setting, and for the two delta wrappers it is the amount to add.
struct SetRow {
    const char *rule;
    GameEdit game;
    ModelEdit adjust;
    Field field;
    s32 from;
    void (*set)(LauncherModel *, int);
    int value;
    s32 to;
};

// The set column takes a function that returns nothing. This wrapper and the next one give the
// delta calls that shape, and the value answered by the ws cells call is checked after the loop
// instead.
void volume_delta(LauncherModel *m, int delta) { launcher_model_volume_delta(m, delta); }
void ws_cells_delta(LauncherModel *m, int delta) { launcher_model_ws_cells_delta(m, delta); }
// Changes the system name alone, and that is enough for the ws cells button to work. On the
// unedited PS1 game the same button leaves a stored 5 at 5.
void with_ws_cells(TalvikLauncherCGameInfo &g) { g.system_name = "NINTENDO 64"; }

// Most setters clamp, but vsync refuses: scale 9 becomes 6, while vsync 4 leaves the old 1 in
// place. Vsync 4 can still be reached by the PS1 cycler, which goes from 3 to 4, so the two ranges
// differ on purpose of the rules quoted in the rows.
TEST_F(SettingsButtons, SettersClampAndIgnoreWhatIsNotOffered)
{
    using S = TalvikLauncherCSettings;
    // In the "needs" rows the argument is one the setter would accept if the feature were offered,
    // such as vsync 2, so only the gate explains an unchanged field. The delta rows clamp the sum
    // and not the delta: 95 + 10 = 105 is stored as 100, and 15 + 4 = 19 is stored as 16.
    const SetRow rows[] = {
        {"set scale: clamp(1..6)", ps1_as_is, nullptr, &S::window_scale, 2, launcher_model_set_scale, 9, 6},
        {"set scale: clamp(1..6)", ps1_as_is, nullptr, &S::window_scale, 2, launcher_model_set_scale, 0, 1},
        {"set scale: nothing changes in fullscreen", ps1_as_is, in_fullscreen, &S::window_scale, 2,
         launcher_model_set_scale, 4, 2},
        {"run ahead: clamp(0..4)", everything_offered, nullptr, &S::run_ahead, 1, launcher_model_set_run_ahead, 7, 4},
        {"run ahead needs run_ahead_offered", ps1_as_is, nullptr, &S::run_ahead, 1, launcher_model_set_run_ahead, 3, 1},
        {"set vsync accepts 1..3 only", everything_offered, nullptr, &S::vsync, 1, launcher_model_set_vsync, 4, 1},
        {"set vsync accepts 1..3 only", everything_offered, nullptr, &S::vsync, 1, launcher_model_set_vsync, 3, 3},
        {"set vsync needs vsync_offered", ps1_as_is, nullptr, &S::vsync, 1, launcher_model_set_vsync, 2, 1},
        {"set fullscreen: clamp(0..2)", ps1_as_is, nullptr, &S::fullscreen, 0, launcher_model_set_fullscreen, 5, 2},
        {"set screen kind: clamp(0..count-1)", everything_offered, nullptr, &S::screen_kind, 0,
         launcher_model_set_screen_kind, 9, 3},
        {"set screen kind needs screen_kind_offered", ps1_as_is, nullptr, &S::screen_kind, 0,
         launcher_model_set_screen_kind, 2, 0},
        {"scanline strength: 0 or less becomes 1", everything_offered, nullptr, &S::scanline_strength, 40,
         launcher_model_set_scanline_strength_pct, -5, 1},
        {"scanline strength: clamp(1..100)", everything_offered, nullptr, &S::scanline_strength, 40,
         launcher_model_set_scanline_strength_pct, 150, 100},
        {"scanline strength needs scanlines_offered", ps1_as_is, nullptr, &S::scanline_strength, 40,
         launcher_model_set_scanline_strength_pct, 80, 40},
        {"volume: clamp(value + delta, 0..100)", ps1_as_is, nullptr, &S::volume, 95, volume_delta, 10, 100},
        {"volume: clamp(value + delta, 0..100)", ps1_as_is, nullptr, &S::volume, 5, volume_delta, -10, 0},
        {"ws cells: (value, or 8 when 0) + delta", with_ws_cells, nullptr, &S::ws_cells, 0, ws_cells_delta, 3, 11},
        {"ws cells: clamp(1..16)", with_ws_cells, nullptr, &S::ws_cells, 15, ws_cells_delta, 4, 16},
        {"ws cells need the family's support", ps1_as_is, nullptr, &S::ws_cells, 5, ws_cells_delta, 1, 5},
    };
    for (const SetRow &row : rows) {
        SCOPED_TRACE(row.rule);
        Model m = model(row.game, row.adjust);
        m->settings.*row.field = row.from;
        row.set(m.get(), row.value);
        EXPECT_EQ(m->settings.*row.field, row.to);
    }
    // The table can't see return values, so they are checked here. A stored 0 counts as 8, and 8 -
    // 2 gives 6.
    Model n64 = model(with_ws_cells);
    n64->settings.ws_cells = 0;
    EXPECT_EQ(launcher_model_ws_cells_delta(n64.get(), -2), 6) << "answers the new value";
    // The temporary model lives until the end of the full expression, so the pointer from get()
    // stays valid for the call.
    EXPECT_EQ(launcher_model_ws_cells_delta(model(ps1_as_is).get(), 1), 0) << "0 without support";
}

// Has no adjust hook, because each toggle row can be set up by the game edit and one stored value.
struct ToggleRow {
    const char *rule;
    GameEdit game;
    Field field;
    s32 from;
    void (*toggle)(LauncherModel *);
    s32 to;
};

// Some of these switches sit on settings with more than two values. The vsync toggle goes between
// 2 and 1 and sends a stored 4 to 2, and the fullscreen toggle drops mode 2 to 0 instead of
// stepping back to 1.
TEST_F(SettingsButtons, TogglesFlipOfferedSwitches)
{
    using S = TalvikLauncherCSettings;
    // The plain filter toggle works on linear_filtering without scaling_filter_offered, while the
    // scaling filter cycler above needs that flag for the same field. The vsync row that isn't
    // offered starts at 1, since an ungated toggle would move it to 2.
    const ToggleRow rows[] = {
        {"filter flips", ps1_as_is, &S::linear_filtering, 0, launcher_model_toggle_filter, 1},
        {"affine filter flips", everything_offered, &S::affine_filter, 1, launcher_model_toggle_affine_filter, 0},
        {"affine filter needs affine_filter_offered", ps1_as_is, &S::affine_filter, 0, launcher_model_toggle_affine_filter, 0},
        {"frame blend flips", everything_offered, &S::frame_blend, 0, launcher_model_toggle_frame_blend, 1},
        {"frame blend needs frame_blend_offered", ps1_as_is, &S::frame_blend, 0, launcher_model_toggle_frame_blend, 0},
        {"widescreen flips", everything_offered, &S::widescreen, 0, launcher_model_toggle_widescreen, 1},
        {"widescreen needs widescreen_offered", ps1_as_is, &S::widescreen, 0, launcher_model_toggle_widescreen, 0},
        {"adaptive view flips", everything_offered, &S::adaptive_view, 1, launcher_model_toggle_adaptive_view, 0},
        {"adaptive view needs adaptive_view_offered", ps1_as_is, &S::adaptive_view, 0,
         launcher_model_toggle_adaptive_view, 0},
        {"rewind flips", everything_offered, &S::rewind_enabled, 0, launcher_model_toggle_rewind_enabled, 1},
        {"rewind needs rewind_offered", ps1_as_is, &S::rewind_enabled, 0, launcher_model_toggle_rewind_enabled, 0},
        {"vsync toggle: 2 -> 1", everything_offered, &S::vsync, 2, launcher_model_toggle_vsync, 1},
        {"vsync toggle: anything else -> 2", everything_offered, &S::vsync, 4, launcher_model_toggle_vsync, 2},
        {"vsync toggle needs vsync_offered", ps1_as_is, &S::vsync, 1, launcher_model_toggle_vsync, 1},
        {"fullscreen toggle: 0 -> 1", ps1_as_is, &S::fullscreen, 0, launcher_model_toggle_fullscreen, 1},
        {"fullscreen toggle: anything else -> 0", ps1_as_is, &S::fullscreen, 2, launcher_model_toggle_fullscreen, 0},
        {"texture filter without a list flips 0/1", ps1_as_is, &S::texture_filter, 1, launcher_model_toggle_texture_filter, 0},
        {"frame interp flips", ps1_as_is, &S::frame_interp, 0, launcher_model_toggle_frame_interp, 1},
        {"spu hq flips", ps1_as_is, &S::spu_hq, 1, launcher_model_toggle_spu_hq, 0},
        {"skip fmv flips", ps1_as_is, &S::skip_fmv, 0, launcher_model_toggle_skip_fmv, 1},
        {"turbo loads flip", ps1_as_is, &S::turbo_loads, 0, launcher_model_toggle_turbo_loads, 1},
        {"scanlines flip", everything_offered, &S::scanlines, 0, launcher_model_toggle_scanlines, 1},
        {"scanlines need scanlines_offered", ps1_as_is, &S::scanlines, 0, launcher_model_toggle_scanlines, 0},
    };
    for (const ToggleRow &row : rows) {
        SCOPED_TRACE(row.rule);
        Model m = model(row.game);
        m->settings.*row.field = row.from;
        row.toggle(m.get());
        EXPECT_EQ(m->settings.*row.field, row.to);
    }
}

// The steps on m build on one another, so their order matters. Each sets the fields its own check
// depends on and then presses one button.
TEST_F(SettingsButtons, TogglesWithSideEffects)
{
    Model m = model(everything_offered);
    m->settings.sharp_fractional = 1;
    // linear_filtering isn't set beforehand, so this step relies on a new model having it off. The
    // clearing of sharp_fractional belongs to turning the filter on.
    launcher_model_toggle_filter(m.get());
    EXPECT_EQ(m->settings.sharp_fractional, 0) << "turning it on also clears sharp_fractional when offered";

    // Repeats the step with scaling_filter_offered unset. The flag surviving here shows that the
    // clearing is tied to the offer and not to the toggle itself.
    Model plain = model(ps1_as_is);
    plain->settings.sharp_fractional = 1;
    launcher_model_toggle_filter(plain.get());
    EXPECT_EQ(plain->settings.sharp_fractional, 1) << "... only when scaling_filter_offered is set";

    // The strength setter can't store 0, because it clamps to 1..100, so the value is written
    // directly. The toggle replaces it with 50 as the scanlines come on.
    m->settings.scanline_strength = 0;
    launcher_model_toggle_scanlines(m.get());
    EXPECT_EQ(m->settings.scanline_strength, 50) << "turning it on with a strength of 0 sets the strength to 50";

    // The start list is faked through its count and selection, with no entries filled in, because
    // the toggle is checked only for dropping the selection. -1 is the value for no selection.
    m->start.start_count = 2;
    m->start.start_selected = 1;
    m->settings.record_replay = 0;
    launcher_model_toggle_record_replay(m.get());
    EXPECT_EQ(m->settings.record_replay, 1);
    EXPECT_EQ(m->start.start_selected, -1) << "turning it on also clears the start-from selection";

    // Nearest -> Linear -> Sharp fractional -> Nearest.
    m->settings.linear_filtering = m->settings.sharp_fractional = 0;
    // Three states are held in two flags, so both are zeroed to start at Nearest. The list begins
    // with the label after the first press, and its third entry shows that the walk returns to
    // where it began.
    const char *walk[] = {"Linear", "Sharp fractional", "Nearest"};
    for (const char *expected : walk) {
        launcher_model_cycle_scaling_filter(m.get());
        EXPECT_STREQ(launcher_model_scaling_filter_label(m.get()), expected);
    }
}

// Pairs a stored value with the text shown for it. The label functions take a const model, so any
// clamping or fallback in them is for display and leaves the stored value as it was.
struct LabelRow {
    const char *rule;
    GameEdit game;
    // May be null, for a row whose setting isn't a plain s32 field. Such a row checks the label of
    // a new model, and its value column is not used.
    Field field;
    s32 value;
    const char *(*label)(const LauncherModel *);
    const char *text;
};

// Labels have to cope with values the buttons would never store, since settings are written here
// without checks. They also work for features the game doesn't offer: the vsync texts are read
// from a PS1 game that has no vsync button.
TEST_F(SettingsButtons, LabelsShowTheCurrentValue)
{
    using S = TalvikLauncherCSettings;
    // Labels treat odd values in three ways: clamp (fullscreen 8 shows entry 2, "Exclusive"), fall
    // back to a fixed text (vsync 9 shows "On"), or print the number as it is (22050 Hz). Label
    // and cycler have to agree: rewind depth 75 shows as 50 and cycles to 100, and interval 7
    // shows as 15 and cycles to 30.
    const LabelRow rows[] = {
        {"scale \"%dx\"", ps1_as_is, &S::window_scale, 4, launcher_model_scale_label, "4x"},
        {"scale: a value of 0 or less shows as 1", ps1_as_is, &S::window_scale, 0, launcher_model_scale_label, "1x"},
        {"scale: a value of 0 or less shows as 1", ps1_as_is, &S::window_scale, -2, launcher_model_scale_label, "1x"},
        {"freq \"%d Hz\"", ps1_as_is, &S::audio_freq, 22050, launcher_model_freq_label, "22050 Hz"},
        {"rewind interval: else 15", ps1_as_is, &S::rewind_interval, 7, launcher_model_rewind_interval_label, "15"},
        {"rewind interval: the value when listed", ps1_as_is, &S::rewind_interval, 12,
         launcher_model_rewind_interval_label, "12"},
        {"rewind depth: else 50", ps1_as_is, &S::rewind_depth, 75, launcher_model_rewind_depth_label, "50"},
        {"rewind depth: the value when listed", ps1_as_is, &S::rewind_depth, 150, launcher_model_rewind_depth_label, "150"},
        {"vsync 1", ps1_as_is, &S::vsync, 1, launcher_model_vsync_label, "On"},
        {"vsync 2", ps1_as_is, &S::vsync, 2, launcher_model_vsync_label, "Off"},
        {"vsync 3", ps1_as_is, &S::vsync, 3, launcher_model_vsync_label, "Adaptive"},
        {"vsync 4", ps1_as_is, &S::vsync, 4, launcher_model_vsync_label, "VRR"},
        {"vsync anything else", ps1_as_is, &S::vsync, 9, launcher_model_vsync_label, "On"},
        {"fullscreen name", ps1_as_is, &S::fullscreen, 1, launcher_model_fullscreen_label, "Borderless"},
        {"fullscreen at clamp(value, 0..2)", ps1_as_is, &S::fullscreen, 8, launcher_model_fullscreen_label, "Exclusive"},
        {"supersampling: 1x for 1 or less", ps1_as_is, &S::supersampling, 0, launcher_model_supersampling_label, "1x"},
        {"supersampling: at most 4", ps1_as_is, &S::supersampling, 9, launcher_model_supersampling_label, "4x"},
        {"aa: 4x", ps1_as_is, &S::anti_aliasing, 4, launcher_model_aa_label, "4x"},
        {"aa: On for any other", ps1_as_is, &S::anti_aliasing, 3, launcher_model_aa_label, "On"},
        {"fmv filter 3", ps1_as_is, &S::fmv_filter, 3, launcher_model_fmv_filter_label, "Sharp"},
        {"fmv filter anything else", ps1_as_is, &S::fmv_filter, 0, launcher_model_fmv_filter_label, "Bicubic"},
        {"interp fps 0", ps1_as_is, &S::interp_fps, 0, launcher_model_interp_fps_label, "Display refresh"},
        {"interp fps \"%d fps\"", ps1_as_is, &S::interp_fps, 144, launcher_model_interp_fps_label, "144 fps"},
        {"deadzone \"%d%%\" clamped to 0..50", ps1_as_is, nullptr, 0, launcher_model_deadzone_pct_label, "0%"},
        {"screen kind at clamp", ps1_as_is, &S::screen_kind, 9, launcher_model_screen_kind_label, "Trinitron"},
        {"screen kind", ps1_as_is, &S::screen_kind, 1, launcher_model_screen_kind_label, "CRT"},
        {"ws cells: 0 shows as 8", ps1_as_is, &S::ws_cells, 0, launcher_model_ws_cells_label, "8 cells"},
        {"ws cells: clamped to 1..16", ps1_as_is, &S::ws_cells, 40, launcher_model_ws_cells_label, "16 cells"},
        {"texture filter without a list", ps1_as_is, &S::texture_filter, 1, launcher_model_texture_filter_label, "Bilinear"},
        {"display layout without a list", ps1_as_is, &S::display_layout, 0, launcher_model_display_layout_label, "Default"},
        {"display layout at clamp", with_lists, &S::display_layout, 5, launcher_model_display_layout_label, "Single"},
        {"language at clamp", with_lists, &S::language, -1, launcher_model_language_label, "English"},
        {"language without a list", ps1_as_is, &S::language, 0, launcher_model_language_label, ""},
    };
    for (const LabelRow &row : rows) {
        SCOPED_TRACE(row.rule);
        Model m = model(row.game);
        // Using a null member pointer is undefined behaviour, so the deadzone row, which has no
        // field, must skip the write.
        if (row.field) m->settings.*row.field = row.value;
        EXPECT_STREQ(row.label(m.get()), row.text);
    }
    Model m = model(ps1_as_is);
    // deadzone is an array and can't be a Field, so its clamping is checked here. The label reads
    // the first player's entry and shows 60 as 50%.
    m->settings.deadzone[0] = 60;
    EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    // With a name stored the label shows it as given. Passing null afterwards is a request to
    // clear the name and is not ignored.
    launcher_model_set_audio_device(m.get(), "USB Headset");
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "USB Headset");
    launcher_model_set_audio_device(m.get(), nullptr);
    EXPECT_STREQ(m->settings.audio_device, "") << "null empties it";
}

// Width x 9 / 16 for aspect 1, x 9 / 21 for 2 or more, else x 3 / 4; integer arithmetic.
TEST_F(SettingsButtons, WindowSizeLabelFollowsTheAspect)
{
    struct Row {
        s32 width, aspect;
        const char *text;
    };
    // 1280 x 9 / 21 is 548.57 and is cut to 548, and 1600 gives 685.71, cut to 685. A width of 0
    // or less counts as 960, so -5 with aspect 1 shows 960 x 9 / 16 = 540. The escapes are the
    // UTF-8 bytes of the multiplication sign, and the space after them matters: a digit there
    // would be read as part of the last escape.
    const Row rows[] = {
        {1280, 2, "1280 \xC3\x97 548"}, {1280, 1, "1280 \xC3\x97 720"}, {1280, 0, "1280 \xC3\x97 960"},
        {1600, 3, "1600 \xC3\x97 685"}, {0, 0, "960 \xC3\x97 720"},     {-5, 1, "960 \xC3\x97 540"},
    };
    for (const Row &row : rows) {
        Model m = model(ps1_as_is);
        m->settings.window_size = row.width;
        m->settings.aspect = row.aspect;
        EXPECT_STREQ(launcher_model_window_size_label(m.get()), row.text) << row.width << " aspect " << row.aspect;
    }
}

// Callers can use a label as text without checking it, even before a model exists. The list is
// kept by hand, so a new label function is covered only once it is added here.
TEST_F(SettingsButtons, LabelsNeverAnswerNull)
{
    const LauncherLabelFn labels[] = {
        launcher_model_scale_label,          launcher_model_scaling_filter_label, launcher_model_view_mode_label,
        launcher_model_aspect_label,         launcher_model_display_layout_label, launcher_model_ws_cells_label,
        launcher_model_freq_label,           launcher_model_window_size_label,    launcher_model_audio_device_label,
        launcher_model_supersampling_label,  launcher_model_aa_label,             launcher_model_texture_filter_label,
        launcher_model_fmv_filter_label,     launcher_model_screen_kind_label,    launcher_model_interp_fps_label,
        launcher_model_rewind_depth_label,   launcher_model_rewind_interval_label, launcher_model_vsync_label,
        launcher_model_fullscreen_label,     launcher_model_language_label,       launcher_model_deadzone_pct_label,
        launcher_model_renderer_label,       launcher_model_renderer_id,          launcher_model_internal_resolution_label,
    };
    Model m = model(ps1_as_is);
    for (LauncherLabelFn label : labels) {
        EXPECT_NE(label(nullptr), nullptr);
        EXPECT_NE(label(m.get()), nullptr);
    }
    // With no model the view mode still has a real name to show, not just some text that isn't
    // null.
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

TEST_F(SettingsButtons, DeadzoneCyclesBothPlayersInStepsOfFive)
{
    struct Row {
        s32 from, to;
    };
    // A value between steps moves up to the next multiple of five, so 12 becomes 15 and not 17,
    // and 47 becomes 50 and not 52. Values outside 0..50 are clamped first: -5 counts as 0 and
    // goes to 5, and 80 counts as 50 and wraps to 0.
    const Row rows[] = {{47, 50}, {50, 0}, {12, 15}, {-5, 5}, {80, 0}};
    for (const Row &row : rows) {
        Model m = model(ps1_as_is);
        m->settings.deadzone[0] = row.from;
        // 33 is chosen so that it can't pass by accident. Stepped on its own it would become 35,
        // which no row expects, so a match shows that player 2 gets player 1's result.
        m->settings.deadzone[1] = 33;
        launcher_model_cycle_deadzone_pct(m.get());
        EXPECT_EQ(m->settings.deadzone[0], row.to) << row.from;
        EXPECT_EQ(m->settings.deadzone[1], row.to) << "the result is written to players 1 and 2";
    }
}

TEST_F(SettingsButtons, TextureFilterFollowsTheGamesList)
{
    // These are static so that the lambda below can name them without capturing. A lambda with
    // captures would not convert to the plain function pointer that model() takes.
    static const char *const labels[] = {"Nearest", "xBR", "Bilinear"};
    // Parallel to the labels, and deliberately not in numeric order. The toggle follows list
    // order, so 0 is followed by 5 and not by 1.
    static const s32 values[] = {0, 5, 1};
    Model m = model([](TalvikLauncherCGameInfo &g) {
        g.texture_filter_labels = labels;
        g.texture_filter_values = values;
        g.texture_filter_count = 3;
    });
    EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 5), 5) << "the value when it is in the list";
    EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 7), 0) << "else the list's first value";
    // 1 is the last value in the list, so this press tests the wrap to the first entry.
    m->settings.texture_filter = 1;
    launcher_model_toggle_texture_filter(m.get());
    EXPECT_EQ(m->settings.texture_filter, 0) << "the value after the current one, wrapping";
    // 9 is not in the list. The label shows the first entry without changing the setting, and the
    // press that follows stores that entry's value. The press after it then moves on from 0 to 5,
    // "xBR".
    m->settings.texture_filter = 9;
    EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "Nearest") << "else the first label";
    launcher_model_toggle_texture_filter(m.get());
    EXPECT_EQ(m->settings.texture_filter, 0) << "the first value when the current one is not listed";
    launcher_model_toggle_texture_filter(m.get());
    EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "xBR");
    // With no list there are just the two states 0 and 1, so 7 becomes 1 here, where the list
    // above turned it into 0.
    EXPECT_EQ(launcher_model_normalize_texture_filter(model(ps1_as_is).get(), 7), 1) << "without a list: value != 0";
}

// ---- view mode and aspect ----

const char *const kViewModes[] = {"Original", "Wide", "Ultra"};

// One press of the view mode button, seen as three settings before and three after, because the
// button may write any of aspect, adaptive_view and widescreen. In the rule texts O stands for
// adaptive_view_offered and A for adaptive_view.
struct ViewRow {
    const char *rule;
    const char *const *list;
    // Bits are counted from 0: value 2 is bit 1 and allows aspect index 1, and value 4 is bit 2
    // and allows index 2. Index 0 needs no bit.
    s32 flags;
    bool widescreen_offered, adaptive_offered;
    s32 aspect, adaptive, widescreen;
    s32 to_aspect, to_adaptive, to_widescreen;
    const char *label_after;
};

// A label list is used first, then the aspect flags, and only with neither do the widescreen and
// adaptive switches carry the mode. With flags 4 and adaptive offered, the presses go from aspect
// 0 past 1 to 2, then to Adaptive with the aspect still 2, then back to 0. An adaptive_view left
// on without its offer is ignored but not cleared, so that row ends with it still 1.
TEST_F(SettingsButtons, ViewModeCycleFollowsEachBranch)
{
    const ViewRow rows[] = {
        {"list: next index stored", kViewModes, 0, false, true, 1, 0, 0, 2, 0, 0, "Ultra"},
        {"list: past the end with O set, A becomes on (the index stays)", kViewModes, 0, false, true, 2, 0, 0, 2, 1, 0,
         "Adaptive"},
        {"list: A on and O set: A off and aspect 0", kViewModes, 0, false, true, 2, 1, 0, 0, 0, 0, "Original"},
        {"list: past the end without O, index 0", kViewModes, 0, false, false, 2, 0, 0, 0, 0, 0, "Original"},
        {"list: A set while O is clear is treated as off", kViewModes, 0, false, false, 0, 1, 0, 1, 1, 0, "Wide"},
        {"flags: walk upward skipping index 1 without bit 1", nullptr, 4, false, true, 0, 0, 0, 2, 0, 0,
         "21:9 (Ultrawide)"},
        {"flags: past 2 with O set, A becomes on", nullptr, 4, false, true, 2, 0, 0, 2, 1, 0, "Adaptive"},
        {"flags: A and O on: A off and aspect 0", nullptr, 4, false, true, 2, 1, 0, 0, 0, 0, "4:3 (Native)"},
        {"flags: past 2 without O, aspect 0", nullptr, 2, false, false, 1, 0, 0, 0, 0, 0, "4:3 (Native)"},
        {"flags: bit 1 allows index 1", nullptr, 2, false, false, 0, 0, 0, 1, 0, 0, "16:9 (Widescreen)"},
        {"neither: Native -> 16:9 fixed", nullptr, 0, true, true, 0, 0, 0, 0, 0, 1, "16:9 fixed"},
        {"neither: 16:9 fixed -> Adaptive", nullptr, 0, true, true, 0, 0, 1, 0, 1, 0, "Adaptive"},
        {"neither: Adaptive -> Native", nullptr, 0, true, true, 0, 1, 0, 0, 0, 0, "Native"},
        {"neither: 16:9 fixed only when widescreen_offered", nullptr, 0, false, true, 0, 0, 0, 0, 1, 0, "Adaptive"},
        {"neither: Adaptive only when O", nullptr, 0, true, false, 0, 0, 1, 0, 0, 0, "Native"},
        {"neither: nothing offered stays Native", nullptr, 0, false, false, 0, 0, 0, 0, 0, 0, "Native"},
    };
    for (const ViewRow &row : rows) {
        SCOPED_TRACE(row.rule);
        // The game info is built here and not through model(), because its edits come from the row
        // and a plain function pointer can't carry row data.
        TalvikLauncherCGameInfo game = ps1_game();
        game.view_mode_labels = row.list;
        // The count follows the list, so a row without one gets 0 and falls to the flags or the
        // two switches.
        game.view_mode_count = row.list ? 3 : 0;
        game.aspect_flags = row.flags;
        game.widescreen_offered = row.widescreen_offered;
        game.adaptive_view_offered = row.adaptive_offered;
        Model m = init_model(nullptr, &game);
        m->settings.aspect = row.aspect;
        m->settings.adaptive_view = row.adaptive;
        m->settings.widescreen = row.widescreen;
        launcher_model_cycle_view_mode(m.get());
        EXPECT_EQ(m->settings.aspect, row.to_aspect);
        EXPECT_EQ(m->settings.adaptive_view, row.to_adaptive);
        EXPECT_EQ(m->settings.widescreen, row.to_widescreen);
        // The label is worked out from the same settings by a separate function. Checking it after
        // the press shows that both follow the same branch.
        EXPECT_STREQ(launcher_model_view_mode_label(m.get()), row.label_after);
    }
}

// The aspect button is simpler than the view mode button: it moves the aspect index and never
// passes through Adaptive. It uses the same list and the same flag bits.
TEST_F(SettingsButtons, AspectCycleAndOffers)
{
    struct Row {
        const char *rule;
        const char *const *list;
        s32 flags, from, to;
        const char *label;
    };
    // In the flag rows b is the next index to try. From 0 with flags 4, index 1 has no bit, so the
    // press lands on 2; from 1 with flags 2, index 2 has no bit, so it lands on 0. With neither
    // list nor flags the aspect stays where it was. A negative index in a list is clamped to 0
    // first, so -4 ends at 1.
    const Row rows[] = {
        {"list: (clamp + 1) mod N", kViewModes, 0, 2, 0, "Original"},
        {"list: negative -> 1 mod N", kViewModes, 0, -4, 1, "Wide"},
        {"no list and F = 0: nothing", nullptr, 0, 1, 1, "16:9 (Widescreen)"},
        {"b = 1 stays when bit 1 is set", nullptr, 2, 0, 1, "16:9 (Widescreen)"},
        {"b = 2 without bit 2 becomes 0", nullptr, 2, 1, 0, "4:3 (Native)"},
        {"b = 1 without bit 1 becomes 2 when bit 2 is set", nullptr, 4, 0, 2, "21:9 (Ultrawide)"},
        {"b = 0 stays", nullptr, 6, 2, 0, "4:3 (Native)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        TalvikLauncherCGameInfo game = ps1_game();
        game.view_mode_labels = row.list;
        game.view_mode_count = row.list ? 3 : 0;
        game.aspect_flags = row.flags;
        Model m = init_model(nullptr, &game);
        m->settings.aspect = row.from;
        launcher_model_cycle_aspect(m.get());
        EXPECT_EQ(m->settings.aspect, row.to);
        EXPECT_STREQ(launcher_model_aspect_label(m.get()), row.label);
    }
    TalvikLauncherCGameInfo game = ps1_game();
    game.aspect_flags = 6;
    game.adaptive_view_offered = 1;
    Model m = init_model(nullptr, &game);
    // Both conditions are set up here, and then only the fullscreen one is lifted. The aspect
    // moves from 0 to 1 on the second press although adaptive_view is still on, so adaptive view
    // alone does not block the button.
    m->settings.adaptive_view = 1;
    m->settings.fullscreen = 2;
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect, 0) << "nothing happens while O and A are on and a fullscreen mode is chosen";
    m->settings.fullscreen = 0;
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect, 1);
    // The info is changed for a second model. m was built from the earlier flags and isn't used
    // again.
    game.aspect_flags = 4;
    Model only_ultrawide = init_model(nullptr, &game);
    // Indexed by aspect. With flags 4 the native shape and index 2 are offered, index 1 lacks its
    // bit, and 3 is past the last aspect.
    const bool offered[] = {true, false, true, false};
    for (int which = 0; which < 4; ++which)
        EXPECT_EQ(launcher_model_aspect_offered(only_ultrawide.get(), which), offered[which]) << which;
    EXPECT_FALSE(launcher_model_aspect_offered(only_ultrawide.get(), -1));
}

// ---- renderer, shader and internal resolution ----

const char *const kRendererIds[] = {"soft", "gl", "vk"};
// The empty second label is there on purpose: it makes the label lookup fall back to the id "gl"
// for index 1.
const char *const kRendererIdLabels[] = {"Software", "", "Vulkan"};
// The second entry contains "OpenGL" inside a longer text, so the fallback for a bad index has to
// search within the labels. It is neither first nor last, so neither a reset to 0 nor a clamp
// would land on it.
const char *const kRendererLabels[] = {"Software (CPU)", "Hardware OpenGL 3.3", "Vulkan"};

// Also offers the shader setting, because the shader path test uses this edit and needs a renderer
// id list together with a shader button.
void renderer_ids(TalvikLauncherCGameInfo &g)
{
    g.renderer_choice_offered = g.shader_offered = 1;
    g.renderer_ids = kRendererIds;
    g.renderer_labels = kRendererIdLabels;
    g.renderer_count = 3;
}
// Sets no ids, which leaves the index as the only record of the choice.
void renderer_labels_only(TalvikLauncherCGameInfo &g)
{
    g.renderer_choice_offered = 1;
    g.renderer_labels = kRendererLabels;
    g.renderer_count = 3;
}
// Offers the choice with neither ids nor labels, so the model falls back on its own two entries,
// "Software" and "OpenGL".
void renderer_neither(TalvikLauncherCGameInfo &g) { g.renderer_choice_offered = 1; }

// With an id list the choice is stored twice, as an index and as an id, and the buttons keep the
// two in step. When settings are applied the id decides and the index is worked out from it. The
// steps share one model, so each starts from the state the last one left.
TEST_F(SettingsButtons, RendererWithAnIdList)
{
    Model m = model(renderer_ids);
    EXPECT_TRUE(launcher_model_renderer_offered(m.get()));
    EXPECT_EQ(launcher_model_renderer_count(m.get()), 3);
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Software") << "the label when it is not empty";
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "gl") << "else the id";
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 3), "") << "the empty text outside 0..count-1";
    launcher_model_set_renderer(m.get(), 9);
    EXPECT_EQ(m->settings.renderer, 2) << "the value clamped to count-1";
    EXPECT_STREQ(launcher_model_renderer_id(m.get()), "vk") << "renderer_id follows the selected id";
    // Starts at index 2, the last entry, so this press also covers the wrap to 0.
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer, 0);
    EXPECT_STREQ(m->settings.renderer_id, "soft");
    launcher_model_set_renderer(m.get(), -1);
    EXPECT_EQ(m->settings.renderer, 0) << "a negative value selects 0";
    launcher_model_set_renderer_id(m.get(), "gl");
    EXPECT_EQ(m->settings.renderer, 1);
    launcher_model_set_renderer_id(m.get(), "metal");
    EXPECT_EQ(m->settings.renderer, 1) << "an unknown id changes nothing";
    EXPECT_STREQ(m->settings.renderer_id, "gl");
    // Makes the two records disagree, "vk" against index 0, which no button would do. Applying the
    // settings must then trust the id and move the index to 2.
    lm_copy(m->settings.renderer_id, "vk");
    m->settings.renderer = 0;
    launcher_model_apply_renderer_settings(m.get());
    EXPECT_EQ(m->settings.renderer, 2) << "the entry equal to the stored renderer_id becomes the index";
    lm_copy(m->settings.renderer_id, "metal");
    launcher_model_apply_renderer_settings(m.get());
    EXPECT_EQ(m->settings.renderer, 0) << "when none matches, index 0 and the first id";
    EXPECT_STREQ(m->settings.renderer_id, "soft");
}

// Without ids, an index outside the list is handled differently by each caller. Applying settings
// replaces 7 with 1, the label of the current choice clamps it to 2, and asking for label 7
// outright gives an empty text.
TEST_F(SettingsButtons, RendererWithLabelsOnlyOrNeither)
{
    Model m = model(renderer_labels_only);
    m->settings.renderer = 7;
    launcher_model_apply_renderer_settings(m.get());
    EXPECT_EQ(m->settings.renderer, 1) << "an index outside the list becomes the first label containing \"OpenGL\"";
    m->settings.renderer = 7;
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Vulkan") << "the current index is clamped";
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 7), "") << "an explicit index outside answers empty";
    m->settings.renderer = 2;
    // Plants an old id so that the later check for an empty one means something. Without it the
    // field could have been empty from the start.
    lm_copy(m->settings.renderer_id, "stale");
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer, 0) << "index = (index + 1) mod count";
    launcher_model_set_renderer(m.get(), 5);
    EXPECT_EQ(m->settings.renderer, 2);
    EXPECT_STREQ(m->settings.renderer_id, "") << "renderer_id emptied";

    // The built-in pair treats its index as a yes or no: 5 gives the label "OpenGL" and is stored
    // as 1. With a list, an explicit index out of range gives an empty label instead.
    Model two = model(renderer_neither);
    EXPECT_EQ(launcher_model_renderer_count(two.get()), 2);
    EXPECT_STREQ(launcher_model_renderer_label_at(two.get(), 0), "Software");
    EXPECT_STREQ(launcher_model_renderer_label_at(two.get(), 5), "OpenGL");
    launcher_model_set_renderer(two.get(), 5);
    EXPECT_EQ(two->settings.renderer, 1) << "else 0 or 1";
    launcher_model_toggle_renderer(two.get());
    EXPECT_EQ(two->settings.renderer, 0) << "index flips 0/1";

    Model fixed = model(ps1_as_is);
    launcher_model_set_renderer(fixed.get(), 1);
    EXPECT_EQ(fixed->settings.renderer, 0) << "set needs renderer_choice_offered";
    EXPECT_FALSE(launcher_model_renderer_offered(fixed.get()));
}

// Choosing a shader is the one setting here that changes the renderer as well. The path, the
// renderer index, the renderer id and the output method move together, so code that reads any one
// of them can rely on the others.
TEST_F(SettingsButtons, ShaderPathSwitchesToTheOpenGlOutput)
{
    Model m = model(renderer_ids);
    m->settings.renderer = 0;
    // Starts from values that differ from the expected 1 and 2, so the checks can't pass on what
    // was there before.
    m->settings.output_method = 0;
    launcher_model_set_shader_path(m.get(), "/shaders/crt.glsl");
    EXPECT_STREQ(m->settings.shader_path, "/shaders/crt.glsl");
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_EQ(m->settings.output_method, 2);
    EXPECT_STREQ(m->settings.renderer_id, "gl") << "the game's second renderer id";
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader_path, "");
    EXPECT_EQ(m->settings.renderer, 1) << "clearing the path does not switch back";
    EXPECT_EQ(m->settings.output_method, 2);

    // The id array still holds three entries and only the count is lowered. The empty id that
    // follows shows that the count is what limits the lookup.
    Model one_id = model([](TalvikLauncherCGameInfo &g) {
        renderer_ids(g);
        g.renderer_count = 1;
    });
    launcher_model_set_shader_path(one_id.get(), "a.glsl");
    EXPECT_STREQ(one_id->settings.renderer_id, "") << "empty when the game lists fewer than two ids";

    // When the game offers no shader the call is dropped as a whole. The output method is checked
    // along with the path, so a half-applied change would be caught.
    Model not_offered = model(ps1_as_is);
    launcher_model_set_shader_path(not_offered.get(), "a.glsl");
    EXPECT_STREQ(not_offered->settings.shader_path, "");
    EXPECT_EQ(not_offered->settings.output_method, 0);
}

const char *const kResolutionLabels[] = {"Native", "2x (720p)", "4x (1440p)"};
// Parallel to the labels. Leaving out 3 gives the test below a value that looks reasonable but
// isn't in the list.
const s32 kResolutionValues[] = {1, 2, 4};

// The setting holds a value from the list, while the window works with positions, so index 2
// stores 4. An index out of range is ignored here, unlike the renderer setter, which clamps it to
// the last entry.
TEST_F(SettingsButtons, InternalResolutionStoresValuesOfTheList)
{
    Model m = model([](TalvikLauncherCGameInfo &g) {
        g.supersampling_offered = 1;
        g.resolution_labels = kResolutionLabels;
        g.resolution_values = kResolutionValues;
        g.resolution_count = 3;
        g.resolution_note = "Higher values need a faster GPU.";
    });
    ASSERT_TRUE(launcher_model_internal_resolution_offered(m.get()));
    EXPECT_EQ(launcher_model_internal_resolution_count(m.get()), 3);
    launcher_model_set_internal_resolution(m.get(), 2);
    EXPECT_EQ(m->settings.internal_resolution, 4) << "stores that entry's value";
    EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), 2);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "4x (1440p)");
    launcher_model_set_internal_resolution(m.get(), 5);
    EXPECT_EQ(m->settings.internal_resolution, 4) << "index 5 of a 3-entry list changes nothing";
    // A value outside the list is reported as index -1 with an empty label, and reading it changes
    // nothing. Only applying the settings replaces it, with the first value, 1.
    m->settings.internal_resolution = 3;
    EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), -1);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "");
    launcher_model_apply_internal_resolution_settings(m.get());
    EXPECT_EQ(m->settings.internal_resolution, 1) << "a stored value not in the list becomes the first value";
    EXPECT_STREQ(launcher_model_internal_resolution_note(m.get()), "Higher values need a faster GPU.");
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(m.get(), -1), "");

    // Without an offered list there is nothing to compare with, so applying the settings keeps
    // even the 3 that was replaced above.
    Model without = model(ps1_as_is);
    without->settings.internal_resolution = 3;
    launcher_model_apply_internal_resolution_settings(without.get());
    EXPECT_EQ(without->settings.internal_resolution, 3);
    EXPECT_EQ(launcher_model_internal_resolution_index(without.get()), -1) << "-1 when not offered";
    // The note answers null when there is none, unlike the labels, so a caller has to check it
    // before using it as text.
    EXPECT_EQ(launcher_model_internal_resolution_note(without.get()), nullptr);
}

// Three conditions build on one another: the game offers the pipeline, the renderer index is 1,
// and the render thread is on. The children are enabled only when the last is met too, and a new
// model is expected to have the thread off.
TEST_F(SettingsButtons, RenderPipelineNeedsTheOpenGlRenderer)
{
    Model m = model([](TalvikLauncherCGameInfo &g) { g.render_pipeline_offered = 1; });
    m->settings.renderer = 0;
    EXPECT_FALSE(launcher_model_render_pipeline_offered(m.get()));
    m->settings.renderer = 1;
    EXPECT_TRUE(launcher_model_render_pipeline_offered(m.get()));
    EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
    m->settings.render_thread = 1;
    EXPECT_TRUE(launcher_model_render_pipeline_children_enabled(m.get()));
}

// ---- START FROM ----

LauncherStartEntry slot_entry(s32 slot)
{
    // Value-initialised, so the path starts empty and an entry with a negative slot has nothing
    // else to start from.
    LauncherStartEntry entry{};
    entry.kind = 1;
    entry.slot = slot;
    return entry;
}

LauncherStartEntry file_entry(const char *path)
{
    LauncherStartEntry entry{};
    // The path is copied into the entry's own storage, so the argument need not outlive the call.
    entry.kind = 2;
    lm_copy(entry.path, path);
    return entry;
}

TEST_F(SettingsButtons, StartHandoverAnswersWhatTheGameStartsFrom)
{
    // The select column is an index into this array. The last two entries have a valid kind but
    // nothing usable in them, a negative slot and an empty path.
    const LauncherStartEntry entries[] = {slot_entry(3), file_entry("/saves/run.rpl"), slot_entry(-1), file_entry("")};
    struct Row {
        const char *rule;
        int select;
        int answer, slot;
        const char *path;
    };
    const Row rows[] = {
        {"a save-state slot entry with a slot of 0 or more answers 1 and the slot", 0, 1, 3, nullptr},
        {"an entry of any other kind with a non-empty file path answers 2 and the path", 1, 2, -1, "/saves/run.rpl"},
        {"a slot entry with a negative slot answers 0", 2, 0, -1, nullptr},
        {"an empty path answers 0", 3, 0, -1, nullptr},
        {"no selection answers 0", -1, 0, -1, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        Model m = model(ps1_as_is);
        launcher_model_set_start_entries(m.get(), entries, 4, nullptr);
        launcher_model_select_start(m.get(), row.select);
        // Starting values that no row expects. They show that both outputs are written on every
        // path: a result of 0 still resets slot to -1 and path to null, so a caller can't mistake
        // old contents for an answer.
        int slot = 99;
        const char *path = "untouched";
        EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), row.answer);
        EXPECT_EQ(slot, row.slot);
        if (row.path) EXPECT_STREQ(path, row.path);
        else EXPECT_EQ(path, nullptr);
    }
}

TEST_F(SettingsButtons, StartEntriesAreCopiedAndBounded)
{
    // Longer than the 48 entries the model keeps. Entry 47 is the last that fits, and its own slot
    // number shows that it was copied from the right place.
    std::vector<LauncherStartEntry> many(60, slot_entry(1));
    many[47].slot = 47;
    const s32 extra[4] = {1, 2, 3, 4};
    Model m = model(ps1_as_is);
    // Selects an entry first, so that the reset to -1 by the new list can be seen.
    m->start.start_selected = 0;
    launcher_model_set_start_entries(m.get(), many.data(), 60, extra);
    EXPECT_EQ(launcher_model_start_count(m.get()), 48) << "copies at most 48 entries";
    EXPECT_EQ(launcher_model_start_entry(m.get(), 47)->slot, 47);
    EXPECT_EQ(launcher_model_start_entry(m.get(), 48), nullptr);
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1) << "start_selected -1";
    EXPECT_EQ(std::memcmp(m->start.start_extra, extra, sizeof extra), 0);
    // The null array wins over the count of 5. The extra values stored by the call before must not
    // remain, so a null extra clears them.
    launcher_model_set_start_entries(m.get(), nullptr, 5, nullptr);
    EXPECT_EQ(launcher_model_start_count(m.get()), 0) << "a null array gives 0";
    EXPECT_EQ(m->start.start_extra[3], 0) << "zeroes extra when it is null";
    launcher_model_set_start_entries(m.get(), many.data(), -2, nullptr);
    EXPECT_EQ(launcher_model_start_count(m.get()), 0) << "a negative count gives 0";

    // Built without any game info, so the start list is not offered. The valid entries passed in
    // are dropped, and later queries find an empty list.
    Model cart = init_model(nullptr, nullptr);
    launcher_model_set_start_entries(cart.get(), many.data(), 3, nullptr);
    EXPECT_FALSE(launcher_model_start_from_available(cart.get()));
    EXPECT_EQ(launcher_model_start_count(cart.get()), 0) << "0 when the list is not offered";
    EXPECT_EQ(launcher_model_start_entry(cart.get(), 0), nullptr);
}

// ---- drop-down labels ----

struct Emitted {
    std::vector<std::string> labels;
};
// Receives each label through the C callback, with the Emitted passed as the user pointer. It
// copies the text, because some label functions here reuse one buffer and the pointer may show the
// next label after another call.
void collect(const char *label, void *user) { static_cast<Emitted *>(user)->labels.push_back(label); }

// The walk emits the label, presses the cycler on a copy, and ends when a label comes round again.
// From fullscreen 0 it gives Off, Borderless and Exclusive, then meets Off again and answers 3.
TEST_F(SettingsButtons, EachCycleLabelWalksACopy)
{
    Model m = model(ps1_as_is);
    m->settings.fullscreen = 0;
    std::vector<unsigned char> before(sizeof(LauncherModel));
    // A byte copy of the whole model, taken after fullscreen is set. Comparing all the bytes
    // afterwards catches a write to any field, not just to the one being cycled.
    std::memcpy(before.data(), m.get(), before.size());
    Emitted emitted;
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_fullscreen, launcher_model_fullscreen_label,
                                              collect, &emitted),
              3);
    EXPECT_EQ(emitted.labels, (std::vector<std::string>{"Off", "Borderless", "Exclusive"}));
    EXPECT_EQ(std::memcmp(before.data(), m.get(), before.size()), 0) << "the live model is never touched";

    m->settings.fullscreen = 2;
    // collect only appends, so the list is emptied to make front() the first label of this walk.
    emitted.labels.clear();
    launcher_model_each_cycle_label(m.get(), launcher_model_cycle_fullscreen, launcher_model_fullscreen_label, collect,
                                    &emitted);
    EXPECT_EQ(emitted.labels.front(), "Exclusive") << "the first is the current value's";

    // Each of these calls leaves out one thing the walk needs: the model, the cycler, the label
    // function or the callback. All answer 0.
    EXPECT_EQ(launcher_model_each_cycle_label(nullptr, launcher_model_cycle_aa, launcher_model_aa_label, collect, &emitted), 0);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), nullptr, launcher_model_aa_label, collect, &emitted), 0);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_aa, nullptr, collect, &emitted), 0);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_aa, launcher_model_aa_label, nullptr, &emitted), 0);
}

// A cycler whose labels never repeat, and labels that differ only after their 63rd character.
void count_up(LauncherModel *m) { ++m->settings.volume; }
const char *volume_label(const LauncherModel *m)
{
    // Static, so that the pointer stays valid after the function returns. The next call overwrites
    // the text, so whoever walks the labels has to keep its own copy to compare.
    static std::string text;
    text = std::to_string(m->settings.volume);
    return text.c_str();
}
const char *long_label(const LauncherModel *m)
{
    static std::string text;
    // The 63 leading characters are the same on every call, so the number that changes lies
    // entirely beyond the part that is compared.
    text = std::string(63, 'x') + std::to_string(m->settings.volume);
    return text.c_str();
}

// count_up never brings a label back, so only the limit ends the first walk, after 64 labels. In
// the second walk the second label matches the first in its 63 compared characters, counts as a
// repeat and ends the walk at 1.
TEST_F(SettingsButtons, EachCycleLabelStopsAt64AndComparesThe63FirstCharacters)
{
    Model m = model(ps1_as_is);
    Emitted emitted;
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), count_up, volume_label, collect, &emitted), 64);
    EXPECT_EQ(emitted.labels.size(), 64u);
    emitted.labels.clear();
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), count_up, long_label, collect, &emitted), 1);
    EXPECT_EQ(emitted.labels.at(0).size(), 63u) << "remembered with at most 63 characters";
}

// ---- mod features that force vsync off ----

struct FakeFeatures {
    // Holds the list behind the two provider callbacks. The test edits it between queries to
    // change what the model finds.
    std::vector<TalvikLauncherCModFeature> features;
    int refuse = -1; // an index that feature_get does not fill
};

int fake_feature_count(void *context) { return static_cast<int>(static_cast<FakeFeatures *>(context)->features.size()); }
// Follows the provider's convention of answering 1 when the feature was filled in and 0 when it
// was not. at() throws for an index past the end, so a model that asked beyond the count would
// fail the test.
int fake_feature_get(void *context, int index, TalvikLauncherCModFeature *out)
{
    auto *fake = static_cast<FakeFeatures *>(context);
    // Writes a tempting result and still answers 0. A caller that ignored the return value would
    // take this for an enabled feature that turns vsync off and report "unfilled".
    if (index == fake->refuse) {
        out->enabled = out->vsync_off = 1;
        lm_copy(out->name, "unfilled");
        return 0;
    }
    *out = fake->features.at(static_cast<size_t>(index));
    return 1;
}

// Zeroes the fields it doesn't set, so each feature differs only in what its row gives.
TalvikLauncherCModFeature feature(const char *id, const char *name, u32 enabled, u32 vsync_off)
{
    TalvikLauncherCModFeature f{};
    lm_copy(f.id, id);
    lm_copy(f.name, name);
    f.enabled = enabled;
    f.vsync_off = vsync_off;
    return f;
}

// The model asks the provider anew for each query, so edits to the fake show up without another
// init_model. This also means that the provider and its list must outlive the model, which holds
// here because they are declared first and destroyed last.
TEST_F(SettingsButtons, VsyncForcedOffByTheFirstEnabledFeature)
{
    FakeFeatures fake;
    fake.refuse = 0;
    // The first three each fail one condition: index 0 is refused, "fps-unlock" is not enabled,
    // and "smooth" does not ask for vsync off. Index 3 is the first that meets both, and index 4
    // is the next in line once index 3 is turned off.
    fake.features = {feature("unfilled", "", 0, 0), feature("fps-unlock", "Unlocked frame rate", 0, 1),
                     feature("smooth", "Smooth camera", 1, 0), feature("no-vsync", "", 1, 1),
                     feature("later", "Later", 1, 1)};
    TalvikLauncherCModProvider provider{};
    provider.context = &fake;
    provider.feature_count = fake_feature_count;
    provider.feature_get = fake_feature_get;
    TalvikLauncherCGameInfo game = ps1_game();
    game.mod_provider = &provider;
    Model m = init_model(nullptr, &game);
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "no-vsync") << "the id when the title is empty";
    fake.features[3].enabled = 0;
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "Later");
    fake.features[4].vsync_off = 0;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);

    // The callback is taken away after the model was built, and the model must notice it. Each of
    // the two callbacks is removed in turn with the other in place, so both have to be checked
    // before use.
    provider.feature_get = nullptr;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr) << "only through slots that exist";
    provider.feature_get = fake_feature_get;
    provider.feature_count = nullptr;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);
    EXPECT_EQ(launcher_model_vsync_forced_off_by(model(ps1_as_is).get()), nullptr) << "null without a provider";
}

} // namespace
} // namespace launcher_test
