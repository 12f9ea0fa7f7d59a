// The shader preset walk over 200 presets in ten folders, as the display panel repeats it every
// frame its shader row is shown. Target: well under a millisecond, a small part of a 60 Hz frame.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "launcher/launcher_shader_presets.h"

namespace {

namespace fs = std::filesystem;

const fs::path &program_folder()
{
    static const fs::path s_folder = fs::temp_directory_path() / ("shader_presets_bench_" + std::to_string(getpid()));
    return s_folder;
}

void BM_ShaderPresetWalk(benchmark::State &state)
{
    const fs::path shaders = program_folder() / "assets" / "shaders";
    for (int i = 0; i < 200; ++i) {
        const fs::path file = shaders / ("set" + std::to_string(i % 10)) / ("preset_" + std::to_string(i) + ".glsl");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "void main() {}\n";
    }
    for (auto _ : state) {
        refresh_shader_presets();
        benchmark::DoNotOptimize(g_shader_presets.data());
    }
    state.counters["presets"] = static_cast<double>(g_shader_presets.size());
    fs::remove_all(program_folder());
}
BENCHMARK(BM_ShaderPresetWalk)->Unit(benchmark::kMicrosecond);

} // namespace

extern "C" char *__wrap_SDL_GetBasePath(void) { return SDL_strdup((program_folder().string() + "/").c_str()); }
