// game.toml [video] through parse_runtime_block.
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <toml.hpp>

#include "config/config_loader.h"
#include "config/game_toml_runtime.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;

namespace {

// Checks how parse_runtime_block reads the [video] table: words and numbers become integer codes,
// real values are range-checked or clamped, paths are joined to the root, and bad input gives an
// exact message. video_of writes the table header itself, so tests pass bare key lines, and
// video_error_of wraps it to turn a std::runtime_error into its text. One table of cases pairs
// keys with a RuntimeConfig member and its code, another pairs keys with a message. Values of the
// wrong TOML type can raise toml::type_error instead, which the wrapper lets through, so those use
// EXPECT_THROW.
RuntimeConfig video_of(const std::string &keys)
{
    std::istringstream in("[video]\n" + keys + "\n");
    return parse_runtime_block(toml::parse(in, "game.toml"), "/proj");
}

// Reaches the last return only when the keys are accepted; exceptions of other types go on to the
// calling test and fail it.
std::string video_error_of(const std::string &keys)
{
    try {
        video_of(keys);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(VideoTable, EmptyTableKeepsDefaults)
{
    // The header alone changes nothing, unlike [lumbra_timing], whose empty table switches a
    // setting on.
    EXPECT_EQ(video_of(""), RuntimeConfig{});
}

struct WordCase {
    const char *keys;
    // A pointer to member lets one loop check many different fields. Only s32 members fit, so real
    // numbers, flags and paths have tests of their own.
    s32 RuntimeConfig::*field;
    s32 code;
};

TEST(VideoTable, WordsGiveTheirCodes)
{
    // Resolution fields mix codes with line counts: native is 1, 4K is 2160 lines, and the
    // negative values -1 and -2 stand for display and auto. supersample is held in thousandths, so
    // 1.25 becomes 1250 and 1.3333 becomes 1333, with the rest dropped.
    const WordCase cases[] = {
        {"renderer = \"software\"", &RuntimeConfig::renderer, 0},
        {"renderer = \"vulkan\"", &RuntimeConfig::renderer, 2},
        {"texture_filtering = \"xbr\"", &RuntimeConfig::texture_filtering, 3},
        {"dithering = \"scaled\"", &RuntimeConfig::dithering, 1},
        {"dithering = \"fine\"", &RuntimeConfig::dithering, 2},
        {"vsync = \"vsync\"", &RuntimeConfig::vsync, 1},
        {"vsync = \"immediate\"", &RuntimeConfig::vsync, 0},
        {"vsync = \"adaptive\"", &RuntimeConfig::vsync, -1},
        {"vsync = \"vrr\"", &RuntimeConfig::vsync, 2},
        {"antialiasing_mode = \"fxaa_hq\"", &RuntimeConfig::antialiasing_mode, 2},
        {"fmv_filter = \"bicubic\"", &RuntimeConfig::fmv_filter, 3},
        {"texture_lod = \"mipmap\"", &RuntimeConfig::texture_lod, 1},
        {"pgxp_seam = \"wide\"", &RuntimeConfig::pgxp_seam, 2},
        {"crt_filter = \"trinitron\"", &RuntimeConfig::crt_filter, 3},
        {"frame_generation_method = \"reprojection\"", &RuntimeConfig::frame_generation_method, 1},
        {"internal_resolution = \"native\"", &RuntimeConfig::internal_resolution, 1},
        {"internal_resolution = \"4K\"", &RuntimeConfig::internal_resolution, 2160},
        {"internal_resolution = 8640", &RuntimeConfig::internal_resolution, 8640},
        {"internal_resolution = \"auto\"", &RuntimeConfig::internal_resolution, -2},
        {"dynamic_resolution_min = \"display\"", &RuntimeConfig::dynamic_resolution_min, -1},
        {"supersample = 1.25", &RuntimeConfig::supersample_milli, 1250},
        {"supersample = 1.3333", &RuntimeConfig::supersample_milli, 1333},
        {"supersample = 4", &RuntimeConfig::supersample_milli, 4000},
        {"match_display_max_lines = 0", &RuntimeConfig::match_display_max_lines, 0},
        {"match_display_max_lines = 240", &RuntimeConfig::match_display_max_lines, 240},
        {"supersample_disable_at_lines = 8640", &RuntimeConfig::supersample_disable_at_lines, 8640},
        {"frame_interpolation_fps = 90", &RuntimeConfig::frame_interpolation_fps, 90},
        {"fmv_skip_no_xa_hold = 3600", &RuntimeConfig::fmv_skip_no_xa_hold, 3600},
        {"anisotropic_filtering = 16", &RuntimeConfig::anisotropic_filtering, 16},
        {"window_width = 7680", &RuntimeConfig::window_width, 7680},
        {"supersampling = 32", &RuntimeConfig::supersampling, 32},
        {"resolution_reference_lines = 120", &RuntimeConfig::resolution_reference_lines, 120},
        {"fmv_skip_movie_id = 4294967297", &RuntimeConfig::fmv_skip_movie_id, 1},
    };
    // The last row is 2^32 + 1: fmv_skip_movie_id keeps only the low 32 bits, which leaves 1.
    for (const WordCase &c : cases) EXPECT_EQ(video_of(c.keys).*c.field, c.code) << c.keys;
}

TEST(VideoTable, Messages)
{
    const std::string ir =
        "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
        "auto, or a number of lines";
    // Same wording as above but without auto, which only internal_resolution accepts.
    const std::string dyn = "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                            "display, or a number of lines";
    struct Case {
        const char *keys;
        std::string message;
    };
    // Some keys have a gap in their range: match_display_max_lines takes 0 or 240 and up, so 239
    // fails, and frame_interpolation_fps takes 0 or at least 90, so 60 fails. internal_resolution
    // refuses the float 2.0 although it is a whole number, and the string "1" because it has no x.
    // Words such as OpenGL, FXAA and On fail on case alone.
    const Case cases[] = {
        {"renderer = \"OpenGL\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"internal_resolution = 1", ir},
        {"internal_resolution = 8641", ir},
        {"internal_resolution = 2.0", ir},
        {"internal_resolution = \"1\"", ir},
        {"dynamic_resolution_min = \"auto\"", dyn},
        {"supersample = 0.5", "[video] supersample out of range (1.0..4.0): 0.5"},
        {"bloom = 2.0001", "[video] bloom out of range (0.0..2.0): 2.0001"},
        {"bloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
        {"supersampling = 0", "[video] supersampling out of range (1..32): 0"},
        {"depth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"resolution_reference_lines = 1025", "[video] resolution_reference_lines out of range (120..1024): 1025"},
        {"match_display_max_lines = 239", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
        {"supersample_disable_at_lines = 1", "[video] supersample_disable_at_lines must be 0 or 240..8640: 1"},
        {"window_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"antialiasing_mode = \"FXAA\"", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
        {"texture_filtering = \"trilinear\"",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": trilinear"},
        {"fmv_filter = \"x\"", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
        {"texture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"anisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
        {"anisotropic_filtering = 4294967297", ""},
        {"dithering = \"x\"", "[video] dithering must be \"on\", \"fine\" or \"off\": x"},
        {"pgxp_seam = \"x\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"crt_filter = \"x\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": x"},
        {"fmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"fmv_skip_no_xa_hold = 3601", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"frame_generation_method = \"x\"", "[video] frame_generation_method must be \"redraw\"|\"reprojection\": x"},
        {"vsync = \"On\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
        {"frame_interpolation_fps = 60", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"frame_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"aspect_ratio = \"5:4\"", "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                                   "(e.g. \"4:3\", \"16:9\"): 5:4"},
    };
    for (const Case &c : cases) EXPECT_EQ(video_error_of(c.keys), c.message) << c.keys;
}

TEST(VideoTable, RealValues)
{
    // Out-of-range strengths are clamped to 0.0..1.0 and not refused, so 7 gives 1.0 and -1 gives
    // 0.0. bloom differs: it rejects such values with a message.
    EXPECT_EQ(video_of("scanline_strength = 7").scanline_strength, 1.0);
    EXPECT_EQ(video_of("scanline_strength = -1").scanline_strength, 0.0);
    EXPECT_EQ(video_of("scanline_strength = 0.25").scanline_strength, 0.25);
    // NaN compares false with every number, so a plain clamp could let it through. It must end up
    // as 0.0 whichever sign it carries.
    EXPECT_EQ(video_of("scanline_strength = nan").scanline_strength, 0.0) << "a NaN is no strength";
    EXPECT_EQ(video_of("scanline_strength = -nan").scanline_strength, 0.0);
    // An integer is accepted for a real setting, and 2 is the top of bloom's range.
    EXPECT_EQ(video_of("bloom = 2").bloom, 2.0f);
    const RuntimeConfig pgxp =
        video_of("pgxp_tolerance = 3\npgxp_depth_threshold = 1e13\npgxp_position_fallback = false");
    EXPECT_EQ(pgxp.pgxp_tolerance, 3.0);
    EXPECT_TRUE(pgxp.has_pgxp_tolerance);
    // An exact match needs double precision: 1e13 is 5^13 times 2^13, and 5^13 takes 31 bits, more
    // than the 24 a float can hold.
    EXPECT_EQ(pgxp.pgxp_depth_threshold, 1e13);
    EXPECT_FALSE(pgxp.pgxp_position_fallback);
    EXPECT_TRUE(pgxp.has_pgxp_position_fallback);
    // A quoted number is a TOML string and is not converted.
    EXPECT_THROW(video_of("pgxp_tolerance = \"1\""), toml::type_error);
    EXPECT_THROW(video_of("bloom = \"1\""), toml::type_error);
}

TEST(VideoTable, PathsAspectAndFlags)
{
    EXPECT_TRUE(video_of("post_shader = \"\"").post_shader.empty());
    // A relative shader path is joined to the root that video_of passes in.
    EXPECT_EQ(video_of("post_shader = \"shaders/crt.glsl\"").post_shader, fs::path("/proj/shaders/crt.glsl"));
    const RuntimeConfig rc = video_of("aspect_ratio = \"16:9\"\ndepth24_trailing_margin = 0\noffer_vulkan = true\n"
                                      "fmv_crop_to_picture = false\nrender_thread = true\npresent_thread = true");
    // The ratio is split at the colon and both parts are kept as given.
    EXPECT_EQ(rc.aspect_w, 16);
    EXPECT_EQ(rc.aspect_h, 9);
    // The flag tells an explicit 0 apart from a missing key.
    EXPECT_TRUE(rc.has_depth24_trailing_margin);
    EXPECT_EQ(rc.depth24_trailing_margin, 0);
    EXPECT_TRUE(rc.offer_vulkan);
    EXPECT_FALSE(rc.fmv_crop_to_picture);
    EXPECT_TRUE(rc.render_thread);
    EXPECT_TRUE(rc.present_thread);
    // Flags need a TOML boolean; the integer 1 is not taken as true.
    EXPECT_THROW(video_of("render_thread = 1"), toml::type_error);
}

} // namespace
