// libFuzzer target for START FROM's header-only scan: each input is written as a save state, its
// thumbnail file, a slot replay, a named replay and the build identity file of a private saves
// tree, and the scan must list within its bounds: at most one entry of each file, labels
// terminated and free of control characters, thumbnail sizes in 1..512. Built only with
// -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/start_scan_fuzz -max_total_time=300 -max_len=4096
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_start_entries.h"

// The scan alone is fuzzed; the model calls of the load and hand-over are not reached.
bool launcher_model_start_from_available(const LauncherModel *) { return false; }
void launcher_model_set_start_entries(LauncherModel *, const LauncherStartEntry *, int, const s32 *) {}
int launcher_model_start_handover(const LauncherModel *, int *, const char **) { return 0; }

namespace {

namespace fs = std::filesystem;

struct Tree {
    fs::path root;
    Tree()
    {
        std::string tmpl = (fs::temp_directory_path() / "start_scan_fuzz.XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        fs::create_directories(root / "saves" / "scph1001");
        fs::create_directories(root / "saves" / "replays");
    }
    ~Tree()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void put(const fs::path &path, const std::uint8_t *data, std::size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

void check(const LauncherStartEntry &e)
{
    if (e.kind != 1 && e.kind != 2) std::abort();
    if (!std::memchr(e.label, '\0', sizeof e.label) || std::strlen(e.label) > START_LABEL_MAX) std::abort();
    for (const char *c = e.label; *c; ++c)
        if (static_cast<unsigned char>(*c) < 32 || *c == 127) std::abort();
    if (!std::memchr(e.path, '\0', sizeof e.path) || !std::memchr(e.thumb_path, '\0', sizeof e.thumb_path)) std::abort();
    const bool picture = e.thumb_path[0] != '\0';
    if (picture != (e.thumb_w != 0) || picture != (e.thumb_h != 0)) std::abort();
    if (picture && (e.thumb_w < 1 || e.thumb_w > START_THUMB_MAX_SIDE || e.thumb_h < 1 ||
                    e.thumb_h > START_THUMB_MAX_SIDE || e.thumb_offset < 12))
        std::abort();
    if (e.kind == 2 && (e.frames < 1 || e.frames > 1000000)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Tree tree;
    const fs::path saves = tree.root / "saves";
    put(saves / "scph1001" / "state_0000ABCD_slot00.pst", data, size);
    put(saves / "scph1001" / "state_0000ABCD_slot00.thumb", data, size);
    put(saves / "scph1001" / "replay_0000ABCD_slot01.qfrnpl", data, size);
    put(saves / "replays" / "run.partial.qfrnpl", data, size);
    put(tree.root / "overlay_codegen_hash.h", data, size);

    LauncherStartEntry entries[START_SCAN_MAX_ENTRIES];
    LauncherStartScanInfo info{};
    const int count = psx_start_scan(saves.c_str(), tree.root.c_str(), entries, START_SCAN_MAX_ENTRIES, &info);
    if (count < 0 || count > 3) std::abort();
    if (info.other_count != 0 || info.states_dropped != 0 || info.replays_dropped != 0) std::abort();
    for (int i = 0; i < count; ++i) check(entries[i]);
    return 0;
}
