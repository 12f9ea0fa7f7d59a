// Plan installation and the texture-pack installation check.
#include "mods/mod_plan_install.h"

#include <cstdint>
#include <cstdio>

#include "mods/host_launch_timing.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_runtime.h"
#include "netplay/netplay_mod_policy.h"
#include "texpacks/gpu_hd_textures.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

// Disc offsets count 2352 bytes per sector in raw space and 2048 in user-data space, so raw offset
// 4704 starts sector 2.
constexpr u64 kRawSectorBytes = 2352;
constexpr u64 kUserSectorBytes = 2048;
// A SHA-256 digest is 32 bytes, written as two hexadecimal digits each.
constexpr std::size_t kSha256TextLength = 64;
constexpr int kPackFolderBytes = 4096;
constexpr int kPackMessageBytes = 1024;
const char *const kHdTexturesPlugin = "psx.hd-textures";

// Puts line breaks between the lines only, with none at the end; an empty list gives an empty
// string.
std::string joined_lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

void announce_implicit_features(const ModResolution &plan)
{
    for (const ModResolution::ImplicitFeature &implicit : plan.implicit_features)
        std::printf("quillfern: mod feature %s/%s activated implicitly (required by %s/%s)\n",
                    implicit.package.c_str(), implicit.feature.c_str(), implicit.required_by_package.c_str(),
                    implicit.required_by_feature.c_str());
}

// Forces a fresh check, so a result remembered from before the pack's files changed cannot decide
// an installation. Plug-ins with other ids are skipped, as are those whose package is not among
// the selected ones.
bool texture_packs_usable(RuntimeMods &s, const ModResolution &plan)
{
    for (const ModResolution::Plugin &plugin : plan.plugins) {
        if (plugin.id != kHdTexturesPlugin)
            continue;
        const ModPackage *package = s.manager.selected_package(plugin.package);
        if (package && !texture_install_check(*package, plugin.feature, &s.error, true))
            return false;
    }
    return true;
}

// Each resource needs loaded bytes and a hash of full length before the session's fingerprint
// check is asked; the first one lacking either ends the test with its name in the error.
bool netplay_verified(RuntimeMods &s, const ModResolution &plan)
{
    for (const ModResolution::Resource &resource : plan.resources) {
        if (!resource.bytes || resource.sha256.size() != kSha256TextLength) {
            s.error = resource.package + "/" + resource.feature +
                      ": netplay requires a verified size and SHA-256 for resource " + resource.id;
            return false;
        }
    }
    return mod_runtime_verify_session_plan_fp(&s.error);
}

bool overlays_match_stock(RuntimeMods &s, const ModResolution &plan)
{
    HostLaunchTimingScope scope(HostLaunchStage::overlay_verify);
    for (const ModResolution::Overlay &overlay : plan.overlays) {
        // Without an expected hash there is nothing to compare, so the disc is not read for this
        // overlay.
        if (overlay.expected_sha256.empty())
            continue;
        std::string digest;
        if (!stock_range_sha256(s.committed_disc_path, overlay, digest, &s.error))
            return false;
        if (digest != overlay.expected_sha256) {
            s.error = overlay.package + "/" + overlay.feature + ": stock overlay range checksum failed";
            return false;
        }
    }
    scope.set_ok(true);
    return true;
}

bool derived_disc_ready(RuntimeMods &s, const ModResolution &plan, fs::path &derived)
{
    HostLaunchTimingScope scope(HostLaunchStage::derived_disc);
    // A plan without a derived disc succeeds with an empty path, which install_plan then stores as
    // the effective disc path. front() is enough because check_derived_discs rejects a plan with
    // several.
    derived.clear();
    if (!plan.derived_discs.empty() && !build_derived_disc(s, plan.derived_discs.front(), plan.fingerprint, derived))
        return false;
    scope.set_ok(true);
    return true;
}

// A file that already says it all is not written again: a mods folder the player cannot write
// must not keep a game without new choices from starting.
bool selections_saved(RuntimeMods &s)
{
    HostLaunchTimingScope scope(HostLaunchStage::save_state);
    const bool saved = s.manager.state_file_current() || s.manager.save_state(&s.error);
    scope.set_ok(saved);
    return saved;
}

// From here on the new plan is the runtime's: what belonged to the old one goes.
void swap_in(RuntimeMods &s, ModResolution &plan)
{
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.record_patches.clear();
    s.replacement_sectors.clear();
    s.cdda_tracks.clear();
    s.extent_base_lba = 0;
    // From here the sector indexes still hold positions in the old plan's lists, so
    // build_disc_indexes has to follow before anything looks a sector up.
    s.plan = std::move(plan);
    s.plan_installed = true;
    reset_live_option_overrides();
    psx_mod_clear_function_replacements();
}

u32 sector_key(u64 sector) { return static_cast<u32>(sector); }

// Lists `index` under every sector that bytes [offset, offset + length) touch.
void index_span(std::map<u32, std::vector<u64>> &index, u64 offset, u64 length, u64 sector_bytes, u64 entry)
{
    const u64 first = offset / sector_bytes;
    // Works with the last byte rather than the end, so a span that stops on a sector boundary does
    // not claim the next sector. Raw offset 2350 with 5 bytes ends at 2354 and touches sectors 0
    // and 1. A length of 0 would wrap in the subtraction, so callers must exclude it.
    const u64 last_byte = length - 1 > UINT64_MAX - offset ? UINT64_MAX : offset + (length - 1);
    const u64 last = last_byte / sector_bytes;
    for (u64 sector = first;; ++sector) {
        index[sector_key(sector)].push_back(entry);
        if (sector == last)
            break;
    }
}

void index_writes(RuntimeMods &s)
{
    for (u64 i = 0; i < s.plan.writes.size(); ++i) {
        const ModResolution::Write &write = s.plan.writes[i];
        if (write.target == ModPatchTarget::disc_raw)
            s.raw_write_index[sector_key(write.offset / kRawSectorBytes)].push_back(i);
        else if (write.target == ModPatchTarget::disc_user)
            s.user_write_index[sector_key(write.offset / kUserSectorBytes)].push_back(i);
    }
}

void index_overlays(RuntimeMods &s)
{
    for (u64 i = 0; i < s.plan.overlays.size(); ++i) {
        const ModResolution::Overlay &overlay = s.plan.overlays[i];
        // index_span needs at least one byte, and an empty overlay covers no sector anyway.
        if (overlay.payload.empty())
            continue;
        if (overlay.target == ModPatchTarget::disc_raw)
            index_span(s.raw_overlay_index, overlay.offset, overlay.payload.size(), kRawSectorBytes, i);
        else
            index_span(s.user_overlay_index, overlay.offset, overlay.payload.size(), kUserSectorBytes, i);
    }
}

// Passes on the message that the failed step left in s.error; the constant false lets install_plan
// return the call directly.
bool refuse(RuntimeMods &s, std::string *error)
{
    if (error)
        *error = s.error;
    return false;
}

TextureInstallStatus run_texture_checker(const ModResource &resource, const fs::path &pack)
{
    char folder[kPackFolderBytes] = {};
    // Zero-filled, so the message reads as an empty string if the checker writes nothing. The
    // folder buffer is only there for the call and its content is dropped.
    char message[kPackMessageBytes] = {};
    const int valid = gpu_hd_textures_validate_install(pack.string().c_str(), resource.texture_game_id.c_str(), folder,
                                                       sizeof folder, message, sizeof message);
    return TextureInstallStatus{valid != 0, message};
}

} // namespace

std::map<std::string, TextureInstallStatus> &texture_install_status()
{
    static std::map<std::string, TextureInstallStatus> results;
    return results;
}

bool texture_install_check(const ModPackage &package, const std::string &feature_id, std::string *error, bool force)
{
    const ModPackageManager &manager = state().manager;
    if (manager.feature_option_value(package.id, feature_id, "replacements") == "false")
        return true;
    std::map<std::string, TextureInstallStatus> &results = texture_install_status();
    for (const ModResource &resource : package.resources) {
        if (resource.texture_game_id.empty() || resource.feature != feature_id)
            continue;
        const fs::path pack = manager.feature_resource_path(package.id, feature_id, resource.id);
        // The path is part of the key, so a pack moved elsewhere is checked anew instead of
        // inheriting the old result.
        const std::string key = resource.texture_game_id + "\n" + pack.string();
        auto known = results.find(key);
        // A remembered failure counts as much as a remembered success: without `force` it is
        // returned again and the checker does not run.
        if (force || known == results.end())
            known = results.insert_or_assign(key, run_texture_checker(resource, pack)).first;
        if (!known->second.ok) {
            if (error)
                *error = known->second.message;
            return false;
        }
    }
    return true;
}

// Clears before filling because the entries are positions in s.plan's lists and mean nothing for
// another plan. Calling it again for the same plan gives the same indexes.
void build_disc_indexes(RuntimeMods &s)
{
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    index_writes(s);
    index_overlays(s);
}

bool install_plan(RuntimeMods &s, ModResolution plan, bool save_selections, bool netplay, std::string *error)
{
    // Copied before the first test, so the preview also shows a plan that is refused below.
    s.preview = plan;
    announce_implicit_features(plan);
    if (!plan.ok) {
        s.error = joined_lines(plan.errors);
        return refuse(s, error);
    }
    if (!texture_packs_usable(s, plan) || (netplay && !netplay_verified(s, plan)) || !overlays_match_stock(s, plan))
        return refuse(s, error);
    fs::path derived;
    // Saving is the last step that can fail, so a plan refused for its content or stopped during
    // preparation leaves the state file untouched. The short-circuit order matters: a failed build
    // neither reports "Content ready" nor saves.
    if (!derived_disc_ready(s, plan, derived) || !preparation_continues(1.0f, "Content ready", &s.error) ||
        (save_selections && !selections_saved(s)))
        return refuse(s, error);
    // Nothing after this point returns failure. `plan` is moved from here, so later code has to
    // read s.plan.
    swap_in(s, plan);
    {
        HostLaunchTimingScope scope(HostLaunchStage::build_disc_index);
        build_disc_indexes(s);
        scope.set_ok(true);
    }
    s.effective_disc_path = derived;
    s.main_writes_done = false;
    s.error.clear();
    return true;
}

} // namespace QuillfernV4
