// The settings buttons of the launcher: the cyclers, toggles, setters and labels of the display,
// audio, filter, rewind, vsync, fullscreen, language and dead-zone settings.
#include "launcher/launcher_model_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "launcher/launcher_model_internal.h"

namespace {

constexpr int kMaxScale = 6;
// A stored cell count of 0 stands for this default in both the stepper and the label, so 0 itself
// is not shown as a count.
constexpr int kDefaultWsCells = 8;
constexpr int kMaxWsCells = 16;
constexpr int kMaxDeadzone = 50;
constexpr int kDeadzoneStep = 5;
constexpr int kDefaultScanlineStrength = 50;

// The array order is the order of the button: 48000 is followed by 32040, and 32040 wraps to
// 32000.
constexpr int kFrequencies[] = {32000, 44100, 48000, 32040};
constexpr int kWindowWidths[] = {960, 1280, 1600, 1920};
constexpr int kSupersampling[] = {1, 2, 3, 4};
constexpr int kAntiAliasing[] = {0, 2, 4, 8};
// Value 4 has no entry in kFmvFilterNames; the label function gives it the name "Bicubic" as its
// fallback.
constexpr int kFmvFilters[] = {1, 2, 3, 4};
constexpr int kInterpRates[] = {0, 90, 120, 144, 165, 240};
constexpr int kRewindDepths[] = {50, 100, 150, 200};
constexpr int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};

// The stored setting is the index into this table, so reordering the names would change what saved
// settings mean.
constexpr const char *kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};
// The size of this table is the count that the cycler, the setter and the name lookup use as their
// bound, so a name added at the end is reachable at once.
constexpr const char *kScreenKindNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
constexpr const char *kFmvFilterNames[] = {"Nearest", "Bilinear", "Sharp"};

// The modes are numbered from 1 without gaps because the vsync cycler steps by remainder. Variable
// has to stay last: the shorter cycle leaves it out simply by counting to 3.
constexpr int kVsyncOn = 1;
constexpr int kVsyncOff = 2;
constexpr int kVsyncAdaptive = 3;
constexpr int kVsyncVariable = 4;

// Gives the index of the first match, or -1 when the value is not listed. The array comes by
// reference so that its length is deduced and cannot disagree with the table.
template <size_t N> int position_in(const int (&values)[N], int value)
{
    const auto *found = std::find(std::begin(values), std::end(values), value);
    return found == std::end(values) ? -1 : static_cast<int>(found - std::begin(values));
}

// The value after the current one in a cycle; a value outside it becomes `otherwise`.
template <size_t N> s32 next_in(const int (&values)[N], int value, int otherwise)
{
    // With the frequencies, 48000 is found at 2 and gives entry 3, 32040; from there (3 + 1) % 4
    // leads back to entry 0. A value edited or left over from elsewhere is not found and takes the
    // caller's choice.
    const int at = position_in(values, value);
    return at < 0 ? otherwise : values[(static_cast<size_t>(at) + 1) % N];
}

// The value when the list holds it, else the fallback.
template <size_t N> int listed_or(const int (&values)[N], int value, int fallback)
{
    return position_in(values, value) >= 0 ? value : fallback;
}

// The cycle over a list of count entries: the clamped index plus one, wrapping.
int next_index(int value, int count) { return (std::clamp(value, 0, count - 1) + 1) % count; }

// The result is 0 or 1 whatever was stored: a 7 counts as on and becomes 0.
void flip(s32 &value) { value = value == 0; }

// Callers add in long long and narrow here, so a huge delta is cut to the bound instead of
// overflowing int. The cast back is lossless because both bounds are ints.
int clamp_wide(long long value, int low, int high)
{
    return static_cast<int>(std::clamp<long long>(value, low, high));
}

// Must hold before the layout index is clamped or cycled: a count of 0 would give std::clamp an
// upper bound below its lower one and next_index a division by zero.
bool has_layouts(const LauncherModel *m)
{
    return m->display.display_layout_labels && m->display.display_layout_count > 0;
}

// The language cycler divides by this count and the label indexes the table, so both ask here
// first.
bool has_languages(const LauncherModel *m) { return m->media.languages && m->media.language_count > 0; }

// Values and labels are parallel arrays: a position found in the first indexes the second, so the
// list counts as present only when both are there.
bool has_texture_filters(const LauncherModel *m)
{
    const LauncherMediaRequirements &r = m->media;
    return r.texture_filter_values && r.texture_filter_labels && r.texture_filter_count > 0;
}

// The first match wins. A value listed twice would trap the cycler: in {1, 2, 1, 3} the second 1
// is found at 0, so the next step is 2 again and 3 is not reached.
int texture_filter_position(const LauncherModel *m, int value)
{
    const LauncherMediaRequirements &r = m->media;
    for (int i = 0; i < r.texture_filter_count; ++i)
        if (r.texture_filter_values[i] == value) return i;
    return -1;
}

bool ws_cells_supported(const LauncherModel *m) { return m->media.system && m->media.system->has_ws_cells; }

// A label table may hold a null entry; the caller then gets an empty string it can draw.
const char *text_or_empty(const char *text) { return text ? text : ""; }

} // namespace

extern "C" {

// ---- window and filters ----

void launcher_model_cycle_scale(LauncherModel *m)
{
    // The window scale can be changed only while windowed; in either fullscreen mode the stored
    // scale is kept for the return.
    if (!m || m->settings.fullscreen != 0) return;
    s32 &scale = m->settings.window_scale;
    // Steps 1 to 6 and back to 1. A stored value of 0 or less, or above 6, also restarts at 1.
    scale = scale <= 0 || scale >= kMaxScale ? 1 : scale + 1;
}

void launcher_model_set_scale(LauncherModel *m, int scale)
{
    if (m && m->settings.fullscreen == 0) m->settings.window_scale = std::clamp(scale, 1, kMaxScale);
}

const char *launcher_model_scale_label(const LauncherModel *m)
{
    // The text sits in a static buffer that the next call overwrites, so a caller that wants to
    // keep it must copy it. The other labels formatted with snprintf work the same way.
    static char s_label[16];
    const int scale = m ? m->settings.window_scale : 1;
    std::snprintf(s_label, sizeof s_label, "%dx", scale <= 0 ? 1 : scale);
    return s_label;
}

void launcher_model_toggle_filter(LauncherModel *m)
{
    if (!m) return;
    TalvikLauncherCSettings &s = m->settings;
    flip(s.linear_filtering);
    // Linear and sharp fractional exclude each other where the three-way choice is offered. The
    // label tests the sharp flag first, so leaving it set would hide that linear is on.
    if (s.linear_filtering && m->options.scaling_filter_offered) s.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel *m)
{
    if (!m || !m->options.scaling_filter_offered) return;
    TalvikLauncherCSettings &s = m->settings;
    // The order is Nearest, Linear, Sharp fractional, Nearest, held in two flags. If both happen
    // to be set, this branch is taken and leaves just the sharp one.
    if (s.linear_filtering) {
        s.linear_filtering = 0;
        s.sharp_fractional = 1;
    } else if (s.sharp_fractional) {
        s.sharp_fractional = 0;
    } else {
        s.linear_filtering = 1;
    }
}

const char *launcher_model_scaling_filter_label(const LauncherModel *m)
{
    if (m && m->settings.sharp_fractional) return "Sharp fractional";
    return m && m->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel *m)
{
    if (m && m->options.affine_filter_offered) flip(m->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel *m)
{
    if (m && m->options.frame_blend_offered) flip(m->settings.frame_blend);
}

void launcher_model_toggle_record_replay(LauncherModel *m)
{
    if (!m || !m->options.record_replay_offered) return;
    flip(m->settings.record_replay);
    // Turning recording on resets the selected start to -1; turning it off again does not bring
    // the earlier selection back.
    if (m->settings.record_replay) m->start.start_selected = -1;
}

void launcher_model_set_run_ahead(LauncherModel *m, int frames)
{
    if (m && m->options.run_ahead_offered) m->settings.run_ahead = std::clamp(frames, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel *m)
{
    if (m && m->game.widescreen_offered) flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel *m)
{
    if (m && m->display.adaptive_view_offered) flip(m->settings.adaptive_view);
}

void launcher_model_cycle_display_layout(LauncherModel *m)
{
    if (m && has_layouts(m))
        m->settings.display_layout = next_index(m->settings.display_layout, m->display.display_layout_count);
}

const char *launcher_model_display_layout_label(const LauncherModel *m)
{
    if (!m || !has_layouts(m)) return "Default";
    // The index is clamped for reading only; an out-of-range setting stays stored until the cycler
    // replaces it.
    const int at = std::clamp(m->settings.display_layout, 0, m->display.display_layout_count - 1);
    return text_or_empty(m->display.display_layout_labels[at]);
}

// Returns the new count, or 0 when the system has no such setting. The two cannot be confused,
// since a stored result is at least 1.
int launcher_model_ws_cells_delta(LauncherModel *m, int delta)
{
    if (!m || !ws_cells_supported(m)) return 0;
    s32 &cells = m->settings.ws_cells;
    // The step starts from the count the label shows: with 0 stored, a delta of 1 gives 9, and a
    // delta of 0 stores 8.
    const long long current = cells == 0 ? kDefaultWsCells : cells;
    cells = clamp_wide(current + delta, 1, kMaxWsCells);
    return cells;
}

const char *launcher_model_ws_cells_label(const LauncherModel *m)
{
    static char s_label[24];
    const int cells = m ? m->settings.ws_cells : 0;
    std::snprintf(s_label, sizeof s_label, "%d cells", cells == 0 ? kDefaultWsCells : std::clamp(cells, 1, kMaxWsCells));
    return s_label;
}

// ---- audio and window size ----

void launcher_model_cycle_freq(LauncherModel *m)
{
    if (m) m->settings.audio_freq = next_in(kFrequencies, m->settings.audio_freq, kFrequencies[0]);
}

const char *launcher_model_freq_label(const LauncherModel *m)
{
    static char s_label[24];
    std::snprintf(s_label, sizeof s_label, "%d Hz", m ? m->settings.audio_freq : 0);
    return s_label;
}

void launcher_model_volume_delta(LauncherModel *m, int delta)
{
    // The sum is widened before it is clamped: 95 plus 10 is 105 and is stored as 100.
    if (m) m->settings.volume = clamp_wide(static_cast<long long>(m->settings.volume) + delta, 0, 100);
}

void launcher_model_cycle_window_size(LauncherModel *m)
{
    if (m) m->settings.window_size = next_in(kWindowWidths, m->settings.window_size, 1280);
}

const char *launcher_model_window_size_label(const LauncherModel *m)
{
    static char s_label[32];
    // A width of 0 or less is shown as 960. The unlisted width then cycles to 1280, which is also
    // the step after 960.
    const long long width = m && m->settings.window_size > 0 ? m->settings.window_size : kWindowWidths[0];
    const int aspect = m ? m->settings.aspect : 0;
    // Aspect 1 is 16:9, 2 and above 21:9, anything else 4:3. A width of 1280 gives 720, 548
    // (548.57 cut down) or 960. The long long width keeps the product from overflowing.
    const long long height = aspect == 1 ? width * 9 / 16 : aspect >= 2 ? width * 9 / 21 : width * 3 / 4;
    std::snprintf(s_label, sizeof s_label, "%lld \xC3\x97 %lld", width, height);
    return s_label;
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name)
{
    if (m) lm_copy(m->settings.audio_device, name);
}

const char *launcher_model_audio_device_label(const LauncherModel *m)
{
    return m && m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

// ---- rendering quality ----

void launcher_model_cycle_supersampling(LauncherModel *m)
{
    if (!m) return;
    s32 &factor = m->settings.supersampling;
    // The label shows 0 and below as "1x", so the step from there goes to 2. Left to next_in, such
    // a value would become 1 and the label would not change.
    factor = factor <= 0 ? 2 : next_in(kSupersampling, factor, 1);
}

const char *launcher_model_supersampling_label(const LauncherModel *m)
{
    static char s_label[16];
    const int factor = m ? m->settings.supersampling : 1;
    if (factor <= 1) return "1x";
    std::snprintf(s_label, sizeof s_label, "%dx", std::min(factor, 4));
    return s_label;
}

void launcher_model_cycle_aa(LauncherModel *m)
{
    if (m) m->settings.anti_aliasing = next_in(kAntiAliasing, m->settings.anti_aliasing, 0);
}

const char *launcher_model_aa_label(const LauncherModel *m)
{
    switch (m ? m->settings.anti_aliasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // A value outside the cycle reads as "On"; the next press of the cycler turns it to 0.
    default: return "On";
    }
}

// Returns the value to use and leaves the settings alone. Without a filter list the setting is a
// plain flag, so 5 becomes 1; with a list, an unlisted value becomes the first entry.
int launcher_model_normalize_texture_filter(const LauncherModel *m, int value)
{
    if (!m || !has_texture_filters(m)) return value != 0;
    return texture_filter_position(m, value) >= 0 ? value : m->media.texture_filter_values[0];
}

void launcher_model_toggle_texture_filter(LauncherModel *m)
{
    if (!m) return;
    s32 &filter = m->settings.texture_filter;
    if (!has_texture_filters(m)) {
        flip(filter);
        return;
    }
    const int at = texture_filter_position(m, filter);
    // The last entry wraps to the first, and a stored value that is not in the list starts at the
    // first as well.
    filter = m->media.texture_filter_values[at < 0 ? 0 : (at + 1) % m->media.texture_filter_count];
}

const char *launcher_model_texture_filter_label(const LauncherModel *m)
{
    if (!m || !has_texture_filters(m)) return m && m->settings.texture_filter != 0 ? "Bilinear" : "Nearest";
    const int at = texture_filter_position(m, m->settings.texture_filter);
    return text_or_empty(m->media.texture_filter_labels[at < 0 ? 0 : at]);
}

void launcher_model_cycle_fmv_filter(LauncherModel *m)
{
    if (m && m->media.fmv_filter_offered) m->settings.fmv_filter = next_in(kFmvFilters, m->settings.fmv_filter, 1);
}

const char *launcher_model_fmv_filter_label(const LauncherModel *m)
{
    const int filter = m ? m->settings.fmv_filter : 0;
    // Filters count from 1 while the names count from 0. Everything outside 1 to 3 reads
    // "Bicubic", including 0, whose next step is 1, just as it is from 4.
    return filter >= 1 && filter <= 3 ? kFmvFilterNames[filter - 1] : "Bicubic";
}

void launcher_model_set_shader_path(LauncherModel *m, const char *path)
{
    if (!m || !m->options.shader_offered) return;
    TalvikLauncherCSettings &s = m->settings;
    lm_copy(s.shader_path, path);
    // An empty path ends here, before the output method and renderer are touched.
    if (!s.shader_path[0]) return;
    // Shaders run on the OpenGL output only, which the game lists as its second renderer.
    s.output_method = 2;
    s.renderer = 1;
    const LauncherOptionLists &o = m->options;
    // The numeric renderer and its id are set together so that they name the same entry. Index 1
    // is read only when the list has at least two.
    lm_copy(s.renderer_id, o.renderer_ids && o.renderer_count >= 2 ? o.renderer_ids[1] : nullptr);
}

void launcher_model_clear_shader_path(LauncherModel *m)
{
    // Only the path is cleared; the output method and renderer that choosing a shader set stay as
    // they are.
    if (m && m->options.shader_offered) m->settings.shader_path[0] = '\0';
}

// ---- screen kind and scanlines ----

int launcher_model_screen_kind_count(const LauncherModel *) { return static_cast<int>(std::size(kScreenKindNames)); }

const char *launcher_model_screen_kind_name(const LauncherModel *m, int index)
{
    // Any index is accepted: -1 gives the first name and 9 the last.
    return kScreenKindNames[std::clamp(index, 0, launcher_model_screen_kind_count(m) - 1)];
}

void launcher_model_cycle_screen_kind(LauncherModel *m)
{
    if (m) m->settings.screen_kind = next_index(m->settings.screen_kind, launcher_model_screen_kind_count(m));
}

void launcher_model_set_screen_kind(LauncherModel *m, int kind)
{
    if (m && m->media.screen_kind_offered)
        m->settings.screen_kind = std::clamp(kind, 0, launcher_model_screen_kind_count(m) - 1);
}

const char *launcher_model_screen_kind_label(const LauncherModel *m)
{
    return launcher_model_screen_kind_name(m, m ? m->settings.screen_kind : 0);
}

void launcher_model_toggle_scanlines(LauncherModel *m)
{
    if (!m || !m->media.scanlines_offered) return;
    TalvikLauncherCSettings &s = m->settings;
    flip(s.scanlines);
    // Strength 0 counts as not chosen yet and becomes 50 when scanlines come on; a strength picked
    // earlier is kept.
    if (s.scanlines && s.scanline_strength == 0) s.scanline_strength = kDefaultScanlineStrength;
}

void launcher_model_set_scanline_strength_pct(LauncherModel *m, int percent)
{
    // The lower bound is 1, not 0, because the toggle would take a 0 for an unset strength and
    // replace it.
    if (m && m->media.scanlines_offered) m->settings.scanline_strength = std::clamp(percent, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel *m)
{
    const int strength = m ? m->settings.scanline_strength : 0;
    // A stored strength out of range reads as the default, not the nearest bound: 150 gives 50.
    // The setting itself is not corrected.
    return strength >= 1 && strength <= 100 ? strength : kDefaultScanlineStrength;
}

// ---- frame pacing, sound and rewind ----

void launcher_model_toggle_frame_interp(LauncherModel *m)
{
    if (m) flip(m->settings.frame_interp);
}

void launcher_model_cycle_interp_fps(LauncherModel *m)
{
    if (m) m->settings.interp_fps = next_in(kInterpRates, m->settings.interp_fps, 90);
}

const char *launcher_model_interp_fps_label(const LauncherModel *m)
{
    static char s_label[24];
    const int rate = m ? m->settings.interp_fps : 0;
    // Rate 0 is a real entry of the cycle, not a missing value, and therefore has a text of its
    // own.
    if (rate == 0) return "Display refresh";
    std::snprintf(s_label, sizeof s_label, "%d fps", rate);
    return s_label;
}

void launcher_model_toggle_spu_hq(LauncherModel *m)
{
    if (m) flip(m->settings.spu_hq);
}

void launcher_model_toggle_rewind_enabled(LauncherModel *m)
{
    if (m && m->media.rewind_offered) flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel *m)
{
    // An unlisted depth is labelled 50, so its next step is 100, the entry after 50. The two
    // fallbacks must be changed together.
    if (m && m->media.rewind_offered) m->settings.rewind_depth = next_in(kRewindDepths, m->settings.rewind_depth, 100);
}

const char *launcher_model_rewind_depth_label(const LauncherModel *m)
{
    static char s_label[16];
    std::snprintf(s_label, sizeof s_label, "%d", listed_or(kRewindDepths, m ? m->settings.rewind_depth : 0, 50));
    return s_label;
}

void launcher_model_cycle_rewind_interval(LauncherModel *m)
{
    // The same pairing as for the depth: an unlisted interval is labelled 15 and steps to 30.
    if (m && m->media.rewind_offered)
        m->settings.rewind_interval = next_in(kRewindIntervals, m->settings.rewind_interval, 30);
}

const char *launcher_model_rewind_interval_label(const LauncherModel *m)
{
    static char s_label[16];
    std::snprintf(s_label, sizeof s_label, "%d", listed_or(kRewindIntervals, m ? m->settings.rewind_interval : 0, 15));
    return s_label;
}

// ---- vsync ----

// Variable refresh is offered on the PS1 only.
void launcher_model_cycle_vsync(LauncherModel *m)
{
    if (!m || !m->media.vsync_offered) return;
    const int modes = lm_is_psx_profile(m) ? 4 : 3;
    const int vsync = m->settings.vsync;
    // With three modes the cycle runs 1, 2, 3, 1. A stored 4 on such a system gives 4 % 3 + 1 = 2,
    // Off. A value outside 1 to 4 counts as On, as in the label, and also steps to Off.
    m->settings.vsync = (vsync >= kVsyncOn && vsync <= kVsyncVariable ? vsync : kVsyncOn) % modes + 1;
}

void launcher_model_set_vsync(LauncherModel *m, int mode)
{
    // Other modes are ignored, not clamped. Variable refresh is refused here and is reached
    // through the cycler.
    if (m && m->media.vsync_offered && mode >= kVsyncOn && mode <= kVsyncAdaptive) m->settings.vsync = mode;
}

void launcher_model_toggle_vsync(LauncherModel *m)
{
    // Every mode except Off switches to Off, and Off switches to plain On, so Adaptive or VRR is
    // not restored by a second press.
    if (m && m->media.vsync_offered) m->settings.vsync = m->settings.vsync == kVsyncOff ? kVsyncOn : kVsyncOff;
}

const char *launcher_model_vsync_label(const LauncherModel *m)
{
    switch (m ? m->settings.vsync : kVsyncOn) {
    case kVsyncAdaptive: return "Adaptive";
    case kVsyncVariable: return "VRR";
    case kVsyncOff: return "Off";
    default: return "On";
    }
}

void launcher_model_toggle_skip_fmv(LauncherModel *m)
{
    if (m) flip(m->settings.skip_fmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel *m)
{
    if (m) flip(m->settings.turbo_loads);
}

// ---- fullscreen, language and dead zone ----

void launcher_model_cycle_fullscreen(LauncherModel *m)
{
    if (m) m->settings.fullscreen = next_index(m->settings.fullscreen, 3);
}

void launcher_model_set_fullscreen(LauncherModel *m, int mode)
{
    if (m) m->settings.fullscreen = std::clamp(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel *m)
{
    // Switching on gives mode 1, Borderless. Exclusive goes to Off, and the next press then gives
    // Borderless.
    if (m) m->settings.fullscreen = m->settings.fullscreen == 0;
}

const char *launcher_model_fullscreen_label(const LauncherModel *m)
{
    return kFullscreenNames[std::clamp(m ? m->settings.fullscreen : 0, 0, 2)];
}

void launcher_model_cycle_language(LauncherModel *m)
{
    if (!m || !has_languages(m)) return;
    const int count = m->media.language_count;
    const long long next = static_cast<long long>(m->settings.language) + 1;
    // The remainder of a negative number is negative in C++, hence the added count: with 5
    // languages a stored -3 gives -2, then 3. The long long keeps the plus one from overflowing.
    m->settings.language = static_cast<s32>((next % count + count) % count);
}

const char *launcher_model_language_label(const LauncherModel *m)
{
    if (!m || !has_languages(m)) return "";
    return text_or_empty(m->media.languages[std::clamp(m->settings.language, 0, m->media.language_count - 1)]);
}

void launcher_model_cycle_deadzone_pct(LauncherModel *m)
{
    if (!m) return;
    // The division rounds down to a multiple of 5 before the step, so 12 becomes 10 and then 15,
    // and an odd stored value joins the grid.
    const int stepped = std::clamp(m->settings.deadzone[0], 0, kMaxDeadzone) / kDeadzoneStep * kDeadzoneStep + kDeadzoneStep;
    // From 50 the step gives 55, which is past the limit and wraps to 0.
    const int next = stepped > kMaxDeadzone ? 0 : stepped;
    // The step is worked out from the first entry and written to both, so a differing second entry
    // is brought into line. The label likewise reads just the first.
    m->settings.deadzone[0] = m->settings.deadzone[1] = next;
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *m)
{
    static char s_label[16];
    std::snprintf(s_label, sizeof s_label, "%d%%", std::clamp(m ? m->settings.deadzone[0] : 0, 0, kMaxDeadzone));
    return s_label;
}

} // extern "C"
