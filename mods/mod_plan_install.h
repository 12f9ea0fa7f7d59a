// Plan installation: a resolved plan becomes the runtime's plan only after everything outside the
// plan that can still go wrong has been checked (HD texture packs, a netplay plan's verification,
// the stock disc bytes under every overlay, the derived disc); then the selections are saved, the
// plan is swapped in and its disc writes and overlays are indexed by sector for the drive.
//
// Runs on the committing thread while no session hook runs (the runtime has no lock).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"
#include "mods/mod_runtime_state.h"

namespace QuillfernV4 {

// Makes `plan` the installed plan of `s`. Every failure leaves the installed plan, its indexes,
// disc tables and effective disc path as they were (only `preview` and `error` change, and a
// derived disc may stay in the cache); `error` then holds the reason, copied to *error when given.
// save_selections writes state.toml before the swap; netplay demands verified resources and the
// session's fingerprint check.
bool install_plan(RuntimeMods &s, ModResolution plan, bool save_selections, bool netplay, std::string *error);

// The file that holds an image's raw data: the image itself, or the first FILE of a cue sheet
// (joined to the sheet's folder). Empty with *error set when a cue sheet names none.
std::filesystem::path raw_image_path(const std::filesystem::path &image, std::string *error);
// The first FILE name of a cue sheet's text; false when no line names one.
bool cue_first_file_name(const std::string &text, std::string &name);

// The remembered result of a texture-pack check.
struct TextureInstallStatus {
    bool ok = false;
    std::string message;
};
// Keyed by the texture game id, "\n" and the pack path; the launcher's provider empties it when a
// pack path changes.
std::map<std::string, TextureInstallStatus> &texture_install_status();

// Whether the texture packs of one feature of `package` are usable: true when its "replacements"
// option is "false"; otherwise every texture-pack resource of the feature is checked (a remembered
// result is used unless `force`), and the first that fails puts the checker's message in *error.
bool texture_install_check(const ModPackage &package, const std::string &feature_id, std::string *error, bool force);

// The SHA-256 (64 lowercase hexadecimal digits) of the stock bytes an overlay covers: its offset
// and the length of its payload, in the raw or user-data space of its target, read from the stock
// image `stock` (a CHD through the disc reader, else the file raw_image_path names). False with
// *error set when the image cannot be read or is too short. An empty `stock` gives true and an
// empty hex, which matches no overlay.
bool stock_range_sha256(const std::filesystem::path &stock, const ModResolution::Overlay &overlay, std::string &hex,
                        std::string *error);

// Builds the derived disc of a plan with this fingerprint into the cache folder of s's catalog, or
// finds it there; its path goes to `out`. False with s.error set.
bool build_derived_disc(RuntimeMods &s, const ModResolution::DerivedDisc &disc, const std::string &fingerprint,
                        std::filesystem::path &out);

// The writes and overlays of s.plan listed under the sectors they touch.
void build_disc_indexes(RuntimeMods &s);

// How long the delta decoder may run before it is killed and the build fails.
constexpr std::chrono::milliseconds kDeltaDecoderTimeLimit{std::chrono::minutes(15)};
// Tests shorten the limit; zero restores kDeltaDecoderTimeLimit.
void set_delta_decoder_time_limit_for_tests(std::chrono::milliseconds limit);

} // namespace QuillfernV4
