// Step 17 of start-up: the launcher's view of the player's settings. It shows settings.toml's own
// value where the file has one and the effective value (game.toml and defaults under the player's
// settings) everywhere else.
#include <exception>
#include <map>
#include <string>

#include "config/player_settings.h"
#include "config/psx_ir_presets.h"
#include "host/cadence_settings.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/launcher_handoff.h"
#include "host/startup_phases.h"
#include "launcher/player_setting_values.h"

// Keyed by setting id, with each value held as text. The whole map is replaced when the settings
// are seeded, so nothing from an earlier fill survives.
std::map<std::string, std::string> s_player_setting_values;
// Set before the file is read, so it names the settings file even when reading that file fails.
std::filesystem::path s_player_settings_path;

namespace {

// Nonzero counts as true, which lets bool and int globals share this helper.
std::string flag(int on) { return on ? "true" : "false"; }

std::string number(double value) { return player_setting_text(value); }

// The list must hold at least one word, because the index is clamped into it and the result is
// always dereferenced.
std::string pick(int index, std::initializer_list<const char *> words)
{
    const int last = static_cast<int>(words.size()) - 1;
    // An index outside the list gives the nearest end: with three words last is 2, so 5 gives the
    // third word and -1 the first.
    return *(words.begin() + (index < 0 ? 0 : index > last ? last : index));
}

std::string resolution_preset_name(int value)
{
    for (const PsxIrPreset &preset : k_psx_ir_presets)
        if (preset.value == value) return preset.name;
    // A value that matches no preset is shown as its plain decimal number instead of being
    // dropped.
    return std::to_string(value);
}

std::map<std::string, std::string> effective_values(const HostStartup &start)
{
    const PlayerStartValues &player = start.player;
    // The ids listed here are also the ones later looked up in settings.toml, so an id missing
    // here gets no value from the file either. Supersampling is stored in thousandths, and
    // dividing by 1000.0 keeps the fraction: 1500 becomes 1.5.
    return {
        {"video.fov_scale", number(g_fov_scale)},
        {"video.fast_boot", flag(player.fast_boot)},
        {"video.bios_hle", flag(player.bios_hle)},
        {"video.low_latency_input", flag(g_low_latency_input)},
        {"memcard.dir", player.memcard_dir.string()},
        {"controller.mouse_sensitivity", number(g_mouse_sensitivity)},
        {"controller.mouse_capture", flag(g_mouse_capture_wanted)},
        {"video.antialiasing_mode", g_video_post_aa == 0 ? "off" : g_video_post_aa == 1 ? "fxaa" : "fxaa_hq"},
        {"video.bloom", number(g_video_bloom)},
        {"video.post_shader", g_video_post_shader},
        {"video.supersample", number(g_video_ss_milli / 1000.0)},
        {"video.pgxp_tolerance", number(g_video_pgxp_tolerance)},
        {"video.pgxp_position_fallback", flag(g_video_pgxp_position_fallback)},
        {"video.pgxp_preserve_projection", flag(g_video_pgxp_preserve_projection)},
        {"video.pgxp_depth_buffer", flag(g_video_pgxp_depth_buffer)},
        {"video.fmv_chroma_smoothing", flag(g_video_fmv_chroma)},
        {"video.fmv_crop_to_picture", flag(g_video_fmv_crop)},
        {"video.texture_lod", pick(g_video_texture_lod, {"off", "mipmap"})},
        {"video.anisotropic_filtering", number(g_video_aniso)},
        {"video.accurate_blending", flag(g_video_accurate_blending)},
        {"video.dithering", pick(g_video_dithering, {"off", "on", "fine"})},
        {"video.pgxp_color_correction", flag(g_video_pgxp_color_correction)},
        {"video.pgxp_seam", pick(g_video_pgxp_seam, {"off", "fine", "wide"})},
        {"video.pgxp_depth_threshold", number(g_video_pgxp_depth_threshold)},
        {"video.texture_window_batching", flag(g_player_texture_window_batching)},
        {"video.frame_generation_method", pick(g_frame_generation_method, {"redraw", "reprojection"})},
        {"video.dynamic_resolution_min", resolution_preset_name(g_video_dynres_min)},
        {"video.match_display_max_lines", number(g_video_match_max_lines)},
        {"video.supersample_disable_at_lines", number(g_video_ss_disable_at_lines)},
        {"video.geometry_correction", flag(g_video_geometry_correction)},
        {"video.perspective_texturing", flag(g_video_perspective_texturing)},
        {"runtime.bios_hle_keep_intro", flag(player.keep_bios_intro)},
        {"audio.buffer_ms", number(player.audio_buffer_ms)},
        {"controller.anti_deadzone", number(controller_anti_deadzone)},
        {"controller.experimental_jogcon_force_feedback_invert", flag(g_jogcon_ffb_invert)},
        {"controller.select_shortcuts", flag(g_player_title_select_allowed)},
    };
}

} // namespace

void startup_seed_launcher_settings(HostStartup &start)
{
    // The effective values go in first, so each id already has a text before the file is
    // consulted.
    s_player_setting_values = effective_values(start);
    s_player_settings_path = start.player.settings_path;
    QuillfernV4::UserSettings file;
    try {
        file = QuillfernV4::load_user_settings(s_player_settings_path);
    } catch (const std::exception &) {
        return; // a file that reading settings.toml already reported: the effective values stand
    }
    // The loop binds value by reference, so assigning to it changes the map entry in place, while
    // the set of ids stays as it was.
    for (auto &[id, value] : s_player_setting_values) {
        std::string text;
        // The text is taken over only when the lookup succeeds; otherwise the entry keeps its
        // effective value.
        if (player_setting_typed_get(file, id, text)) value = text;
    }
}
