// Step 10 of start-up: find game.toml, load it and copy its values into the runtime state. The
// pieces below are the parts of that step that tests reach on their own; the step itself is
// startup_load_game_config (host/startup_phases.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/config_loader.h"
#include "core/psx_types.h"

// Where game.toml is looked for, the first that applies: "--game" (absolute as given, relative
// through resolve_existing_runtime_path, kept as given when nothing is found); the regional
// backend's "game.toml" when a regional catalog is loaded; "<program>.game.toml" beside the
// program (".exe" dropped from the program's name); "game.toml" beside the program or above it.
// An empty path: no game configuration. regional_missing: the regional backend has none.
struct GameConfigChoice {
    std::filesystem::path path;
    bool regional_missing = false;
};
GameConfigChoice locate_game_config(const char *argv0, const std::optional<std::string> &game_option);

// The lowest RAM address treated as overlay code and the start of the translated text image, from
// the game's load address and text size, runtime.overlay_region_floor and the value of
// PSX_OVERLAY_REGION_FLOOR (null when unset), starting from the values in force.
struct OverlayRegion {
    u32 floor;
    u32 text_lo;
};
OverlayRegion overlay_region_for(u32 load_address, u32 text_size, const QuillfernV4::RuntimeConfig &runtime,
                                 const char *env_floor, OverlayRegion current);

// The video defaults of [video] (g_video_* and the game's own g_title_* values).
void apply_game_video_defaults(const QuillfernV4::RuntimeConfig &runtime);

// The game's hotkey defaults: select shortcuts and the direct shortcut of [controller].
void apply_game_hotkey_defaults(const QuillfernV4::RuntimeConfig &runtime);

// The clip-edge width handed with the clip-edge sites: the configured one when not 0, else the
// first screen-width immediate, else 320.
u32 clip_edge_width_for(const QuillfernV4::GameConfig &cfg);

// The widescreen and mod site tables, handed to their setters in a fixed order.
void apply_game_widescreen_tables(const QuillfernV4::GameConfig &cfg);

// The guest cycle scale with its gates and PSX_GCS_BATCH / PSX_GUEST_CYCLE_SCALE; prints the
// timing line when the scale is not 1.
void apply_game_guest_cycle_scale(const QuillfernV4::RuntimeConfig &runtime);

// The resolver tool-assisted disc relocation proves discs with: the asset digest of a disc as 64
// lower-case hexadecimal digits when one of kind 1 can be computed, else the empty string.
std::string tas_disc_asset_digest_hex(const std::filesystem::path &disc);
