// libFuzzer target for the files the setup host reads back: game.toml's disc roster and a sidecar's
// first line. Any bytes give a roster of none or two to eight discs, each path within its buffer
// and numbered by its position, and a first line within its buffer with no trailing blank. Built
// only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/disc_roster_fuzz -max_total_time=300 -max_len=20000
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_file.h"
#include "launcher/quillfern_codegen_host_apply.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_sidecars.h"

namespace {

const launcher_fuzz::FuzzFile s_file("game.toml");

void check_roster()
{
    if (g_num_discs == 1 || g_num_discs < 0 || g_num_discs > QUILLFERN_WIZARD_DISCS) std::abort();
    for (int i = 0; i < g_num_discs; ++i) {
        if (g_disc_roster[i].number != i + 1 || g_disc_roster[i].default_path != g_disc_paths[i]) std::abort();
        if (std::memchr(g_disc_paths[i], 0, sizeof g_disc_paths[i]) == nullptr) std::abort();
    }
}

void check_first_line(const char *path)
{
    char line[64];
    std::memset(line, 0x5A, sizeof line);
    const int found = read_line_file(path, line, 32);
    if (line[32] != 0x5A || std::memchr(line, 0, 32) == nullptr) std::abort();
    const size_t length = std::strlen(line);
    if ((found != 0) != (length > 0)) std::abort();
    if (length > 0 && std::strchr(" \t\r\n", line[length - 1]) != nullptr) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *path = s_file.put(data, size);
    std::snprintf(g_project_root, sizeof g_project_root, "/fuzz/project");
    std::snprintf(g_game_toml, sizeof g_game_toml, "%s", path);
    load_game_toml_disc_roster();
    check_roster();
    check_first_line(path);
    return 0;
}
