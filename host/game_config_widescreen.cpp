// The widescreen and mod site tables of game.toml, handed to their setters. Lists of records go
// out as parallel lists of their fields, each with its length.
#include <algorithm>
#include <array>
#include <vector>

#include "exec/draw_distance.h"
#include "exec/mod_immediate.h"
#include "geometry/widescreen.h"
#include "gl/gpu_gl_renderer.h"
#include "host/game_config_start.h"
#include "host/host_settings.h"

using QuillfernV4::GameConfig;

namespace {

// Setter lengths are int while container sizes are size_t, so each count passed out in this
// namespace is narrowed here.
int count_of(size_t n) { return static_cast<int>(n); }

// Field f of every record, in order.
template <typename Record, typename Field>
std::vector<u32> field(const std::vector<Record> &records, Field f)
{
    // Turns one member of each record into a column. The result has one entry per record and in
    // record order, so columns taken from the same list line up by index and can share one count.
    // An empty list gives an empty column.
    std::vector<u32> values;
    values.reserve(records.size());
    // The cast lets signed or narrower members share the u32 column; a negative value wraps, so -1
    // would go out as 0xFFFFFFFF.
    for (const Record &record : records) values.push_back(static_cast<u32>(record.*f));
    return values;
}

// For setters that take a single address list. An empty list is still handed over, with count 0
// and a data pointer that may be null. The setter's int result is dropped.
void set_site_list(int (*setter)(const u32 *, int), const std::vector<u32> &sites)
{
    setter(sites.data(), count_of(sites.size()));
}

void apply_auto_ui_and_2d(const GameConfig &cfg)
{
    g_ws_anchor_addr = cfg.widescreen_sprite_anchor_addr;
    g_ws_hud_sprt = cfg.widescreen_hud_sprt_squash;
    gpu_ws_set_auto_ui_squash(cfg.widescreen_auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(cfg.widescreen_auto_ui_in_place);
    // The same flag goes to this global and, on the next line, to the renderer's setter. Keep the
    // two together so that they cannot disagree.
    g_ws_auto_ui_proportional_cfg = cfg.widescreen_auto_ui_proportional;
    gpu_ws_set_auto_ui_proportional(cfg.widescreen_auto_ui_proportional);
    gpu_ws_set_full_2d(cfg.widescreen_full_2d);
    gpu_ws_bg2d_configure(cfg.widescreen_bg2d_layer_base, cfg.widescreen_bg2d_ring_base,
                          cfg.widescreen_bg2d_map_size_addr, cfg.widescreen_bg2d_layer_stride_addr,
                          cfg.widescreen_bg2d_ring_cols, cfg.widescreen_bg2d_layer_count,
                          cfg.widescreen_bg2d_layer_struct_stride, cfg.widescreen_bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(cfg.widescreen_gte_game_mode);
    gpu_ws_set_precise_nclip(cfg.widescreen_precise_nclip);
    // The address is paired with a list of values and its length; the length is 0 when the config
    // lists no values.
    gpu_ws_set_gameplay_state_gate(cfg.widescreen_gameplay_state_addr, cfg.widescreen_gameplay_state_values.data(),
                                   count_of(cfg.widescreen_gameplay_state_values.size()));
}

void apply_native_wide(const GameConfig &cfg)
{
    g_ws_native_wide = cfg.widescreen_native_wide;
    gpu_ws_set_nw_hud_corners(cfg.widescreen_nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(cfg.widescreen_nw_left_hud_packet_lo, cfg.widescreen_nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(cfg.widescreen_nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(cfg.widescreen_nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(cfg.widescreen_nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(cfg.widescreen_nw_textured_edges, cfg.widescreen_nw_textured_edge_scale);
    // The sense is inverted here: asking for the full mirror turns the fast wide path off, and
    // leaving it out turns the fast path on.
    gl_renderer_set_wide_fast(!cfg.widescreen_nw_full_mirror);

    const auto &bounds = cfg.widescreen_signed_x_bounds;
    // Entry i of both columns comes from bounds[i], which is why one count serves both. The
    // columns are locals, so the pointers passed below are valid only until this function returns.
    // The same holds for the other columns built by field.
    const std::vector<u32> bound_pcs = field(bounds, &QuillfernV4::WidescreenSignedBoundSite::address);
    const std::vector<u32> bound_words = field(bounds, &QuillfernV4::WidescreenSignedBoundSite::expected);
    gpu_ws_set_signed_x_bound_sites(bound_pcs.data(), bound_words.data(), count_of(bounds.size()));
    gpu_ws_set_clear_reveal(cfg.widescreen_clear_reveal);
    gpu_ws_set_cull_guard_pixels(static_cast<int>(cfg.widescreen_cull_guard_pixels));
    gpu_ws_set_activation_guard_pixels(static_cast<int>(cfg.widescreen_cull_activation_guard_pixels));
}

void apply_cull_site_lists(const GameConfig &cfg)
{
    // These three lists are independent of one another, unlike the columns built by field: each
    // has its own length, and index i in one has no relation to index i in the next.
    gpu_ws_set_explicit_cull_sites(cfg.widescreen_cull_bias_sites.data(), count_of(cfg.widescreen_cull_bias_sites.size()),
                                   cfg.widescreen_cull_slti_sites.data(), count_of(cfg.widescreen_cull_slti_sites.size()),
                                   cfg.widescreen_cull_range_sites.data(),
                                   count_of(cfg.widescreen_cull_range_sites.size()));
    set_site_list(gpu_ws_set_slti_lower_cull_sites, cfg.widescreen_cull_slti_lower_sites);
    set_site_list(gpu_ws_set_bias_lower_cull_sites, cfg.widescreen_cull_bias_lower_sites);
    set_site_list(gpu_ws_set_negsub_cull_sites, cfg.widescreen_cull_negsub_sites);
    set_site_list(gpu_ws_set_vxrange_cull_sites, cfg.widescreen_cull_vxrange_sites);
    set_site_list(gpu_ws_set_depth_cull_sites, cfg.widescreen_cull_depth_sites);
    set_site_list(gpu_ws_set_plane_nx_sites, cfg.widescreen_cull_plane_nx_sites);
    set_site_list(gpu_ws_set_xclip_load_sites, cfg.widescreen_cull_xclip_load_sites);
    // Three independent lists again, each followed by its own length; keep every pointer next to
    // the count of the same list.
    gpu_ws_set_branch_cull_sites(cfg.widescreen_cull_bltz_sites.data(), count_of(cfg.widescreen_cull_bltz_sites.size()),
                                 cfg.widescreen_cull_bgez_sites.data(), count_of(cfg.widescreen_cull_bgez_sites.size()),
                                 cfg.widescreen_cull_branch_keep_sites.data(),
                                 count_of(cfg.widescreen_cull_branch_keep_sites.size()));
    const std::vector<u32> &clip_edge = cfg.widescreen_cull_clip_edge_x_load_sites;
    // The width is worked out by clip_edge_width_for rather than read directly, so a config that
    // leaves it at zero still sends a fallback value with the sites.
    gpu_ws_set_clip_edge_x_load_sites(clip_edge.data(), count_of(clip_edge.size()),
                                      static_cast<int>(clip_edge_width_for(cfg)));
}

void apply_keep_and_sxy_sites(const GameConfig &cfg)
{
    using QuillfernV4::WidescreenCullKeepSite;
    const auto &keep = cfg.widescreen_cull_keep;
    // Three columns over the same records: address, expected word and result. They must all be
    // built from keep, because only keep.size() is passed as their length.
    const std::vector<u32> keep_pcs = field(keep, &WidescreenCullKeepSite::address);
    const std::vector<u32> keep_words = field(keep, &WidescreenCullKeepSite::expected);
    const std::vector<u32> keep_flags = field(keep, &WidescreenCullKeepSite::result);
    gpu_ws_set_cull_keep_sites(keep_pcs.data(), keep_words.data(), keep_flags.data(), count_of(keep.size()));

    // Four folds per record; a triangle's fourth stays zero.
    const auto &sxy = cfg.widescreen_cull_sxy;
    // The per-fold arrays are flattened with a stride of 4 and start out as zeros, so record 1's
    // fold 2 lands at index 1 * 4 + 2 = 6. The kinds and test arrays hold one entry per record
    // instead.
    std::vector<u32> kinds, fold_pcs(sxy.size() * 4), fold_words(sxy.size() * 4), vertex_regs(sxy.size() * 4);
    std::vector<u32> test_pcs, test_words;
    for (size_t i = 0; i < sxy.size(); ++i) {
        kinds.push_back(sxy[i].vertex_count);
        for (size_t f = 0; f < 4; ++f) {
            // Each of the three lists is checked against its own size, so a short one leaves zeros
            // in its slots without shifting the next record. With three addresses, slot i * 4 + 3
            // keeps its zero. Entries past the fourth are not read.
            if (f < sxy[i].fold_addresses.size()) fold_pcs[i * 4 + f] = sxy[i].fold_addresses[f];
            if (f < sxy[i].fold_expected.size()) fold_words[i * 4 + f] = sxy[i].fold_expected[f];
            if (f < sxy[i].vertex_regs.size()) vertex_regs[i * 4 + f] = sxy[i].vertex_regs[f];
        }
        test_pcs.push_back(sxy[i].consumer_address);
        test_words.push_back(sxy[i].consumer_expected);
    }
    // The count is the number of records, not of folds: two records give a count of 2 while each
    // fold array holds 8 entries.
    gpu_ws_set_sxy_cull_sites(kinds.data(), fold_pcs.data(), fold_words.data(), vertex_regs.data(), test_pcs.data(),
                              test_words.data(), count_of(sxy.size()));
}

void apply_word_site_tables(const GameConfig &cfg)
{
    using namespace QuillfernV4;
    const auto &packed = cfg.widescreen_cull_packed_x;
    const std::vector<u32> packed_pcs = field(packed, &WidescreenPackedXSite::address);
    const std::vector<u32> packed_words = field(packed, &WidescreenPackedXSite::expected);
    gpu_ws_set_packed_x_sites(packed_pcs.data(), packed_words.data(), count_of(packed.size()));

    const auto &masked = cfg.widescreen_cull_masked_reject;
    // The mask travels as a third column beside address and expected word, so each site can carry
    // a different mask.
    const std::vector<u32> masked_pcs = field(masked, &WidescreenMaskedRejectSite::address);
    const std::vector<u32> masked_words = field(masked, &WidescreenMaskedRejectSite::expected);
    const std::vector<u32> masks = field(masked, &WidescreenMaskedRejectSite::reject_mask);
    gpu_ws_set_masked_reject_sites(masked_pcs.data(), masked_words.data(), masks.data(), count_of(masked.size()));

    const auto &scale = cfg.widescreen_cull_scale;
    // Four columns share scale.size(). A new member of this record would need its own column here
    // and a matching parameter in the setter.
    const std::vector<u32> scale_pcs = field(scale, &WidescreenCullScaleSite::address);
    const std::vector<u32> scale_words = field(scale, &WidescreenCullScaleSite::expected);
    const std::vector<u32> operands = field(scale, &WidescreenCullScaleSite::operand);
    const std::vector<u32> half_extents = field(scale, &WidescreenCullScaleSite::half_extent);
    gpu_ws_set_cull_scale_sites(scale_pcs.data(), scale_words.data(), operands.data(), half_extents.data(),
                                count_of(scale.size()));

    const auto &angle = cfg.widescreen_cull_angle;
    const std::vector<u32> angle_pcs = field(angle, &WidescreenAngleSite::address);
    const std::vector<u32> angle_words = field(angle, &WidescreenAngleSite::expected);
    gpu_ws_set_angle_sites(angle_pcs.data(), angle_words.data(), count_of(angle.size()));
}

void apply_mod_sites(const GameConfig &cfg)
{
    // This setter takes an array of structs instead of parallel columns, so each record is
    // converted whole, with reg and max cast to u32. The initialiser is positional and depends on
    // the member order of PSXDrawDistanceClampSite.
    std::vector<PSXDrawDistanceClampSite> clamps;
    for (const QuillfernV4::DrawDistanceClampSite &site : cfg.draw_distance_clamps)
        clamps.push_back({site.address, site.expected, static_cast<u32>(site.reg), static_cast<u32>(site.max)});
    psx_draw_distance_set_clamp_sites(clamps.data(), count_of(clamps.size()));

    std::vector<ZIDOviImmediateSite> immediates;
    for (const QuillfernV4::ModImmediateSite &site : cfg.mod_immediate_sites) {
        // The trailing empty braces zero the values array before the copy, so a site with 3 values
        // fills slots 0 to 2 and leaves the later slots at 0.
        ZIDOviImmediateSite entry{site.address, site.expected, site.group, static_cast<u32>(site.values.size()), {}};
        std::copy_n(site.values.begin(), std::min<size_t>(site.values.size(), 15), entry.values);
        immediates.push_back(entry);
    }
    psx_mod_immediate_set_sites(immediates.data(), count_of(immediates.size()));
}

void apply_aspect_cone(const GameConfig &cfg)
{
    using QuillfernV4::WidescreenAspectConeSite;
    const auto &sites = cfg.widescreen_cull_aspect_cone_sites;
    // Eight columns are taken from the same records, and the setter receives a single count for
    // all of them. The argument order of the call has y_regs after z_regs, matching the order in
    // which they are built.
    const std::vector<u32> pcs = field(sites, &WidescreenAspectConeSite::address);
    const std::vector<u32> words = field(sites, &WidescreenAspectConeSite::expected);
    const std::vector<u32> thresholds = field(sites, &WidescreenAspectConeSite::cosine_threshold);
    const std::vector<u32> object_regs = field(sites, &WidescreenAspectConeSite::object_reg);
    const std::vector<u32> x_regs = field(sites, &WidescreenAspectConeSite::x_reg);
    const std::vector<u32> z_regs = field(sites, &WidescreenAspectConeSite::z_reg);
    const std::vector<u32> y_regs = field(sites, &WidescreenAspectConeSite::y_reg);
    const std::vector<u32> guards = field(sites, &WidescreenAspectConeSite::queue_guard);
    // Only the per-site columns are covered by the count. The forward offsets and the three queue
    // tables go out as bare pointers without a length, so their sizes have to be agreed with the
    // setter in advance.
    gpu_ws_set_aspect_cone(pcs.data(), words.data(), thresholds.data(), object_regs.data(), x_regs.data(),
                           z_regs.data(), y_regs.data(), guards.data(), count_of(sites.size()),
                           cfg.widescreen_cull_aspect_cone_forward_addr,
                           cfg.widescreen_cull_aspect_cone_forward_offsets.data(),
                           static_cast<int>(cfg.widescreen_cull_aspect_cone_object_type_offset),
                           static_cast<int>(cfg.widescreen_cull_aspect_cone_hysteresis_pixels),
                           static_cast<int>(cfg.widescreen_cull_aspect_cone_queue_reserve),
                           cfg.widescreen_cull_aspect_cone_queue_count_addrs.data(),
                           cfg.widescreen_cull_aspect_cone_queue_capacities.data(),
                           cfg.widescreen_cull_aspect_cone_queue_type_masks.data());
}

void apply_dome_hooks_and_screen_sites(const GameConfig &cfg)
{
    gte_ws_configure_dome_sites(cfg.widescreen_dome_call_sites.data(), count_of(cfg.widescreen_dome_call_sites.size()));
    gpu_ws_set_auto_hooks(cfg.widescreen_cull_auto_screen_x, cfg.widescreen_cull_auto_backdrop);
    set_site_list(gpu_ws_set_cull_screen_x_sites, cfg.widescreen_cull_screen_x_sites);
    const std::vector<u32> &widths = cfg.widescreen_cull_screen_w_imms;
    const std::vector<u32> &heights = cfg.widescreen_cull_screen_h_imms;
    // One list with entries is enough to make the call, and the other then goes out with count 0.
    // When both are empty the setter is not called at all, unlike the lists sent through
    // set_site_list.
    if (!widths.empty() || !heights.empty())
        gpu_ws_set_cull_imms(widths.data(), count_of(widths.size()), heights.data(), count_of(heights.size()));
    const std::vector<u32> &backdrop = cfg.widescreen_backdrop_x_sites;
    // An empty list skips the call here too, so applying a config without backdrop sites leaves
    // earlier ones as they were set.
    if (!backdrop.empty()) psx_ws_set_backdrop_sites(backdrop.data(), count_of(backdrop.size()));
}

} // namespace

// Picks the width in three steps: a nonzero configured width wins, then the first screen width
// immediate, then 320. With the width at 0 and immediates {384, 512} the result is 384; with no
// immediates it is 320. Zero therefore means unset and cannot be chosen as a width.
u32 clip_edge_width_for(const GameConfig &cfg)
{
    if (cfg.widescreen_cull_clip_edge_width != 0) return cfg.widescreen_cull_clip_edge_width;
    if (!cfg.widescreen_cull_screen_w_imms.empty()) return cfg.widescreen_cull_screen_w_imms.front();
    return 320;
}

// Each step reads only cfg and none uses a result of an earlier one. The clip edge width needed by
// the cull lists is derived from cfg, so it does not matter that the screen width immediates are
// handed over later, in the last step.
void apply_game_widescreen_tables(const GameConfig &cfg)
{
    apply_auto_ui_and_2d(cfg);
    apply_native_wide(cfg);
    apply_cull_site_lists(cfg);
    apply_keep_and_sxy_sites(cfg);
    apply_word_site_tables(cfg);
    apply_mod_sites(cfg);
    apply_aspect_cone(cfg);
    apply_dome_hooks_and_screen_sites(cfg);
}
