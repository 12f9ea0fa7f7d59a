// game.toml in memory and its reader. load_game_config() returns the complete record or throws;
// no partly filled record ever reaches the caller.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace QuillfernV4 {

// The address keeps its segment as written, so 0x00010000, 0x80010000 and 0xA0010000 reach the
// same RAM but compare unequal. Strip the segment bits before comparing two patches or looking one
// up.
struct DavorailerPatch {
    std::string id;
    u32 address = 0; // as written (KUSEG, KSEG0 or KSEG1 form)
    u32 expected = 0;
    u32 replacement = 0;
    std::string note;
};

// draw_distance_clamp_reads() takes a general register from 1 to 31, so the default reg of 0 is
// outside its range and a site needs a real register before that test. The field is signed while
// the parameter is unsigned: a negative number would turn into a huge one, so check the range
// before converting.
struct DrawDistanceClampSite {
    u32 address = 0;
    u32 expected = 0;
    s32 reg = 0;
    s32 max = 0;
};

// mod_immediate_site_error() judges a filled site and returns the first reason against it as text,
// so test its result for emptiness and not as a success flag. The values are 16 bits wide, like
// the immediate field of a MIPS instruction; a wider number has to be range-checked before it is
// stored.
struct ModImmediateSite {
    u32 address = 0;
    u32 expected = 0;
    u32 group = 0;
    std::vector<u16> values;
};

// Has the same two members as WidescreenPackedXSite and WidescreenAngleSite but is a type of its
// own, so the compiler refuses an object of one kind in a list of another.
struct WidescreenSignedBoundSite {
    u32 address = 0;
    u32 expected = 0;
};

struct WidescreenMaskedRejectSite {
    u32 address = 0;
    u32 expected = 0;
    u32 reject_mask = 0;
};

struct WidescreenPackedXSite {
    u32 address = 0;
    u32 expected = 0;
};

struct WidescreenCullKeepSite {
    u32 address = 0;
    u32 expected = 0;
    u32 result = 0;
};

struct WidescreenCullScaleSite {
    u32 address = 0;
    u32 expected = 0;
    // In a MIPS instruction word rs occupies bits 25 to 21 and rt bits 20 to 16. For the word
    // 0x00A41021, rs is 5 and rt is 4, so operand 0 selects register 5 and operand 1 register 4.
    u32 operand = 0; // 0 rs, 1 rt
    u32 half_extent = 0;
};

struct WidescreenAngleSite {
    u32 address = 0;
    u32 expected = 0;
};

// The lists are separate vectors and the struct does not tie their lengths together. Code that
// walks two of them with one index has to compare their sizes first.
struct WidescreenSxyCullSite {
    u32 vertex_count = 0;
    std::vector<u32> fold_addresses;
    std::vector<u32> fold_expected;
    std::vector<u32> vertex_regs;
    u32 consumer_address = 0;
    u32 consumer_expected = 0;
};

struct WidescreenAspectConeSite {
    u32 address = 0;
    u32 expected = 0;
    u32 cosine_threshold = 0;
    u32 object_reg = 0;
    u32 x_reg = 0;
    u32 z_reg = 0;
    u32 y_reg = 0;
    // The one member that does not start at zero: a default-built site has it on, and turning it
    // off takes an explicit false.
    bool queue_guard = true;
};

// The run-time part of game.toml: [localization], [runtime], [lumbra_timing], [timing], [video],
// [launcher], [audio] and [controller]. has_ flags tell a value given in game.toml from a default.
struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
        // Needed by the comparison of RuntimeConfig: a vector can be compared only if its elements
        // can, and without this the outer defaulted operator would be deleted. The same holds for
        // the other two nested types.
        bool operator==(const LanguageOption &) const = default;
    };
    struct WarmCdRoute {
        s32 arm_lba = 0;
        std::vector<s32> lbas;
        // Separate from the member of the same name in RuntimeConfig, which starts at 0 and has a
        // has_ flag; this one starts at 32 and has none.
        s32 instant_max_per_frame = 32;
        bool operator==(const WarmCdRoute &) const = default;
    };
    struct GuestCycleScaleGatePred {
        u32 addr = 0;
        u32 size = 4;
        // All 32 bits are set, so a word ANDed with the default mask is unchanged.
        u32 mask = 0xFFFFFFFFu;
        u32 value = 0;
        bool operator==(const GuestCycleScaleGatePred &) const = default;
    };

    bool has_debug_port = false;
    // Holds 0 to 65535. Range-check a wider integer before storing it, since 70000 would wrap to
    // 4464.
    u16 debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    // Read it together with its flag: the 0 here is also what a written 0 looks like.
    s32 instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    // Tells a written false from the default false; turbo_loads alone looks the same in both
    // cases.
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    std::vector<u32> idle_skip_store_counter_sites;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    // Zero is a representable address, so the flag and not the value says whether a floor was
    // given.
    u32 overlay_region_floor = 0;
    std::vector<u32> overlay_native_block;
    bool lumbra_timing = false;
    std::string lumbra_mode = "stock";
    s32 lumbra_extra_early = 0;
    s32 lumbra_extra_late = 0;
    s32 supersampling = 1;
    s32 depth24_trailing_margin = 8;
    bool has_depth24_trailing_margin = false;
    bool fmv_crop_to_picture = true;
    s32 internal_resolution = 0;
    bool dynamic_resolution = false;
    s32 dynamic_resolution_min = 720;
    s32 resolution_reference_lines = 240;
    s32 match_display_max_lines = 0;
    s32 supersample_disable_at_lines = 0;
    s32 window_width = 0;
    bool antialiasing = true;
    s32 antialiasing_mode = 0;
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    s32 supersample_milli = 1000;
    s32 texture_filtering = 0;
    s32 fmv_filter = 0;
    s32 renderer = 1;
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    s32 texture_lod = 0;
    s32 anisotropic_filtering = 1;
    bool accurate_blending = true;
    s32 dithering = 1;
    bool pgxp_color_correction = false;
    s32 pgxp_seam = 0;
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool quick_controls = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    s32 frame_generation_method = 0;
    s32 guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    bool guest_cycle_scale_batch = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    s32 vsync = 1;
    bool frame_interpolation = false;
    s32 frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    s32 crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    s32 fmv_skip_total_table = 0;
    s32 fmv_skip_movie_id = 0;
    s32 fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    s32 fmv_skip_no_xa_hold = 4;
    // The default 4:3 is also the narrowest shape that parse_aspect_ratio() accepts. Width and
    // height stay separate integers, so ratios can be compared by exact products instead of
    // rounded quotients.
    s32 aspect_w = 4;
    s32 aspect_h = 3;
    s32 buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_config = false;
    // 1 is the number of kPadModeAnalog. This header does not include config_values.h, so the
    // literals here must be changed by hand if that enum is renumbered.
    s32 p1_mode = 1;
    s32 p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    // A deadzone of 0 can be a deliberate setting, so absence needs its own flag.
    bool has_deadzone = false;
    s32 deadzone = 0;
    bool has_multitap_port = false;
    s32 multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool select_shortcuts = true;
    bool experimental_jogcon_force_feedback = false;
    bool experimental_jogcon_force_feedback_invert = false;
    bool has_multitap_analog = false;
    // On by default, so the flag is what separates a written true from silence; the same goes for
    // multitap below.
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    s32 anti_deadzone = 0;

    // Compares member by member, has_ flags included: a record with multitap written as true
    // differs from one that merely defaults to true. Lists must match in order as well as content,
    // and floating-point members compare exactly, so a NaN makes a record unequal even to itself.
    // A new member joins the comparison automatically, provided its type can be compared.
    bool operator==(const RuntimeConfig &) const = default;
};

// Holds both what shapes generated code and what matters only at run time.
// overlay_codegen_config_hash() covers the first kind and names the overlay cache directories, so
// a new member that changes generated code has to be added there too; otherwise two different
// configurations would share a directory. Unlike RuntimeConfig, this struct defines no comparison.
struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    // The 0 is only the state before loading: the reader puts 1 here when the key is absent.
    s32 players = 0;
    // Empty after loading when a set names no executable, so test it before opening.
    std::filesystem::path exe_path;
    u32 load_address = 0;
    u32 entry_pc = 0;
    // A written value is kept exactly as given; one taken from the executable's header is rounded
    // up to a multiple of 4096. It is 0 for a set with neither source.
    u32 text_size = 0;
    u32 stack_base = 0;
    std::vector<std::filesystem::path> discs;
    // Read independently of discs, so bound an index by this list's own size.
    std::vector<std::string> disc_serials;
    // Distinct 1-based positions in discs, in the order written: an entry of 2 means discs[1], so
    // subtract one before indexing.
    std::vector<s32> program_discs;
    bool has_disc_crc = false;
    u32 disc_crc = 0;
    // Lower case, or empty when the key is absent; compare it with a lower-case digest.
    std::string disc_sha1;
    // Each entry has 64 lower-case hexadecimal digits. Empty means that no such requirement was
    // written, since the reader refuses an empty list.
    std::vector<std::string> required_disc_sha256;
    std::vector<std::string> required_disc_fps;

    bool netplay_require_cue = false;
    s32 netplay_required_tracks = 0;
    bool netplay_has_required_leadout_lba = false;
    // Zero is a possible value here, so consult the flag before comparing.
    s32 netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::vector<std::string> netplay_required_disc_fps;
    std::string netplay_local_viewport;
    std::string netplay_local_viewport_aspect;
    std::string netplay_local_viewport_renderer;
    std::vector<u32> netplay_local_viewport_width_sites;
    u32 netplay_local_viewport_state_addr = 0;
    std::vector<u32> netplay_local_viewport_state_values;
    bool netplay_content_negotiation = false;

    std::filesystem::path seeds_path;
    std::filesystem::path bios_thunks_path;
    std::filesystem::path bios_config_path;
    std::filesystem::path out_dir;
    bool strict = false;
    std::string discovery;
    std::string out_stem;
    std::vector<DavorailerPatch> patches;

    // Assigned as a whole from parse_runtime_block(), not merged with what was here before.
    RuntimeConfig runtime;

    std::vector<u32> widescreen_sprite_tag_funcs;
    u32 widescreen_sprite_anchor_addr = 0;
    bool widescreen_hud_sprt_squash = false;
    bool widescreen_auto_ui_squash = false;
    bool widescreen_auto_ui_in_place = false;
    bool widescreen_auto_ui_proportional = false;
    bool widescreen_full_2d = false;
    bool widescreen_gte_game_mode = false;
    bool widescreen_precise_nclip = false;

    std::vector<u32> data_shard_funcs;
    std::vector<u32> mod_function_entry_funcs;
    std::vector<u32> mod_instruction_sites;
    std::vector<u32> hot_funcs;
    bool load_charge_batch = false;
    std::vector<u32> load_charge_batch_funcs;
    u32 vsync_query_func = 0;
    u32 vsync_query_counter_addr = 0;
    u32 vsync_query_gpustat_ptr_addr = 0;
    u32 vsync_query_timer1_ptr_addr = 0;
    u32 vsync_query_timer1_cache_addr = 0;
    std::vector<u32> vsync_query_event_horizon_sites;
    std::vector<u32> vsync_query_event_horizon_extra_sites;
    bool vsync_query_event_horizon_any = false;

    std::vector<u32> widescreen_cull_bias_sites;
    std::vector<u32> widescreen_cull_bias_lower_sites;
    std::vector<u32> widescreen_cull_range_sites;
    std::vector<u32> widescreen_cull_a1_sites;
    std::vector<u32> widescreen_cull_screen_x_sites;
    std::vector<u32> widescreen_cull_slti_sites;
    std::vector<u32> widescreen_cull_slti_lower_sites;
    std::vector<u32> widescreen_cull_bltz_sites;
    std::vector<u32> widescreen_cull_negsub_sites;
    std::vector<u32> widescreen_cull_vxrange_sites;
    std::vector<u32> widescreen_cull_depth_sites;
    std::vector<u32> widescreen_cull_plane_nx_sites;
    std::vector<u32> widescreen_cull_xclip_load_sites;
    std::vector<u32> widescreen_cull_nclip_keep_sites;
    std::vector<u32> widescreen_cull_nclip_exact_sites;
    std::vector<u32> widescreen_cull_branch_keep_sites;
    std::vector<u32> widescreen_cull_bgez_sites;
    std::vector<u32> widescreen_cull_clip_edge_x_load_sites;
    u32 widescreen_cull_clip_edge_width = 0;
    std::vector<WidescreenMaskedRejectSite> widescreen_cull_masked_reject;
    std::vector<WidescreenCullKeepSite> widescreen_cull_keep;
    std::vector<WidescreenSxyCullSite> widescreen_cull_sxy;
    std::vector<WidescreenCullScaleSite> widescreen_cull_scale;
    std::vector<WidescreenAngleSite> widescreen_cull_angle;
    std::vector<WidescreenAspectConeSite> widescreen_cull_aspect_cone_sites;
    u32 widescreen_cull_aspect_cone_forward_addr = 0;
    // The offsets step by two bytes, the size of a halfword: from a base of 0x80010000 they reach
    // 0x80010000, 0x80010002 and 0x80010004.
    std::array<u32, 3> widescreen_cull_aspect_cone_forward_offsets = {0, 2, 4};
    u32 widescreen_cull_aspect_cone_object_type_offset = 0;
    u32 widescreen_cull_aspect_cone_object_reg = 0;
    u32 widescreen_cull_aspect_cone_x_reg = 0;
    u32 widescreen_cull_aspect_cone_z_reg = 0;
    u32 widescreen_cull_aspect_cone_y_reg = 0;
    u32 widescreen_cull_aspect_cone_hysteresis_pixels = 0;
    u32 widescreen_cull_aspect_cone_queue_reserve = 0;
    // This array and the two after it have the same fixed length, so one index from 0 to 2 is
    // valid in all three.
    std::array<u32, 3> widescreen_cull_aspect_cone_queue_count_addrs = {0, 0, 0};
    std::array<u32, 3> widescreen_cull_aspect_cone_queue_capacities = {0, 0, 0};
    std::array<u32, 3> widescreen_cull_aspect_cone_queue_type_masks = {0, 0, 0};
    u32 widescreen_cull_guard_pixels = 0;
    u32 widescreen_cull_activation_guard_pixels = 0;
    // The two defaults differ by one because a MIPS slti is a strict less-than: an immediate of
    // 320 tests x < 320, and 321 tests x <= 320. The list does not start empty, so a reader that
    // appends instead of assigning would keep both defaults.
    std::vector<u32> widescreen_cull_screen_w_imms = {320, 321};
    std::vector<u32> widescreen_cull_screen_h_imms = {224, 241};
    bool widescreen_cull_auto_screen_x = false;
    bool widescreen_cull_auto_backdrop = false;

    u32 widescreen_gameplay_state_addr = 0;
    std::vector<u32> widescreen_gameplay_state_values;
    bool widescreen_native_wide = false;
    bool widescreen_nw_hud_corners = false;
    u32 widescreen_nw_left_hud_packet_lo = 0;
    u32 widescreen_nw_left_hud_packet_hi = 0;
    bool widescreen_nw_backdrop = false;
    bool widescreen_clear_reveal = false;
    bool widescreen_nw_flat_backdrop = false;
    bool widescreen_nw_phase_backdrop = false;
    bool widescreen_nw_textured_edges = false;
    s32 widescreen_nw_textured_edge_scale = 0;
    bool widescreen_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> widescreen_signed_x_bounds;
    bool widescreen_offer = false;
    // Not the same object as runtime.offer_vulkan; setting one leaves the other unchanged.
    bool offer_vulkan = false;
    bool widescreen_offer_ultrawide = false;
    bool widescreen_adaptive_view = false;

    u32 widescreen_bg2d_count_site = 0;
    u32 widescreen_bg2d_startcol_site = 0;
    u32 widescreen_bg2d_startx_site = 0;
    u32 widescreen_bg2d_stream_left_site = 0;
    u32 widescreen_bg2d_stream_right_site = 0;
    u32 widescreen_bg2d_bufbase_site = 0;
    u32 widescreen_bg2d_cap_site = 0;
    // This default and the next three are nonzero KSEG0 addresses, so a test against zero does not
    // show whether they were configured. The site members above do start at zero.
    u32 widescreen_bg2d_layer_base = 0x800971F8u;
    u32 widescreen_bg2d_ring_base = 0x800A21B8u;
    u32 widescreen_bg2d_map_size_addr = 0x800CD338u;
    u32 widescreen_bg2d_layer_stride_addr = 0x8008EC10u;
    u32 widescreen_bg2d_ring_cols = 64;
    u32 widescreen_bg2d_layer_count = 3;
    u32 widescreen_bg2d_layer_struct_stride = 84;
    u32 widescreen_bg2d_init_func = 0;
    u32 widescreen_bg2d_packet_cap = 1000;
    std::vector<u32> widescreen_backdrop_x_sites;
    std::vector<u32> widescreen_backdrop_unsquash_funcs;
    std::vector<u32> widescreen_dome_call_sites;

    std::vector<DrawDistanceClampSite> draw_distance_clamps;
    std::vector<ModImmediateSite> mod_immediate_sites;
    std::vector<WidescreenPackedXSite> widescreen_cull_packed_x;
};

// A relative path depends on the current directory at the time of the call, so call it before
// changing directory. The config_path in the result no longer depends on it.
GameConfig load_game_config(const std::filesystem::path &path);

// Whether the MIPS word is an ALU operation that reads the general register reg (1..31).
bool draw_distance_clamp_reads(u32 instruction, u32 reg);

// Empty when the site is valid, else the first reason it is not.
std::string mod_immediate_site_error(const ModImmediateSite &site);

} // namespace QuillfernV4
