// Fixture of the start-up configuration tests: a program folder of its own, the process-wide state
// that game.toml and settings.toml write put back before and after each test, the switches of the
// environment that these steps read cleared, and the step's output captured.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_fd.h"
#include "core/psx_cycles.h"
#include "core/text_source_guard.h"
#include "disc/disc_identity.h"
#include "disc/disc_roster.h"
#include "geometry/ws_aspect_cone.h"
#include "geometry/ws_cull_sites.h"
#include "entry_test_util.h"
#include "host/cadence_settings.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/regional.h"
#include "host/run_modes.h"
#include "host/smooth_60fps.h"
#include "host/start_refusal.h"
#include "host/startup.h"
#include "host/video_settings.h"
#include "host_test_util.h"
#include "platform/standin_calls.h"

namespace start_config_test {

namespace fs = std::filesystem;

// Every environment switch that steps 10 to 16 of start-up read.
inline const std::vector<const char *> &start_config_switches()
{
    static const std::vector<const char *> names = {
        "PSX_TAS_RESUME_DISC_RELOCATION", "PSX_TAS_RESUME_STATE", "PSX_TAS_RESUME_COMPATIBLE_BUILD",
        "PSX_IDLE_SKIP", "PSX_IDLE_SKIP_EXT", "PSX_GCS_BATCH", "PSX_GUEST_CYCLE_SCALE", "PSX_OVERLAY_REGION_FLOOR",
        "PSX_GL_FORCE_CPU_PRESENT", "PSX_GTE_FOV_SCALE", "PSX_LOW_LATENCY_INPUT", "PSX_VSYNC", "PSX_SMOOTH_60FPS",
        "PSX_FRAME_INTERPOLATION", "PSX_FRAME_INTERPOLATION_FPS", "PSX_GAME_MODE", "XDG_CURRENT_DESKTOP",
        "GAMESCOPE_WAYLAND_DISPLAY", "SteamGamepadUI", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_PRECISE_SLICE",
        "PSX_LANG"};
    return names;
}

// The overlay region bounds as the program starts with them, taken before any test changes them.
inline const u32 kProgramOverlayFloor = g_overlay_region_floor;
inline const u32 kProgramTextImageLo = g_text_image_lo;

// The state that start-up's configuration steps write, at its initial values.
inline void reset_start_state()
{
    host_settings_reset();
    cadence_settings_reset();
    psx_video_settings_reset();
    g_smooth_60fps = 0;
    game_config_state_reset();
    gpu_ws_cull_sites_reset();
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0,
                           0, nullptr, nullptr, nullptr);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    standin_calls_reset();
    psx_start_refusal_reset();
    QuillfernV4::regional::reset();
    g_disc_metadata_roster.clear();
    g_route_disc_serials.clear();
    g_program_discs.clear();
    g_disc_netplay_fps.clear();
    g_netplay_disc_expect = {};
    QuillfernV4::required_disc_sha256().clear();
    QuillfernV4::required_disc_fps().clear();
    g_overlay_region_floor = kProgramOverlayFloor;
    g_text_image_lo = kProgramTextImageLo;
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
    g_psx_gcs_batch = 0;
    g_headless = 0;
    g_hidden_window = 0;
    s_start_interactive = false;
}

class StartConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : start_config_switches()) {
            if (const char *value = std::getenv(name)) saved_env_.emplace_back(name, value);
            unsetenv(name);
        }
        reset_start_state();
        // No message box may open during a test.
        g_headless = 1;
        argv0_ = program_.string();
        argv_ = {argv0_.data(), nullptr};
        start_.argc = 1;
        start_.argv = argv_.data();
    }

    void TearDown() override
    {
        reset_start_state();
        for (const char *name : start_config_switches()) unsetenv(name);
        for (const auto &[name, value] : saved_env_) setenv(name.c_str(), value.c_str(), 1);
    }

    // game.toml beside the program, with the minimal tables, extra and the text size (hex).
    fs::path write_game(const std::string &extra = {}, const std::string &text_size = "1000")
    {
        const fs::path path = bin_ / "game.toml";
        entry_test::write_game_toml(path, extra, text_size);
        return path;
    }

    fs::path write_settings(const std::string &text)
    {
        const fs::path path = bin_ / "settings.toml";
        host_test::write_file(path, text);
        return path;
    }

    host_test::TempDir dir_;
    const fs::path bin_ = dir_ / "bin";
    const fs::path program_ = bin_ / "prog";
    std::string argv0_;
    std::vector<char *> argv_;
    HostStartup start_;
    std::vector<std::pair<std::string, std::string>> saved_env_;
};

// What a call printed on standard output and standard error.
struct Printed {
    int code = 0;
    std::string out;
    std::string err;
};

template <typename Step>
Printed capture(Step step)
{
    entry_test::CapturedFd out(1);
    entry_test::CapturedFd err(2);
    Printed printed;
    printed.code = step();
    printed.out = out.text();
    printed.err = err.text();
    return printed;
}

// The lines of a text, without their newlines.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return lines;
}

// The names of the recorded stand-in calls, oldest first.
inline std::vector<std::string> recorded_names()
{
    std::vector<std::string> names;
    for (const StandinCall &call : standin_calls()) names.push_back(call.name);
    return names;
}

} // namespace start_config_test
