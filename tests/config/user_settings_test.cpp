// settings.toml reader.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <toml.hpp>

#include "config/user_settings.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;
using config_test::scratch_dir;
using config_test::write_file;

namespace {

// Goes through a real file so that the tests use the same entry point as other callers. Exceptions
// from the loader pass straight through, which the last test in this file depends on.
UserSettings settings_of(const std::string &text)
{
    const fs::path path = scratch_dir() / "settings.toml";
    write_file(path, text);
    return load_user_settings(path);
}

TEST(UserSettingsRead, MissingOrEmptyPathGivesDefaults)
{
    // Neither case sets parse_failed: an absent file is a normal state, distinct from one that
    // exists but cannot be parsed.
    EXPECT_EQ(load_user_settings(""), UserSettings{});
    EXPECT_EQ(load_user_settings(scratch_dir() / "none.toml"), UserSettings{});
}

TEST(UserSettingsRead, UnparsableFileGivesDefaultsWithTheFlag)
{
    UserSettings expected;
    expected.parse_failed = true;
    // The renderer line comes after the broken header, and the whole document is discarded: no
    // value is salvaged from a file that fails to parse.
    EXPECT_EQ(settings_of("[video\nrenderer = \"vulkan\"\n[video]\nbloom = 1.0\n"), expected);
    EXPECT_EQ(load_user_settings(scratch_dir()), expected) << "a folder exists but does not parse";
}

TEST(UserSettingsRead, VideoKeys)
{
    // Widths from 640 to 7680 are accepted, ends included. A value outside is dropped, not
    // clamped, so has_window_width stays false.
    EXPECT_FALSE(settings_of("[video]\nwindow_width = 639\n").has_window_width);
    EXPECT_FALSE(settings_of("[video]\nwindow_width = 7681\n").has_window_width);
    EXPECT_EQ(settings_of("[video]\nwindow_width = 640\n").window_width, 640);
    EXPECT_EQ(settings_of("[video]\nwindow_width = 7680\n").window_width, 7680);

    const UserSettings on = settings_of("[video]\nfullscreen = true\n");
    EXPECT_TRUE(on.has_fullscreen);
    EXPECT_EQ(on.fullscreen, 1);
    // An integer counts as a given value even if it is not a known one: 7 sets the flag and reads
    // as 0. A string is ignored, flag included.
    const UserSettings seven = settings_of("[video]\nfullscreen = 7\n");
    EXPECT_TRUE(seven.has_fullscreen);
    EXPECT_EQ(seven.fullscreen, 0);
    EXPECT_FALSE(settings_of("[video]\nfullscreen = \"1\"\n").has_fullscreen);

    EXPECT_EQ(settings_of("[video]\nvsync = \"vrr\"\n").vsync, 2);
    EXPECT_FALSE(settings_of("[video]\nvsync = \"VRR\"\n").has_vsync);
    EXPECT_EQ(settings_of("[video]\nvsync = \"vsync\"\n").vsync, 1);
    // 60 is refused although it lies between the accepted 0 and 90, so this is not a plain range
    // from zero.
    EXPECT_FALSE(settings_of("[video]\nframe_interpolation_fps = 60\n").has_frame_interpolation_fps);
    for (int fps : {0, 90, 144}) {
        EXPECT_EQ(
            settings_of("[video]\nframe_interpolation_fps = " + std::to_string(fps) + "\n").frame_interpolation_fps,
            fps);
    }
    EXPECT_FALSE(settings_of("[video]\nrenderer = \"OpenGL\"\n").has_renderer);
    EXPECT_FALSE(settings_of("[video]\naspect_ratio = \"5:4\"\n").has_aspect_ratio);
    // A TOML integer is accepted where a floating-point value is expected.
    EXPECT_EQ(settings_of("[video]\nfov_scale = 2\n").fov_scale, 2.0);
}

TEST(UserSettingsRead, HotkeyKeys)
{
    // The stored speed is rounded: 2.46 becomes 2.5.
    EXPECT_EQ(settings_of("[hotkeys]\nfast_forward_speed = 2.46\n").fast_forward_speed, 2.5);
    EXPECT_FALSE(settings_of("[hotkeys]\nfast_forward_speed = 0.9\n").has_fast_forward_speed);
    EXPECT_FALSE(settings_of("[hotkeys]\nfast_forward_speed = 5.1\n").has_fast_forward_speed);
    // NaN compares false with both limits, so a test written as "below the minimum or above the
    // maximum" would let it through.
    EXPECT_FALSE(settings_of("[hotkeys]\nfast_forward_speed = nan\n").has_fast_forward_speed);
    EXPECT_EQ(settings_of("[hotkeys]\nfast_forward_speed = 3\n").fast_forward_speed, 3.0);
    EXPECT_FALSE(settings_of("[hotkeys]\nfast_forward_mode = \"Toggle\"\n").has_fast_forward_toggle);
    EXPECT_TRUE(settings_of("[hotkeys]\nfast_forward_mode = \"toggle\"\n").fast_forward_toggle);
    EXPECT_FALSE(settings_of("[hotkeys]\nrewind_pad = -1\n").has_rewind_pad);
    EXPECT_EQ(settings_of("[hotkeys]\nrewind_pad = 2098151\n").rewind_pad, 2098151);
    EXPECT_FALSE(settings_of("[hotkeys]\nrewind_pad = 2098152\n").has_rewind_pad);
}

// Boot keys count only in a file with an accepted settings_format. Without one they are skipped
// and legacy_boot_keys_ignored records it. A format of 1000 is not accepted: it reads as 0, so the
// file is handled like one with no format at all.
TEST(UserSettingsRead, LegacyBootKeys)
{
    const UserSettings old = settings_of("[video]\nfast_boot = true\n");
    EXPECT_FALSE(old.has_fast_boot);
    EXPECT_TRUE(old.legacy_boot_keys_ignored);
    const UserSettings current = settings_of("settings_format = 2\n[video]\nfast_boot = true\n");
    EXPECT_TRUE(current.has_fast_boot);
    EXPECT_TRUE(current.fast_boot);
    EXPECT_FALSE(current.legacy_boot_keys_ignored);
    const UserSettings too_new = settings_of("settings_format = 1000\n[video]\nbios_hle = true\n");
    EXPECT_EQ(too_new.settings_format, 0);
    EXPECT_TRUE(too_new.legacy_boot_keys_ignored);
    EXPECT_FALSE(too_new.has_bios_hle);
}

// Arrays are indexed from zero, so p2 keys land in slot 1. p2_analog gives a mode by itself, but
// p2_mode overrides it when both are present. Unknown mode text is not dropped: "wheel" sets the
// flag and gives 1, the same value as "hybrid".
TEST(UserSettingsRead, PadModes)
{
    const UserSettings digital = settings_of("[controller]\np2_analog = false\n");
    EXPECT_TRUE(digital.has_pad_mode[1]);
    EXPECT_EQ(digital.pad_mode[1], 2);
    EXPECT_EQ(settings_of("[controller]\np2_analog = false\np2_mode = \"negcon\"\n").pad_mode[1], 3);
    EXPECT_EQ(settings_of("[controller]\np2_analog = false\np2_mode = \"hybrid\"\n").pad_mode[1], 1);
    const UserSettings other = settings_of("[controller]\np2_mode = \"wheel\"\n");
    EXPECT_TRUE(other.has_pad_mode[1]);
    EXPECT_EQ(other.pad_mode[1], 1);
    EXPECT_FALSE(settings_of("[controller]\np1_device = \"\"\n").has_pad_device[0]);
}

TEST(UserSettingsRead, SharedDeadzoneFillsPlayersWithoutTheirOwn)
{
    const UserSettings s = settings_of("[controller]\ndeadzone = 5000\np3_deadzone = 100\n");
    // Player 3 keeps its own 100 and the other four take the shared 5000. Their flags become true
    // as well, so a filled-in value cannot be told from a player's own by has_pad_deadzone.
    EXPECT_EQ(s.pad_deadzone, (std::array<s32, 5>{5000, 5000, 100, 5000, 5000}));
    EXPECT_EQ(s.has_pad_deadzone, (std::array<bool, 5>{true, true, true, true, true}));
    EXPECT_TRUE(s.has_deadzone_all);
    EXPECT_EQ(s.deadzone_all, 5000);
    EXPECT_FALSE(settings_of("[controller]\ndeadzone = 32768\n").has_deadzone_all);
    EXPECT_FALSE(settings_of("[controller]\nmouse_sensitivity = 0.04\n").has_mouse_sensitivity);
    EXPECT_FALSE(settings_of("[controller]\nmouse_sensitivity = nan\n").has_mouse_sensitivity);
}

TEST(UserSettingsRead, OtherSections)
{
    // Bad values are treated differently by key. The mode is lower-cased before it is checked, an
    // extra_early of 61 is dropped, and disc number 0 is raised to 1 with its flag set. Empty
    // strings count as not given.
    const UserSettings s = settings_of("[lumbra_timing]\nmode = \"EASY\"\nextra_early = 61\n[disc]\nselected = 0\n"
                                       "path = \"\"\n[netplay]\nplayer_name = \"\"\n");
    EXPECT_EQ(s.lumbra_mode, "easy");
    EXPECT_FALSE(s.has_extra_early);
    EXPECT_TRUE(s.has_disc_selected);
    EXPECT_EQ(s.disc_selected, 1);
    EXPECT_FALSE(s.has_disc_path);
    EXPECT_FALSE(s.has_player_name);
    EXPECT_FALSE(settings_of("[lumbra_timing]\nmode = \"loose\"\n").has_lumbra_mode);
}

// Registered settings are kept as text under their full id, whatever TOML type they were read
// from. A quoted "true" is refused for a boolean setting. 2.0 becomes "2", and 0.1 is written with
// 17 significant digits, enough to read back the same double.
TEST(UserSettingsRead, RegisteredSettings)
{
    const UserSettings s = settings_of("[video]\npgxp_depth_buffer = \"true\"\nanisotropic_filtering = 2.0\n"
                                       "bloom = 0.1\nsupersample = 0.5\ndynamic_resolution_min = 720\n"
                                       "[audio]\nbuffer_ms = 30\n[unknown]\nx = 1\n");
    EXPECT_EQ(s.extra_player_settings.count("video.pgxp_depth_buffer"), 0u);
    EXPECT_EQ(s.extra_player_settings.at("video.anisotropic_filtering"), "2");
    EXPECT_EQ(s.extra_player_settings.at("video.bloom"), "0.10000000000000001");
    EXPECT_EQ(s.extra_player_settings.count("video.supersample"), 0u);
    EXPECT_EQ(s.extra_player_settings.at("video.dynamic_resolution_min"), "720");
    EXPECT_EQ(s.extra_player_settings.at("audio.buffer_ms"), "30");
    // Four of the seven keys survive: the quoted boolean, the out-of-range supersample and the
    // unknown section add nothing.
    EXPECT_EQ(s.extra_player_settings.size(), 4u);
    EXPECT_EQ(settings_of("[video]\nbloom = 0.5\n").extra_player_settings.at("video.bloom"), "0.5");
}

// Such a file is valid TOML, so parse_failed does not apply and the type error reaches the caller,
// who must be ready for it. A section the reader does not know may have any type.
TEST(UserSettingsRead, SectionThatIsNotATableThrows)
{
    EXPECT_THROW(settings_of("video = 1\n"), toml::type_error);
    EXPECT_THROW(settings_of("runtime = 1\n"), toml::type_error);
    EXPECT_THROW(settings_of("controller = \"x\"\n"), toml::type_error);
    EXPECT_NO_THROW(settings_of("unknown = 1\n"));
}

} // namespace
