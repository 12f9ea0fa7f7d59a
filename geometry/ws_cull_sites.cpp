// The cull-site lists. The address lists are asked for nearly every interpreted branch,
// comparison and load while widescreen is on, so besides the sorted arrays a small filter keyed by
// the low address bits says which lists may hold a PC at all: a PC on no list costs one load.
#include "geometry/ws_cull_sites.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry/ws_cull_eval.h"

// Remembers where the game's culling instructions sit and answers lookups by address, or by
// address and instruction word. Plain address lists are sorted and fronted by the filter; records
// are scanned in order and also match the word; SXY records check the surrounding code as well.
// Setters replace stored sites, and lookups mask the address to its physical part, so the mirrors
// of an address match the same site. Separate helpers recognise screen-size compares in raw
// instruction words. This counter is the number of valid entries in s_sxy.
int g_psx_ws_sxy_cull_n = 0;

namespace {

// Strips the segment bits: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr u32 kPhysMask = 0x1FFFFFFFu;

// A value here is both the index into s_lists and the bit number in a filter slot, so a new list
// needs a free bit as well as an entry.
enum ListId : int {
    kScreenX,
    kBias,
    kSlti,
    kRange,
    kBiasLower,
    kSltiLower,
    kNegsub,
    kVxrange,
    kDepth,
    kPlaneNx,
    kXclipLoad,
    kBltz,
    kBgez,
    kBranchKeep,
    kClipEdge,
    kListCount
};

// The first count entries are physical addresses in ascending order; the binary search in in_list
// depends on that.
struct PcList {
    u32 pcs[WS_SITE_LIST_CAP];
    int count;
};

PcList s_lists[kListCount];

// Bit i of a slot: list i holds an address whose word index falls in this slot.
constexpr u32 kFilterSlots = 8192;
u16 s_filter[kFilterSlots];
static_assert(kListCount <= 16, "one filter bit per list");

// The index comes from address bits 2 to 14, below the segment bits, so masked and unmasked PCs
// land in the same slot. Addresses 32 KiB apart share one, as 0x80010000 and 0x80018000 both give
// slot 0, which is why a set bit still has to be confirmed.
u32 filter_slot(u32 pc) { return (pc >> 2) & (kFilterSlots - 1); }

// Clears the list's bit in all slots before setting it again, because one bit can stand for
// several addresses and cannot be removed address by address. The bits of the other lists are left
// as they are.
void refilter(ListId id)
{
    const u16 bit = static_cast<u16>(1u << id);
    for (u16 &slot : s_filter) slot = static_cast<u16>(slot & ~bit);
    const PcList &list = s_lists[id];
    for (int i = 0; i < list.count; i++) s_filter[filter_slot(list.pcs[i])] |= bit;
}

// Named lists warn when cut to the cap and drop duplicates; the unnamed (bias-lower) list does
// neither.
int store_list(ListId id, const u32 *pcs, int count, const char *name)
{
    PcList &list = s_lists[id];
    int kept = 0;
    if (pcs && count > 0) {
        if (count > WS_SITE_LIST_CAP && name)
            std::fprintf(stderr,
                         "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay "
                         "vanilla in interpreted code\n",
                         name, count, static_cast<int>(WS_SITE_LIST_CAP));
        // The cut comes before the sort, so the sites kept are the first in the caller's order,
        // not the lowest addresses. Duplicates are dropped afterwards and do not make room for
        // sites past the cap.
        kept = std::min(count, static_cast<int>(WS_SITE_LIST_CAP));
        for (int i = 0; i < kept; i++) list.pcs[i] = pcs[i] & kPhysMask;
        std::sort(list.pcs, list.pcs + kept);
        if (name) kept = static_cast<int>(std::unique(list.pcs, list.pcs + kept) - list.pcs);
    }
    // A null list or a count of 0 or less arrives here with kept at 0, which empties the list.
    list.count = kept;
    // Has to follow the update of the entries and the count, which refilter reads; without it
    // in_list would turn away newly added sites at the filter.
    refilter(id);
    return kept;
}

int in_list(ListId id, u32 pc)
{
    // A clear bit proves that the PC is not on the list. A set bit is just a hint, possibly from
    // another address in the same slot, so the search below decides.
    if (!(s_filter[filter_slot(pc)] & (1u << id))) return 0;
    const PcList &list = s_lists[id];
    return std::binary_search(list.pcs, list.pcs + list.count, pc & kPhysMask) ? 1 : 0;
}

u32 s_clip_edge_width = WS_CLIP_EDGE_DEFAULT_WIDTH;

// ---- Records ----

template <int Cap>
struct RecordTable {
    // Stays in the caller's order and is searched from the front, unlike the sorted address lists.
    WsSiteRecord records[Cap];
    int count;
};

RecordTable<WS_SITE_LIST_CAP> s_masked_reject, s_packed_x, s_cull_keep, s_cull_scale;
RecordTable<WS_SIGNED_X_BOUND_CAP> s_signed_x_bound;

// Keeps min(max(count, 0), Cap) records; a missing address or word list keeps none, a missing
// value or extent list gives 0.
template <int Cap>
int store_records(RecordTable<Cap> &table, const u32 *pcs, const u32 *words, const u32 *values,
                  const u32 *half_extents, int count, bool value_as_flag)
{
    // Emptied before the arguments are checked, so a call without addresses or words also drops
    // the old records. The NCLIP setters differ: a refused list leaves the old one in force.
    table.count = 0;
    if (!pcs || !words) return 0;
    const int kept = std::clamp(count, 0, Cap);
    for (int i = 0; i < kept; i++) {
        const u32 value = values ? values[i] : 0;
        // With value_as_flag any nonzero value is stored as 1, which psx_ws_cull_keep_site can
        // hand out directly as the result of a comparison.
        table.records[i] = WsSiteRecord{pcs[i] & kPhysMask, words[i], value_as_flag ? (value != 0 ? 1u : 0u) : value,
                                        half_extents ? static_cast<s32>(half_extents[i]) : 0};
    }
    table.count = kept;
    return kept;
}

// Comparing the word as well as the address keeps a site from applying when different code is
// loaded at the same place. If a pair was stored twice, the first record wins. The pointer refers
// to the table itself, so a later store can change what it shows.
template <int Cap>
const WsSiteRecord *find_record(const RecordTable<Cap> &table, u32 pc, u32 word)
{
    const u32 phys = pc & kPhysMask;
    for (int i = 0; i < table.count; i++)
        if (table.records[i].pc == phys && table.records[i].word == word) return &table.records[i];
    return nullptr;
}

// ---- SXY records ----

struct SxyRecord {
    // The number of folds in use, 3 or 4, one for each vertex. Array entries past it stay 0.
    u32 kind;
    u32 fold_pcs[4];
    u32 fold_words[4];
    u32 regs[4];
    u32 test_pc;
    u32 test_word;
};

SxyRecord s_sxy[WS_SXY_CULL_CAP];

// Fold j of the record matches (pc, word) and the code around it still stands.
bool sxy_code_intact(const SxyRecord &r, int j, u32 (*read_word)(u32))
{
    // The test instruction and the other folds are read back from memory at their physical
    // addresses; one mismatch means the code there is no longer what the record describes. Fold j
    // is left out because the caller has already compared its word.
    if (read_word(r.test_pc) != r.test_word) return false;
    for (u32 f = 0; f < r.kind; f++)
        if (static_cast<int>(f) != j && read_word(r.fold_pcs[f]) != r.fold_words[f]) return false;
    return true;
}

// ---- Screen immediates ----

struct ImmList {
    u32 values[WS_CULL_IMM_CAP];
    int count;
};

constexpr ImmList kDefaultWidths = {{320, 321}, 2};
constexpr ImmList kDefaultHeights = {{224, 241}, 2};
ImmList s_widths = kDefaultWidths;
ImmList s_heights = kDefaultHeights;

// A null or empty list keeps the values in force instead of clearing them, so widths can be
// replaced while the heights stay, and the other way round.
void replace_imms(ImmList &list, const u32 *values, int count)
{
    if (!values || count <= 0) return;
    list.count = std::min(count, static_cast<int>(WS_CULL_IMM_CAP));
    std::memcpy(list.values, values, static_cast<size_t>(list.count) * sizeof(u32));
}

bool in_imms(const ImmList &list, u32 value)
{
    for (int i = 0; i < list.count; i++)
        if (list.values[i] == value) return true;
    return false;
}

// ---- Instruction fields ----

u32 op_of(u32 word) { return word >> 26; }
u32 rs_of(u32 word) { return (word >> 21) & 31; }
u32 rt_of(u32 word) { return (word >> 16) & 31; }
u32 rd_of(u32 word) { return (word >> 11) & 31; }
u32 funct_of(u32 word) { return word & 63; }
bool is_special(u32 word, u32 funct) { return op_of(word) == 0 && funct_of(word) == funct; }
// Opcodes 0x0A and 0x0B are SLTI and SLTIU, which carry the compared constant in the low 16 bits.
bool is_set_less_immediate(u32 word) { return op_of(word) == 0x0A || op_of(word) == 0x0B; }
bool compares_screen_width(u32 word) { return is_set_less_immediate(word) && in_imms(s_widths, word & 0xFFFF); }

// ---- NCLIP sites ----

struct NclipSite {
    u32 pc;
    u32 word;
    // Nonzero makes psx_ws_nclip_branch ask the GTE for the previous sign instead of the current
    // one.
    u8 previous;
};

struct NclipList {
    NclipSite sites[WS_SITE_LIST_CAP];
    int count;
};

NclipList s_nclip_zero, s_nclip;

// Register 0 reads as 0 on MIPS, so a branch on it could not be testing an NCLIP result.
bool is_nclip_zero_form(u32 word) { return op_of(word) == 0x06 && rt_of(word) == 0 && rs_of(word) != 0; }

bool is_nclip_branch_form(u32 word)
{
    const u32 op = op_of(word);
    // Opcode 0x01 picks its branch by the rt field: 0 is BLTZ and 1 is BGEZ. Higher values, such
    // as the linking forms 16 and 17, are refused, which lets branch_decision treat a nonzero rt
    // as BGEZ.
    if (op == 0x01) return rt_of(word) <= 1;
    return (op == 0x06 || op == 0x07) && rt_of(word) == 0;
}

// The first rule the list breaks, said on one line; false when it keeps them all.
bool nclip_list_refused(const char *name, const u32 *pcs, const u32 *words, int count, bool (*form)(u32),
                        const char *form_text)
{
    // The setters run these checks before storing anything, so a refused call leaves the earlier
    // list working. Unlike the address lists, a list over the cap is refused whole, not cut.
    if (count < 0 || count > WS_SITE_LIST_CAP) {
        std::fprintf(stderr, "[widescreen] %s: %d sites given, the list holds 0 to %d; list refused\n", name, count,
                     static_cast<int>(WS_SITE_LIST_CAP));
        return true;
    }
    // Tested before the loop, which reads both arrays. A count of 0 passes even with null pointers
    // and empties the list.
    if (count > 0 && (!pcs || !words)) {
        std::fprintf(stderr, "[widescreen] %s: %d sites given without %s; list refused\n", name, count,
                     pcs ? "their instruction words" : "their addresses");
        return true;
    }
    for (int i = 0; i < count; i++) {
        if (pcs[i] & 3) {
            std::fprintf(stderr, "[widescreen] %s: entry %d address 0x%08X is not a multiple of 4; list refused\n",
                         name, i, pcs[i]);
            return true;
        }
        if (!form(words[i])) {
            std::fprintf(stderr, "[widescreen] %s: entry %d at 0x%08X: word 0x%08X is not %s; list refused\n", name,
                         i, pcs[i], words[i], form_text);
            return true;
        }
    }
    return false;
}

void store_nclip(NclipList &list, const u32 *pcs, const u32 *words, int count)
{
    // Storing a list clears the previous flag of its sites, so
    // psx_mod_set_native_wide_nclip_previous_site has to be called after the list is set, and
    // again whenever it is replaced.
    for (int i = 0; i < count; i++) list.sites[i] = NclipSite{pcs[i] & kPhysMask, words[i], 0};
    list.count = count;
}

NclipSite *find_nclip(NclipList &list, u32 pc, u32 word)
{
    const u32 phys = pc & kPhysMask;
    for (int i = 0; i < list.count; i++)
        if (list.sites[i].pc == phys && list.sites[i].word == word) return &list.sites[i];
    return nullptr;
}

} // namespace

// ---- Address lists ----

int gpu_ws_set_cull_screen_x_sites(const u32 *pcs, int count) { return store_list(kScreenX, pcs, count, "screen_x_sites"); }

// Replaces three lists in one call; one passed as null is emptied, not kept. The returned count is
// that of the range list alone.
int gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_count, const u32 *slti, int slti_count, const u32 *range,
                                   int range_count)
{
    store_list(kBias, bias, bias_count, "bias_sites");
    store_list(kSlti, slti, slti_count, "slti_sites");
    return store_list(kRange, range, range_count, "range_sites");
}

int gpu_ws_set_bias_lower_cull_sites(const u32 *pcs, int count) { return store_list(kBiasLower, pcs, count, nullptr); }
int gpu_ws_set_slti_lower_cull_sites(const u32 *pcs, int count)
{
    return store_list(kSltiLower, pcs, count, "slti_lower_sites");
}
int gpu_ws_set_negsub_cull_sites(const u32 *pcs, int count) { return store_list(kNegsub, pcs, count, "negsub_sites"); }
int gpu_ws_set_vxrange_cull_sites(const u32 *pcs, int count) { return store_list(kVxrange, pcs, count, "vxrange_sites"); }
int gpu_ws_set_depth_cull_sites(const u32 *pcs, int count) { return store_list(kDepth, pcs, count, "depth_sites"); }
int gpu_ws_set_plane_nx_sites(const u32 *pcs, int count) { return store_list(kPlaneNx, pcs, count, "plane_nx_sites"); }
int gpu_ws_set_xclip_load_sites(const u32 *pcs, int count)
{
    return store_list(kXclipLoad, pcs, count, "xclip_load_sites");
}

// As with the explicit sites, null empties a list, and the count returned covers the keep list
// alone.
int gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_count, const u32 *bgez, int bgez_count, const u32 *keep,
                                 int keep_count)
{
    store_list(kBltz, bltz, bltz_count, "bltz_sites");
    store_list(kBgez, bgez, bgez_count, "bgez_sites");
    return store_list(kBranchKeep, keep, keep_count, "branch_keep_sites");
}

int gpu_ws_set_clip_edge_x_load_sites(const u32 *pcs, int count, int width)
{
    const int kept = store_list(kClipEdge, pcs, count, "clip_edge_x_load_sites");
    // One width serves the whole list, and 0 selects the default. It is updated even when no sites
    // are kept.
    s_clip_edge_width = static_cast<u32>(width != 0 ? width : static_cast<int>(WS_CLIP_EDGE_DEFAULT_WIDTH));
    return kept;
}

int psx_ws_is_cull_screen_x_site(u32 pc) { return in_list(kScreenX, pc); }
int psx_ws_is_cull_bias_site(u32 pc) { return in_list(kBias, pc); }
int psx_ws_is_cull_slti_site(u32 pc) { return in_list(kSlti, pc); }
int psx_ws_is_cull_range_site(u32 pc) { return in_list(kRange, pc); }
int psx_ws_is_cull_bias_lower_site(u32 pc) { return in_list(kBiasLower, pc); }
int psx_ws_is_cull_slti_lower_site(u32 pc) { return in_list(kSltiLower, pc); }
int psx_ws_is_cull_negsub_site(u32 pc) { return in_list(kNegsub, pc); }
int psx_ws_is_cull_vxrange_site(u32 pc) { return in_list(kVxrange, pc); }
int psx_ws_is_cull_depth_site(u32 pc) { return in_list(kDepth, pc); }
int psx_ws_is_cull_plane_nx_site(u32 pc) { return in_list(kPlaneNx, pc); }
int psx_ws_is_cull_xclip_load_site(u32 pc) { return in_list(kXclipLoad, pc); }
int psx_ws_is_cull_bltz_site(u32 pc) { return in_list(kBltz, pc); }
int psx_ws_is_cull_bgez_site(u32 pc) { return in_list(kBgez, pc); }
int psx_ws_is_cull_branch_keep_site(u32 pc) { return in_list(kBranchKeep, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc) { return in_list(kClipEdge, pc); }
u32 psx_ws_clip_edge_width(void) { return s_clip_edge_width; }

// ---- Records ----

void gpu_ws_set_masked_reject_sites(const u32 *pcs, const u32 *words, const u32 *masks, int count)
{
    // A count outside the range ends the process here, whereas the other record setters clamp it.
    // The flush gets the message out before the exit.
    if (count < 0 || count > WS_SITE_LIST_CAP) {
        std::fprintf(stderr, "quillfern: invalid masked reject site count %d\n", count);
        std::fflush(stderr);
        std::exit(EXIT_FAILURE);
    }
    store_records(s_masked_reject, pcs, words, masks, nullptr, count, false);
}

int gpu_ws_set_packed_x_sites(const u32 *pcs, const u32 *words, int count)
{
    return store_records(s_packed_x, pcs, words, nullptr, nullptr, count, false);
}

int gpu_ws_set_cull_keep_sites(const u32 *pcs, const u32 *words, const u32 *keep, int count)
{
    return store_records(s_cull_keep, pcs, words, keep, nullptr, count, true);
}

int gpu_ws_set_cull_scale_sites(const u32 *pcs, const u32 *words, const u32 *operands, const u32 *half_extents,
                                int count)
{
    // The operand value becomes a flag that psx_ws_cull_scale_site reads: 0 scales rs and anything
    // else scales rt. Without extents the half extent is 0, and scaled_by_margin_320 then returns
    // the operand unscaled.
    return store_records(s_cull_scale, pcs, words, operands, half_extents, count, true);
}

void gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, int count)
{
    store_records(s_signed_x_bound, pcs, words, nullptr, nullptr, count, false);
}

int psx_ws_is_signed_x_bound_site(u32 pc, u32 word) { return find_record(s_signed_x_bound, pc, word) ? 1 : 0; }

const WsSiteRecord *ws_masked_reject_record(u32 pc, u32 word) { return find_record(s_masked_reject, pc, word); }
const WsSiteRecord *ws_packed_x_record(u32 pc, u32 word) { return find_record(s_packed_x, pc, word); }
const WsSiteRecord *ws_cull_keep_record(u32 pc, u32 word) { return find_record(s_cull_keep, pc, word); }
const WsSiteRecord *ws_cull_scale_record(u32 pc, u32 word) { return find_record(s_cull_scale, pc, word); }

// ---- SXY records ----

int gpu_ws_set_sxy_cull_sites(const u32 *kinds, const u32 *fold_pcs, const u32 *fold_words, const u32 *vertex_regs,
                              const u32 *test_pcs, const u32 *test_words, int count)
{
    // Zeroed before the null checks, so a call with a missing array leaves no SXY records active.
    g_psx_ws_sxy_cull_n = 0;
    if (!kinds || !fold_pcs || !fold_words || !vertex_regs || !test_pcs || !test_words) return 0;
    const int looked_at = std::clamp(count, 0, static_cast<int>(WS_SXY_CULL_CAP));
    for (int i = 0; i < looked_at; i++) {
        // Entries of another kind are skipped and later ones move up, so the result can be lower
        // than the count given and a record's index need not match the caller's.
        if (kinds[i] != 3 && kinds[i] != 4) continue;
        SxyRecord &r = s_sxy[g_psx_ws_sxy_cull_n++];
        r = SxyRecord{};
        r.kind = kinds[i];
        for (u32 f = 0; f < r.kind; f++) {
            // The input arrays hold four entries per record whatever the kind: record 2 starts at
            // index 8, and with three folds its entry 11 is not read.
            r.fold_pcs[f] = fold_pcs[i * 4 + f] & kPhysMask;
            r.fold_words[f] = fold_words[i * 4 + f];
            r.regs[f] = vertex_regs[i * 4 + f] & 31;
        }
        r.test_pc = test_pcs[i] & kPhysMask;
        r.test_word = test_words[i];
    }
    return g_psx_ws_sxy_cull_n;
}

// Finds the register that holds the vertex for the fold being executed. Register 0 is constant on
// MIPS, so 0 can stand for no match. The stored address and word are compared first, which keeps
// the memory reads to folds that already fit.
u32 psx_ws_sxy_cull_vertex_reg(u32 pc, u32 word, u32 (*read_word)(u32 address))
{
    if (!read_word) return 0;
    const u32 phys = pc & kPhysMask;
    for (int i = 0; i < g_psx_ws_sxy_cull_n; i++) {
        const SxyRecord &r = s_sxy[i];
        for (u32 j = 0; j < r.kind; j++) {
            if (r.fold_pcs[j] != phys || r.fold_words[j] != word) continue;
            if (sxy_code_intact(r, static_cast<int>(j), read_word)) return r.regs[j];
            // This record's surroundings have changed, but a later record may contain the same
            // fold, so the search moves on to the next one.
            break;
        }
    }
    return 0;
}

// ---- Screen immediates and detection ----

void gpu_ws_set_cull_imms(const u32 *widths, int width_count, const u32 *heights, int height_count)
{
    replace_imms(s_widths, widths, width_count);
    replace_imms(s_heights, heights, height_count);
}

int psx_ws_is_cull_w_imm(u32 immediate) { return in_imms(s_widths, immediate) ? 1 : 0; }

// Asks for a width compare and a height compare in the same run of words, in either order. With
// the defaults, SLTI against 320 and SLTI against 241 give 1, while either alone gives 0.
int psx_ws_func_has_screen_cull(const u32 *words, u32 count)
{
    if (!words) return 0;
    bool width = false, height = false;
    for (u32 i = 0; i < count; i++) {
        if (!is_set_less_immediate(words[i])) continue;
        const u32 imm = words[i] & 0xFFFF;
        width = width || in_imms(s_widths, imm);
        height = height || in_imms(s_heights, imm);
        if (width && height) return 1;
    }
    return 0;
}

// BLTZ x directly before a compare against the screen width, or x = a + b tested for the left edge
// while a - b is compared against the width a few words on.
int psx_ws_cull_bltz_at(const u32 *words, u32 count, u32 index)
{
    if (!words || index >= count) return 0;
    const u32 bltz = words[index];
    if (op_of(bltz) != 0x01 || rt_of(bltz) != 0) return 0;
    // The compare sits in the branch's delay slot, so it runs whether or not the branch is taken.
    if (index + 1 < count && compares_screen_width(words[index + 1])) return 1;
    if (index == 0) return 0;
    const u32 addu = words[index - 1];
    // The second pattern starts with an ADDU directly before the branch that writes the very
    // register BLTZ tests.
    if (!is_special(addu, 0x21) || rd_of(addu) != rs_of(bltz)) return 0;
    // Searches four words past the branch for a SUBU of the same two registers in the same order,
    // then two words past that for the width compare. With BLTZ at index 10 the SUBU may be at 11
    // to 14, and for one at 14 the compare may be at 15 or 16. A SUBU without a compare after it
    // does not end the search.
    for (u32 k = index + 1; k <= index + 4 && k < count; k++) {
        const u32 subu = words[k];
        if (!is_special(subu, 0x23) || rs_of(subu) != rs_of(addu) || rt_of(subu) != rt_of(addu)) continue;
        for (u32 m = k + 1; m <= k + 2 && m < count; m++)
            if (compares_screen_width(words[m])) return 1;
    }
    return 0;
}

// ---- NCLIP sites ----

int psx_mod_set_native_wide_nclip_zero_sites(const u32 *pcs, const u32 *words, int count)
{
    if (nclip_list_refused("nclip_zero_sites", pcs, words, count, is_nclip_zero_form,
                           "a BLEZ with rt 0 and rs other than 0"))
        return 0;
    store_nclip(s_nclip_zero, pcs, words, count);
    return 1;
}

int psx_mod_set_native_wide_nclip_sites(const u32 *pcs, const u32 *words, int count)
{
    if (nclip_list_refused("nclip_sites", pcs, words, count, is_nclip_branch_form,
                           "a BLTZ, BGEZ, BLEZ or BGTZ"))
        return 0;
    store_nclip(s_nclip, pcs, words, count);
    // Starts the count again, so it does not carry over decisions made with the replaced list.
    ws_nclip_rescues_clear();
    return 1;
}

int psx_mod_set_native_wide_nclip_previous_site(u32 pc, u32 word)
{
    NclipSite *site = find_nclip(s_nclip, pc, word);
    if (!site) {
        std::fprintf(stderr,
                     "[widescreen] nclip_previous_site: 0x%08X with word 0x%08X is no stored NCLIP site; request "
                     "ignored\n",
                     pc, word);
        return 0;
    }
    // The flag stays set until the list is stored again or the sites are reset.
    site->previous = 1;
    return 1;
}

int ws_nclip_zero_site(u32 pc, u32 word) { return find_nclip(s_nclip_zero, pc, word) ? 1 : 0; }

int ws_nclip_site(u32 pc, u32 word, int *previous)
{
    const NclipSite *site = find_nclip(s_nclip, pc, word);
    if (!site) return 0;
    // Written only on a match, so a caller's starting value survives a miss.
    if (previous) *previous = site->previous;
    return 1;
}

// Setting the counts to 0 is enough to empty the tables: old entries stay in the arrays, but the
// lookups stop at the count. The filter is cleared in the same step, since its bits must agree
// with the now empty lists.
void gpu_ws_cull_sites_reset(void)
{
    for (PcList &list : s_lists) list.count = 0;
    std::memset(s_filter, 0, sizeof s_filter);
    s_clip_edge_width = WS_CLIP_EDGE_DEFAULT_WIDTH;
    s_masked_reject.count = s_packed_x.count = s_cull_keep.count = s_cull_scale.count = 0;
    s_signed_x_bound.count = 0;
    g_psx_ws_sxy_cull_n = 0;
    s_widths = kDefaultWidths;
    s_heights = kDefaultHeights;
    s_nclip_zero.count = s_nclip.count = 0;
    ws_nclip_rescues_clear();
}
