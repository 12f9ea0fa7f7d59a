// Code-generation site tables of game.toml: [data_shards], the [davorailer] site lists,
// [load_accel.vsync_query], [[draw_distance.clamp]] and [[mod_immediate.sites]].
#include <set>
#include <utility>

#include "config/game_toml_reading.h"
#include "config/game_toml_sections.h"

namespace QuillfernV4 {

namespace {

using game_toml::funct_of;
using game_toml::opcode_of;
using game_toml::rs_of;
using game_toml::rt_of;

constexpr u32 kOpSpecial = 0;
constexpr u32 kOpAddi = 8;
constexpr u32 kOpXori = 14;
constexpr u32 kOpLui = 15;
constexpr u32 kOpLb = 32;
constexpr u32 kOpSw = 43;
constexpr u32 kOpUnusedStore = 39;
constexpr u32 kMaxImmediateGroup = 63;
constexpr size_t kMaxImmediateValues = 15;

// Looks at source registers, not the destination. 0x00031080 is SLL with rt 3 and rd 2, so the
// answer is true for register 3 and false for 2.
bool special_reads_register(u32 word, u32 reg)
{
    const u32 funct = funct_of(word);
    const bool reads_rs = rs_of(word) == reg;
    const bool reads_rt = rt_of(word) == reg;
    switch (funct) {
    case 0:
    case 2:
    case 3: // SLL, SRL, SRA
        // Shifts by a constant have rt as their one source; the rs field holds no operand.
        return reads_rt;
    case 4:
    case 6:
    case 7: // SLLV, SRLV, SRAV
        return reads_rs || reads_rt;
    default:
        // 32..43 runs from ADD to SLTU; 40 and 41 are unassigned in MIPS I. JR, MULT and DIV fall
        // through to false although they read registers, so they cannot be clamp sites.
        if (funct >= 32 && funct <= 43 && funct != 40 && funct != 41) return reads_rs || reads_rt;
        return false;
    }
}

// Accepts opcodes 8..15, 32..38 and 40..43. Branches also carry a 16-bit field but have lower
// opcodes and are refused.
bool is_immediate_alu_load_or_store(u32 word)
{
    const u32 op = opcode_of(word);
    return (op >= kOpAddi && op <= kOpLui) || (op >= kOpLb && op <= kOpSw && op != kOpUnusedStore);
}

} // namespace

bool draw_distance_clamp_reads(u32 instruction, u32 reg)
{
    // Register 0 is hardwired to zero, so it is refused along with numbers beyond the five-bit
    // field.
    if (reg < 1 || reg > 31) return false;
    const u32 op = opcode_of(instruction);
    // The range stops at XORI because LUI has no source register. 0x24620010 is ADDIU with rs 3
    // and rt 2: it reads register 3, while 2 is its destination.
    if (op >= kOpAddi && op <= kOpXori) return rs_of(instruction) == reg;
    if (op != kOpSpecial) return false;
    return special_reads_register(instruction, reg);
}

// Returns the reason for the first broken rule, or an empty string when the site is acceptable.
std::string mod_immediate_site_error(const ModImmediateSite &site)
{
    if (site.address % 4 != 0) return "address is not instruction-aligned";
    // The upper bound shuts out KSEG2, which starts at 0xC0000000 and is not a fixed alias of
    // physical memory.
    if (!in_main_ram_window(site.address) || site.address > 0xBFFFFFFFu) return "address is not main RAM";
    if (!is_immediate_alu_load_or_store(site.expected)) {
        return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    }
    if (site.group > kMaxImmediateGroup) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > kMaxImmediateValues) return "at most 15 values";
    return {};
}

namespace game_toml {

namespace {

void read_vsync_query(GameConfig &cfg, const toml::value &query)
{
    static constexpr const char *kAddressKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                                   "timer1_cache_addr"};
    int present = 0;
    for (const char *key : kAddressKeys) present += has(query, key) ? 1 : 0;
    // Without the five addresses the rest of the table, including the event_horizon keys, is not
    // read.
    if (present == 0) return;
    // The 5 is the length of kAddressKeys and must change with it.
    if (present != 5) {
        fail_at(cfg.config_path, "[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, "
                                 "and timer1_cache_addr must be set together");
    }
    cfg.vsync_query_func = read_hex(query, "func", "load_accel.vsync_query.func");
    cfg.vsync_query_counter_addr = read_hex(query, "counter_addr", "load_accel.vsync_query.counter_addr");
    cfg.vsync_query_gpustat_ptr_addr = read_hex(query, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    cfg.vsync_query_timer1_ptr_addr = read_hex(query, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    cfg.vsync_query_timer1_cache_addr =
        read_hex(query, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    append_hex_list(query, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites",
                    cfg.vsync_query_event_horizon_sites);
    append_hex_list(query, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                    cfg.vsync_query_event_horizon_extra_sites);
    read_optional_bool(query, "event_horizon_any", cfg.vsync_query_event_horizon_any);
}

// The caller owns seen and passes the same set for each entry, which is how a repeat of an earlier
// address is noticed.
DrawDistanceClampSite read_clamp(const GameConfig &cfg, const toml::value &entry, std::set<u32> &seen)
{
    DrawDistanceClampSite site;
    site.address = read_hex(entry, "address", "draw_distance.clamp.address");
    site.expected = read_hex(entry, "expected", "draw_distance.clamp.expected");
    const s64 reg = read_integer(entry, "reg");
    const s64 max = read_integer(entry, "max");
    if (site.address % 4 != 0) {
        fail_at(cfg.config_path, "draw-distance clamp address 0x{:08X} is not instruction-aligned", site.address);
    }
    if (!seen.insert(physical(site.address)).second) {
        fail_at(cfg.config_path, "duplicate draw-distance clamp address 0x{:08X}", site.address);
    }
    // reg and max are checked at 64 bits before narrowing, so the casts below keep their values.
    if (reg < 1 || reg > 31)
        fail_at(cfg.config_path, "draw-distance clamp at 0x{:08X}: reg must be 1..31", site.address);
    if (max < INT32_MIN || max > INT32_MAX) {
        fail_at(cfg.config_path, "draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", site.address);
    }
    site.reg = static_cast<s32>(reg);
    site.max = static_cast<s32>(max);
    // Ties the register to the instruction: a clamp on a register that the expected word does not
    // read is refused.
    if (!draw_distance_clamp_reads(site.expected, static_cast<u32>(site.reg))) {
        fail_at(cfg.config_path,
                "draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                site.address, site.expected, site.reg);
    }
    return site;
}

ModImmediateSite read_immediate_site(const GameConfig &cfg, const toml::value &entry)
{
    ModImmediateSite site;
    site.address = read_hex(entry, "address", "mod_immediate.sites.address");
    site.expected = read_hex(entry, "expected", "mod_immediate.sites.expected");
    site.group = static_cast<u32>(read_integer(entry, "group"));
    for (const toml::value &element : toml::find(entry, "values").as_array()) {
        const s64 value = toml::get<toml::integer>(element);
        // The range joins signed and unsigned 16-bit values, so -1 and 65535 are both allowed and
        // both stored as 0xFFFF.
        if (value < -32768 || value > 65535) {
            fail_at(cfg.config_path, "mod_immediate site 0x{:08X}: value {} does not fit 16 bits", site.address, value);
        }
        site.values.push_back(static_cast<u16>(value));
    }
    // Runs once the record is complete, since the rules cover the number of values as well as the
    // address and word.
    const std::string reason = mod_immediate_site_error(site);
    if (!reason.empty()) fail_at(cfg.config_path, "mod_immediate site 0x{:08X}: {}", site.address, reason);
    return site;
}

} // namespace

void read_codegen_lists(GameConfig &cfg, const toml::value &root, const toml::value &davorailer)
{
    if (has(root, "video")) read_optional_bool(root.at("video"), "offer_vulkan", cfg.offer_vulkan);
    if (has(root, "data_shards"))
        append_hex_list(root.at("data_shards"), "funcs", "data_shards.funcs", cfg.data_shard_funcs);

    append_hex_list(davorailer, "mod_instruction_sites", "davorailer.mod_instruction_sites", cfg.mod_instruction_sites);
    for (u32 site : cfg.mod_instruction_sites) {
        // Alignment and main RAM are tested together, and KSEG2 addresses are refused as well.
        if (site > 0xBFFFFFFFu || !aligned_main_ram(site)) fail("mod instruction site must be aligned main RAM");
    }
    append_hex_list(davorailer, "mod_function_entry_funcs", "davorailer.mod_function_entry_funcs",
                    cfg.mod_function_entry_funcs);
    append_hex_list(davorailer, "hot_funcs", "davorailer.hot_funcs", cfg.hot_funcs);
    read_optional_bool(davorailer, "load_charge_batch", cfg.load_charge_batch);
    append_hex_list(davorailer, "load_charge_batch_funcs", "davorailer.load_charge_batch_funcs",
                    cfg.load_charge_batch_funcs);
    // Must follow both list reads. An explicit list wins; with the switch on and no list, the hot
    // functions are copied.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;

    if (has(root, "load_accel") && has(root.at("load_accel"), "vsync_query")) {
        read_vsync_query(cfg, root.at("load_accel").at("vsync_query"));
    }
}

void read_draw_distance_section(GameConfig &cfg, const toml::value &root)
{
    // The left test guards the right one, so at is not called for a missing table.
    if (!has(root, "draw_distance") || !has(root.at("draw_distance"), "clamp")) return;
    std::set<u32> seen;
    for (const toml::value &entry : root.at("draw_distance").at("clamp").as_array()) {
        cfg.draw_distance_clamps.push_back(read_clamp(cfg, entry, seen));
    }
}

void read_mod_immediate_section(GameConfig &cfg, const toml::value &root)
{
    if (!has(root, "mod_immediate") || !has(root.at("mod_immediate"), "sites")) return;
    // The key pairs the physical address with the expected word, so one address may appear twice
    // with different words, but an alias such as 0xA0010000 for 0x80010000 with the same word is a
    // duplicate.
    std::set<std::pair<u32, u32>> seen;
    for (const toml::value &entry : root.at("mod_immediate").at("sites").as_array()) {
        ModImmediateSite site = read_immediate_site(cfg, entry);
        if (!seen.insert({physical(site.address), site.expected}).second) {
            fail_at(cfg.config_path, "duplicate mod_immediate site 0x{:08X}", site.address);
        }
        cfg.mod_immediate_sites.push_back(std::move(site));
    }
}

} // namespace game_toml

} // namespace QuillfernV4
