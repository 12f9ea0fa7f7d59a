/*
 * Settles the BIOS path in stages, each ending the search when it succeeds. launcher_bios_path
 * tries one named path, then hands over to discover_retail_bios_near, which climbs from the
 * program's folder and tests files through accepted_in_folder and retail_candidate_accepted. A
 * file found that way is written to bios.cfg, the state that later starts share.
 */
#include "host/retail_bios_search.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "disc/host_paths.h"
#include "disc/launch_validation.h"
#include "exec/psx_bios_backend.h"
#include "exec/psx_bios_module.h"
#include "host/program_paths.h"
#include "launcher/retail_bios_candidates.h"

namespace fs = std::filesystem;

namespace {

bool backend_takes_selected_image(const PsxBiosBackend *backend)
{
    return backend && backend->image && !backend->image->bundled;
}

// With no backend registered, size and CRC must both match the one known dump. Otherwise a
// matching backend decides alone, and the module is asked only when none matches.
bool retail_candidate_accepted(const fs::path &file)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    u32 crc = 0;
    u64 size = 0;
    const PsxBiosBackend *backend = bios_backend_for_file(file, &crc, &size);
    // The lookup above runs even with an empty registry because this test needs the crc and size
    // it fills in.
    if (psx_bios_registry_seeded_count() == 0) return size == kRetailBiosBytes && crc == retail_bios_expected_crc32();
    if (backend) return backend_takes_selected_image(backend);
    return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) &&
           psx_bios_module_known_id(crc, size) != nullptr;
}

fs::path accepted_in_folder(const fs::path &folder)
{
    for (const char *place : kRetailBiosPlaces)
        for (const char *name : kRetailBiosNames) {
            const fs::path candidate = (*place ? folder / place : folder) / name;
            if (retail_candidate_accepted(candidate)) return candidate;
        }
    return {};
}

} // namespace

u32 retail_bios_expected_crc32() { return retail_bios_scph1001_crc32(); }

bool player_bios_selectable(const fs::path &exe_dir)
{
    if (psx_bios_registry_seeded_count() == 0 || psx_bios_has_selectable()) return true;
    return psx_bios_module_supported(exe_dir.string().c_str()) != 0;
}

fs::path launcher_canonical_path(const fs::path &p)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(p, ec);
    if (!ec) return canonical;
    return QuillfernV4::host_absolute(p, ec);
}

fs::path discover_retail_bios_near(const char *argv0)
{
    fs::path folder = exe_dir_from_argv(argv0);
    for (;;) {
        if (const fs::path found = accepted_in_folder(folder); !found.empty()) {
            const fs::path adopted = launcher_canonical_path(found);
            write_cached_path(argv0, "bios.cfg", adopted);
            std::fprintf(stderr, "quillfern: setup adopted retail BIOS %s\n", adopted.string().c_str());
            return adopted;
        }
        const fs::path parent = folder.parent_path();
        // The root is its own parent, so without the second test the climb would never end:
        // /opt/game, /opt, /, stop. A relative path runs out to an empty parent instead.
        if (parent.empty() || parent == folder) return {};
        folder = parent;
    }
}

fs::path launcher_bios_path(const std::string &given, const char *argv0)
{
    if (!player_bios_selectable(exe_dir_from_argv(argv0))) return {};
    // A given path replaces the remembered one outright: if it does not resolve, the path in
    // bios.cfg is not tried.
    const fs::path candidate = !given.empty() ? fs::path(given) : read_cached_path(argv0, "bios.cfg");
    if (!candidate.empty()) {
        const fs::path resolved = resolve_bios_path(candidate.string().c_str(), argv0);
        std::error_code ec;
        if (!resolved.empty() && fs::exists(resolved, ec)) return launcher_canonical_path(resolved);
    }
    std::error_code ec;
    if (fs::exists(sidecar_cfg_path(argv0, "bios.cfg"), ec)) return {};
    return discover_retail_bios_near(argv0);
}
