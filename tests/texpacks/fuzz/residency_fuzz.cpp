// The "PHDR" residency blob, read from the file beside a save-state slot: any bytes are taken or
// refused whole, never a crash. A session over a small hash-keyed pack is opened once. Each input is
// loaded as it is, then once more with its header made to fit the session, so that the tracking
// block behind it is reached; a refused blob must leave the tracking as it was, a taken one must
// hold exactly the block, and the entry points must then work on what was loaded. Built only with
// -DPSX_BUILD_FUZZERS=ON and clang, e.g.
//   build-asan/tests/texpacks/texpacks_residency_fuzz -max_total_time=20 tests/texpacks/fuzz/seeds/residency
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_session.h"
#include "tests/support/fuzz_scratch.h"

namespace {

constexpr std::size_t kHeaderBytes = 16;

std::vector<u16> s_vram(1024 * 512);
std::vector<std::uint8_t> s_baseline; // the session's blob after start-up

std::vector<std::uint8_t> tracking_state()
{
    std::uint8_t *state = nullptr;
    std::size_t length = 0;
    if (!hd_texture_pack_tracking_state_save(hd_session()->hash_pack, &state, &length)) std::abort();
    std::vector<std::uint8_t> out(state, state + length);
    std::free(state);
    return out;
}

void open_session()
{
    const std::string scratch = fuzz_support::scratch_folder("residency_fuzz").string();
    const char *folder = scratch.c_str();
    for (const char *name : {"/0badf00d-index.png", "/12345678-9abcdef0.png"})
        if (std::FILE *file = std::fopen((std::string(folder) + name).c_str(), "wb")) std::fclose(file);
    for (std::size_t i = 0; i < s_vram.size(); ++i) s_vram[i] = static_cast<u16>(i * 40503u >> 3);
    gpu_hd_textures_set_vram(s_vram.data());
    char error[256];
    if (!gpu_hd_textures_configure(folder, 1, 0, error, sizeof error)) std::abort();
    gpu_hd_textures_track_upload(1000, 500, 64, 32);
    gpu_hd_textures_track_upload(16, 16, 8, 8);
    std::uint8_t *blob = nullptr;
    std::size_t length = 0;
    if (!gpu_hd_textures_residency_save(&blob, &length)) std::abort();
    s_baseline.assign(blob, blob + length);
    std::free(blob);
}

// Loads the blob; a refusal must change nothing.
int load_checked(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::uint8_t> before = tracking_state();
    const int loaded = gpu_hd_textures_residency_load(data, size);
    if (loaded != 0 && loaded != 1) std::abort();
    if (!loaded && tracking_state() != before) std::abort();
    return loaded;
}

void use_loaded_tracking()
{
    char text[512];
    gpu_hd_textures_debug_uploads_at(1010, 510, text, sizeof text);
    gpu_hd_textures_invalidate(1020, 10, 20, 20);
    gpu_hd_textures_track_upload(30, 30, 4, 4);
    gpu_hd_textures_begin_copy(0, 0, 500, 300, 64, 64);
    gpu_hd_textures_end_copy();
    gpu_hd_textures_restage();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (s_baseline.empty()) open_session();
    load_checked(data, size);
    if (size >= kHeaderBytes) {
        std::vector<std::uint8_t> fitted(data, data + size);
        std::memcpy(fitted.data(), s_baseline.data(), kHeaderBytes);
        const std::uint8_t *state = fitted.data() + kHeaderBytes;
        const std::size_t state_len = size - kHeaderBytes;
        const int valid = hd_texture_pack_tracking_state_check(state, state_len);
        if (load_checked(fitted.data(), fitted.size()) != valid) std::abort();
        if (valid && tracking_state() != std::vector<std::uint8_t>(state, state + state_len)) std::abort();
    }
    use_loaded_tracking();
    if (load_checked(s_baseline.data(), s_baseline.size()) != 1) std::abort();
    return 0;
}
