// Initialisation of the mod runtime for a game, and the commit that turns the player's selections
// into the installed plan for a disc: the required-disc check, the disc digest when selected
// content depends on it, resource preparation, resolution and plan installation.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/disc_roster.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_plan_install.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_mod_policy.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

// Keeps the low 29 bits of an address, so 0x80010000 and 0xA0010000 both become 0x00010000.
// mod_runtime_initialize stores the entry PC in this form.
constexpr u32 kLow29 = 0x1FFFFFFFu;
const char *const kHdTexturesPlugin = "psx.hd-textures";
const char *const kPackResource = "pack";
const char *const kDiscHashCounter = "startup.disc_hash";

// The disc file a stored digest was measured from, as it was then: a disc replaced at the same
// path is measured again.
struct DigestStamp {
    bool valid = false;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
};
// Belongs to s.disc_sha256 and s.committed_disc_path: remember_disc_digest sets the three
// together, and the reset for a new game clears them together.
DigestStamp s_digest_stamp;

// Reads size and modification time of the image file that raw_image_path names, or of the path
// itself when it names none. A failure at the size returns before valid is written, so
// remember_disc_digest replaces the stamp with an empty one whenever this returns false.
bool stamp_of(const fs::path &disc, DigestStamp &stamp)
{
    const fs::path data = raw_image_path(disc, nullptr);
    std::error_code ec;
    stamp.size = fs::file_size(data.empty() ? disc : data, ec);
    if (ec)
        return false;
    stamp.modified = fs::last_write_time(data.empty() ? disc : data, ec);
    stamp.valid = !ec;
    return stamp.valid;
}

// The stored digest stands when the path is spelled the same and size and time have not moved,
// which costs two file queries instead of hashing the disc. The path comparison is textual:
// another spelling of the same file counts as another disc and is measured.
bool stored_digest_fits(const RuntimeMods &s, const fs::path &disc)
{
    if (s.disc_sha256.empty() || disc != s.committed_disc_path || !s_digest_stamp.valid)
        return false;
    DigestStamp now;
    return stamp_of(disc, now) && now.size == s_digest_stamp.size && now.modified == s_digest_stamp.modified;
}

bool copy_error(const std::string &text, std::string *error)
{
    if (error)
        *error = text;
    return false;
}

bool target_matches(const ModTarget &target, const std::string &game_id)
{
    return target.game_id == game_id || target.game_id == "*";
}

bool package_targets(const ModPackage &package, const std::string &game_id)
{
    for (const ModTarget &target : package.targets)
        if (target_matches(target, game_id))
            return true;
    return false;
}

// Looks at the targets alone, not at the features: a matching target that names a digest calls for
// the disc's own even when no feature of the package is on.
bool names_disc_digest(const ModPackage &package, const std::string &game_id)
{
    for (const ModTarget &target : package.targets)
        if (target_matches(target, game_id) && !target.disc_sha256.empty())
            return true;
    return false;
}

// Counts a feature as on when the manager calls it enabled or implicitly enabled. Holds
// references, so it must not outlive the manager or the package; contributes_disc_content keeps it
// on the stack.
class FeaturesOn {
public:
    FeaturesOn(const ModPackageManager &manager, const ModPackage &package) : manager_(manager), package_(package) {}
    bool operator()(const std::string &feature) const
    {
        return manager_.feature_enabled(package_.id, feature) ||
               manager_.feature_implicitly_enabled(package_.id, feature);
    }
    bool any() const
    {
        for (const ModFeature &feature : package_.features)
            if ((*this)(feature.id))
                return true;
        return false;
    }

private:
    const ModPackageManager &manager_;
    const ModPackage &package_;
};

// Whether what the package contributes through its switched-on features depends on the disc.
bool contributes_disc_content(const ModPackageManager &manager, const ModPackage &package)
{
    const FeaturesOn on(manager, package);
    if (!on.any())
        return false;
    // These cannot be judged from the lists checked below, so once one feature is on they count as
    // depending on the disc.
    if (package.resolver != "declarative" || !package.prepare.empty() || !package.derived_discs.empty())
        return true;
    for (const ModResource &resource : package.resources)
        if (on(resource.feature) && manager.feature_resource_active(package.id, resource.feature, resource.id))
            return true;
    for (const ModOverlay &overlay : package.overlays)
        if (on(overlay.feature))
            return true;
    // Patches to the main executable do not call for the disc digest: a package whose switched-on
    // features hold nothing but main_exe patches falls through to false.
    for (const ModPatch &patch : package.patches)
        if (on(patch.feature) && patch.target != ModPatchTarget::main_exe)
            return true;
    return false;
}

bool package_needs_disc(const ModPackageManager &manager, const ModPackage &package, const std::string &game_id)
{
    if (names_disc_digest(package, game_id))
        return true;
    return package_targets(package, game_id) && contributes_disc_content(manager, package);
}

// The first test covers what needs a digest whatever is selected: netplay, an agreed plan
// fingerprint or a build that requires a certain disc. After that, one selected package that
// depends on the disc is enough.
bool disc_digest_needed(const RuntimeMods &s)
{
    if (psx_mod_netplay_is_active() || !session_plan_fp().empty() || !required_disc_sha256().empty())
        return true;
    for (const auto &entry : s.manager.packages) {
        const ModPackage *package = s.manager.selected_package(entry.first);
        if (package && package_needs_disc(s.manager, *package, s.game_id))
            return true;
    }
    return false;
}

// XDG_CACHE_HOME, else ~/.cache, when either gives a folder; empty otherwise.
fs::path user_cache_root()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0])
        return cache;
    const char *home = std::getenv("HOME");
    if (home && home[0])
        return fs::path(home) / ".cache";
    return {};
}

// quillfern-<uid> in the temporary folder: ours alone, or refused.
bool private_temporary_root(fs::path &root, std::string &error)
{
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    root = (ec ? fs::path("/tmp") : temporary) / ("quillfern-" + std::to_string(::getuid()));
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create mod imports folder " + root.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    // lstat does not follow a symbolic link, so a link at this name fails the directory test even
    // when it points to a folder of this user.
    const bool ours = ::lstat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    // Rights for group or others are taken away: mode 0755 leaves 055 under the mask and is
    // changed to 0700, while 0700 leaves 0 and is not touched.
    if (!ours || ((info.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0)) {
        error = "mod imports folder is not private to this user: " + root.string();
        return false;
    }
    return true;
}

// Gives the path and creates nothing under the cache root; the temporary folder, used when there
// is no cache root, is created and checked on the way.
bool imports_folder(fs::path &folder, std::string &error)
{
    fs::path root = user_cache_root();
    if (root.empty()) {
        if (!private_temporary_root(root, error))
            return false;
        folder = root / "imports";
        return true;
    }
    folder = root / "quillfern" / "imports";
    return true;
}

bool prepare_resources(const fs::path &disc, std::string *error, bool measure)
{
    HostLaunchTimingScope scope(HostLaunchStage::prepare_resources);
    RuntimeMods &s = state();
    if (!s.initialized) {
        scope.set_ok(true);
        return true;
    }
    // A commit that needs the digest has tried to measure already. If that failed, no digest is
    // stored, so the disc is measured once more here and this time the failure reaches the caller.
    // measure is false when the commit found that nothing depends on the digest.
    if (measure && !disc.empty() && !stored_digest_fits(s, disc)) {
        std::string digest;
        if (!measured_disc_digest(disc, digest, &s.error))
            return copy_error(s.error, error);
        remember_disc_digest(s, disc, std::move(digest));
    }
    fs::path imports;
    if (!imports_folder(imports, s.error))
        return copy_error(s.error, error);
    const ModProgressFunction progress = current_progress_fn ? *current_progress_fn : ModProgressFunction();
    if (!s.manager.prepare_resources(s.game_id, disc, imports, &s.error, false, progress))
        return copy_error(s.error, error);
    scope.set_ok(true);
    return true;
}

// Only a digest that measuring produced is kept; a failed measurement leaves none.
void measure_for_commit(RuntimeMods &s, const fs::path &disc)
{
    std::string digest;
    // The message is dropped because prepare_resources measures a named disc again when no digest
    // is stored, and reports the failure itself.
    std::string dropped;
    if (!measured_disc_digest(disc, digest, &dropped))
        digest.clear();
    remember_disc_digest(s, disc, std::move(digest));
}

// Measures the disc when the commit needs its digest; false when it does not (resource preparation
// then measures nothing either).
bool settle_disc_digest(RuntimeMods &s, const fs::path &disc, bool local)
{
    // The path is still recorded, with an empty digest, so that resolve_selections cannot use the
    // digest of an earlier disc.
    if (local && !disc_digest_needed(s)) {
        remember_disc_digest(s, disc, std::string());
        return false;
    }
    // A netplay commit measures even when the stored digest fits; a local one reuses it.
    if (!local || !stored_digest_fits(s, disc))
        measure_for_commit(s, disc);
    return true;
}

ModResolution resolve_selections(const RuntimeMods &s)
{
    HostLaunchTimingScope scope(HostLaunchStage::resolve);
    ModResolution candidate = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    scope.set_ok(candidate.ok);
    return candidate;
}

// Undoes what an earlier game left: hooks, plan, disc views, digests, the netplay session and the
// saved offline catalog. initialized stays false until mod_runtime_initialize gets to its end, so
// a commit after a failed start installs nothing.
void reset_runtime_for_initialisation(RuntimeMods &s)
{
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    offline_manager_before_netplay().reset();
    session_plan_fp().clear();
    s.manager.set_root(fs::path());
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.record_patches.clear();
    s.replacement_sectors.clear();
    s.cdda_tracks.clear();
    s.extent_base_lba = 0;
    psx_mod_clear_function_replacements();
    s.plan = ModResolution();
    s.plan_installed = false;
    reset_live_option_overrides();
    s.preview = ModResolution();
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.game_id.clear();
    s.error.clear();
    s.exe_sha256.clear();
    s.disc_sha256.clear();
    s.committed_disc_path.clear();
    s.effective_disc_path.clear();
    s_digest_stamp = DigestStamp();
    s.main_writes_done = false;
    s.disc_patches_enabled = false;
    s.entry_pc = 0;
    s.initialized = false;
    s.disc_overlay_rejected = false;
}

void report_scan_problems(const ModPackageManager &manager)
{
    for (const std::string &problem : manager.ignored_manifests)
        std::fprintf(stderr, "quillfern: mod manifest ignored: %s\n", problem.c_str());
    for (const std::string &id : manager.dormant_selections())
        std::printf("quillfern: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
}

// The game id with every character but letters, digits, "_" and "-" made "_"; "game" when empty.
std::string folder_word(const std::string &game_id)
{
    if (game_id.empty())
        return "game";
    std::string word = game_id;
    for (char &c : word) {
        // Compared against ASCII ranges, so the locale has no say: "AB.12:3" becomes "AB_12_3",
        // and a letter of two UTF-8 bytes becomes "__".
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (!kept)
            c = '_';
    }
    return word;
}

bool has_pack_folder_resource(const ModPackage &package, const std::string &feature)
{
    for (const ModResource &resource : package.resources)
        if (resource.feature == feature && resource.id == kPackResource &&
            (resource.format == "directory" || resource.format == "folder"))
            return true;
    return false;
}

bool create_folder(const fs::path &folder)
{
    std::error_code ec;
    // The return value is false for a folder that exists already, so success is read from ec.
    fs::create_directories(folder, ec);
    if (ec)
        std::fprintf(stderr, "quillfern: texture pack folder: %s\n", ec.message().c_str());
    return !ec;
}

// A selected HD-texture feature without a pack folder gets texture-packs/<word> in the mods folder,
// with the "replacements" and "dumps" folders the texture session reads and writes.
void give_default_pack_folder(ModPackageManager &manager, const ModPackage &package, const std::string &feature,
                              const std::string &word)
{
    if (!manager.feature_resource_path(package.id, feature, kPackResource).empty() ||
        !has_pack_folder_resource(package, feature))
        return;
    std::string why;
    if (!manager.set_generated_feature_resource_default(package.id, feature, kPackResource,
                                                        fs::path("texture-packs") / word, &why)) {
        std::fprintf(stderr, "quillfern: texture pack folder: %s\n", why.c_str());
        return;
    }
    const fs::path pack = manager.feature_resource_path(package.id, feature, kPackResource);
    if (create_folder(pack / "replacements"))
        create_folder(pack / "dumps");
}

void give_default_pack_folders(RuntimeMods &s)
{
    const std::string word = folder_word(s.game_id);
    for (const auto &entry : s.manager.packages) {
        const ModPackage *package = s.manager.selected_package(entry.first);
        if (!package || !package_targets(*package, s.game_id))
            continue;
        for (const ModPlugin &plugin : package->plugins)
            if (plugin.id == kHdTexturesPlugin)
                give_default_pack_folder(s.manager, *package, plugin.feature, word);
    }
}

// Puts the thread's previous progress function back, also when the commit throws.
class ProgressFunctionScope {
public:
    explicit ProgressFunctionScope(const ModProgressFunction *function) : previous_(current_progress_fn)
    {
        current_progress_fn = function;
    }
    // previous_ may be null, which puts back the state without progress. Copying is ruled out
    // below because a copy would restore it a second time.
    ~ProgressFunctionScope() { current_progress_fn = previous_; }
    ProgressFunctionScope(const ProgressFunctionScope &) = delete;
    ProgressFunctionScope &operator=(const ProgressFunctionScope &) = delete;

private:
    const ModProgressFunction *previous_;
};

} // namespace

bool measured_disc_digest(const fs::path &disc, std::string &digest, std::string *error)
{
    HostLaunchTimingScope scope(HostLaunchStage::disc_hash);
    if (!disc.empty())
        psx_mod_counter_add(kDiscHashCounter, 1);
    const bool measured = disc_content_sha256(disc, digest, error);
    scope.set_ok(measured);
    return measured;
}

void remember_disc_digest(RuntimeMods &s, const fs::path &disc, std::string digest)
{
    s.committed_disc_path = disc;
    s.disc_sha256 = std::move(digest);
    // Without a digest no stamp is taken, so an empty digest is not mistaken for a known one
    // later, and a disc whose stamp cannot be read is measured again next time.
    if (s.disc_sha256.empty() || !stamp_of(disc, s_digest_stamp))
        s_digest_stamp = DigestStamp();
}

bool mod_runtime_initialize(const fs::path &mods_root, const std::string &game_id, u32 entry_pc,
                            const fs::path &exe_path, std::string *error)
{
    RuntimeMods &s = state();
    // The reset comes first because it clears the root, the game id and the error that are filled
    // below. A failed scan or load returns with initialized still false.
    reset_runtime_for_initialisation(s);
    s.manager.set_root(mods_root);
    s.manager.excluded_packages.clear();
    s.game_id = game_id;
    s.entry_pc = entry_pc & kLow29;
    if (!s.manager.scan(&s.error) || !s.manager.load_state(&s.error))
        return copy_error(s.error, error);
    report_scan_problems(s.manager);
    give_default_pack_folders(s);
    // An executable that cannot be hashed does not stop the start: its digest stays empty and the
    // error is cleared, so the failure does not show up later as the runtime's own.
    if (!disc_content_sha256(exe_path, s.exe_sha256, &s.error)) {
        s.exe_sha256.clear();
        s.error.clear();
    }
    s.initialized = true;
    return true;
}

bool mod_runtime_commit(const fs::path &disc, std::string *error, bool local)
{
    HostLaunchTimingScope scope(HostLaunchStage::commit);
    std::string refusal;
    // Comes before the check for initialisation, so a wrong disc is refused even when the mod
    // runtime is not running.
    if (!required_disc_content_matches(disc, required_disc_sha256(), &refusal, required_disc_fps()))
        return copy_error(refusal, error);
    RuntimeMods &s = state();
    // A full commit ends the own-view state; commit_netplay_own_features sets the flag again after
    // its own installation.
    s.own_view_plan = false;
    if (!s.initialized) {
        scope.set_ok(true);
        return true;
    }
    if (!preparation_continues(-1.0f, "Checking selected content", error))
        return false;
    // The digest is settled first because preparation follows the answer and resolution reads the
    // digest. Installation comes last, so a failed preparation does not reach install_plan.
    const bool measure = settle_disc_digest(s, disc, local);
    if (!prepare_resources(disc, error, measure))
        return false;
    const bool installed = install_plan(s, resolve_selections(s), local, !local, error);
    scope.set_ok(installed);
    return installed;
}

bool mod_runtime_prepare_for_launcher(const fs::path &disc, std::string *error,
                                      const std::function<bool(float fraction, const std::string &message)> &progress)
{
    // The address of progress is kept for the length of this commit; the destructor takes it out
    // before the caller's function can go away.
    const ProgressFunctionScope scope(&progress);
    return mod_runtime_commit(disc, error, true);
}

bool mod_runtime_prepare_resources(const fs::path &disc, std::string *error)
{
    return prepare_resources(disc, error, true);
}

bool mod_runtime_try_prepare_cached(const fs::path &) { return false; }

} // namespace QuillfernV4
