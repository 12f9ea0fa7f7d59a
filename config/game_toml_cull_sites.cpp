// [[widescreen.cull.sxy]] AND-fold sites and [widescreen.cull.aspect_cone] of game.toml: sites
// validated as whole instruction sequences.
#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "config/game_toml_reading.h"
#include "config/game_toml_sections.h"

namespace QuillfernV4::game_toml {

namespace {

constexpr u32 kOpBeq = 4;
constexpr u32 kOpBne = 5;
constexpr u32 kOpSlti = 10;
// Compared with the low 11 bits of a register-form word, shift amount and function code together,
// so a word with a nonzero shift field does not match.
constexpr u32 kAndNoShift = 0x24;
constexpr u32 kSltNoShift = 0x2A;
// Byte distance from the first AND to the last: 16 instructions have 15 gaps of 4 bytes, hence 60
// and not 64.
constexpr u32 kMaxFoldSpan = 60;    // 16 instructions
constexpr u32 kMaxConsumerGap = 16; // 4 instructions
constexpr size_t kMaxSxySites = 64;

// The inner messages of one sxy entry; the caller wraps them with the file and table.
struct SxyError {
    std::string message;
};

// Leaves read_sxy_entry from any depth; read_sxy_sites catches it and adds the file and table.
// Being noreturn, it can also end fold_count_of without a return value.
[[noreturn]] void sxy_fail(std::string message)
{
    throw SxyError{std::move(message)};
}

u32 fold_count_of(const std::string &kind)
{
    if (kind == "tri") return 3;
    if (kind == "quad") return 4;
    sxy_fail("kind must be \"tri\" or \"quad\"");
}

// Checks the ANDs and then the consumer as one strictly rising chain of words in a single segment.
// The used set is shared by all sxy entries, so no instruction can belong to two sites. It stores
// physical(address), so the comparison does not depend on the segment an address was written with.
void walk_address_chain(const WidescreenSxyCullSite &site, std::set<u32> &used)
{
    std::vector<u32> chain = site.fold_addresses;
    chain.push_back(site.consumer_address);
    const u32 segment = chain.front() & kSegmentMask;
    for (size_t i = 0; i < chain.size(); ++i) {
        const u32 address = chain[i];
        if (address % 4 != 0 || (address & kSegmentMask) != segment) {
            sxy_fail(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", address));
        }
        // check_fold subtracts these addresses as unsigned numbers, so the rising order
        // established here is what keeps its span and gap from wrapping.
        if (i > 0 && address <= chain[i - 1])
            sxy_fail(fmt::format("0x{:08X} must follow 0x{:08X}", address, chain[i - 1]));
        if (!used.insert(physical(address)).second) {
            sxy_fail(fmt::format("address 0x{:08X} is already used by another sxy site", address));
        }
    }
}

// Proves that the expected words form one fold: r = mask & v0, then r = r & v1 and so on, ending
// in a branch on r. With vertex registers 8, 9, 10 and mask 11, a valid triangle is and $2,$8,$11;
// and $2,$2,$9; and $2,$2,$10; then beq or bne of $2 against $zero. Needs arrays of vertex_count
// elements and addresses already checked by walk_address_chain.
void check_fold(const WidescreenSxyCullSite &site)
{
    const u32 n = site.vertex_count;
    // With the first AND at 0x80010000, a last AND at 0x8001003C is accepted (60 bytes) and one at
    // 0x80010040 is refused.
    if (site.fold_addresses[n - 1] - site.fold_addresses[0] > kMaxFoldSpan) {
        sxy_fail("the AND fold spans more than 16 instructions");
    }
    if (site.consumer_address - site.fold_addresses[n - 1] > kMaxConsumerGap) {
        sxy_fail("consumer_address must be within 4 instructions of the last AND");
    }
    // The first AND decides the fold register for the whole site. $zero discards writes, so it
    // could not carry the result to the branch.
    const u32 fold = rd_of(site.fold_expected[0]);
    if (fold == 0) sxy_fail("the AND fold must not write $zero");
    for (u32 i = 0; i < n; ++i) {
        const u32 w = site.fold_expected[i];
        const u32 v = site.vertex_regs[i];
        if (opcode_of(w) != 0 || low11_of(w) != kAndNoShift || rd_of(w) != fold) {
            sxy_fail(fmt::format(
                "fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w));
        }
        if (v == fold) sxy_fail(fmt::format("vertex register {} is the fold register", v));
        // The AND's input that is not the vertex register. Either operand order is accepted, but
        // vertex_regs[i] must belong to fold_expected[i], so both lists have to follow instruction
        // order. An AND of v with itself leaves other equal to v, which both cases below refuse.
        u32 other = 0;
        if (v == rs_of(w)) {
            other = rt_of(w);
        } else if (v == rt_of(w)) {
            other = rs_of(w);
        } else {
            sxy_fail(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, v));
        }
        // Only the first AND brings in the mask; the later ones must read the fold register, or
        // the result of the earlier ANDs would be lost.
        if (i == 0) {
            const bool is_vertex =
                std::find(site.vertex_regs.begin(), site.vertex_regs.end(), other) != site.vertex_regs.end();
            if (other == 0 || other == fold || is_vertex) {
                sxy_fail(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register",
                                     w, v));
            }
        } else if (other != fold) {
            sxy_fail(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", w,
                                 v, fold));
        }
    }
    const u32 c = site.consumer_expected;
    const bool branch = opcode_of(c) == kOpBeq || opcode_of(c) == kOpBne;
    // beq and bne are symmetric, so the fold register may stand on either side of $zero.
    const bool against_zero = (rs_of(c) == fold && rt_of(c) == 0) || (rs_of(c) == 0 && rt_of(c) == fold);
    if (!branch || !against_zero) {
        sxy_fail(
            fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, fold));
    }
}

// Reads one entry completely before judging it. The order of the checks matters: array lengths
// first, because the later steps index by vertex_count, then the address chain, then the
// instruction words.
WidescreenSxyCullSite read_sxy_entry(const toml::value &entry, std::set<u32> &used)
{
    WidescreenSxyCullSite site;
    const std::string kind = read_string(entry, "kind");
    site.vertex_count = fold_count_of(kind);
    for (const toml::value &reg : toml::find(entry, "vertex_regs").as_array()) {
        const s64 value = toml::get<toml::integer>(reg);
        // Tested while still 64 bits wide, so a negative or huge number cannot wrap into the
        // register range. Register 0 is excluded because it always reads as zero.
        if (value < 1 || value > 31) sxy_fail(fmt::format("vertex_regs: {} is not a GPR 1..31", value));
        site.vertex_regs.push_back(static_cast<u32>(value));
    }
    site.fold_addresses = read_hex_array(entry, "fold_addresses", "widescreen.cull.sxy.fold_addresses");
    site.fold_expected = read_hex_array(entry, "fold_expected", "widescreen.cull.sxy.fold_expected");
    site.consumer_address = read_hex(entry, "consumer_address", "widescreen.cull.sxy.consumer_address");
    site.consumer_expected = read_hex(entry, "consumer_expected", "widescreen.cull.sxy.consumer_expected");
    const size_t n = site.vertex_count;
    if (site.vertex_regs.size() != n || site.fold_addresses.size() != n || site.fold_expected.size() != n) {
        sxy_fail(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
    }
    // The set drops repeats, so 8, 9, 9 leaves two elements where a triangle needs three.
    const std::set<u32> distinct(site.vertex_regs.begin(), site.vertex_regs.end());
    if (distinct.size() != n) sxy_fail("vertex_regs must be distinct");
    walk_address_chain(site, used);
    check_fold(site);
    return site;
}

// --- aspect cone -------------------------------------------------------------------------------

std::string cone_field(const char *key)
{
    return fmt::format("widescreen.cull.aspect_cone.{}", key);
}

// Optional integer that counts as absent when it holds another TOML type.
std::optional<s64> loose_integer(const toml::value &table, const char *key)
{
    if (!has(table, key) || !table.at(key).is_integer()) return std::nullopt;
    return table.at(key).as_integer();
}

// The returned reference points into cone, so it must not outlive that table.
const toml::array &three_values(const GameConfig &cfg, const toml::value &cone, const char *key)
{
    const toml::array &values = toml::find(cone, key).as_array();
    if (values.size() != 3)
        fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] {} must contain exactly three values", key);
    return values;
}

// Rejects only a wrong count and negative numbers; upper limits are left to the caller, since
// offsets and capacities have different ones.
std::array<u32, 3> three_non_negative(const GameConfig &cfg, const toml::value &cone, const char *key)
{
    std::array<u32, 3> out{};
    const toml::array &values = three_values(cfg, cone, key);
    for (size_t i = 0; i < 3; ++i) {
        const s64 value = toml::get<toml::integer>(values[i]);
        if (value < 0) fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] {} values must be non-negative", key);
        out[i] = static_cast<u32>(value);
    }
    return out;
}

std::array<u32, 3> three_addresses(const GameConfig &cfg, const toml::value &cone, const char *key)
{
    std::array<u32, 3> out{};
    const toml::array &values = three_values(cfg, cone, key);
    for (size_t i = 0; i < 3; ++i) out[i] = hex32(toml::get<std::string>(values[i]), cone_field(key));
    return out;
}

// A site may override the register given in the cone table; without the key it takes fallback. A
// negative index such as -1 turns into 0xFFFFFFFF, so the single upper-bound test refuses it too.
u32 site_register(const GameConfig &cfg, const toml::value &site, const char *key, u32 fallback)
{
    const u32 reg = has(site, key) ? static_cast<u32>(static_cast<s32>(read_integer(site, key))) : fallback;
    if (reg > 31) fail_at(cfg.config_path, "[[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", key);
    return reg;
}

// Reads one comparison site. Register defaults come from cfg, so read_cone_values must have run
// before.
WidescreenAspectConeSite read_cone_site(const GameConfig &cfg, const toml::value &entry)
{
    WidescreenAspectConeSite site;
    site.address = read_hex(entry, "address", "widescreen.cull.aspect_cone.sites.address");
    site.expected = read_hex(entry, "expected", "widescreen.cull.aspect_cone.sites.expected");
    std::optional<s64> threshold;
    // SLTI carries its threshold in the immediate field, whereas SLT compares two registers and
    // has none to offer.
    if (opcode_of(site.expected) == kOpSlti) {
        threshold = imm_of(site.expected);
    } else if (!(opcode_of(site.expected) == 0 && low11_of(site.expected) == kSltNoShift)) {
        fail_at(cfg.config_path, "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT");
    }
    // An explicit threshold wins over the immediate: an SLTI with 900 and cosine_threshold = 850
    // yields 850. A value of another type, such as 850.0, counts as absent, so SLTI keeps its
    // immediate and SLT is refused.
    if (const std::optional<s64> given = loose_integer(entry, "cosine_threshold")) threshold = given;
    if (!threshold || *threshold < 1 || *threshold > 1023) {
        fail_at(
            cfg.config_path,
            "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)");
    }
    site.cosine_threshold = static_cast<u32>(*threshold);
    site.object_reg = site_register(cfg, entry, "object_reg", cfg.widescreen_cull_aspect_cone_object_reg);
    site.x_reg = site_register(cfg, entry, "x_reg", cfg.widescreen_cull_aspect_cone_x_reg);
    site.z_reg = site_register(cfg, entry, "z_reg", cfg.widescreen_cull_aspect_cone_z_reg);
    site.y_reg = site_register(cfg, entry, "y_reg", cfg.widescreen_cull_aspect_cone_y_reg);
    // The guard is on unless the entry holds the boolean false; a missing key or another type
    // leaves it on.
    site.queue_guard =
        !(has(entry, "queue_guard") && entry.at("queue_guard").is_boolean()) || entry.at("queue_guard").as_boolean();
    if (site.address % 4 != 0) {
        fail_at(cfg.config_path, "aspect-cone address 0x{:08X} is not instruction-aligned", site.address);
    }
    return site;
}

// Reads the scalar settings. It has to come before read_cone_vectors, which compares the queue
// reserve with the capacities, and before the sites, which take their default registers from here.
void read_cone_values(GameConfig &cfg, const toml::value &cone)
{
    cfg.widescreen_cull_aspect_cone_forward_addr = read_hex(cone, "forward_addr", cone_field("forward_addr"));
    // Going through s32 to u32 makes negative numbers very large, so the upper-bound tests below
    // also refuse them.
    const u32 type_offset = static_cast<u32>(static_cast<s32>(read_integer(cone, "object_type_offset")));
    const u32 object_reg = static_cast<u32>(static_cast<s32>(read_integer(cone, "object_reg")));
    const u32 x_reg = static_cast<u32>(static_cast<s32>(read_integer(cone, "x_reg")));
    const u32 z_reg = static_cast<u32>(static_cast<s32>(read_integer(cone, "z_reg")));
    const u32 y_reg = static_cast<u32>(static_cast<s32>(read_integer(cone, "y_reg")));
    const u32 hysteresis = static_cast<u32>(loose_integer(cone, "hysteresis_pixels").value_or(0));
    const u32 reserve = static_cast<u32>(loose_integer(cone, "queue_reserve").value_or(0));
    if (type_offset > 65535)
        fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]");
    if (object_reg > 31 || x_reg > 31 || z_reg > 31 || y_reg > 31) {
        fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] register indices must be in [0, 31]");
    }
    if (hysteresis > 256 || reserve > 256) {
        fail_at(cfg.config_path,
                "[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]");
    }
    if (cfg.widescreen_cull_aspect_cone_forward_addr % 2 != 0) {
        fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");
    }
    cfg.widescreen_cull_aspect_cone_object_type_offset = type_offset;
    cfg.widescreen_cull_aspect_cone_object_reg = object_reg;
    cfg.widescreen_cull_aspect_cone_x_reg = x_reg;
    cfg.widescreen_cull_aspect_cone_z_reg = z_reg;
    cfg.widescreen_cull_aspect_cone_y_reg = y_reg;
    cfg.widescreen_cull_aspect_cone_hysteresis_pixels = hysteresis;
    cfg.widescreen_cull_aspect_cone_queue_reserve = reserve;
}

void read_cone_vectors(GameConfig &cfg, const toml::value &cone)
{
    if (has(cone, "forward_offsets")) {
        std::array<u32, 3> offsets = three_non_negative(cfg, cone, "forward_offsets");
        // Only the copy is sorted, to test for a permutation; the order as written is what gets
        // stored. 4, 0, 2 passes and stays 4, 0, 2, while 0, 2, 2 fails. Without the key, the
        // value already in cfg remains.
        std::array<u32, 3> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != std::array<u32, 3>{0, 2, 4}) {
            fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] "
                                     "for X, Z, Y (Y is world vertical)");
        }
        cfg.widescreen_cull_aspect_cone_forward_offsets = offsets;
    }
    // Element i of the three arrays describes the same queue, so their order must agree.
    const std::array<u32, 3> counts = three_addresses(cfg, cone, "queue_count_addrs");
    const std::array<u32, 3> capacities = three_non_negative(cfg, cone, "queue_capacities");
    const std::array<u32, 3> masks = three_addresses(cfg, cone, "queue_type_masks");
    for (size_t i = 0; i < 3; ++i) {
        if (counts[i] % 2 != 0)
            fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned");
        if (capacities[i] < 1 || capacities[i] > 32767) {
            fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]");
        }
        // The reserve must leave at least one usable slot: 8 is refused for a capacity of 8 and
        // accepted for 9.
        if (cfg.widescreen_cull_aspect_cone_queue_reserve >= capacities[i]) {
            fail_at(cfg.config_path,
                    "[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity");
        }
        // Compares each mask with those before it, which covers every pair. 0x3 and 0x4 may stand
        // together; 0x3 and 0x6 share bit 0x2 and are refused.
        for (size_t earlier = 0; earlier < i; ++earlier) {
            if ((masks[i] & masks[earlier]) != 0) {
                fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] queue_type_masks must not overlap");
            }
        }
    }
    cfg.widescreen_cull_aspect_cone_queue_count_addrs = counts;
    cfg.widescreen_cull_aspect_cone_queue_capacities = capacities;
    cfg.widescreen_cull_aspect_cone_queue_type_masks = masks;
}

} // namespace

// Appends the sites in file order. The used set lives across the loop so that address clashes
// between entries are found. Only SxyError gets the table prefix here; other exceptions pass
// through unchanged.
void read_sxy_sites(GameConfig &cfg, const toml::value &cull)
{
    std::set<u32> used;
    for (const toml::value &entry : toml::find(cull, "sxy").as_array()) {
        try {
            cfg.widescreen_cull_sxy.push_back(read_sxy_entry(entry, used));
        } catch (const SxyError &e) {
            fail_at(cfg.config_path, "[[widescreen.cull.sxy]] {}", e.message);
        }
        // Checked after the append, so 64 sites are accepted and the 65th fails.
        if (cfg.widescreen_cull_sxy.size() > kMaxSxySites) {
            fail_at(cfg.config_path, "[[widescreen.cull.sxy]] supports at most 64 sites");
        }
    }
}

// Scalars, then vectors, then sites: each later step relies on values the earlier ones stored in
// cfg. A cone table without sites is an error, not an empty setting.
void read_aspect_cone(GameConfig &cfg, const toml::value &cone)
{
    read_cone_values(cfg, cone);
    read_cone_vectors(cfg, cone);
    if (!has(cone, "sites") || toml::find(cone, "sites").as_array().empty()) {
        fail_at(cfg.config_path, "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry");
    }
    std::set<u32> seen;
    for (const toml::value &entry : toml::find(cone, "sites").as_array()) {
        const WidescreenAspectConeSite site = read_cone_site(cfg, entry);
        // Duplicates are judged by physical(address), as for the sxy sites, but this set is
        // separate, so the two kinds are not checked against each other.
        if (!seen.insert(physical(site.address)).second) {
            fail_at(cfg.config_path, "duplicate aspect-cone address 0x{:08X}", site.address);
        }
        cfg.widescreen_cull_aspect_cone_sites.push_back(site);
    }
}

} // namespace QuillfernV4::game_toml
