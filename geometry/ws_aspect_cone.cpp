// The aspect cone's decision and the angle sites. Guest words (queue counts, the forward vector,
// an object's type byte) are read without side effects, so a bad address in the game's
// configuration reads 0 rather than touching a device.
#include "core/frame_count.h"
#include "geometry/ws_aspect_cone.h"

#include <algorithm>
#include <cstring>

#include "geometry/ws_config.h"

namespace {

// Replaces a game's own view-cone verdict, at configured instruction addresses, with one that
// allows for the widescreen margin, and widens field-of-view angles in the same proportion. A call
// finds its site, returns the game's result untouched at margin 0, and otherwise tests the object
// against cones of growing width, then against queue room. The verdict goes into a small hash
// table keyed by site and object, which the next test of that pair reads for hysteresis. The
// setters clear counters and that memory, so they must run before the guest does.
constexpr u32 kPhysMask = 0x1FFFFFFFu;

struct ConeSite {
    u32 pc;
    u32 word;
    s32 threshold;
    u8 object_reg, x_reg, z_reg, y_reg;
    u8 queue_guard;
    WsAspectConeCounters counters;
};

struct ConeConfig {
    ConeSite sites[WS_ASPECT_CONE_SITE_CAP];
    int count;
    u32 forward_addr;
    s32 forward_offsets[3]; // X, Z, Y
    s32 type_offset;
    s32 hysteresis_pixels;
    s32 queue_reserve;
    u32 queue_count_addrs[WS_ASPECT_CONE_QUEUES];
    s32 queue_capacities[WS_ASPECT_CONE_QUEUES];
    u32 queue_type_masks[WS_ASPECT_CONE_QUEUES];
};

ConeConfig s_cone;
WsAspectConeStats s_cone_stats;
bool s_wide_latch = false;

// ---- Visibility memory: which objects were visible at their last test at a site ----

struct VisibilityEntry {
    u32 site;
    u32 object;
    u32 frame;
    u32 visible;
};

constexpr u32 kMemorySlots = 512;
constexpr u32 kProbes = 8;
constexpr u32 kExpiryFrames = 120;
VisibilityEntry s_memory[kMemorySlots];

u32 now() { return static_cast<u32>(s_frame_count); }
// Object 0 marks a free slot, which is why zeroed memory is an empty table and a null object never
// gets a remembered verdict. The unsigned difference survives a wrap of the frame counter; an
// entry exactly 120 frames old is still live.
bool expired(const VisibilityEntry &e) { return e.object == 0 || now() - e.frame > kExpiryFrames; }

VisibilityEntry &claim(VisibilityEntry &e, u32 site, u32 object)
{
    e = VisibilityEntry{site, object, now(), 0};
    return e;
}

// The live entry of the pair, else the first free or expired slot of its probe run, else the one
// of the run tested longest ago (the first among equals); a claimed entry starts not visible.
VisibilityEntry &memory_entry(u32 site, u32 object)
{
    // The low two bits are dropped before mixing, so addresses within one word share a home slot.
    // Probing wraps at the table's end: home 510 tries 510, 511, 0 and so on up to 5.
    const u32 home = (((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u)) % kMemorySlots;
    const auto slot = [home](u32 i) -> VisibilityEntry & { return s_memory[(home + i) % kMemorySlots]; };
    for (u32 i = 0; i < kProbes; i++) {
        VisibilityEntry &e = slot(i);
        if (!expired(e) && e.site == site && e.object == object) {
            // The stamp is renewed by the lookup itself, so it dates the last test of the pair,
            // not the last time it was visible.
            e.frame = now();
            return e;
        }
    }
    // Runs only after the whole probe run was searched for the pair. Taking an expired slot
    // earlier could leave a live entry further along and lose its visible flag.
    for (u32 i = 0; i < kProbes; i++)
        if (expired(slot(i))) return claim(slot(i), site, object);
    u32 oldest = 0;
    for (u32 i = 1; i < kProbes; i++)
        if (now() - slot(i).frame > now() - slot(oldest).frame) oldest = i;
    return claim(slot(oldest), site, object);
}

void forget_everything() { std::memset(s_memory, 0, sizeof s_memory); }

// ---- Guest reads ----

u32 peek_byte(u32 address) { return (ws_peek_word(address & ~3u) >> (8 * (address & 3))) & 0xFF; }
// Built little-endian from two byte reads, so an odd address or a halfword that crosses a word
// boundary still works.
u32 peek_half(u32 address) { return peek_byte(address) | (peek_byte(address + 1) << 8); }
s32 peek_signed_half(u32 address) { return static_cast<s16>(peek_half(address)); }

// ---- Counting ----

enum Counter { kCalls, kIdentity43, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject, kQueueReject };

u64 &counter_of(WsAspectConeCounters &c, Counter which)
{
    // Indexed by Counter, so the order here must match the enumerators exactly.
    u64 *fields[] = {&c.calls,      &c.identity_43,     &c.vanilla_keep,   &c.visible_keep,
                     &c.guard_keep, &c.hysteresis_keep, &c.outside_reject, &c.queue_reject};
    return *fields[which];
}

void count(ConeSite &site, Counter which)
{
    ++counter_of(site.counters, which);
    ++counter_of(s_cone_stats.counters, which);
}

int keep(ConeSite &site, VisibilityEntry &entry, Counter which)
{
    // Sets the flag that lets the hysteresis band hold this object at its next test; reject clears
    // it.
    entry.visible = 1;
    count(site, which);
    return 0;
}

int reject(ConeSite &site, VisibilityEntry &entry, Counter which)
{
    entry.visible = 0;
    count(site, which);
    return 1;
}

ConeSite *find_site(u32 pc)
{
    // Masking makes the address match whichever segment it came through: 0x80012344 and 0x00012344
    // both compare as 0x00012344. With duplicate addresses the first site wins.
    const u32 phys = pc & kPhysMask;
    for (int i = 0; i < s_cone.count; i++)
        if (s_cone.sites[i].pc == phys) return &s_cone.sites[i];
    return nullptr;
}

void note_queue_counts()
{
    for (int q = 0; q < WS_ASPECT_CONE_QUEUES; q++) {
        if (!s_cone.queue_count_addrs[q]) continue;
        const u32 fill = peek_half(s_cone.queue_count_addrs[q]);
        if (fill > s_cone_stats.queue_highwater[q]) s_cone_stats.queue_highwater[q] = fill;
    }
}

// Whether the object's queue keeps room for it: the first queue whose type mask holds its type
// decides; an object no queue takes is kept.
bool queue_has_room(u32 object)
{
    const u32 type = peek_byte(object + static_cast<u32>(s_cone.type_offset));
    // The masks have 32 bits, so a larger type belongs to no queue, and shifting by it would be
    // undefined.
    if (type > 31) return true;
    for (int q = 0; q < WS_ASPECT_CONE_QUEUES; q++) {
        if (!(s_cone.queue_type_masks[q] & (1u << type))) continue;
        const s32 capacity = s_cone.queue_capacities[q];
        // A zero capacity or a missing count address means the queue is not limited; later queues
        // are not consulted.
        if (capacity == 0 || s_cone.queue_count_addrs[q] == 0) return true;
        const s32 fill = static_cast<s32>(peek_half(s_cone.queue_count_addrs[q]));
        // With capacity 64 and reserve 8, a fill of 55 is accepted and 56 refused. A reserve as
        // large as the capacity refuses everything.
        return s_cone.queue_reserve < capacity && fill < capacity - s_cone.queue_reserve;
    }
    return true;
}

struct Forward {
    int x, z, y;
};

Forward forward_vector()
{
    const u32 base = s_cone.forward_addr;
    // Offsets may be negative: cast to unsigned, they wrap in the addition and land below the
    // base.
    return Forward{peek_signed_half(base + static_cast<u32>(s_cone.forward_offsets[0])),
                   peek_signed_half(base + static_cast<u32>(s_cone.forward_offsets[1])),
                   peek_signed_half(base + static_cast<u32>(s_cone.forward_offsets[2]))};
}

u32 entry_of(const u32 *values, int i, u32 fallback) { return values ? values[i] : fallback; }
u8 reg_of(const u32 *regs, int i) { return static_cast<u8>(entry_of(regs, i, 0) & 0xFF & 31); }

// ---- Angles ----

struct AngleSite {
    u32 pc;
    u32 word;
};

AngleSite s_angle_sites[WS_ANGLE_SITE_CAP];
int s_angle_count = 0;
WsAngleStats s_angle_stats;

u32 widen_and_note(u32 angle)
{
    ++s_angle_stats.calls;
    const int margin = psx_ws_x_margin_320();
    // Without a margin the angle passes through and the maxima stay as they are, so they describe
    // widened angles alone.
    if (margin <= 0) {
        ++s_angle_stats.identity_43;
        return angle;
    }
    const u32 widened = psx_ws_widen_angle_q12(angle, margin);
    if (angle > s_angle_stats.max_vanilla) s_angle_stats.max_vanilla = angle;
    if (widened > s_angle_stats.max_widened) s_angle_stats.max_widened = widened;
    return widened;
}

} // namespace

// ---- The aspect cone ----

int gpu_ws_set_aspect_cone(const u32 *pcs, const u32 *words, const u32 *cosine_thresholds, const u32 *object_regs,
                           const u32 *x_regs, const u32 *z_regs, const u32 *y_regs, const u32 *queue_guards, int count,
                           u32 forward_addr, const u32 forward_offsets[3], int object_type_offset,
                           int hysteresis_pixels, int queue_reserve, const u32 queue_count_addrs[3],
                           const u32 queue_capacities[3], const u32 queue_type_masks[3])
{
    std::memset(&s_cone, 0, sizeof s_cone);
    // A null address or word array, or a negative count, configures no sites, which switches the
    // cone off.
    const int kept = pcs && words ? std::clamp(count, 0, static_cast<int>(WS_ASPECT_CONE_SITE_CAP)) : 0;
    for (int i = 0; i < kept; i++) {
        ConeSite &site = s_cone.sites[i];
        site.pc = pcs[i] & kPhysMask;
        site.word = words[i];
        site.threshold = static_cast<s32>(entry_of(cosine_thresholds, i, 0));
        site.object_reg = reg_of(object_regs, i);
        site.x_reg = reg_of(x_regs, i);
        site.z_reg = reg_of(z_regs, i);
        site.y_reg = reg_of(y_regs, i);
        site.queue_guard = entry_of(queue_guards, i, 1) != 0 ? 1 : 0;
    }
    s_cone.count = kept;
    s_cone.forward_addr = forward_addr;
    // One loop fills both the three forward offsets and the queue arrays; it relies on
    // WS_ASPECT_CONE_QUEUES being 3 as well.
    for (int k = 0; k < 3; k++) {
        s_cone.forward_offsets[k] = forward_offsets ? static_cast<s32>(forward_offsets[k]) : 2 * k;
        s_cone.queue_count_addrs[k] = entry_of(queue_count_addrs, k, 0);
        s_cone.queue_capacities[k] = static_cast<s32>(entry_of(queue_capacities, k, 0));
        s_cone.queue_type_masks[k] = entry_of(queue_type_masks, k, 0);
    }
    s_cone.type_offset = object_type_offset;
    s_cone.hysteresis_pixels = hysteresis_pixels;
    s_cone.queue_reserve = queue_reserve;
    s_cone_stats = WsAspectConeStats{};
    s_wide_latch = false;
    forget_everything();
    return 0;
}

int psx_ws_aspect_cone_result(u32 pc, int result, u32 object, int x, int z, int y)
{
    ConeSite *site = find_site(pc);
    if (!site) return result;
    count(*site, kCalls);
    const int g = psx_ws_x_margin_320();
    if (g <= 0) {
        count(*site, kIdentity43);
        // The latch makes the return to 4:3 clear the memory once instead of on every call.
        // Verdicts from before the switch would otherwise feed the hysteresis when the wide view
        // comes back.
        if (s_wide_latch) {
            s_wide_latch = false;
            forget_everything();
        }
        return result;
    }
    s_wide_latch = true;
    note_queue_counts();
    VisibilityEntry &entry = memory_entry(site->pc, object);
    // What the game keeps is never rejected here. The entry is fetched first so that such an
    // object is also remembered as visible.
    if (result == 0) return keep(*site, entry, kVanillaKeep);

    const int guard = ws_pixels_320(ws_cull_guard_pixels);
    // The part of the margin that counts as truly visible. With a margin of 53 and a guard of 16
    // it is 37; a guard of 53 or more leaves the game's unwidened cone.
    const int guard_free = guard < g ? g - guard : 0;
    const Forward f = forward_vector();
    const auto inside = [&](int margin) {
        return psx_ws_aspect_cone_contains(x, z, y, f.x, f.z, f.y, site->threshold, margin) != 0;
    };
    // Objects in this inner cone skip the queue check below; only those in the guard and
    // hysteresis bands can be refused for lack of room.
    if (inside(guard_free)) return keep(*site, entry, kVisibleKeep);
    Counter kept_by;
    if (inside(g)) {
        kept_by = kGuardKeep;
    } else if (entry.visible && inside(g + ws_pixels_320(s_cone.hysteresis_pixels))) {
        kept_by = kHysteresisKeep;
    } else {
        return reject(*site, entry, kOutsideReject);
    }
    if (!site->queue_guard) return keep(*site, entry, kept_by);
    // A null object has no type byte to look up, so a guarded site rejects it.
    if (object == 0 || !queue_has_room(object)) return reject(*site, entry, kQueueReject);
    return keep(*site, entry, kept_by);
}

int psx_ws_aspect_cone_site(CPUState *cpu, u32 pc, u32 word, u32 result, u32 *out)
{
    const u32 phys = pc & kPhysMask;
    const ConeSite *site = nullptr;
    for (int i = 0; i < s_cone.count && !site; i++)
        if (s_cone.sites[i].pc == phys && (word == 0 || s_cone.sites[i].word == word)) site = &s_cone.sites[i];
    if (!site) return 0;
    // Returns before the decision, so asking whether this is a site changes neither counters nor
    // visibility memory.
    if (!out) return 1;
    // The offsets are the low halves of their registers, sign-extended: 0xFFF0 is read as -16.
    const u32 *r = cpu->gpr;
    *out = static_cast<u32>(psx_ws_aspect_cone_result(pc, static_cast<int>(result), r[site->object_reg],
                                                      static_cast<s16>(r[site->x_reg] & 0xFFFF),
                                                      static_cast<s16>(r[site->z_reg] & 0xFFFF),
                                                      static_cast<s16>(r[site->y_reg] & 0xFFFF)));
    return 1;
}

int gpu_ws_get_aspect_cone_site_debug(u32 pc, GpuWsAspectConeSiteDebug *out)
{
    const ConeSite *site = find_site(pc);
    if (!site || !out) return 0;
    out->address = site->pc | 0x80000000u;
    out->counters = site->counters;
    return 1;
}

void ws_aspect_cone_stats(WsAspectConeStats *out)
{
    if (out) *out = s_cone_stats;
}

// ---- Angles ----

void gpu_ws_set_angle_sites(const u32 *pcs, const u32 *words, int count)
{
    s_angle_count = 0;
    if (pcs && words) {
        s_angle_count = std::clamp(count, 0, static_cast<int>(WS_ANGLE_SITE_CAP));
        for (int i = 0; i < s_angle_count; i++) s_angle_sites[i] = AngleSite{pcs[i] & kPhysMask, words[i]};
    }
    s_angle_stats = WsAngleStats{};
}

int psx_ws_angle_site(u32 pc, u32 word, u32 *out)
{
    const u32 phys = pc & kPhysMask;
    for (int i = 0; i < s_angle_count; i++) {
        // Both address and word must match, so a site stays inactive while other code occupies its
        // address.
        if (s_angle_sites[i].pc != phys || s_angle_sites[i].word != word) continue;
        // The low half of the word is the immediate. For 0x24040200 that is 512, an eighth of a
        // turn; a margin of 53 widens it to 604.
        if (out) *out = widen_and_note(static_cast<u32>(static_cast<s32>(static_cast<s16>(word & 0xFFFF))));
        return 1;
    }
    return 0;
}

u32 psx_ws_angle_widen(u32 angle) { return widen_and_note(angle); }

void ws_angle_stats(WsAngleStats *out)
{
    if (out) *out = s_angle_stats;
}
