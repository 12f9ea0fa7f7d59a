// The mod runtime's one state record for the whole process, and the small facilities that every
// part of the runtime shares: the calling thread's progress function, the key of a live option
// override and the application of one main-executable write to guest memory.
//
// No lock: initialisation, the session's hooks and the accessors run on the emulation thread, a
// commit on it or on the launcher's commit worker, never two of them at once.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "mods/mod_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_resolution.h"

namespace QuillfernV4 {

// A byte patch of an ISO 9660 directory record that a file replacement made: the extent location
// and data length, each little-endian then big-endian (16 bytes).
struct RecordPatch {
    u64 position = 0; // in the user-data space
    std::vector<u8> bytes;
};

// An audio track appended to the disc's CD-DA view.
struct CddaTrack {
    u32 first_lba = 0;
    u32 sector_count = 0;
    u32 source_lba = 0;           // a track of the disc image: its first image LBA; else 0
    const u8 *sectors = nullptr; // resource bytes of raw audio sectors; null for an image track
};

struct RuntimeMods {
    // Sectors that plug-ins appended behind the stock disc.
    struct DiscExtent {
        u32 first_lba = 0;
        u32 sector_count = 0;
        const u8 *sectors = nullptr; // 2,336 bytes a sector, owned by the plan or replacement_sectors
    };

    std::vector<DiscExtent> disc_extents;
    std::vector<RecordPatch> record_patches;
    std::vector<std::vector<u8>> replacement_sectors;
    std::vector<CddaTrack> cdda_tracks;
    u32 extent_base_lba = 0;
    bool activation_open = false; // only while plug-ins activate
    ModPackageManager manager;
    ModResolution plan;    // the installed plan
    ModResolution preview; // the plan the launcher shows
    // Sector number to indices of plan writes or overlays, in plan order.
    std::map<u32, std::vector<u64>> raw_write_index;
    std::map<u32, std::vector<u64>> user_write_index;
    std::map<u32, std::vector<u64>> raw_overlay_index;
    std::map<u32, std::vector<u64>> user_overlay_index;
    std::string game_id;
    std::string error; // the last error of initialisation, commit, installation or the provider
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path committed_disc_path;
    std::filesystem::path effective_disc_path;
    u32 entry_pc = 0; // low 29 bits
    bool initialized = false;
    bool plan_installed = false;
    bool main_writes_done = false;
    bool disc_patches_enabled = false;
    bool disc_overlay_rejected = false;
    bool own_view_plan = false;
    // Advances whenever what the launcher lists may have changed, so that it reads the catalog again.
    u64 listing_changes = 0;
    // The hook context: who runs a callback now.
    const ModResolution::Plugin *current_plugin = nullptr;
    CPUState *current_cpu = nullptr;
    bool finish_requested = false;
};

// The record, created empty on first use.
RuntimeMods &state();
// Back to the empty record (initialisation starts from it).
void reset_runtime_state();

// Guest frames the mod runtime has seen; counters are stamped with it.
extern u64 g_mod_vblanks;
// The host's function that long disc-file reads call.
extern PsxModProgressHook g_progress_hook;
// Forgets every counter row and the overflow total.
void mod_counters_clear_for_tests();
// Forgets every registered command.
void mod_commands_clear_for_tests();

// The disc-request provider of a plug-in and the plug-in that installed it.
using ModDiscRequestProvider = PsxModDiscRequestProvider;
extern ModDiscRequestProvider g_disc_request_provider;
extern const ModResolution::Plugin *g_disc_request_owner;

// The calling thread's progress function: true to go on.
using ModProgressFunction = std::function<bool(float fraction, const std::string &message)>;
extern thread_local const ModProgressFunction *current_progress_fn;

// Asks the thread's progress function whether to go on (-1.0: no fraction known). On a refusal
// *error (when given) becomes "Preparation canceled.".
bool preparation_continues(float fraction, const std::string &message, std::string *error);

// The key of a live option override: package, 0x1F, feature, 0x1F, option.
std::string live_option_key(const char *package, const char *feature, const char *option);

// Writes the bytes of one main-executable write into guest memory, without a guard check, and
// marks what changed as code to be validated again.
void apply_main_write(const ModResolution::Write &write);

// Option values changed in game without a commit, by live_option_key.
std::map<std::string, std::string> &live_option_values();
void reset_live_option_overrides();
// "<package>/<feature>" of every feature whose plug-in forced vsync off in this process.
std::map<std::string, bool> &vsync_forced_features();

const std::string &mod_runtime_fingerprint();
// The plan fingerprint of the session: the one a netplay session agreed on while it holds one,
// else the committed plan's; at most 64 characters, empty without a plan.
std::string mod_runtime_session_plan_fp();
const std::filesystem::path &mod_runtime_root();
const std::filesystem::path &mod_runtime_effective_disc_path();
void mod_runtime_set_netplay_lobby_view(bool on);
bool mod_runtime_netplay_lobby_view();
bool mod_runtime_netplay_content_negotiation();

} // namespace QuillfernV4
