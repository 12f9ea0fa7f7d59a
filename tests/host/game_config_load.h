// Start-up's game.toml step in-process, for tests of what its values do further on.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/startup.h"
#include "host/startup_phases.h"

namespace host_test {

// The step for a program in dir (its argument 0 is dir/prog, so dir's game.toml is the one found),
// quietly, after the settings the step writes went back to their initial values: its answer.
inline int load_game_config_beside_program_in(const std::filesystem::path &dir)
{
    host_settings_reset();
    game_config_state_reset();
    std::string argv0 = (dir / "prog").string();
    char *argv[] = {argv0.data(), nullptr};
    HostStartup start;
    start.argc = 1;
    start.argv = argv;
    testing::internal::CaptureStdout();
    const int code = startup_load_game_config(start);
    testing::internal::GetCapturedStdout();
    return code;
}

} // namespace host_test
