// [video] of game.toml: picture and presentation defaults of the title.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "config/game_toml_reading.h"
#include "config/game_toml_runtime_tables.h"
#include "config/psx_ir_presets.h"

namespace fs = std::filesystem;

namespace QuillfernV4::game_toml {

namespace {

// The code read_resolution turns away when its caller passes allow_auto as false. It must equal
// what psx_ir_parse yields for "auto"; if the two drift apart, dynamic_resolution_min would start
// accepting that word.
constexpr s32 kIrAuto = -2;

// One accepted spelling and the number stored for it. Entries may share a code, which is how
// synonyms are made, and a code may be negative.
struct WordCode {
    const char *word;
    s32 code;
};

using WordTable = std::initializer_list<WordCode>;

// At namespace scope an initializer_list keeps its backing array alive for the whole run, so
// read_word can take these tables by reference. The list itself owns nothing: one built inside a
// function and returned would refer to entries that are gone.
const WordTable kAntialiasingModes = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
// Codes are written out and do not follow the position in the table: "xbr" is the third word yet
// stores 3, and no word yields 2. Reordering entries changes nothing, renumbering changes what
// rc.texture_filtering receives.
const WordTable kTextureFilters = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
const WordTable kFmvFilters = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
const WordTable kRenderers = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
const WordTable kTextureLods = {{"off", 0}, {"mipmap", 1}};
// "scaled" is a second spelling of "on". Both store 1, so code that reads rc.dithering cannot tell
// which of them the file used.
const WordTable kDitherings = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
const WordTable kPgxpSeams = {{"off", 0}, {"fine", 1}, {"wide", 2}};
const WordTable kCrtFilters = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
const WordTable kFrameGenerationMethods = {{"redraw", 0}, {"reprojection", 1}};
// Two pairs of synonyms share 1 and 0. "adaptive" stores -1 and "vrr" stores 2, so rc.vsync must
// not be read as a plain on/off flag.
const WordTable kVsyncModes = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};

// Words are matched exactly, letter case included. The message gets the text appended unless
// it has no place for it.
void read_word(const toml::value &video, const char *key, const WordTable &words, const std::string &message,
               bool show_value, s32 &out)
{
    // An absent key returns before anything is written, so out keeps the value the caller put
    // there, which thereby acts as the default. The other readers below treat an absent key the
    // same way.
    if (!has(video, key)) return;
    const std::string text = read_string(video, key);
    for (const WordCode &entry : words) {
        if (text == entry.word) {
            out = entry.code;
            return;
        }
    }
    // Reached only when no entry matched. With antialiasing_mode = "FXAA" the loop finds nothing
    // equal, and the message ends in ": FXAA".
    fail(show_value ? message + ": " + text : message);
}

void read_ranged(const toml::value &video, const char *key, s64 lo, s64 hi, const char *message, s32 &out)
{
    if (!has(video, key)) return;
    const s64 value = read_integer(video, key);
    // The test is made on the 64-bit value, before the cast. A supersampling of 4294967297 is
    // refused here; narrowed first, it would turn into 1 and pass as 1..32.
    if (!in_range(value, lo, hi)) fail(fmt::format("{}: {}", message, value));
    out = static_cast<s32>(value);
}

// 0 means "none"; otherwise 240..8640 lines.
void read_line_cap(const toml::value &video, const char *key, const char *message, s32 &out)
{
    if (!has(video, key)) return;
    const s64 value = read_integer(video, key);
    // Zero has to bypass the range test because it lies outside it: 0 is stored as it is, while
    // 239 is refused.
    if (value != 0 && !in_range(value, 240, 8640)) fail(fmt::format("{}: {}", message, value));
    out = static_cast<s32>(value);
}

// Takes either a word or a bare number of lines and stores both in the same s32, so out may hold a
// psx_ir_parse code or a line count. Whatever matches neither branch, such as a float, a boolean
// or the integer 1, ends at the single fail at the bottom.
void read_resolution(const toml::value &video, const char *key, bool allow_auto, const char *message, s32 &out)
{
    if (!has(video, key)) return;
    const toml::value &value = video.at(key);
    if (value.is_string()) {
        s32 code = 0;
        // The parse must stay the left operand, since it fills code before the comparison with
        // kIrAuto reads it. A word that parses but is not allowed falls through to fail just like
        // an unknown one.
        if (psx_ir_parse(toml::get<std::string>(value).c_str(), &code) && (allow_auto || code != kIrAuto)) {
            out = code;
            return;
        }
    } else if (value.is_integer() && in_range(value.as_integer(), 2, 8640)) {
        out = static_cast<s32>(value.as_integer());
        return;
    }
    fail(message);
}

// Reads the size and post-processing keys. project_root is needed for post_shader alone, whose
// path is resolved against it.
void read_scales(RuntimeConfig &rc, const fs::path &project_root, const toml::value &video)
{
    read_ranged(video, "supersampling", 1, 32, "[video] supersampling out of range (1..32)", rc.supersampling);
    // read_ranged does not report whether the key was there, so presence is tested here as well.
    // The flag lets later code tell a margin written as 0 from one that was never given.
    if (has(video, "depth24_trailing_margin")) {
        read_ranged(video, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64)",
                    rc.depth24_trailing_margin);
        rc.has_depth24_trailing_margin = true;
    }
    read_optional_bool(video, "fmv_crop_to_picture", rc.fmv_crop_to_picture);
    read_resolution(video, "internal_resolution", true,
                    "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                    "auto, or a number of lines",
                    rc.internal_resolution);
    read_optional_bool(video, "dynamic_resolution", rc.dynamic_resolution);
    // "auto" is refused for this key, unlike for internal_resolution above, and the two messages
    // differ in that word. Keep each message in step with its allow_auto argument.
    read_resolution(video, "dynamic_resolution_min", false,
                    "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                    "or a number of lines",
                    rc.dynamic_resolution_min);
    read_ranged(video, "resolution_reference_lines", 120, 1024,
                "[video] resolution_reference_lines out of range (120..1024)", rc.resolution_reference_lines);
    read_line_cap(video, "match_display_max_lines", "[video] match_display_max_lines must be 0 (no cap) or 240..8640",
                  rc.match_display_max_lines);
    read_line_cap(video, "supersample_disable_at_lines", "[video] supersample_disable_at_lines must be 0 or 240..8640",
                  rc.supersample_disable_at_lines);
    read_ranged(video, "window_width", 640, 7680, "[video] window_width out of range (640..7680)", rc.window_width);
    read_optional_bool(video, "antialiasing", rc.antialiasing);
    // The mode is stored separately from the antialiasing switch above. Neither key is checked
    // against the other here, so both values reach rc as written.
    read_word(video, "antialiasing_mode", kAntialiasingModes,
              "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\"", true, rc.antialiasing_mode);
    if (has(video, "bloom")) {
        const double bloom = toml_number(video, "bloom");
        // Written as a negated "inside" test so that NaN, which TOML allows as a float, is
        // refused: its comparisons are false and the negation makes the condition true. Rewritten
        // as bloom < 0.0 || bloom > 2.0 it would let NaN through.
        if (!(bloom >= 0.0 && bloom <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", bloom));
        rc.bloom = static_cast<float>(bloom);
    }
    if (has(video, "post_shader")) {
        const std::string shader = read_string(video, "post_shader");
        // An empty string counts as no shader given and leaves rc.post_shader as it was, so it
        // does not clear a path set earlier.
        if (!shader.empty()) rc.post_shader = resolve_path(project_root, shader);
    }
    if (has(video, "supersample")) {
        const double factor = toml_number(video, "supersample");
        if (!(factor >= 1.0 && factor <= 4.0)) {
            fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", factor));
        }
        // Stored in thousandths, 1000 to 4000. Adding 0.5 before the truncating cast rounds to the
        // nearest: 1.2346 gives 1234.6, then 1235.1, and is stored as 1235 where a bare cast would
        // give 1234.
        rc.supersample_milli = static_cast<s32>(1000.0 * factor + 0.5);
    }
}

void read_renderer_choices(RuntimeConfig &rc, const toml::value &video)
{
    read_word(video, "texture_filtering", kTextureFilters,
              "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\"", true, rc.texture_filtering);
    read_word(video, "fmv_filter", kFmvFilters,
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\"", true, rc.fmv_filter);
    read_word(video, "renderer", kRenderers, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\"", true,
              rc.renderer);
    read_optional_bool(video, "offer_vulkan", rc.offer_vulkan);
    read_optional_bool(video, "geometry_correction", rc.geometry_correction);
    read_optional_bool(video, "perspective_texturing", rc.perspective_texturing);
    read_optional_bool(video, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    // The flag records that the file set a tolerance, whatever its value, so a written number
    // equal to the default still counts as a choice.
    if (has(video, "pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(video, "pgxp_tolerance");
        rc.has_pgxp_tolerance = true;
    }
    // Here the presence flag comes from the return value of read_optional, so no separate has test
    // is needed. It is set for a written false as well as for true.
    if (read_optional(video, "pgxp_position_fallback", rc.pgxp_position_fallback)) rc.has_pgxp_position_fallback = true;
    read_optional_bool(video, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    read_optional_bool(video, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    read_word(video, "texture_lod", kTextureLods, "[video] texture_lod must be \"off\" or \"mipmap\"", true,
              rc.texture_lod);
    if (has(video, "anisotropic_filtering")) {
        const s32 level = static_cast<s32>(read_integer(video, "anisotropic_filtering"));
        // Any whole level from 1 to 16 passes, not just powers of two: 3 is accepted, 0 and 17 are
        // refused. Filtering is therefore turned down with 1, not 0.
        if (level < 1 || level > 16) fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", level));
        rc.anisotropic_filtering = level;
    }
    read_optional_bool(video, "accurate_blending", rc.accurate_blending);
    read_word(video, "dithering", kDitherings, "[video] dithering must be \"on\", \"fine\" or \"off\"", true,
              rc.dithering);
    read_optional_bool(video, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    read_optional_bool(video, "pgxp_color_correction", rc.pgxp_color_correction);
    if (has(video, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(video, "pgxp_depth_threshold");
    // The one read_word call that passes false for show_value, so its message does not repeat the
    // rejected text.
    read_word(video, "pgxp_seam", kPgxpSeams, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", false,
              rc.pgxp_seam);
    read_optional_bool(video, "pgxp_mod_only", rc.pgxp_mod_only);
}

void read_presentation(RuntimeConfig &rc, const toml::value &video)
{
    read_word(video, "crt_filter", kCrtFilters,
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\"", true, rc.crt_filter);
    read_optional_bool(video, "scanlines", rc.scanlines);
    if (has(video, "scanline_strength")) {
        // Clamped to 0..1; a NaN (std::clamp would pass it through) counts as 0.
        const double strength = toml_number(video, "scanline_strength");
        rc.scanline_strength = std::isnan(strength) ? 0.0 : std::clamp(strength, 0.0, 1.0);
    }
    read_optional_bool(video, "auto_skip_fmv", rc.auto_skip_fmv);
    read_optional_bool(video, "offer_skip_fmv", rc.offer_skip_fmv);
    // These three keys are read independently: one may be set without the others, and an absent
    // one keeps what rc already holds.
    if (has(video, "fmv_skip_total_table"))
        rc.fmv_skip_total_table = static_cast<s32>(read_integer(video, "fmv_skip_total_table"));
    if (has(video, "fmv_skip_movie_id"))
        rc.fmv_skip_movie_id = static_cast<s32>(read_integer(video, "fmv_skip_movie_id"));
    if (has(video, "fmv_skip_end_total"))
        rc.fmv_skip_end_total = static_cast<s32>(read_integer(video, "fmv_skip_end_total"));
    read_optional_bool(video, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (has(video, "fmv_skip_no_xa_hold")) {
        const s32 hold = static_cast<s32>(read_integer(video, "fmv_skip_no_xa_hold"));
        // Counted in vblanks, so the real time depends on the video rate: at 60 per second, 3600
        // of them last one minute.
        if (hold < 4 || hold > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = hold;
    }
    read_optional_bool(video, "low_latency_input", rc.low_latency_input);
    read_optional_bool(video, "texture_window_batching", rc.texture_window_batching);
    read_optional_bool(video, "render_thread", rc.render_thread);
    read_optional_bool(video, "offer_render_pipeline", rc.offer_render_pipeline);
    read_optional_bool(video, "present_thread", rc.present_thread);
    read_optional_bool(video, "frame_generation", rc.frame_generation);
    read_word(video, "frame_generation_method", kFrameGenerationMethods,
              "[video] frame_generation_method must be \"redraw\"|\"reprojection\"", true, rc.frame_generation_method);
    read_word(video, "vsync", kVsyncModes, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\"",
              true, rc.vsync);
    read_optional_bool(video, "frame_interpolation", rc.frame_interpolation);
    if (has(video, "frame_interpolation_fps")) {
        const s32 fps = static_cast<s32>(read_integer(video, "frame_interpolation_fps"));
        // Zero is a special value meaning the display's own rate. Otherwise the floor is 90 with
        // no ceiling, so 60 is refused and 240 is accepted.
        if (fps != 0 && fps < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = fps;
    }
    read_optional_bool(video, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (has(video, "aspect_ratio")) {
        const std::string text = read_string(video, "aspect_ratio");
        // The parser is handed rc's two fields directly, so width and height arrive together from
        // one string. On false the message repeats the text as written.
        if (!parse_aspect_ratio(text, rc.aspect_w, rc.aspect_h)) {
            fail("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                 "\"16:9\"): " +
                 text);
        }
    }
}

} // namespace

// Applies the table on top of the values already in rc. The three readers share rc but none bases
// a decision on a field another has filled, so their order only settles which bad key is reported
// first.
void read_video(RuntimeConfig &rc, const fs::path &project_root, const toml::value &video)
{
    read_scales(rc, project_root, video);
    read_renderer_choices(rc, video);
    read_presentation(rc, video);
}

} // namespace QuillfernV4::game_toml
