// [widescreen] presentation keys, the [widescreen.cull] site tables and the background layers
// ([widescreen.bg2d], [widescreen.backdrop], [widescreen.dome]) of game.toml.
#include <set>

#include "config/game_toml_reading.h"
#include "config/game_toml_sections.h"

namespace QuillfernV4::game_toml {

namespace {

// Primary opcodes of MIPS instructions, used to check the expected words given for patch sites.
// REGIMM is a group whose rt field picks the branch, so a test for BLTZ needs both the opcode and
// rt equal to 0.
constexpr u32 kOpRegimm = 1;
constexpr u32 kOpBne = 5;
constexpr u32 kOpAddi = 8;
constexpr u32 kOpAddiu = 9;
constexpr u32 kOpSlti = 10;
constexpr u32 kOpSltiu = 11;
constexpr u32 kOpOri = 13;
constexpr u32 kOpLui = 15;
// SLT and SLTU have primary opcode 0 and are told apart by the function field, so these two values
// mean something only after the opcode has been found to be 0.
constexpr u32 kFunctSlt = 42;
constexpr u32 kFunctSltu = 43;
// The same number as kFunctSltu but compared with the low 11 bits, which also take in the shift
// amount. Equality therefore demands SLTU with a shift field of zero.
constexpr u32 kSltuNoShift = 0x2B;
// Applied to masked_reject and packed_x separately; each list may hold this many.
constexpr size_t kMaxMaskedSites = 256;

// Accepts only the register forms. 0x0043082A, slt $1,$2,$3, has opcode 0 and function 42 and
// passes; SLTI and SLTIU carry their own opcodes, so a caller that wants them must test for them
// itself.
bool is_set_less_than(u32 word)
{
    return opcode_of(word) == 0 && (funct_of(word) == kFunctSlt || funct_of(word) == kFunctSltu);
}

// Maps a pair of words onto a bool: on_word stores true, off_word false, and other text is an
// error that quotes it. The error names off_word first, although the parameters come in the
// opposite order.
void read_string_choice(const GameConfig &cfg, const toml::value &ws, const char *key, const char *on_word,
                        const char *off_word, bool &out)
{
    if (!has(ws, key)) return;
    const std::string word = read_string(ws, key);
    if (word == on_word) {
        out = true;
    } else if (word == off_word) {
        out = false;
    } else {
        fail_at(cfg.config_path, "[widescreen] {} must be \"{}\" or \"{}\", got \"{}\"", key, off_word, on_word, word);
    }
}

void read_sprite_tags(GameConfig &cfg, const toml::value &ws)
{
    append_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.widescreen_sprite_tag_funcs);
    read_optional_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", cfg.widescreen_sprite_anchor_addr);
    // Checked after both keys are read, so their order in the file does not matter. Address 0
    // stands for "not set", which means an anchor written as 0 fails too. An anchor without tag
    // functions is accepted.
    if (!cfg.widescreen_sprite_tag_funcs.empty() && cfg.widescreen_sprite_anchor_addr == 0) {
        fail_at(cfg.config_path, "[widescreen] sprite_tag_funcs requires sprite_anchor_addr");
    }
}

void read_gameplay_gate(GameConfig &cfg, const toml::value &ws)
{
    const bool has_addr = has(ws, "gameplay_state_addr");
    // Comparing the two presence flags catches either key standing alone. Past this point has_addr
    // speaks for both, which is why the next test looks at just one.
    if (has_addr != has(ws, "gameplay_state_values")) {
        fail_at(cfg.config_path, "[widescreen] gameplay_state_addr and gameplay_state_values must be set together");
    }
    if (!has_addr) return;
    cfg.widescreen_gameplay_state_addr = read_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
    cfg.widescreen_gameplay_state_values =
        read_hex_array(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
    // An array that is present but empty would pass the pairing test above, yet leave an address
    // with no value to compare against.
    if (cfg.widescreen_gameplay_state_values.empty()) {
        fail_at(cfg.config_path, "[widescreen] gameplay_state_values must not be empty");
    }
}

// Both ends must be given or neither. With neither, the fields in cfg stay untouched and the order
// check is skipped, so default values do not have to form a valid range.
void read_left_hud_range(GameConfig &cfg, const toml::value &ws)
{
    const bool has_lo = has(ws, "nw_left_hud_packet_lo");
    if (has_lo != has(ws, "nw_left_hud_packet_hi")) {
        fail_at(cfg.config_path, "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together");
    }
    if (!has_lo) return;
    cfg.widescreen_nw_left_hud_packet_lo = read_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
    cfg.widescreen_nw_left_hud_packet_hi = read_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
    // Equal ends are refused along with reversed ones: lo and hi both 0x1000 fail, 0x1000 and
    // 0x1004 pass.
    if (cfg.widescreen_nw_left_hud_packet_lo >= cfg.widescreen_nw_left_hud_packet_hi) {
        fail_at(cfg.config_path, "[widescreen] nw_left_hud_packet range is empty or reversed");
    }
}

// Accepts words that load a constant screen edge. 0x24020140, addiu $2,$zero,320, passes each
// test; 0x24420140 adds to $2 instead of $zero and fails on rs.
void check_signed_bound_word(const GameConfig &cfg, u32 word)
{
    const u32 op = opcode_of(word);
    // LUI is accepted on its opcode alone. It fills just the upper half of a register, so the
    // tests below, which expect a complete constant in the immediate, do not apply to it.
    if (op == kOpLui) return;
    if (op != kOpAddiu && op != kOpOri) {
        fail_at(cfg.config_path, "[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI");
    }
    if (rs_of(word) != 0)
        fail_at(cfg.config_path, "[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero");
    // Writes to $zero are discarded by the processor, so such an instruction would produce no
    // bound.
    if (rt_of(word) == 0)
        fail_at(cfg.config_path, "[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero");
    // Only zero is refused. A negative edge passes: -320 is held in the field as 0xFEC0.
    if (imm_of(word) == 0) {
        fail_at(cfg.config_path,
                "[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge");
    }
}

// Reads an array of tables, one site each. A site is appended only after its word and address have
// been checked.
void read_signed_bounds(GameConfig &cfg, const toml::value &ws)
{
    if (!has(ws, "signed_x_bound")) return;
    std::set<u32> seen;
    for (const toml::value &entry : toml::find(ws, "signed_x_bound").as_array()) {
        WidescreenSignedBoundSite site;
        site.address = read_hex(entry, "address", "widescreen.signed_x_bound.address");
        site.expected = read_hex(entry, "expected", "widescreen.signed_x_bound.expected");
        check_signed_bound_word(cfg, site.expected);
        // Duplicates are judged by physical(address), so two different spellings that map to the
        // same value clash, while the stored site keeps the address as written. insert returns
        // false in second when the value was already present. The other site tables below use the
        // same test.
        if (!seen.insert(physical(site.address)).second) {
            fail_at(cfg.config_path, "duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", site.address);
        }
        cfg.widescreen_signed_x_bounds.push_back(site);
    }
}

void read_presentation_switches(GameConfig &cfg, const toml::value &ws)
{
    read_optional_bool(ws, "native_wide", cfg.widescreen_native_wide);
    read_optional_bool(ws, "nw_hud_corners", cfg.widescreen_nw_hud_corners);
    read_left_hud_range(cfg, ws);
    read_optional_bool(ws, "nw_backdrop", cfg.widescreen_nw_backdrop);
    read_optional_bool(ws, "clear_reveal", cfg.widescreen_clear_reveal);
    read_optional_bool(ws, "nw_flat_backdrop", cfg.widescreen_nw_flat_backdrop);
    read_optional_bool(ws, "nw_phase_backdrop", cfg.widescreen_nw_phase_backdrop);
    read_optional_bool(ws, "nw_textured_edges", cfg.widescreen_nw_textured_edges);
    if (has(ws, "nw_textured_edge_scale")) {
        const s32 scale = static_cast<s32>(read_integer(ws, "nw_textured_edge_scale"));
        // Zero lies outside the range but is let through as a value of its own; 99 and 401 are
        // refused.
        if (scale != 0 && (scale < 100 || scale > 400)) {
            fail_at(cfg.config_path, "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
        }
        cfg.widescreen_nw_textured_edge_scale = scale;
    }
    read_optional_bool(ws, "nw_full_mirror", cfg.widescreen_nw_full_mirror);
}

// --- [widescreen.cull] -------------------------------------------------------------------------

const char *const kPlainCullLists[] = {
    "bias_sites",        "bias_lower_sites", "range_sites",
    "a1_sites",          "screen_x_sites",   "slti_sites",
    "slti_lower_sites",  "bltz_sites",       "negsub_sites",
    "vxrange_sites",     "depth_sites",      "plane_nx_sites",
    "xclip_load_sites",  "nclip_keep_sites", "nclip_exact_sites",
    "branch_keep_sites", "bgez_sites",       "clip_edge_x_load_sites",
};

// Pairs with kPlainCullLists by position: index 7 is bltz_sites in the names and the bltz vector
// here. A new list needs an entry at the same place in both arrays, otherwise addresses land
// silently in the wrong vector.
std::vector<u32> &plain_cull_list(GameConfig &cfg, size_t index)
{
    std::vector<u32> *lists[] = {
        &cfg.widescreen_cull_bias_sites,        &cfg.widescreen_cull_bias_lower_sites,
        &cfg.widescreen_cull_range_sites,       &cfg.widescreen_cull_a1_sites,
        &cfg.widescreen_cull_screen_x_sites,    &cfg.widescreen_cull_slti_sites,
        &cfg.widescreen_cull_slti_lower_sites,  &cfg.widescreen_cull_bltz_sites,
        &cfg.widescreen_cull_negsub_sites,      &cfg.widescreen_cull_vxrange_sites,
        &cfg.widescreen_cull_depth_sites,       &cfg.widescreen_cull_plane_nx_sites,
        &cfg.widescreen_cull_xclip_load_sites,  &cfg.widescreen_cull_nclip_keep_sites,
        &cfg.widescreen_cull_nclip_exact_sites, &cfg.widescreen_cull_branch_keep_sites,
        &cfg.widescreen_cull_bgez_sites,        &cfg.widescreen_cull_clip_edge_x_load_sites,
    };
    // The pointer array is local, but what it points at belongs to cfg, so the returned reference
    // outlives this call. index is not checked here and must be below the number of names.
    return *lists[index];
}

// Builds the dotted name passed along with a key, for example "widescreen.cull.keep.address" from
// "keep" and "address".
std::string cull_field(const char *table, const char *key)
{
    return fmt::format("widescreen.cull.{}.{}", table, key);
}

// Reads sites whose branch must test one real register. It calls toml::find without a presence
// test, so read_cull has to check for the key first; the readers for packed_x, keep, scale and
// angle depend on the same check.
void read_masked_reject(GameConfig &cfg, const toml::value &cull)
{
    std::set<u32> seen;
    for (const toml::value &entry : toml::find(cull, "masked_reject").as_array()) {
        WidescreenMaskedRejectSite site;
        site.address = read_hex(entry, "address", cull_field("masked_reject", "address"));
        site.expected = read_hex(entry, "expected", cull_field("masked_reject", "expected"));
        site.reject_mask = read_hex(entry, "reject_mask", cull_field("masked_reject", "reject_mask"));
        const u32 op = opcode_of(site.expected);
        // With rt equal to 0, BNE compares a register with $zero and REGIMM means BLTZ. 0x14400005
        // (bne $2) and 0x04400005 (bltz $2) pass; 0x04410005 has rt 1, which is BGEZ, and fails.
        // Register $zero as rs is refused because its outcome would be fixed.
        const bool shape = (op == kOpRegimm || op == kOpBne) && rt_of(site.expected) == 0 && rs_of(site.expected) != 0;
        if (!shape || site.address % 4 != 0 || site.reject_mask == 0) {
            fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        }
        if (!seen.insert(physical(site.address)).second) fail("duplicate masked_reject address");
        cfg.widescreen_cull_masked_reject.push_back(site);
        // Tested after the push and on the vector in cfg, so exactly 256 sites pass and the next
        // one fails. Sites the vector held before this call count as well.
        if (cfg.widescreen_cull_masked_reject.size() > kMaxMaskedSites)
            fail("masked_reject supports at most 256 sites");
    }
}

void read_packed_x(GameConfig &cfg, const toml::value &cull)
{
    std::set<u32> seen;
    for (const toml::value &entry : toml::find(cull, "packed_x").as_array()) {
        WidescreenPackedXSite site;
        site.address = read_hex(entry, "address", cull_field("packed_x", "address"));
        site.expected = read_hex(entry, "expected", cull_field("packed_x", "expected"));
        const u32 w = site.expected;
        // The comparison takes all low 11 bits, stricter than is_set_less_than. 0x0043082B, sltu
        // $1,$2,$3, passes; 0x0043086B differs by one bit of the shift field and fails. Any of the
        // three registers being $zero is refused as well.
        const bool shape =
            opcode_of(w) == 0 && low11_of(w) == kSltuNoShift && rs_of(w) != 0 && rt_of(w) != 0 && rd_of(w) != 0;
        if (site.address % 4 != 0 || !shape) fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!seen.insert(physical(site.address)).second) fail("duplicate packed_x address");
        cfg.widescreen_cull_packed_x.push_back(site);
        if (cfg.widescreen_cull_packed_x.size() > kMaxMaskedSites) fail("packed_x supports at most 256 sites");
    }
}

// Each site pairs a comparison instruction with a fixed result. The register and immediate forms
// are both allowed here, unlike in read_scale.
void read_keep(GameConfig &cfg, const toml::value &cull)
{
    std::set<u32> seen;
    for (const toml::value &entry : toml::find(cull, "keep").as_array()) {
        WidescreenCullKeepSite site;
        site.address = read_hex(entry, "address", cull_field("keep", "address"));
        site.expected = read_hex(entry, "expected", cull_field("keep", "expected"));
        const s64 result = read_integer(entry, "result");
        const u32 op = opcode_of(site.expected);
        if (op != kOpSlti && op != kOpSltiu && !is_set_less_than(site.expected)) {
            fail_at(cfg.config_path, "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
        }
        // A set-less-than instruction can yield nothing but 0 or 1, so no other result could stand
        // in for it. The check is made on the 64-bit value before it is narrowed for storage.
        if (result != 0 && result != 1) fail_at(cfg.config_path, "[[widescreen.cull.keep]] result must be 0 or 1");
        if (!seen.insert(physical(site.address)).second) {
            fail_at(cfg.config_path, "duplicate [[widescreen.cull.keep]] address 0x{:08X}", site.address);
        }
        site.result = static_cast<u32>(result);
        cfg.widescreen_cull_keep.push_back(site);
    }
}

void read_scale(GameConfig &cfg, const toml::value &cull)
{
    std::set<u32> seen;
    for (const toml::value &entry : toml::find(cull, "scale").as_array()) {
        WidescreenCullScaleSite site;
        site.address = read_hex(entry, "address", cull_field("scale", "address"));
        site.expected = read_hex(entry, "expected", cull_field("scale", "expected"));
        const std::string operand = read_string(entry, "operand");
        if (operand != "rs" && operand != "rt")
            fail_at(cfg.config_path, "[[widescreen.cull.scale]] operand must be rs or rt");
        // The operand is stored as a number, 0 for rs and 1 for rt. The test above has already
        // refused other words, so the else case can mean nothing but rt.
        site.operand = operand == "rs" ? 0 : 1;
        const s64 half_extent = read_integer(entry, "half_extent");
        if (half_extent < 1 || half_extent > 1024) {
            fail_at(cfg.config_path, "[[widescreen.cull.scale]] half_extent must be 1..1024");
        }
        site.half_extent = static_cast<u32>(half_extent);
        // The immediate forms are left out: they compare rs with a constant and use rt as the
        // destination, so choosing rt as a compared operand would make no sense for them.
        if (!is_set_less_than(site.expected))
            fail_at(cfg.config_path, "[[widescreen.cull.scale]] expected must be SLT/SLTU");
        if (!seen.insert(physical(site.address)).second) {
            fail_at(cfg.config_path, "duplicate [[widescreen.cull.scale]] address 0x{:08X}", site.address);
        }
        cfg.widescreen_cull_scale.push_back(site);
    }
}

void read_angle(GameConfig &cfg, const toml::value &cull)
{
    std::set<u32> seen;
    for (const toml::value &entry : toml::find(cull, "angle").as_array()) {
        WidescreenAngleSite site;
        site.address = read_hex(entry, "address", cull_field("angle", "address"));
        site.expected = read_hex(entry, "expected", cull_field("angle", "expected"));
        const u32 op = opcode_of(site.expected);
        const u32 imm = imm_of(site.expected);
        // Requires a small positive constant loaded from $zero. 0x24020200, addiu $2,$zero,512,
        // passes. The unsigned comparison also rules out negative immediates: 0xFFFF, which is -1
        // to the processor, is far above 1023.
        if ((op != kOpAddi && op != kOpAddiu) || rs_of(site.expected) != 0 || imm < 1 || imm > 1023) {
            fail_at(cfg.config_path,
                    "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]");
        }
        if (site.address % 4 != 0) {
            fail_at(cfg.config_path, "cull-angle address 0x{:08X} is not instruction-aligned", site.address);
        }
        if (!seen.insert(physical(site.address)).second) {
            fail_at(cfg.config_path, "duplicate cull-angle address 0x{:08X}", site.address);
        }
        cfg.widescreen_cull_angle.push_back(site);
    }
}

u32 read_guard(const GameConfig &cfg, const toml::value &cull, const char *key)
{
    // Going through u32 makes one comparison cover both ends of the range: -1 becomes 4294967295
    // and fails the upper limit, so no separate test for negative numbers is needed.
    const u32 pixels = static_cast<u32>(static_cast<s32>(read_integer(cull, key)));
    if (pixels > 256) fail_at(cfg.config_path, "[widescreen.cull] {} must be in [0, 256]", key);
    return pixels;
}

void read_cull(GameConfig &cfg, const toml::value &cull)
{
    // The names drive the loop and plain_cull_list supplies the vector for the same index. A
    // misspelled name would compile, and its list would then never be filled from the intended
    // key.
    for (size_t i = 0; i < std::size(kPlainCullLists); ++i) {
        append_hex_list(cull, kPlainCullLists[i], fmt::format("widescreen.cull.{}", kPlainCullLists[i]),
                        plain_cull_list(cfg, i));
    }
    if (has(cull, "clip_edge_width")) {
        const s64 width = read_integer(cull, "clip_edge_width");
        if (width < 1 || width > 1024) fail_at(cfg.config_path, "[widescreen.cull] clip_edge_width must be 1..1024");
        cfg.widescreen_cull_clip_edge_width = static_cast<u32>(width);
    }
    // These presence tests are not optional. The readers in this file look up their array with
    // toml::find, which throws when the key is missing, so dropping a test would make that table
    // compulsory.
    if (has(cull, "masked_reject")) read_masked_reject(cfg, cull);
    if (has(cull, "packed_x")) read_packed_x(cfg, cull);
    if (has(cull, "keep")) read_keep(cfg, cull);
    if (has(cull, "sxy")) read_sxy_sites(cfg, cull);
    if (has(cull, "scale")) read_scale(cfg, cull);
    if (has(cull, "angle")) read_angle(cfg, cull);
    if (has(cull, "aspect_cone")) read_aspect_cone(cfg, cull.at("aspect_cone"));
    if (has(cull, "guard_pixels")) cfg.widescreen_cull_guard_pixels = read_guard(cfg, cull, "guard_pixels");
    if (has(cull, "activation_guard_pixels")) {
        cfg.widescreen_cull_activation_guard_pixels = read_guard(cfg, cull, "activation_guard_pixels");
    }
    // This list and screen_h_imms are assigned, not appended: a key that is present replaces what
    // cfg held, whereas the site lists above go through append_hex_list.
    if (has(cull, "screen_w_imms")) {
        cfg.widescreen_cull_screen_w_imms = read_hex_array(cull, "screen_w_imms", "widescreen.cull.screen_w_imms");
    }
    if (has(cull, "screen_h_imms")) {
        cfg.widescreen_cull_screen_h_imms = read_hex_array(cull, "screen_h_imms", "widescreen.cull.screen_h_imms");
    }
    read_optional_bool(cull, "auto_screen_x", cfg.widescreen_cull_auto_screen_x);
    read_optional_bool(cull, "auto_backdrop", cfg.widescreen_cull_auto_backdrop);
}

// --- background layers -------------------------------------------------------------------------

void read_positive_u32(const toml::value &bg2d, const char *key, u32 &out)
{
    if (!has(bg2d, key)) return;
    const s64 value = read_integer(bg2d, key);
    // Checked at 64 bits so that both ends hold: 0 and negative numbers are refused, 4294967295 is
    // the largest accepted, and 4294967296 fails instead of being cut to 0.
    if (value < 1 || value > 0xFFFFFFFFll)
        fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    out = static_cast<u32>(value);
}

// Adds the table prefix once, so that the key looked up and the name given for it cannot differ.
void read_bg2d_address(const toml::value &bg2d, const char *key, u32 &out)
{
    read_optional_hex(bg2d, key, fmt::format("widescreen.bg2d.{}", key), out);
}

void read_bg2d(GameConfig &cfg, const toml::value &bg2d)
{
    read_bg2d_address(bg2d, "count_site", cfg.widescreen_bg2d_count_site);
    read_bg2d_address(bg2d, "startcol_site", cfg.widescreen_bg2d_startcol_site);
    read_bg2d_address(bg2d, "startx_site", cfg.widescreen_bg2d_startx_site);
    read_bg2d_address(bg2d, "stream_left_site", cfg.widescreen_bg2d_stream_left_site);
    read_bg2d_address(bg2d, "stream_right_site", cfg.widescreen_bg2d_stream_right_site);
    read_bg2d_address(bg2d, "bufbase_site", cfg.widescreen_bg2d_bufbase_site);
    read_bg2d_address(bg2d, "cap_site", cfg.widescreen_bg2d_cap_site);
    read_bg2d_address(bg2d, "layer_base", cfg.widescreen_bg2d_layer_base);
    read_bg2d_address(bg2d, "ring_base", cfg.widescreen_bg2d_ring_base);
    read_bg2d_address(bg2d, "map_size_addr", cfg.widescreen_bg2d_map_size_addr);
    read_bg2d_address(bg2d, "layer_stride_addr", cfg.widescreen_bg2d_layer_stride_addr);
    read_positive_u32(bg2d, "ring_cols", cfg.widescreen_bg2d_ring_cols);
    read_positive_u32(bg2d, "layer_count", cfg.widescreen_bg2d_layer_count);
    read_positive_u32(bg2d, "layer_struct_stride", cfg.widescreen_bg2d_layer_struct_stride);
    read_positive_u32(bg2d, "packet_cap", cfg.widescreen_bg2d_packet_cap);
    const u32 cols = cfg.widescreen_bg2d_ring_cols;
    // A power of two shares no bit with the number below it: 64 & 63 is 0 and passes, 48 & 47 is
    // 32 and fails. The test looks at cfg, so it runs even without the key; a field still at 0
    // passes, because 0 & 0xFFFFFFFF is 0.
    if ((cols & (cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    read_bg2d_address(bg2d, "init_func", cfg.widescreen_bg2d_init_func);
}

} // namespace

// Handles the keys directly under [widescreen]. The cull and background tables have entry points
// of their own further down; all three write to the same cfg, and none of them reads what another
// has stored.
void read_widescreen_presentation(GameConfig &cfg, const toml::value &root)
{
    if (!has(root, "widescreen")) return;
    const toml::value &ws = root.at("widescreen");
    // A game that has the table gets native-wide presentation and the offer unless it says otherwise.
    cfg.widescreen_native_wide = true;
    // This default and the one above must be set before the reads below.
    // read_presentation_switches may then overwrite native_wide and the "offer" key may overwrite
    // this field; set afterwards, they would undo a false from the file.
    cfg.widescreen_offer = true;
    read_sprite_tags(cfg, ws);
    read_optional_bool(ws, "hud_sprt_squash", cfg.widescreen_hud_sprt_squash);
    read_optional_bool(ws, "auto_ui_squash", cfg.widescreen_auto_ui_squash);
    // "in_place" stores true and "edges" false. On the next line "proportional" stores true and
    // "original" false, so each field is named after the word that turns it on.
    read_string_choice(cfg, ws, "auto_ui_anchor", "in_place", "edges", cfg.widescreen_auto_ui_in_place);
    read_string_choice(cfg, ws, "auto_ui_size", "proportional", "original", cfg.widescreen_auto_ui_proportional);
    read_optional_bool(ws, "full_2d", cfg.widescreen_full_2d);
    read_optional_bool(ws, "gte_game_mode", cfg.widescreen_gte_game_mode);
    read_optional_bool(ws, "precise_nclip", cfg.widescreen_precise_nclip);
    read_gameplay_gate(cfg, ws);
    read_presentation_switches(cfg, ws);
    read_signed_bounds(cfg, ws);
    read_optional_bool(ws, "offer", cfg.widescreen_offer);
    read_optional_bool(ws, "offer_ultrawide", cfg.widescreen_offer_ultrawide);
    read_optional_bool(ws, "adaptive_view", cfg.widescreen_adaptive_view);
}

void read_widescreen_cull(GameConfig &cfg, const toml::value &root)
{
    // The outer table is tested first, because at("widescreen") may run only once that key is
    // known to exist; the short-circuit keeps this order.
    if (!has(root, "widescreen") || !has(root.at("widescreen"), "cull")) return;
    read_cull(cfg, root.at("widescreen").at("cull"));
}

// The three background tables are optional and independent of each other. Without [widescreen]
// nothing in cfg changes, and an absent sub-table skips just its own keys.
void read_widescreen_background(GameConfig &cfg, const toml::value &root)
{
    if (!has(root, "widescreen")) return;
    const toml::value &ws = root.at("widescreen");
    if (has(ws, "bg2d")) read_bg2d(cfg, ws.at("bg2d"));
    if (has(ws, "backdrop")) {
        const toml::value &backdrop = ws.at("backdrop");
        // Both lists are read as soon as the backdrop table exists, with no presence test for each
        // key here; that case is left to append_hex_list.
        append_hex_list(backdrop, "x_sites", "widescreen.backdrop.x_sites", cfg.widescreen_backdrop_x_sites);
        append_hex_list(backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs",
                        cfg.widescreen_backdrop_unsquash_funcs);
    }
    if (has(ws, "dome")) {
        append_hex_list(ws.at("dome"), "call_sites", "widescreen.dome.call_sites", cfg.widescreen_dome_call_sites);
    }
}

} // namespace QuillfernV4::game_toml
