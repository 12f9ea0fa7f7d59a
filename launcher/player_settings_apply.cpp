/*
 * Turns the stored text of the extra player settings into the variables that the host, the
 * renderer and the controller code use. The registry drives the loop: for each row the stored text
 * is looked up, checked, matched by id to an effect in a table, and handed to it in parsed form.
 * Most effects assign globals; the two results that belong to the caller go through
 * SessionOutputs. The effects check nothing themselves, so a value must pass its row's check
 * before its effect runs.
 */
#include "launcher/player_settings_apply.h"

#include <optional>
#include <string>
#include <string_view>

#include "config/player_settings.h"
#include "config/psx_ir_presets.h"
#include "gl/gpu_gl_renderer.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/video_settings.h"

namespace {

// A value that passed its row's check, read every way an effect may need it. Integers are the
// validated number itself, so "5e1" applies as the 50 that the check let through.
struct SettingValue {
    // This refers to the string inside the settings map and is good only for the duration of the
    // call; an effect that keeps the text has to copy it, as the post_shader one does.
    const std::string &text;
    double number;
    bool on;
    // The cast drops any fraction and does no range check; it relies on the row's check having
    // bounded the number.
    int whole() const { return static_cast<int>(number); }
};

// The members are references to the caller's variables, so an effect's assignment is visible there
// at once, and an output that no effect touches keeps its value.
struct SessionOutputs {
    bool &keep_bios_intro;
    int &audio_buffer_ms;
};

using Effect = void (*)(const SettingValue &value, SessionOutputs &out);

// The effect is a plain function pointer, so the table's lambdas cannot capture anything; whatever
// they need must come in through the two parameters or be global.
struct EffectRow {
    std::string_view id;
    Effect effect;
};

// Index 2 is the catch-all for a third word. With "off" and "fxaa", those two give 0 and 1 and any
// other text gives 2, so the validity check must already have ruled out unknown words.
int word_index(const std::string &text, std::string_view first, std::string_view second)
{
    return text == first ? 0 : text == second ? 1 : 2;
}

// The ids must be spelled exactly as player_setting_id builds them, since they are compared as
// whole strings; a registry row with no match here is skipped without a message.
const EffectRow kEffects[] = {
    {"video.antialiasing_mode", [](const SettingValue &v, SessionOutputs &) {
         g_video_post_aa = word_index(v.text, "off", "fxaa");
     }},
    {"video.bloom", [](const SettingValue &v, SessionOutputs &) { g_video_bloom = static_cast<float>(v.number); }},
    {"video.post_shader", [](const SettingValue &v, SessionOutputs &) { g_video_post_shader = v.text; }},
    {"video.supersample", [](const SettingValue &v, SessionOutputs &) {
         // Adding 0.5 before the cast rounds to the nearest thousandth, so a product that lands
         // just below 1500 still gives 1500 and not 1499. Both variables receive the same result.
         g_video_ss_milli = g_title_ss_milli = static_cast<int>(v.number * 1000.0 + 0.5);
     }},
    {"video.pgxp_tolerance", [](const SettingValue &v, SessionOutputs &) {
         g_video_pgxp_tolerance = static_cast<float>(v.number);
         g_video_pgxp_tolerance_set = 1;
     }},
    {"video.pgxp_position_fallback", [](const SettingValue &v, SessionOutputs &) {
         g_video_pgxp_position_fallback = v.on;
         // Set even when the value is false, so that an explicit "off" can be told from a setting
         // that was never given.
         g_video_pgxp_position_fallback_set = 1;
     }},
    {"video.pgxp_preserve_projection",
     [](const SettingValue &v, SessionOutputs &) { g_video_pgxp_preserve_projection = v.on; }},
    {"video.pgxp_depth_buffer", [](const SettingValue &v, SessionOutputs &) { g_video_pgxp_depth_buffer = v.on; }},
    {"video.fmv_chroma_smoothing", [](const SettingValue &v, SessionOutputs &) { g_video_fmv_chroma = v.on; }},
    {"video.fmv_crop_to_picture", [](const SettingValue &v, SessionOutputs &) { g_video_fmv_crop = v.on; }},
    {"video.texture_lod", [](const SettingValue &v, SessionOutputs &) { g_video_texture_lod = v.text != "off"; }},
    {"video.anisotropic_filtering", [](const SettingValue &v, SessionOutputs &) { g_video_aniso = v.whole(); }},
    {"video.accurate_blending", [](const SettingValue &v, SessionOutputs &) { g_video_accurate_blending = v.on; }},
    {"video.dithering",
     [](const SettingValue &v, SessionOutputs &) { g_video_dithering = word_index(v.text, "off", "on"); }},
    {"video.pgxp_color_correction",
     [](const SettingValue &v, SessionOutputs &) { g_video_pgxp_color_correction = v.on; }},
    {"video.pgxp_seam",
     [](const SettingValue &v, SessionOutputs &) { g_video_pgxp_seam = word_index(v.text, "off", "fine"); }},
    {"video.pgxp_depth_threshold", [](const SettingValue &v, SessionOutputs &) {
         g_video_pgxp_depth_threshold = static_cast<float>(v.number);
     }},
    {"video.texture_window_batching", [](const SettingValue &v, SessionOutputs &) {
         // The choice is kept in a variable and also passed straight to the renderer, so both have
         // to change together.
         g_player_texture_window_batching = v.on;
         gl_renderer_set_texture_window_batching(v.on);
     }},
    {"video.frame_generation_method",
     [](const SettingValue &v, SessionOutputs &) { g_frame_generation_method = v.text != "redraw"; }},
    {"video.dynamic_resolution_min",
     [](const SettingValue &v, SessionOutputs &) { psx_ir_parse(v.text.c_str(), &g_video_dynres_min); }},
    {"video.match_display_max_lines",
     [](const SettingValue &v, SessionOutputs &) { g_video_match_max_lines = v.whole(); }},
    {"video.supersample_disable_at_lines",
     [](const SettingValue &v, SessionOutputs &) { g_video_ss_disable_at_lines = v.whole(); }},
    {"video.geometry_correction", [](const SettingValue &v, SessionOutputs &) {
         g_video_geometry_correction = v.on;
         g_player_geometry_set = 1;
     }},
    {"video.perspective_texturing", [](const SettingValue &v, SessionOutputs &) {
         g_video_perspective_texturing = v.on;
         g_player_texture_set = 1;
     }},
    {"runtime.bios_hle_keep_intro", [](const SettingValue &v, SessionOutputs &out) { out.keep_bios_intro = v.on; }},
    {"audio.buffer_ms", [](const SettingValue &v, SessionOutputs &out) { out.audio_buffer_ms = v.whole(); }},
    {"controller.anti_deadzone", [](const SettingValue &v, SessionOutputs &) { controller_anti_deadzone = v.whole(); }},
    {"controller.experimental_jogcon_force_feedback_invert",
     [](const SettingValue &v, SessionOutputs &) { g_jogcon_ffb_invert = v.on; }},
    {"controller.select_shortcuts", [](const SettingValue &v, SessionOutputs &) {
         // The permission is read once, at this moment, so it must be settled before the settings
         // are applied. Without it the shortcuts go to 0 even when the player asked for them.
         g_title_select_shortcuts = g_player_title_select_allowed ? v.on : 0;
     }},
};

// Returns null for an id that has no effect; the caller must test for that before calling.
Effect effect_of(std::string_view id)
{
    for (const EffectRow &row : kEffects)
        if (row.id == id) return row.effect;
    return nullptr;
}

} // namespace

void apply_extra_player_settings(const QuillfernV4::UserSettings &settings, bool &keep_bios_intro,
                                 int &audio_buffer_ms)
{
    SessionOutputs out{keep_bios_intro, audio_buffer_ms};
    for (const QuillfernV4::PlayerSettingSpec &row : QuillfernV4::kExtraPlayerSettings) {
        const auto entry = settings.extra_player_settings.find(QuillfernV4::player_setting_id(row));
        if (entry == settings.extra_player_settings.end()) continue;
        const std::string &text = entry->second;
        // This check has to come before the effect, because converting a double that is out of
        // range to int or float is undefined, and word_index maps unknown words to 2.
        if (!QuillfernV4::player_setting_valid(row, text)) continue;
        const Effect effect = effect_of(entry->first);
        if (!effect) continue;
        const std::optional<double> number = QuillfernV4::player_setting_number(text);
        effect(SettingValue{text, number.value_or(0.0), text == "true"}, out);
    }
}
