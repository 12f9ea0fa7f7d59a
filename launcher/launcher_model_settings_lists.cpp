// The settings that choose from lists: the view mode and aspect, the renderer and the internal
// resolution, the START FROM list, the mod features that force vsync off, and the labels of a
// cycler's values that the drop-downs show.
#include <algorithm>
#include <cstring>

#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/talvik_launcher_mods.h"

namespace {

// Indexed by the stored aspect. These names serve only games without a view mode list, and a
// stored value outside 0..2 is clamped before the lookup.
constexpr const char *kAspectNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
constexpr int kLastAspect = 2;
constexpr int kDropDownLabels = 64;
constexpr size_t kDropDownLabelCap = 64;
constexpr int kStartSlotKind = 1;

const char *text_or_empty(const char *text) { return text ? text : ""; }

bool has_view_modes(const LauncherModel *m) { return m->display.view_mode_labels && m->display.view_mode_count > 0; }

// The game's view mode at the clamped aspect index (a list must be there).
const char *view_mode_entry(const LauncherModel *m)
{
    // The clamp guards against a stored aspect left from a longer list: with 3 modes, a stored 7
    // reads entry 2 and a stored -1 reads entry 0. It needs a count of at least 1, which
    // has_view_modes checks.
    return text_or_empty(m->display.view_mode_labels[std::clamp(m->settings.aspect, 0, m->display.view_mode_count - 1)]);
}

// Adaptive view counts only where the game offers it.
bool adaptive_on(const LauncherModel *m) { return m->settings.adaptive_view && m->display.adaptive_view_offered; }

// The aspect number is also its bit number in the flags: flags 2 allow 16:9, flags 4 allow 21:9,
// and 6 allows both. Native needs no bit, and values outside 0..2 are refused before the shift.
bool aspect_allowed(int aspect, int flags)
{
    return aspect == 0 || ((aspect == 1 || aspect == 2) && (flags & (1 << aspect)) != 0);
}

// Adaptive view steps back to the first mode; false when it was not on.
bool leave_adaptive(LauncherModel *m)
{
    // A stored adaptive_view that the game does not offer counts as off here, so the cyclers go on
    // with the aspect instead of spending a click on leaving a mode the label never showed.
    if (!adaptive_on(m)) return false;
    m->settings.adaptive_view = 0;
    m->settings.aspect = 0;
    return true;
}

void cycle_view_mode_list(LauncherModel *m)
{
    TalvikLauncherCSettings &s = m->settings;
    if (leave_adaptive(m)) return;
    // Widened so that adding 1 to the largest stored value cannot overflow. With 3 modes and
    // adaptive view offered, the clicks go 0, 1, 2, Adaptive, 0. A negative or too large stored
    // value fails the range test and lands on Adaptive or 0.
    const long long next = static_cast<long long>(s.aspect) + 1;
    if (next >= 0 && next < m->display.view_mode_count) s.aspect = static_cast<s32>(next);
    else if (m->display.adaptive_view_offered) s.adaptive_view = 1;
    else s.aspect = 0;
}

void cycle_view_mode_flags(LauncherModel *m)
{
    TalvikLauncherCSettings &s = m->settings;
    if (leave_adaptive(m)) return;
    // Looks for the next allowed aspect above the current one. With flags 4, a click from 0 skips
    // 1 and takes 2; from 2 the loop has nothing left, and the lines after it choose Adaptive or
    // Native.
    for (long long next = static_cast<long long>(s.aspect) + 1; next <= kLastAspect; ++next)
        if (aspect_allowed(static_cast<int>(next), m->media.aspect_flags)) {
            s.aspect = static_cast<s32>(next);
            return;
        }
    // The aspect stays at its last value while adaptive view is on; leave_adaptive sets it to 0 on
    // the following click.
    if (m->display.adaptive_view_offered) s.adaptive_view = 1;
    else s.aspect = 0;
}

// Native -> 16:9 fixed (where the game offers widescreen) -> Adaptive (where offered) -> Native.
void cycle_view_mode_plain(LauncherModel *m)
{
    TalvikLauncherCSettings &s = m->settings;
    // Both starting points must be read before the two settings are cleared below. When adaptive
    // view was on, neither is true, so both settings stay 0 and the cycle is back at Native.
    const bool from_native = !adaptive_on(m) && !s.widescreen;
    const bool from_fixed = !adaptive_on(m) && s.widescreen;
    s.widescreen = 0;
    s.adaptive_view = 0;
    // Without widescreen on offer, Native goes straight to Adaptive; with neither on offer, the
    // click leaves both settings at 0.
    if (from_native && m->game.widescreen_offered) s.widescreen = 1;
    else if ((from_native || from_fixed) && m->display.adaptive_view_offered) s.adaptive_view = 1;
}

// ---- renderer lists ----

bool has_renderer_ids(const LauncherModel *m) { return m->options.renderer_ids != nullptr; }
bool has_renderer_labels(const LauncherModel *m) { return m->options.renderer_labels != nullptr; }
bool renderer_ids_usable(const LauncherModel *m) { return has_renderer_ids(m) && m->options.renderer_count > 0; }

// Keeps the stored index and the stored id in step. The index must already lie inside the id list,
// as it is not checked here.
void select_renderer_id(LauncherModel *m, int index)
{
    m->settings.renderer = index;
    lm_copy(m->settings.renderer_id, m->options.renderer_ids[index]);
}

// ---- internal resolution ----

int resolution_position(const LauncherModel *m, int value)
{
    // The count is 0 when the resolution is not offered, so the loop never reads a null list. If a
    // value is listed twice, the first position is the answer.
    const int count = launcher_model_internal_resolution_count(m);
    for (int i = 0; i < count; ++i)
        if (m->options.resolution_values[i] == value) return i;
    return -1;
}

// ---- mod features ----

// The first enabled feature that forces vsync off, asked only through the provider's slots that exist.
bool find_vsync_forcing_feature(const TalvikLauncherCModProvider *provider, TalvikLauncherCModFeature &found)
{
    if (!provider || !provider->feature_count || !provider->feature_get) return false;
    const int count = provider->feature_count(provider->context);
    for (int i = 0; i < count; ++i) {
        // Zeroed before each request, so that fields the provider leaves unwritten do not keep the
        // flags or the name of the previous feature.
        std::memset(&found, 0, sizeof found);
        // On success the matching feature stays in found for the caller. After a false answer its
        // contents mean nothing and must not be used.
        if (provider->feature_get(provider->context, i, &found) && found.enabled && found.vsync_off) return true;
    }
    return false;
}

// The drop-down walk works on this copy so that the live model is never touched.
LauncherModel s_scratch;
char s_seen_labels[kDropDownLabels][kDropDownLabelCap];

// Only the first 63 characters are compared, the most a cell can hold beside its terminator.
// Labels that differ only after that count as the same and end the walk.
bool label_seen(const char *label, int count)
{
    for (int i = 0; i < count; ++i)
        if (std::strncmp(label, s_seen_labels[i], kDropDownLabelCap - 1) == 0) return true;
    return false;
}

} // namespace

extern "C" {

// ---- view mode and aspect ----

void launcher_model_cycle_view_mode(LauncherModel *m)
{
    if (!m) return;
    // A view mode list wins over the aspect flags, and these win over the plain widescreen switch.
    // The label function has to keep the same order, or the button would name a mode the click
    // does not move.
    if (has_view_modes(m)) cycle_view_mode_list(m);
    else if (m->media.aspect_flags != 0) cycle_view_mode_flags(m);
    else cycle_view_mode_plain(m);
}

const char *launcher_model_view_mode_label(const LauncherModel *m)
{
    if (!m) return "Native";
    // Must come before the list and the names: those cyclers leave the aspect at its last mode
    // when they turn adaptive view on, so the aspect alone would give the wrong label.
    if (adaptive_on(m)) return "Adaptive";
    if (has_view_modes(m)) return view_mode_entry(m);
    if (m->media.aspect_flags == 0) return m->settings.widescreen ? "16:9 fixed" : "Native";
    return kAspectNames[std::clamp(m->settings.aspect, 0, kLastAspect)];
}

void launcher_model_cycle_aspect(LauncherModel *m)
{
    if (!m) return;
    TalvikLauncherCSettings &s = m->settings;
    // Adaptive view in a fullscreen mode blocks this cycler. In a window the aspect still moves,
    // and adaptive_view itself is not changed here.
    if (adaptive_on(m) && s.fullscreen != 0) return;
    if (has_view_modes(m)) {
        // Clamped first, so a stale value still leads to a valid mode: with 3 modes, a stored 9
        // counts as 2 and the click wraps to 0.
        s.aspect = (std::clamp(s.aspect, 0, m->display.view_mode_count - 1) + 1) % m->display.view_mode_count;
        return;
    }
    const int flags = m->media.aspect_flags;
    if (flags == 0) return;
    // With flags 4, a click from 0 gives next 1, which is refused, so 2 is taken. With flags 2, a
    // click from 1 gives next 2, which is refused, so the cycle returns to 0.
    const int next = (std::clamp(s.aspect, 0, kLastAspect) + 1) % (kLastAspect + 1);
    if (next == 0 || (next == 1 && aspect_allowed(1, flags))) s.aspect = next;
    else s.aspect = aspect_allowed(2, flags) ? 2 : 0;
}

const char *launcher_model_aspect_label(const LauncherModel *m)
{
    if (m && has_view_modes(m)) return view_mode_entry(m);
    return kAspectNames[std::clamp(m ? m->settings.aspect : 0, 0, kLastAspect)];
}

bool launcher_model_aspect_offered(const LauncherModel *m, int which)
{
    if (!m || which < 0 || which > kLastAspect) return false;
    return aspect_allowed(which, m->media.aspect_flags);
}

// ---- renderer ----

bool launcher_model_renderer_offered(const LauncherModel *m)
{
    // An id list that exists but is empty means there is nothing to choose. Without an id list the
    // count is not tested, since labels or the two default renderers take its place.
    return m && m->media.renderer_choice_offered && (!has_renderer_ids(m) || m->options.renderer_count > 0);
}

int launcher_model_renderer_count(const LauncherModel *m)
{
    if (!m) return 0;
    if (has_renderer_ids(m)) return std::max(m->options.renderer_count, 0);
    if (has_renderer_labels(m)) return m->options.renderer_count > 0 ? m->options.renderer_count : 2;
    return 2;
}

const char *launcher_model_renderer_id(const LauncherModel *m) { return m ? m->settings.renderer_id : ""; }

const char *launcher_model_renderer_note(const LauncherModel *m) { return m ? m->options.renderer_note : nullptr; }

const char *launcher_model_renderer_label_at(const LauncherModel *m, int index)
{
    if (!m) return "";
    const LauncherOptionLists &o = m->options;
    if (has_renderer_ids(m)) {
        if (index < 0 || index >= o.renderer_count) return "";
        // A null or empty label falls back to the id, so a game may label only some of its
        // renderers.
        if (has_renderer_labels(m) && o.renderer_labels[index] && o.renderer_labels[index][0]) return o.renderer_labels[index];
        return text_or_empty(o.renderer_ids[index]);
    }
    if (has_renderer_labels(m))
        return index >= 0 && index < o.renderer_count ? text_or_empty(o.renderer_labels[index]) : "";
    // No built-in family names its own renderers.
    return index == 0 ? "Software" : "OpenGL";
}

const char *launcher_model_renderer_label(const LauncherModel *m)
{
    if (!m) return "";
    int index = m->settings.renderer;
    // Only a label-only list gets its index clamped. With ids, an index outside the list is passed
    // on as it is and yields an empty text.
    if (!has_renderer_ids(m) && has_renderer_labels(m)) index = std::clamp(index, 0, std::max(m->options.renderer_count - 1, 0));
    return launcher_model_renderer_label_at(m, index);
}

void launcher_model_toggle_renderer(LauncherModel *m)
{
    if (!m || !m->media.renderer_choice_offered) return;
    s32 &index = m->settings.renderer;
    if (has_renderer_ids(m)) {
        if (renderer_ids_usable(m)) {
            const int count = m->options.renderer_count;
            // Adding the count before the second remainder keeps the result in range for negative
            // stored values: with 3 renderers and a stored -5, the first remainder is -1 and the
            // result is 2. The wide type keeps the largest index from overflowing.
            select_renderer_id(m, static_cast<int>(((static_cast<long long>(index) + 1) % count + count) % count));
        }
        return;
    }
    if (has_renderer_labels(m)) {
        const int count = launcher_model_renderer_count(m);
        index = static_cast<s32>(((static_cast<long long>(index) + 1) % count + count) % count);
        return;
    }
    // Any stored value other than 0 goes to 0, so an unexpected number also ends up as one of the
    // two renderers.
    index = index == 0;
}

void launcher_model_set_renderer(LauncherModel *m, int index)
{
    if (!m || !m->media.renderer_choice_offered) return;
    if (has_renderer_ids(m)) {
        // An index past either end selects the nearest renderer. An empty id list is left alone,
        // because clamping needs a valid last index.
        if (renderer_ids_usable(m)) select_renderer_id(m, std::clamp(index, 0, m->options.renderer_count - 1));
        return;
    }
    const int last = has_renderer_labels(m) ? std::max(m->options.renderer_count - 1, 0) : 1;
    m->settings.renderer = std::clamp(index, 0, last);
    // Without an id list the index alone identifies the renderer, so an id from an earlier choice
    // must not stay behind.
    m->settings.renderer_id[0] = '\0';
}

void launcher_model_set_renderer_id(LauncherModel *m, const char *id)
{
    if (!m || !m->media.renderer_choice_offered || !renderer_ids_usable(m) || !id || !id[0]) return;
    // The match is exact, including upper and lower case. Null entries are skipped, and the first
    // match sets both index and id.
    for (int i = 0; i < m->options.renderer_count; ++i)
        if (m->options.renderer_ids[i] && std::strcmp(m->options.renderer_ids[i], id) == 0) {
            select_renderer_id(m, i);
            return;
        }
}

void launcher_model_apply_renderer_settings(LauncherModel *m)
{
    if (m && m->media.renderer_choice_offered) lm_apply_renderer(m);
}

bool launcher_model_render_pipeline_offered(const LauncherModel *m)
{
    // Tied to the selected renderer as well as to the game: the pipeline options disappear as soon
    // as the index is anything but 1.
    return m && m->options.render_pipeline_offered && m->settings.renderer == 1;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel *m)
{
    return launcher_model_render_pipeline_offered(m) && m->settings.render_thread != 0;
}

// ---- internal resolution ----

bool launcher_model_internal_resolution_offered(const LauncherModel *m)
{
    // Checks both arrays together with the count. The other resolution functions index these
    // arrays without testing them again, relying on this answer directly or through the count.
    return m && m->media.supersampling_offered && m->options.resolution_labels && m->options.resolution_values &&
           m->options.resolution_count > 0;
}

int launcher_model_internal_resolution_count(const LauncherModel *m)
{
    return launcher_model_internal_resolution_offered(m) ? m->options.resolution_count : 0;
}

const char *launcher_model_internal_resolution_label_at(const LauncherModel *m, int index)
{
    // A null model has a count of 0, so every index is turned away here before the model is read.
    if (index < 0 || index >= launcher_model_internal_resolution_count(m)) return "";
    return text_or_empty(m->options.resolution_labels[index]);
}

int launcher_model_internal_resolution_index(const LauncherModel *m)
{
    return m ? resolution_position(m, m->settings.internal_resolution) : -1;
}

const char *launcher_model_internal_resolution_label(const LauncherModel *m)
{
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel *m, int index)
{
    if (index >= 0 && index < launcher_model_internal_resolution_count(m))
        m->settings.internal_resolution = m->options.resolution_values[index];
}

const char *launcher_model_internal_resolution_note(const LauncherModel *m)
{
    return launcher_model_internal_resolution_offered(m) ? m->options.resolution_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel *m)
{
    // With values 1, 2 and 4, a stored 3 becomes 1. Entry 0 exists because an offered list has at
    // least one value.
    if (launcher_model_internal_resolution_offered(m) && launcher_model_internal_resolution_index(m) < 0)
        m->settings.internal_resolution = m->options.resolution_values[0];
}

// ---- START FROM ----

bool launcher_model_start_from_available(const LauncherModel *m) { return m && m->options.start_from_offered; }

void launcher_model_set_start_entries(LauncherModel *m, const LauncherStartEntry *entries, int count, const s32 *extra)
{
    if (!m) return;
    LauncherStartFrom &s = m->start;
    s.start_count = entries ? std::clamp(count, 0, LM_START_ENTRIES) : 0;
    // The copy is skipped for an empty list, so a null source never reaches memcpy.
    if (s.start_count > 0) std::memcpy(s.start_entries, entries, sizeof *entries * static_cast<size_t>(s.start_count));
    // The old selection was a position in the list just replaced and could now point at a
    // different entry.
    s.start_selected = -1;
    if (extra) std::memcpy(s.start_extra, extra, sizeof s.start_extra);
    else std::memset(s.start_extra, 0, sizeof s.start_extra);
}

int launcher_model_start_count(const LauncherModel *m)
{
    // Entries may be stored while the game does not offer the list. They then count as 0, which
    // also hides them from the entry lookup, the selection and the handover.
    return launcher_model_start_from_available(m) ? m->start.start_count : 0;
}

const LauncherStartEntry *launcher_model_start_entry(const LauncherModel *m, int index)
{
    if (index < 0 || index >= launcher_model_start_count(m)) return nullptr;
    return &m->start.start_entries[index];
}

int launcher_model_start_selected(const LauncherModel *m)
{
    const int selected = m ? m->start.start_selected : -1;
    // The stored selection is checked against the current count, so callers get either a usable
    // index or -1.
    return selected >= 0 && selected < launcher_model_start_count(m) ? selected : -1;
}

int launcher_model_start_handover(const LauncherModel *m, int *out_slot, const char **out_path)
{
    // Both outputs are reset first, so each early return leaves them in the "nothing chosen" state
    // and a caller never sees an old slot next to a 0.
    if (out_slot) *out_slot = -1;
    if (out_path) *out_path = nullptr;
    const LauncherStartEntry *entry = launcher_model_start_entry(m, launcher_model_start_selected(m));
    if (!entry) return 0;
    if (entry->kind == kStartSlotKind) {
        // An entry without usable data counts as no choice: a negative slot here, an empty path
        // below. Slot 3 would answer 1 with out_slot 3 and a null path.
        if (entry->slot < 0) return 0;
        if (out_slot) *out_slot = entry->slot;
        return 1;
    }
    if (!entry->path[0]) return 0;
    if (out_path) *out_path = entry->path;
    return 2;
}

// ---- mods that force vsync off ----

const char *launcher_model_vsync_forced_off_by(const LauncherModel *m)
{
    static char s_title[128];
    TalvikLauncherCModFeature feature;
    if (!m || !find_vsync_forcing_feature(m->options.mod_provider, feature)) return nullptr;
    lm_copy(s_title, feature.name[0] ? feature.name : feature.id);
    return s_title;
}

// ---- drop-down labels ----

int launcher_model_each_cycle_label(const LauncherModel *m, LauncherCycleFn cycle, LauncherLabelFn label,
                                    LauncherEmitLabelFn emit, void *user)
{
    if (!m || !cycle || !label || !emit) return 0;
    // Copies the pointers too, so the scratch model shares the game's lists with the live one. A
    // cycler used here may change only fields inside the model it is given.
    std::memcpy(static_cast<void *>(&s_scratch), m, sizeof s_scratch);
    for (int count = 0; count < kDropDownLabels; ++count) {
        const char *text = text_or_empty(label(&s_scratch));
        // Compares with every earlier label, not just the first. A walk that starts on a stale
        // value outside the cycle therefore still ends once the cycle itself repeats. Four
        // frequencies give 4 labels, and the fifth text stops the walk.
        if (count > 0 && label_seen(text, count)) return count;
        // Copied before the next step because a label function may reuse one static buffer, which
        // would overwrite the text needed for the comparison.
        lm_copy(s_seen_labels[count], text);
        emit(s_seen_labels[count], user);
        cycle(&s_scratch);
    }
    return kDropDownLabels;
}

} // extern "C"
