// libFuzzer target for the launcher's reader of the Super Nintendo family's config.ini settings:
// any file leaves every text setting terminated within its field and every number either as it
// was or within its row's range. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/settings_ini_fuzz -max_total_time=300 -max_len=4096
#include <cstdlib>
#include <cstring>

#include "fuzz_file.h"
#include "launcher/launcher_settings_ini.h"

namespace {

bool terminated(const char *field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; }

bool kept_or_within(s32 value, s32 before, s32 lo, s32 hi) { return value == before || (value >= lo && value <= hi); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("config.ini");
    TalvikLauncherCGameInfo game{};
    game.system_name = "SUPER NINTENDO";
    game.config_ini_path = file.put(data, size);
    game.shader_offered = game.display_aspect_offered = game.frame_blend_offered = game.vsync_offered = 1;
    game.renderer_choice_offered = game.msu1_offered = game.run_ahead_offered = game.rewind_offered = 1;
    TalvikLauncherCSettings s{};
    s.window_scale = -7;
    s.vsync = 4;
    launcher_settings_load(&s, &game);
    if (!terminated(s.shader_path, sizeof s.shader_path) || !terminated(s.renderer_id, sizeof s.renderer_id) ||
        !terminated(s.msu1_dir, sizeof s.msu1_dir) || !terminated(s.pad_guid[0], sizeof s.pad_guid[0]) ||
        !terminated(s.pad_guid[1], sizeof s.pad_guid[1]))
        std::abort();
    if (!kept_or_within(s.window_scale, -7, 1, 8) || !kept_or_within(s.vsync, 4, 1, 3) ||
        !kept_or_within(s.audio_freq, 0, 8000, 96000) || !kept_or_within(s.volume, 0, 0, 100) ||
        !kept_or_within(s.aspect, 0, 0, 2) || !kept_or_within(s.output_method, 0, 0, 2) ||
        !kept_or_within(s.rewind_depth, 0, 1, 600) || !kept_or_within(s.input_source[0], 0, 0, 2) ||
        !kept_or_within(s.deadzone[1], 0, 0, 100))
        std::abort();
    return 0;
}
