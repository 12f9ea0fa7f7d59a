// [netplay] and [davorailer] of game.toml.
#include <set>

#include "config/game_toml_reading.h"
#include "config/game_toml_sections.h"
#include "config/project_paths.h"

namespace fs = std::filesystem;

namespace QuillfernV4::game_toml {

namespace {

// Turns the [netplay] and [davorailer] tables of a parsed game.toml into members of GameConfig,
// throwing at the first value that breaks a rule. The viewport keys depend on one another, so they
// are handled in steps that share cfg: mode and renderer are stored first, then the width sites
// are checked against the renderer, then the state gate against the mode. For [davorailer],
// davorailer_table picks the table and read_davorailer_section fills cfg from it, which needs
// cfg.project_root and cfg.config_path set beforehand.
constexpr size_t kMaxWidthSites = 16;

// Folds case so that a value such as "Vertical_Split" matches the lower-case names compared below.
// A missing key throws, so callers test has first.
std::string read_lower(const toml::value &table, const char *key)
{
    return ascii_lower(read_string(table, key));
}

void read_local_viewport(GameConfig &cfg, const toml::value &netplay)
{
    if (has(netplay, "local_viewport")) {
        cfg.netplay_local_viewport = read_lower(netplay, "local_viewport");
        // An empty string is accepted and counts as no viewport in the later checks, which test
        // empty().
        if (!cfg.netplay_local_viewport.empty() && cfg.netplay_local_viewport != "vertical_split") {
            fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'",
                             cfg.netplay_local_viewport));
        }
    }
    if (has(netplay, "local_viewport_aspect")) {
        const std::string aspect = read_lower(netplay, "local_viewport_aspect");
        // An empty aspect skips both checks, so it may stand without local_viewport; it is still
        // stored and replaces the default.
        if (!aspect.empty()) {
            if (aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive") {
                fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
                                 "\"adaptive\", got '{}'",
                                 aspect));
            }
            if (cfg.netplay_local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
        }
        cfg.netplay_local_viewport_aspect = aspect;
    }
    if (has(netplay, "local_viewport_width_sites")) {
        cfg.netplay_local_viewport_width_sites =
            read_hex_array(netplay, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    }
    if (has(netplay, "local_viewport_renderer")) {
        const std::string renderer = read_lower(netplay, "local_viewport_renderer");
        // Unlike the aspect, an empty renderer is refused, because it equals neither name.
        if (renderer != "native_wide" && renderer != "projection") {
            fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                             renderer));
        }
        if (cfg.netplay_local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
        cfg.netplay_local_viewport_renderer = renderer;
    }
}

// Needs both the list and the renderer, so it runs after read_local_viewport has stored them. With
// no renderer key, the comparison is against the default held in cfg.
void check_width_sites(const GameConfig &cfg)
{
    const std::vector<u32> &sites = cfg.netplay_local_viewport_width_sites;
    if (sites.empty()) return;
    if (cfg.netplay_local_viewport_renderer != "projection") {
        fail("[netplay] local_viewport_width_sites requires projection renderer");
    }
    if (sites.size() > kMaxWidthSites) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    std::set<u32> seen;
    for (u32 site : sites) {
        if (!aligned_main_ram(site)) fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
        // Sites are compared by physical address, so 0x80010000 and 0xA0010000 count as the same
        // site.
        if (!seen.insert(physical(site)).second) fail("[netplay] duplicate local_viewport_width_sites address");
    }
}

void read_state_gate(GameConfig &cfg, const toml::value &netplay)
{
    const bool has_addr = has(netplay, "local_viewport_state_addr");
    const bool has_values = has(netplay, "local_viewport_state_values");
    // True when exactly one of the keys is present. Past this test has_addr speaks for both.
    if (has_addr != has_values) {
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    }
    if (!has_addr) return;
    if (cfg.netplay_local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
    cfg.netplay_local_viewport_state_addr =
        read_hex(netplay, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
    cfg.netplay_local_viewport_state_values =
        read_hex_array(netplay, "local_viewport_state_values", "netplay.local_viewport_state_values");
    // An empty array passes the pairing test above, so it has to be caught here.
    if (cfg.netplay_local_viewport_state_values.empty()) {
        fail("[netplay] local_viewport_state_values must not be empty");
    }
}

void read_patches(GameConfig &cfg, const toml::value &davorailer)
{
    // Both sets span the whole array, so an id or address may not recur in a later patch. Ids are
    // compared with their case as written.
    std::set<std::string> ids;
    std::set<u32> addresses;
    for (const toml::value &entry : toml::find(davorailer, "patch").as_array()) {
        DavorailerPatch patch;
        patch.id = read_string(entry, "id");
        patch.address = read_hex(entry, "address", "davorailer.patch.address");
        patch.expected = read_hex(entry, "expected", "davorailer.patch.expected");
        patch.replacement = read_hex(entry, "replacement", "davorailer.patch.replacement");
        read_optional(entry, "note", patch.note);
        if (patch.id.empty()) fail("davorailer.patch.id must not be empty");
        // MIPS instructions are four bytes long, so 0x80010002 leaves remainder 2 and is refused.
        if (patch.address % 4 != 0) {
            fail_at(cfg.config_path, "davorailer patch '{}' address 0x{:08X} is not instruction-aligned", patch.id,
                    patch.address);
        }
        if (!ids.insert(patch.id).second) fail_at(cfg.config_path, "duplicate [[davorailer.patch]] id '{}'", patch.id);
        // insert reports false in second when the value is already there: 0x80010000 followed by
        // 0xA0010000 fails, and the message shows the shared physical address.
        if (!addresses.insert(physical(patch.address)).second) {
            fail_at(cfg.config_path,
                    "duplicate [[davorailer.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                    physical(patch.address));
        }
        cfg.patches.push_back(std::move(patch));
    }
}

fs::path optional_path(const GameConfig &cfg, const toml::value &davorailer, const char *key)
{
    // An absent key gives an empty path, not the project root.
    if (!has(davorailer, key)) return {};
    return resolve_path(cfg.project_root, read_string(davorailer, key));
}

} // namespace

void read_netplay_section(GameConfig &cfg, const toml::value &root)
{
    if (!has(root, "netplay")) return;
    const toml::value &netplay = root.at("netplay");
    read_optional_bool(netplay, "content_negotiation", cfg.netplay_content_negotiation);
    read_optional_bool(netplay, "require_cue", cfg.netplay_require_cue);
    if (has(netplay, "required_tracks"))
        cfg.netplay_required_tracks = static_cast<s32>(read_integer(netplay, "required_tracks"));
    if (has(netplay, "required_leadout_lba")) {
        // The flag tells a required value of 0 from a key that was not given.
        cfg.netplay_has_required_leadout_lba = true;
        cfg.netplay_required_leadout_lba = static_cast<s32>(read_integer(netplay, "required_leadout_lba"));
    }
    if (has(netplay, "required_disc_fp")) cfg.netplay_required_disc_fp = read_lower(netplay, "required_disc_fp");
    if (has(netplay, "required_disc_fps")) {
        // The list is read as a temporary vector that the loop keeps alive; an element that is not
        // a string makes the read throw.
        for (const std::string &fp : toml::find<std::vector<std::string>>(netplay, "required_disc_fps")) {
            cfg.netplay_required_disc_fps.push_back(ascii_lower(fp));
        }
    }
    // Keep this order: the next two calls rely on the mode and renderer stored here.
    read_local_viewport(cfg, netplay);
    check_width_sites(cfg);
    read_state_gate(cfg, netplay);
}

// The result refers into root or to a static table, so root must outlive its use.
const toml::value &davorailer_table(const GameConfig &cfg, const toml::value &root, bool set_mode)
{
    static const toml::value no_davorailer_table = toml::table{};
    if (has(root, "davorailer")) {
        const toml::value &davorailer = root.at("davorailer");
        if (!set_mode && !has(davorailer, "seeds")) fail_at(cfg.config_path, "[davorailer] missing 'seeds' field");
        return davorailer;
    }
    if (!set_mode) fail_at(cfg.config_path, "missing [davorailer] block");
    // On the empty table the presence tests answer false, so the section reader applies its
    // defaults without a special case.
    return no_davorailer_table;
}

void read_davorailer_section(GameConfig &cfg, const toml::value &davorailer, const std::string &exe_value)
{
    cfg.seeds_path = optional_path(cfg, davorailer, "seeds");
    cfg.bios_thunks_path = optional_path(cfg, davorailer, "bios_thunks");
    cfg.bios_config_path = optional_path(cfg, davorailer, "bios_config");
    std::string out_dir = "generated";
    read_optional(davorailer, "out_dir", out_dir);
    cfg.out_dir = resolve_path(cfg.project_root, out_dir);
    // Defaults are assigned before the optional read, which leaves its target alone when the key
    // is absent.
    cfg.strict = true;
    read_optional_bool(davorailer, "strict", cfg.strict);
    cfg.discovery = "whole-image";
    read_optional(davorailer, "discovery", cfg.discovery);
    // The name is not lower-cased, so "Reachable" is refused.
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable") {
        fail_at(cfg.config_path, "[davorailer].discovery must be 'whole-image' or 'reachable'");
    }
    // The stem is derived when the key is absent, from the last path component: "bin/game.exe"
    // passes on "game.exe". A key that is present but empty is kept as it is.
    if (!read_optional(davorailer, "out_stem", cfg.out_stem)) {
        cfg.out_stem = derive_out_stem(fs::path(exe_value).filename().string());
    }
    if (has(davorailer, "patch")) read_patches(cfg, davorailer);
}

} // namespace QuillfernV4::game_toml
