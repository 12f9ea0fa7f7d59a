// The two per-game tables through which mods change fixed instructions of the game without
// patching its code: draw-distance clamp sites (compiled code looks its record up while the clamp
// is live) and immediate-operand sites (the interpreter passes its words through the patch while
// a selector is set; compiled code reads the selectors through the callback table).
#include <algorithm>
#include <array>
#include <cstdio>

#include "exec/draw_distance.h"
#include "exec/mod_immediate.h"

int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;
int g_psx_mod_immediate_live = 0;

namespace {

constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kMaxImmediateValues = 15;

std::array<PSXDrawDistanceClampSite, PSX_DRAW_DISTANCE_MAX_SITES> s_clamp_sites;
int s_clamp_count = 0;

std::array<ZIDOviImmediateSite, PSX_MOD_IMMEDIATE_MAX_SITES> s_imm_sites;
int s_imm_count = 0;
std::array<u8, PSX_MOD_IMMEDIATE_SELECTORS> s_selectors{};
int s_online = 0;
int s_activating = 0;
int s_rejected_online = 0;

void update_clamp_live() { g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_clamp_count > 0; }

void update_immediate_live()
{
    const bool any_selected = std::any_of(s_selectors.begin(), s_selectors.end(), [](u8 v) { return v != 0; });
    g_psx_mod_immediate_live = any_selected && s_imm_count > 0;
}

// Installs at most cap of count records; prints the configuration's own warning when it cuts.
int kept_of(int count, int cap, const char *table)
{
    if (count <= cap)
        return count;
    std::fprintf(stderr, "quillfern: [[%s]] lists %d sites; keeping the first %d\n", table, count, cap);
    return cap;
}

bool immediate_record_valid(const ZIDOviImmediateSite &site)
{
    return site.selector < PSX_MOD_IMMEDIATE_SELECTORS && site.value_count >= 1 &&
           site.value_count <= kMaxImmediateValues;
}

const ZIDOviImmediateSite *immediate_lower_bound(u32 physical)
{
    const ZIDOviImmediateSite *begin = s_imm_sites.data();
    return std::lower_bound(begin, begin + s_imm_count, physical,
                            [](const ZIDOviImmediateSite &s, u32 a) { return s.address < a; });
}

} // namespace

// ---- Draw distance ----

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count)
{
    s_clamp_count = 0;
    if (sites && count > 0) {
        const int kept = kept_of(count, PSX_DRAW_DISTANCE_MAX_SITES, "draw_distance.clamp");
        for (int i = 0; i < kept; ++i) {
            s_clamp_sites[i] = sites[i];
            s_clamp_sites[i].address &= kPhysMask;
        }
        s_clamp_count = kept;
        std::stable_sort(s_clamp_sites.begin(), s_clamp_sites.begin() + kept,
                         [](const auto &a, const auto &b) { return a.address < b.address; });
    }
    update_clamp_live();
    return s_clamp_count;
}

int psx_draw_distance_clamp_site_count(void) { return s_clamp_count; }

const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 address, u32 word)
{
    const u32 physical = address & kPhysMask;
    const PSXDrawDistanceClampSite *begin = s_clamp_sites.data();
    const PSXDrawDistanceClampSite *end = begin + s_clamp_count;
    const PSXDrawDistanceClampSite *site =
        std::lower_bound(begin, end, physical,
                         [](const PSXDrawDistanceClampSite &s, u32 a) { return s.address < a; });
    if (site == end || site->address != physical || site->expected != word)
        return nullptr;
    return site;
}

int psx_mod_set_draw_distance_clamp(int on)
{
    g_psx_draw_distance_clamp = on ? 1 : 0;
    update_clamp_live();
    return s_clamp_count > 0;
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }

// ---- Immediates ----

int psx_mod_immediate_set_sites(const ZIDOviImmediateSite *sites, int count)
{
    s_imm_count = 0;
    if (sites && count > 0) {
        const int looked_at = kept_of(count, PSX_MOD_IMMEDIATE_MAX_SITES, "mod_immediate.sites");
        for (int i = 0; i < looked_at; ++i) {
            if (!immediate_record_valid(sites[i]))
                continue;
            ZIDOviImmediateSite &kept = s_imm_sites[s_imm_count++];
            kept = sites[i];
            kept.address &= kPhysMask;
        }
        std::stable_sort(s_imm_sites.begin(), s_imm_sites.begin() + s_imm_count, [](const auto &a, const auto &b) {
            return a.address != b.address ? a.address < b.address : a.expected < b.expected;
        });
    }
    update_immediate_live();
    return s_imm_count;
}

int psx_mod_immediate_site_count(void) { return s_imm_count; }

u32 psx_mod_immediate_patch(u32 address, u32 word)
{
    const u32 physical = address & kPhysMask;
    const ZIDOviImmediateSite *end = s_imm_sites.data() + s_imm_count;
    for (const ZIDOviImmediateSite *site = immediate_lower_bound(physical); site != end && site->address == physical;
         ++site) {
        if (site->expected != word)
            continue;
        const u32 v = s_selectors[site->selector];
        if (v == 0 || v > site->value_count)
            return word;
        return (word & 0xFFFF0000u) | site->values[v - 1];
    }
    return word;
}

int psx_mod_set_immediate_selector(u32 index, u32 value)
{
    if (index >= PSX_MOD_IMMEDIATE_SELECTORS || value > kMaxImmediateValues || !s_activating)
        return 0;
    if (s_online && value != 0) {
        s_rejected_online = 1;
        return 0;
    }
    s_selectors[index] = static_cast<u8>(value);
    update_immediate_live();
    return s_imm_count > 0;
}

u32 psx_mod_immediate_select(u32 index) { return index < PSX_MOD_IMMEDIATE_SELECTORS ? s_selectors[index] : 0; }

u32 psx_mod_immediate_selector(u32 index) { return psx_mod_immediate_select(index); }

void psx_mod_immediate_reset(void)
{
    s_selectors.fill(0);
    s_online = s_activating = s_rejected_online = 0;
    update_immediate_live();
}

void psx_mod_immediate_begin_session(int online)
{
    s_selectors.fill(0);
    s_activating = s_rejected_online = 0;
    s_online = online ? 1 : 0;
    update_immediate_live();
}

void psx_mod_immediate_begin_activation(void) { s_activating = 1; }

void psx_mod_immediate_end_activation(void) { s_activating = 0; }

int psx_mod_immediate_session_valid(void) { return s_rejected_online ? 0 : 1; }
