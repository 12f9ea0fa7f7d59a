/*
 * Condenses the settings of a GameConfig that it reads into one 32-bit FNV-1a hash. One ConfigHash
 * passes through the helpers in a fixed order, so the sequence of calls, the tag texts and the
 * order of fields are all part of the result, and changing one changes the hash of configs that
 * did not change. Lists of sites are copied and sorted first, which leaves the config as it was
 * and makes the order of entries with different keys irrelevant. Tags and counts mark where one
 * list ends and the next begins.
 */
#include "config/codegen_hash.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "config/guest_address.h"

namespace QuillfernV4 {

namespace {

constexpr u32 kFnvPrime = 16777619u;
constexpr u32 kForwardOffsetsMarker = 0x41584953u; // bytes "SIXA"
// A config with exactly these offsets adds nothing for them to the hash, so editing the values
// changes which configs write the marker.
constexpr std::array<u32, 3> kDefaultForwardOffsets = {0, 2, 4};

// Lists that use this apply it both in the sort key and in the hashed value, so the two agree. The
// others hash the address just as the config holds it.
constexpr u32 physical(u32 address)
{
    return physical_address(address);
}

// Takes the list by value, so the config keeps its own order. Unlike ConfigHash::words it keeps
// duplicates, and the count written afterwards includes them.
template <typename T, typename Key>
std::vector<T> sorted_by(std::vector<T> list, Key key)
{
    std::sort(list.begin(), list.end(), [&](const T &a, const T &b) { return key(a) < key(b); });
    return list;
}

void hash_cull_packed_x(ConfigHash &h, const GameConfig &cfg)
{
    // An empty list adds nothing, not even its tag, so a config without such sites hashes as if
    // the setting did not exist.
    if (cfg.widescreen_cull_packed_x.empty()) return;
    h.tag("cull_packed_x");
    const auto sites =
        sorted_by(cfg.widescreen_cull_packed_x, [](const WidescreenPackedXSite &s) { return physical(s.address); });
    h.u32_value(static_cast<u32>(sites.size()));
    for (const auto &s : sites) {
        h.u32_value(physical(s.address));
        h.u32_value(s.expected);
    }
}

void hash_cull_masked_reject(ConfigHash &h, const GameConfig &cfg)
{
    if (cfg.widescreen_cull_masked_reject.empty()) return;
    h.tag("cull_masked_reject");
    const auto sites = sorted_by(cfg.widescreen_cull_masked_reject,
                                 [](const WidescreenMaskedRejectSite &s) { return physical(s.address); });
    h.u32_value(static_cast<u32>(sites.size()));
    for (const auto &s : sites) {
        h.u32_value(physical(s.address));
        h.u32_value(s.expected);
        h.u32_value(s.reject_mask);
    }
}

void hash_mod_immediates(ConfigHash &h, const GameConfig &cfg)
{
    if (cfg.mod_immediate_sites.empty()) return;
    // The expected word breaks ties between sites at the same address.
    const auto sites = sorted_by(cfg.mod_immediate_sites, [](const ModImmediateSite &s) {
        return std::make_tuple(physical(s.address), s.expected);
    });
    h.tag("mod_immediate_sites");
    h.u32_value(static_cast<u32>(sites.size()));
    for (const auto &s : sites) {
        h.u32_value(physical(s.address));
        h.u32_value(s.expected);
        h.u32_value(s.group);
        // The length goes in because it differs between sites: without it, values could not be
        // told from the fields of the next site. The values keep their config order, and each u16
        // is hashed as four bytes.
        h.u32_value(static_cast<u32>(s.values.size()));
        for (u16 v : s.values) h.u32_value(v);
    }
}

// Lists without a condition write their tag and a zero count even when empty: an empty "cull_bias"
// still adds 9 letters, a zero byte and 4 count bytes, 14 in all. Those behind an empty() test add
// nothing then. Moving a list from one kind to the other changes the hash of configs that leave it
// empty.
void hash_plain_lists(ConfigHash &h, const GameConfig &cfg)
{
    h.words("cull_bias", cfg.widescreen_cull_bias_sites);
    if (!cfg.widescreen_cull_bias_lower_sites.empty()) h.words("cull_bias_lower", cfg.widescreen_cull_bias_lower_sites);
    h.words("cull_range", cfg.widescreen_cull_range_sites);
    h.words("cull_a1", cfg.widescreen_cull_a1_sites);
    h.words("cull_screen_x", cfg.widescreen_cull_screen_x_sites);
    h.words("cull_slti", cfg.widescreen_cull_slti_sites);
    h.words("cull_slti_lower", cfg.widescreen_cull_slti_lower_sites);
    h.words("cull_bltz", cfg.widescreen_cull_bltz_sites);
    h.words("cull_negsub", cfg.widescreen_cull_negsub_sites);
    h.words("cull_vxrange", cfg.widescreen_cull_vxrange_sites);
    h.words("cull_depth", cfg.widescreen_cull_depth_sites);
    h.words("cull_plane_nx", cfg.widescreen_cull_plane_nx_sites);
    h.words("cull_xclip_load", cfg.widescreen_cull_xclip_load_sites);
    h.words("cull_nclip_keep", cfg.widescreen_cull_nclip_keep_sites);
    h.words("cull_nclip_exact", cfg.widescreen_cull_nclip_exact_sites);
    h.words("cull_branch_keep", cfg.widescreen_cull_branch_keep_sites);
    h.words("cull_w_imms", cfg.widescreen_cull_screen_w_imms);
    h.words("cull_h_imms", cfg.widescreen_cull_screen_h_imms);
    h.words("backdrop_x", cfg.widescreen_backdrop_x_sites);
    h.words("backdrop_unsquash", cfg.widescreen_backdrop_unsquash_funcs);
    if (!cfg.widescreen_cull_bgez_sites.empty()) h.words("cull_bgez", cfg.widescreen_cull_bgez_sites);
    if (!cfg.widescreen_cull_clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", cfg.widescreen_cull_clip_edge_x_load_sites);
        // The width is hashed only when there are clip-edge sites, so changing it without them
        // leaves the hash alone.
        u32 width = cfg.widescreen_cull_clip_edge_width;
        // Zero stands for "not set" and takes the first screen width in config order, or 320 if
        // there is none. With no widths listed, an unset value and a written 320 therefore hash
        // alike.
        if (width == 0)
            width = cfg.widescreen_cull_screen_w_imms.empty() ? 320 : cfg.widescreen_cull_screen_w_imms.front();
        h.u32_value(width);
    }
    if (!cfg.netplay_local_viewport_width_sites.empty()) {
        h.words("local_viewport_width", cfg.netplay_local_viewport_width_sites);
    }
}

void hash_site_records(ConfigHash &h, const GameConfig &cfg)
{
    h.tag("signed_x_bounds");
    const auto bounds = sorted_by(cfg.widescreen_signed_x_bounds, [](const WidescreenSignedBoundSite &s) {
        return std::make_tuple(s.address, s.expected);
    });
    h.u32_value(static_cast<u32>(bounds.size()));
    for (const auto &s : bounds) {
        h.u32_value(s.address);
        h.u32_value(s.expected);
    }

    h.tag("cull_keep");
    // The key covers all the hashed fields, so entries that compare equal are identical and their
    // order cannot matter.
    const auto keeps = sorted_by(cfg.widescreen_cull_keep, [](const WidescreenCullKeepSite &s) {
        return std::make_tuple(s.address, s.expected, s.result);
    });
    h.u32_value(static_cast<u32>(keeps.size()));
    for (const auto &s : keeps) {
        h.u32_value(s.address);
        h.u32_value(s.expected);
        h.u32_value(s.result);
    }

    if (!cfg.widescreen_cull_sxy.empty()) {
        h.tag("cull_sxy");
        const auto sxy =
            sorted_by(cfg.widescreen_cull_sxy, [](const WidescreenSxyCullSite &s) { return s.fold_addresses.front(); });
        h.u32_value(static_cast<u32>(sxy.size()));
        for (const auto &s : sxy) {
            // The count goes in first because it sets how many triples follow; array slots beyond
            // it stay out of the hash. A site with 3 vertices adds 1 + 3 * 3 + 2 = 12 words. The
            // count must not exceed the length of the three arrays.
            h.u32_value(s.vertex_count);
            for (size_t j = 0; j < s.vertex_count; ++j) {
                h.u32_value(s.fold_addresses[j]);
                h.u32_value(s.fold_expected[j]);
                h.u32_value(s.vertex_regs[j]);
            }
            h.u32_value(s.consumer_address);
            h.u32_value(s.consumer_expected);
        }
    }

    if (!cfg.widescreen_cull_scale.empty()) {
        h.tag("cull_scale");
        const auto scales =
            sorted_by(cfg.widescreen_cull_scale, [](const WidescreenCullScaleSite &s) { return s.address; });
        h.u32_value(static_cast<u32>(scales.size()));
        for (const auto &s : scales) {
            h.u32_value(s.address);
            h.u32_value(s.expected);
            h.u32_value(s.operand);
            h.u32_value(s.half_extent);
        }
    }

    h.tag("cull_angle");
    const auto angles = sorted_by(cfg.widescreen_cull_angle,
                                  [](const WidescreenAngleSite &s) { return std::make_tuple(s.address, s.expected); });
    h.u32_value(static_cast<u32>(angles.size()));
    for (const auto &s : angles) {
        h.u32_value(s.address);
        h.u32_value(s.expected);
    }
}

void hash_aspect_cone(ConfigHash &h, const GameConfig &cfg)
{
    h.tag("aspect_cone");
    const auto sites = sorted_by(cfg.widescreen_cull_aspect_cone_sites, [](const WidescreenAspectConeSite &s) {
        return std::make_tuple(s.address, s.expected);
    });
    h.u32_value(static_cast<u32>(sites.size()));
    for (const auto &s : sites) {
        // The order in the braces is the order of hashing. Each site adds these seven words and
        // one for the flag, 32 bytes in all.
        for (u32 v : {s.address, s.expected, s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg})
            h.u32_value(v);
        h.flag(s.queue_guard);
    }
    h.u32_value(cfg.widescreen_cull_aspect_cone_forward_addr);
    // Offsets equal to the default are left out, so {0, 2, 4} adds nothing while {0, 4, 8} adds
    // the marker and three words. The marker sets them apart from the fields that follow in either
    // case.
    if (cfg.widescreen_cull_aspect_cone_forward_offsets != kDefaultForwardOffsets) {
        h.u32_value(kForwardOffsetsMarker);
        for (u32 v : cfg.widescreen_cull_aspect_cone_forward_offsets) h.u32_value(v);
    }
    for (u32 v : {cfg.widescreen_cull_aspect_cone_object_type_offset, cfg.widescreen_cull_aspect_cone_object_reg,
                  cfg.widescreen_cull_aspect_cone_x_reg, cfg.widescreen_cull_aspect_cone_z_reg,
                  cfg.widescreen_cull_aspect_cone_y_reg, cfg.widescreen_cull_aspect_cone_hysteresis_pixels,
                  cfg.widescreen_cull_aspect_cone_queue_reserve}) {
        h.u32_value(v);
    }
    // These values are hashed in stored order without sorting, so swapping two different ones
    // changes the result.
    for (const auto *triple :
         {&cfg.widescreen_cull_aspect_cone_queue_count_addrs, &cfg.widescreen_cull_aspect_cone_queue_capacities,
          &cfg.widescreen_cull_aspect_cone_queue_type_masks}) {
        for (u32 v : *triple) h.u32_value(v);
    }
}

void hash_patches_and_batching(ConfigHash &h, const GameConfig &cfg)
{
    h.tag("instruction_patches");
    const auto patches = sorted_by(cfg.patches, [](const DavorailerPatch &p) {
        return std::make_tuple(physical(p.address), p.expected, p.replacement);
    });
    h.u32_value(static_cast<u32>(patches.size()));
    for (const auto &p : patches) {
        h.u32_value(physical(p.address));
        h.u32_value(p.expected);
        h.u32_value(p.replacement);
    }

    h.tag("load_charge_batch");
    h.flag(cfg.load_charge_batch);
    // Sorted in a copy but not stripped of duplicates, so a function listed twice counts twice
    // here, unlike in the lists that go through words. The list is hashed even when the flag above
    // is off.
    std::vector<u32> funcs = cfg.load_charge_batch_funcs;
    std::sort(funcs.begin(), funcs.end());
    h.u32_value(static_cast<u32>(funcs.size()));
    for (u32 f : funcs) h.u32_value(f);
}

} // namespace

void ConfigHash::byte(u8 b)
{
    // FNV-1a mixes the byte in before it multiplies; the other order would be FNV-1 and give
    // different hashes.
    h_ = (h_ ^ b) * kFnvPrime;
}

void ConfigHash::u32_value(u32 v)
{
    // Shifting out the low byte first makes the result independent of the host's byte order:
    // 0x12345678 goes in as 78, 56, 34, 12.
    for (int i = 0; i < 4; ++i) byte(static_cast<u8>(v >> (8 * i)));
}

void ConfigHash::flag(bool x)
{
    u32_value(x ? 1 : 0);
}

void ConfigHash::tag(std::string_view text)
{
    for (char c : text) byte(static_cast<u8>(c));
    // The zero byte ends the text, so that a tag cannot run into the bytes after it.
    byte(0);
}

void ConfigHash::words(std::string_view name, std::vector<u32> list)
{
    tag(name);
    std::sort(list.begin(), list.end());
    // unique drops only neighbouring repeats, so the sort must come first. The list {8, 4, 8}
    // becomes {4, 8} and is hashed with the count 2.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    u32_value(static_cast<u32>(list.size()));
    for (u32 v : list) u32_value(v);
}

u32 overlay_codegen_config_hash(const GameConfig &cfg)
{
    ConfigHash h;
    h.tag("quillfern-overlay-config-v1");
    h.words("sprite_tag_funcs", cfg.widescreen_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", cfg.mod_function_entry_funcs);
    hash_cull_packed_x(h, cfg);
    hash_cull_masked_reject(h, cfg);
    if (!cfg.mod_instruction_sites.empty()) h.words("mod_instruction_sites", cfg.mod_instruction_sites);
    hash_mod_immediates(h, cfg);
    hash_plain_lists(h, cfg);
    // The five values below share one tag and have no counts, so they are told apart by position
    // alone. A setting added under its own tag, and only when it is in use, would leave the hashes
    // of configs without it as they are.
    h.tag("flags");
    h.flag(cfg.widescreen_cull_auto_screen_x);
    h.flag(cfg.widescreen_cull_auto_backdrop);
    h.u32_value(cfg.widescreen_bg2d_init_func);
    h.u32_value(cfg.widescreen_cull_guard_pixels);
    h.u32_value(cfg.widescreen_cull_activation_guard_pixels);
    hash_site_records(h, cfg);
    hash_aspect_cone(h, cfg);
    hash_patches_and_batching(h, cfg);
    return h.value();
}

} // namespace QuillfernV4
