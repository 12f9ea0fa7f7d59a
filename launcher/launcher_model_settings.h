/* The settings buttons of the launcher: cyclers (a click moves a setting to its next allowed
 * value), toggles, setters (which clamp a chosen value) and the label texts the buttons show, all
 * working on the settings inside a LauncherModel. A cycler, toggle or setter whose setting the game
 * does not offer leaves it unchanged. Label functions never answer null; those that format a number
 * write into a static buffer of their own, so their text stays valid only until the same function
 * runs again (they are not re-entrant). Launcher main thread only. Plain C. */
#ifndef LAUNCHER_MODEL_SETTINGS_H
#define LAUNCHER_MODEL_SETTINGS_H

#include "launcher/launcher_model.h"

PSX_EXTERN_C_BEGIN

/* Window scale 1..6; nothing changes while a fullscreen mode is chosen. */
void launcher_model_cycle_scale(LauncherModel *model);
void launcher_model_set_scale(LauncherModel *model, int scale);
const char *launcher_model_scale_label(const LauncherModel *model);

/* Linear filtering; turning it on clears the sharp fractional filter where that is offered. */
void launcher_model_toggle_filter(LauncherModel *model);
/* Nearest -> Linear -> Sharp fractional -> Nearest. */
void launcher_model_cycle_scaling_filter(LauncherModel *model);
const char *launcher_model_scaling_filter_label(const LauncherModel *model);
void launcher_model_toggle_affine_filter(LauncherModel *model);
void launcher_model_toggle_frame_blend(LauncherModel *model);
/* Turning recording on drops the START FROM selection. */
void launcher_model_toggle_record_replay(LauncherModel *model);
void launcher_model_set_run_ahead(LauncherModel *model, int frames);
void launcher_model_toggle_widescreen(LauncherModel *model);
void launcher_model_toggle_adaptive_view(LauncherModel *model);

/* The view mode: the game's view-mode list, else the aspect modes its flags allow, else Native,
 * 16:9 fixed and Adaptive. */
void launcher_model_cycle_view_mode(LauncherModel *model);
const char *launcher_model_view_mode_label(const LauncherModel *model);
void launcher_model_cycle_aspect(LauncherModel *model);
const char *launcher_model_aspect_label(const LauncherModel *model);
/* 0 always; 1 and 2 when the game's aspect flags allow them. */
bool launcher_model_aspect_offered(const LauncherModel *model, int which);

void launcher_model_cycle_display_layout(LauncherModel *model);
/* "Default" without a layout list. */
const char *launcher_model_display_layout_label(const LauncherModel *model);
/* Widescreen cells 1..16 (0 counts as 8): answers the new value, 0 when the family has none. */
int launcher_model_ws_cells_delta(LauncherModel *model, int delta);
const char *launcher_model_ws_cells_label(const LauncherModel *model);

/* 32000 -> 44100 -> 48000 -> 32040 -> 32000. */
void launcher_model_cycle_freq(LauncherModel *model);
const char *launcher_model_freq_label(const LauncherModel *model);
void launcher_model_volume_delta(LauncherModel *model, int delta);
/* Window widths 960 -> 1280 -> 1600 -> 1920; the label gives width x height for the aspect. */
void launcher_model_cycle_window_size(LauncherModel *model);
const char *launcher_model_window_size_label(const LauncherModel *model);
/* Null empties the name (the system default device). */
void launcher_model_set_audio_device(LauncherModel *model, const char *name);
const char *launcher_model_audio_device_label(const LauncherModel *model);
void launcher_model_cycle_supersampling(LauncherModel *model);
const char *launcher_model_supersampling_label(const LauncherModel *model);
/* Off -> 2x -> 4x -> 8x -> Off. */
void launcher_model_cycle_aa(LauncherModel *model);
const char *launcher_model_aa_label(const LauncherModel *model);
/* The texture filter: the game's list of values when it gives one, else 0 (nearest) or 1. */
int launcher_model_normalize_texture_filter(const LauncherModel *model, int value);
void launcher_model_toggle_texture_filter(LauncherModel *model);
const char *launcher_model_texture_filter_label(const LauncherModel *model);
void launcher_model_cycle_fmv_filter(LauncherModel *model);
const char *launcher_model_fmv_filter_label(const LauncherModel *model);
/* A non-empty shader path also switches to the OpenGL output (the game's second renderer id);
 * clearing it empties the path only. */
void launcher_model_set_shader_path(LauncherModel *model, const char *path);
void launcher_model_clear_shader_path(LauncherModel *model);

/* Screen kinds: the four built-in ones ("Raw", "CRT", "Composite", "Trinitron"). */
void launcher_model_cycle_screen_kind(LauncherModel *model);
int launcher_model_screen_kind_count(const LauncherModel *model);
const char *launcher_model_screen_kind_name(const LauncherModel *model, int index);
void launcher_model_set_screen_kind(LauncherModel *model, int kind);
const char *launcher_model_screen_kind_label(const LauncherModel *model);
/* Turning scanlines on with a strength of 0 sets it to 50 percent. */
void launcher_model_toggle_scanlines(LauncherModel *model);
void launcher_model_set_scanline_strength_pct(LauncherModel *model, int percent);
int launcher_model_scanline_strength_pct(const LauncherModel *model);
void launcher_model_toggle_frame_interp(LauncherModel *model);
/* 0 (the display's refresh) -> 90 -> 120 -> 144 -> 165 -> 240 -> 0. */
void launcher_model_cycle_interp_fps(LauncherModel *model);
const char *launcher_model_interp_fps_label(const LauncherModel *model);
void launcher_model_toggle_spu_hq(LauncherModel *model);
void launcher_model_toggle_rewind_enabled(LauncherModel *model);
void launcher_model_cycle_rewind_depth(LauncherModel *model);
const char *launcher_model_rewind_depth_label(const LauncherModel *model);
void launcher_model_cycle_rewind_interval(LauncherModel *model);
const char *launcher_model_rewind_interval_label(const LauncherModel *model);
/* Vsync 1 on, 2 off, 3 adaptive, 4 variable refresh (offered by the cycle on the PS1 only). */
void launcher_model_cycle_vsync(LauncherModel *model);
void launcher_model_set_vsync(LauncherModel *model, int mode);
void launcher_model_toggle_vsync(LauncherModel *model);
const char *launcher_model_vsync_label(const LauncherModel *model);
/* The title (else the id) of the first enabled mod feature that forces vsync off, or null. The
 * text stays valid until the function runs again. */
const char *launcher_model_vsync_forced_off_by(const LauncherModel *model);
void launcher_model_toggle_skip_fmv(LauncherModel *model);
void launcher_model_toggle_turbo_loads(LauncherModel *model);
/* Off -> Borderless -> Exclusive -> Off. */
void launcher_model_cycle_fullscreen(LauncherModel *model);
void launcher_model_set_fullscreen(LauncherModel *model, int mode);
void launcher_model_toggle_fullscreen(LauncherModel *model);
const char *launcher_model_fullscreen_label(const LauncherModel *model);
void launcher_model_cycle_language(LauncherModel *model);
const char *launcher_model_language_label(const LauncherModel *model);
/* Players 1 and 2 share the dead zone: steps of 5 percent up to 50, then 0. */
void launcher_model_cycle_deadzone_pct(LauncherModel *model);
const char *launcher_model_deadzone_pct_label(const LauncherModel *model);

/* ---- renderer and internal resolution ----
 * The game lists its renderers by id (with optional labels), by label only, or not at all (two
 * renderers: "Software" and "OpenGL"). The internal resolution setting holds one of the game's
 * resolution values, not an index. */
bool launcher_model_renderer_offered(const LauncherModel *model);
int launcher_model_renderer_count(const LauncherModel *model);
const char *launcher_model_renderer_id(const LauncherModel *model);
/* Null when the game gives no note. */
const char *launcher_model_renderer_note(const LauncherModel *model);
const char *launcher_model_renderer_label_at(const LauncherModel *model, int index);
const char *launcher_model_renderer_label(const LauncherModel *model);
void launcher_model_toggle_renderer(LauncherModel *model);
void launcher_model_set_renderer(LauncherModel *model, int index);
/* An unknown id changes nothing. */
void launcher_model_set_renderer_id(LauncherModel *model, const char *id);
/* Brings the stored renderer back into the game's list (done at init too). */
void launcher_model_apply_renderer_settings(LauncherModel *model);
bool launcher_model_render_pipeline_offered(const LauncherModel *model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel *model);
bool launcher_model_internal_resolution_offered(const LauncherModel *model);
int launcher_model_internal_resolution_count(const LauncherModel *model);
const char *launcher_model_internal_resolution_label_at(const LauncherModel *model, int index);
/* The stored value's position in the list; -1 when absent or not offered. */
int launcher_model_internal_resolution_index(const LauncherModel *model);
const char *launcher_model_internal_resolution_label(const LauncherModel *model);
/* Stores the value of the list entry at index; an index outside the list changes nothing. */
void launcher_model_set_internal_resolution(LauncherModel *model, int index);
/* Null when not offered or without a note. */
const char *launcher_model_internal_resolution_note(const LauncherModel *model);
/* A stored value that is not in the list becomes the list's first value. */
void launcher_model_apply_internal_resolution_settings(LauncherModel *model);

/* ---- START FROM list ----
 * Entries are save-state slots (kind 1, slot number in slot) or files (any other kind, path). */
bool launcher_model_start_from_available(const LauncherModel *model);
/* Copies at most 48 entries and the 4 extra words (null: zeroes), and drops the selection. */
void launcher_model_set_start_entries(LauncherModel *model, const LauncherStartEntry *entries, int count,
                                      const s32 *extra);
int launcher_model_start_count(const LauncherModel *model);
/* Null outside the list. */
const LauncherStartEntry *launcher_model_start_entry(const LauncherModel *model, int index);
int launcher_model_start_selected(const LauncherModel *model);
/* What the game starts from: 1 with the slot, 2 with the file path (pointing into the model), or 0
 * (out slot -1, out path null). Either out pointer may be null. */
int launcher_model_start_handover(const LauncherModel *model, int *out_slot, const char **out_path);

/* ---- drop-down lists ----
 * Emits the labels of a cycler's values, starting with the current one, by walking the cycler on
 * a static copy of the model (the live model is never touched) until a label repeats or 64 were
 * emitted; answers how many were emitted (0 when any of the first four arguments is null). Choosing
 * the k-th label means calling the cycler k times on the live model. Not re-entrant. */
typedef void (*LauncherCycleFn)(LauncherModel *model);
typedef const char *(*LauncherLabelFn)(const LauncherModel *model);
typedef void (*LauncherEmitLabelFn)(const char *label, void *user);
int launcher_model_each_cycle_label(const LauncherModel *model, LauncherCycleFn cycle, LauncherLabelFn label,
                                    LauncherEmitLabelFn emit, void *user);

PSX_EXTERN_C_END

#endif
