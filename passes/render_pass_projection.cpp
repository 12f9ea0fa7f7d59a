// Projection capture and replay: each history keeps two frames of projection records (the frame
// being captured or replayed and the one before), an index from a command's identity to its
// records, and one used flag per record. Everything is allocated at creation, so the GTE's hook,
// which runs before every RTPS and RTPT, never allocates and never fails half way.
#include "passes/render_pass_projection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/psx_cycles.h"
#include "geometry/gte.h"
#include "passes/render_pass_motion.h"
#include "passes/render_pass_motion_internal.h"

namespace {

constexpr u32 kOpRtps = 0x01;
constexpr u32 kOpRtpt = 0x30;
constexpr u32 kMaxFrames = 8;
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr double kReplayAngleLimit = 1.2; // radians
constexpr u64 kKeySeed = 0x14650FB0739D0383ull;
constexpr u64 kKeyPrime = 0x100000001B3ull;
constexpr u32 kRt33Register = 4;        // RT11 ... RT32 two to a register before it
constexpr u32 kTranslationRegister = 5; // TRX, TRY, TRZ

// One projection command: who issued it, what it projected and with which matrix.
struct Projection {
    u64 key;
    u32 vxy0, vz0, vxy1, vz1, vxy2, vz2; // VZ as their 16 bits; the second and third vertex 0 for RTPS
    u32 return_address;
    u32 instruction;
    MotionMatrix matrix;
    MotionMatrix previous; // the partner's matrix in the previous frame, once paired
    u8 replaces;           // paired, blendable and moved: a replay loads the blend
    u32 run; // while it replaces: the first of the unbroken run of records up to it with the same two matrices
    MotionRotationPlan plan; // of previous towards matrix, while it replaces: a replay only applies it
};

// An index slot holds a key while its generation is the index's; its records are chained through
// `next` in recording order. The cursor skips the records of the chain already used in the current
// walk (a pairing or a replay), so that a command issued many times finds its next record at once.
struct IndexSlot {
    u64 key;
    u32 generation;
    u32 head, tail;
    u32 cursor;
    u32 cursor_walk;
};

struct KeyIndex {
    IndexSlot *slots;
    u32 *next; // per record of the indexed array
    u32 bits;
    u32 generation; // 0 never names a filled slot
    u32 walk;       // 0 never names a valid cursor
};

} // namespace

struct ProjectionHistory {
    ProjectionHistory *next;
    u32 capacity;
    Projection *current, *previous;
    u32 current_count, previous_count;
    KeyIndex index;
    u8 *used;
    ProjectionStats counters;
    u8 capturing, replaying, ready;
    double replay_alpha;
    // A model's commands share its matrices, and so their blend: the registers of the run of
    // records blended last in this replay, or kNone.
    u32 blended_run;
    u32 blended[kTranslationRegister + 3];
};

namespace {

ProjectionHistory *s_histories;
ProjectionHistory *s_active;

/* ---- The command's identity and matrix ---- */

u64 fold(u64 h, u32 value) { return (h ^ value) * kKeyPrime; }

s16 low_half(u32 word) { return static_cast<s16>(word & 0xFFFFu); }
s16 high_half(u32 word) { return static_cast<s16>(word >> 16); }
u32 packed(s16 low, s16 high) { return static_cast<u16>(low) | static_cast<u32>(static_cast<u16>(high)) << 16; }

void read_matrix(const CPUState *cpu, MotionMatrix *m)
{
    const u32 *c = cpu->gte_ctrl;
    for (u32 r = 0; r < 4; ++r) {
        m->m[2 * r] = low_half(c[r]);
        m->m[2 * r + 1] = high_half(c[r]);
    }
    m->m[8] = low_half(c[kRt33Register]);
    m->pad = 0;
    for (u32 i = 0; i < 3; ++i) m->t[i] = static_cast<s32>(c[kTranslationRegister + i]);
}

// As the GTE keeps RT: two entries a register, RT33 alone and sign-extended.
void pack_matrix(const MotionMatrix &m, u32 c[kTranslationRegister + 3])
{
    for (u32 r = 0; r < 4; ++r) c[r] = packed(m.m[2 * r], m.m[2 * r + 1]);
    c[kRt33Register] = static_cast<u32>(static_cast<s32>(m.m[8]));
    for (u32 i = 0; i < 3; ++i) c[kTranslationRegister + i] = static_cast<u32>(m.t[i]);
}

// Who issued the command and what it projects; the matrix is read apart.
void identify(const CPUState *cpu, u32 instruction, Projection *p)
{
    const u32 *d = cpu->gte_data;
    const bool rtpt = (instruction & 0x3Fu) == kOpRtpt;
    p->return_address = cpu->gpr[31] & 0x1FFFFFFFu;
    p->instruction = instruction;
    p->vxy0 = d[0];
    p->vz0 = d[1] & 0xFFFFu;
    p->vxy1 = rtpt ? d[2] : 0;
    p->vz1 = rtpt ? d[3] & 0xFFFFu : 0;
    p->vxy2 = rtpt ? d[4] : 0;
    p->vz2 = rtpt ? d[5] & 0xFFFFu : 0;
    u64 h = kKeySeed;
    for (const u32 v : {p->return_address, instruction, p->vxy0, p->vz0}) h = fold(h, v);
    if (rtpt)
        for (const u32 v : {p->vxy1, p->vz1, p->vxy2, p->vz2}) h = fold(h, v);
    p->key = h;
}

bool same_command(const Projection &a, const Projection &b)
{
    return a.return_address == b.return_address && a.instruction == b.instruction && a.vxy0 == b.vxy0 &&
           a.vz0 == b.vz0 && a.vxy1 == b.vxy1 && a.vz1 == b.vz1 && a.vxy2 == b.vxy2 && a.vz2 == b.vz2;
}

bool same_matrix(const MotionMatrix &a, const MotionMatrix &b)
{
    bool same = true;
    for (int i = 0; i < 9; ++i) same &= a.m[i] == b.m[i];
    for (int i = 0; i < 3; ++i) same &= a.t[i] == b.t[i];
    return same;
}

// The pairing distance: translation differences squared, plus rotation differences in steps of
// 16 squared (a translation unit weighs as much as 1/256 of 1.0 of rotation).
double distance(const MotionMatrix &a, const MotionMatrix &b)
{
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = static_cast<double>(b.t[i]) - a.t[i];
        sum += d * d;
    }
    for (int i = 0; i < 9; ++i) {
        const double d = (static_cast<double>(b.m[i]) - a.m[i]) / 16.0;
        sum += d * d;
    }
    return sum;
}

/* ---- The index ---- */

u32 index_bits_for(u32 capacity)
{
    u32 bits = 4;
    while ((1ull << bits) < 2ull * capacity) ++bits;
    return bits;
}

void index_empty(KeyIndex *index)
{
    if (++index->generation != 0) return;
    // After four billion empties the stale slots could pass for filled ones: clear them for real.
    for (u64 i = 0; i < (1ull << index->bits); ++i) index->slots[i].generation = 0;
    index->generation = 1;
}

void index_begin_walk(KeyIndex *index)
{
    if (++index->walk != 0) return;
    for (u64 i = 0; i < (1ull << index->bits); ++i) index->slots[i].cursor_walk = 0;
    index->walk = 1;
}

// The slot of key, or the empty slot where it would go. Keys are folds whose low bits mix poorly:
// the slot comes from the high bits of a multiplicative hash.
IndexSlot *index_slot(const KeyIndex *index, u64 key)
{
    const u64 mask = (1ull << index->bits) - 1;
    u64 i = (key * 0x9E3779B97F4A7C15ull) >> (64 - index->bits);
    for (;; i = (i + 1) & mask) {
        IndexSlot *slot = &index->slots[i];
        if (slot->generation != index->generation || slot->key == key) return slot;
    }
}

IndexSlot *index_find(const KeyIndex *index, u64 key)
{
    IndexSlot *slot = index_slot(index, key);
    return slot->generation == index->generation ? slot : nullptr;
}

// Indexes records 0 ... count-1. The table has twice the capacity's slots, so it never fills.
void index_build(KeyIndex *index, const Projection *records, u32 count)
{
    index_empty(index);
    for (u32 i = 0; i < count; ++i) {
        IndexSlot *slot = index_slot(index, records[i].key);
        index->next[i] = kNone;
        if (slot->generation != index->generation) {
            *slot = IndexSlot{records[i].key, index->generation, i, i, kNone, 0};
        } else {
            index->next[slot->tail] = i;
            slot->tail = i;
        }
    }
}

// The first record of the slot's chain not used in this walk.
u32 first_unused(const KeyIndex *index, IndexSlot *slot, const u8 *used)
{
    u32 i = slot->cursor_walk == index->walk ? slot->cursor : slot->head;
    while (i != kNone && used[i]) i = index->next[i];
    slot->cursor = i;
    slot->cursor_walk = index->walk;
    return i;
}

/* ---- Activation ---- */

int projection_hook(CPUState *cpu, u32 command, bool) { return psx_projection_command(cpu, command); }

void activate(ProjectionHistory *h)
{
    s_active = h;
    g_psx_projection_command = projection_hook;
}

void deactivate(ProjectionHistory *h)
{
    if (s_active != h) return;
    s_active = nullptr;
    g_psx_projection_command = nullptr;
    h->replaying = 0;
}

void forget(ProjectionHistory *h)
{
    deactivate(h);
    h->current_count = h->previous_count = 0;
    index_empty(&h->index);
    h->counters = ProjectionStats{};
    h->capturing = h->replaying = h->ready = 0;
}

/* ---- Capture, pairing and replay ---- */

void capture(ProjectionHistory *h, const CPUState *cpu, u32 instruction)
{
    if (h->current_count >= h->capacity) {
        ++h->counters.overflow;
        return;
    }
    Projection *p = &h->current[h->current_count++];
    identify(cpu, instruction, p);
    read_matrix(cpu, &p->matrix);
    p->previous = MotionMatrix{};
    p->replaces = 0;
}

bool translation_within(const MotionMatrix &a, const MotionMatrix &b, u64 limit)
{
    for (int i = 0; i < 3; ++i)
        if (static_cast<u64>(std::llabs(static_cast<s64>(b.t[i]) - a.t[i])) > limit) return false;
    return true;
}

// The nearest previous record of the same command not paired yet, or kNone.
u32 nearest_partner(ProjectionHistory *h, const Projection &c)
{
    IndexSlot *slot = index_find(&h->index, c.key);
    if (!slot) return kNone;
    u32 best = kNone;
    double best_distance = std::numeric_limits<double>::infinity();
    for (u32 i = first_unused(&h->index, slot, h->used); i != kNone; i = h->index.next[i]) {
        const Projection &p = h->previous[i];
        if (h->used[i] || !same_command(p, c)) continue;
        const double d = distance(p.matrix, c.matrix);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// Whether b blends the same two matrices as a, which replaces: the same blend at every phase.
bool same_pair(const Projection &a, const Projection &b)
{
    return a.replaces && same_matrix(a.previous, b.previous) && same_matrix(a.matrix, b.matrix);
}

void pair_with_previous(ProjectionHistory *h, u32 frames, u32 max_speed)
{
    index_build(&h->index, h->previous, h->previous_count);
    index_begin_walk(&h->index);
    std::memset(h->used, 0, h->previous_count);
    const u64 limit = static_cast<u64>(frames) * max_speed;
    for (u32 k = 0; k < h->current_count; ++k) {
        Projection &c = h->current[k];
        const u32 partner = nearest_partner(h, c);
        if (partner == kNone) {
            ++h->counters.unmatched;
            continue;
        }
        h->used[partner] = 1;
        c.previous = h->previous[partner].matrix;
        // Whether the blend succeeds does not depend on the phase: its plan answers for one half.
        if (translation_within(c.previous, c.matrix, limit) &&
            motion_plan_matrix_blend(c.previous, c.matrix, kReplayAngleLimit, &c.plan)) {
            ++h->counters.matched;
            if (!same_matrix(c.previous, c.matrix)) {
                ++h->counters.changed;
                c.replaces = 1;
                c.run = k > 0 && same_pair(h->current[k - 1], c) ? h->current[k - 1].run : k;
            }
        } else {
            ++h->counters.rejected;
        }
    }
    index_empty(&h->index);
}

// The first record of this frame not used in this replay that this command repeats exactly
// (identity, vertices and matrix), or kNone.
u32 replay_record(ProjectionHistory *h, const Projection &probe)
{
    IndexSlot *slot = index_find(&h->index, probe.key);
    if (!slot) return kNone;
    for (u32 i = first_unused(&h->index, slot, h->used); i != kNone; i = h->index.next[i]) {
        const Projection &r = h->current[i];
        if (!h->used[i] && same_command(r, probe) && same_matrix(r.matrix, probe.matrix)) return i;
    }
    return kNone;
}

int replay(ProjectionHistory *h, CPUState *cpu, u32 instruction)
{
    Projection probe;
    identify(cpu, instruction, &probe);
    read_matrix(cpu, &probe.matrix);
    const u32 found = replay_record(h, probe);
    if (found == kNone) return 0;
    h->used[found] = 1;
    const Projection &r = h->current[found];
    if (!r.replaces) return 0;
    if (h->blended_run != r.run) {
        MotionMatrix out;
        motion_apply_matrix_blend(r.plan, r.previous, r.matrix, h->replay_alpha, &out);
        pack_matrix(out, h->blended);
        h->blended_run = r.run;
    }
    std::memcpy(cpu->gte_ctrl, h->blended, sizeof h->blended);
    ++h->counters.replayed;
    return 1;
}

} // namespace

ProjectionHistory *psx_projection_create(u32 capacity)
{
    if (capacity == 0 || capacity > PSX_PROJECTION_MAX_CAPACITY) return nullptr;
    auto *h = static_cast<ProjectionHistory *>(std::calloc(1, sizeof(ProjectionHistory)));
    if (!h) return nullptr;
    h->capacity = capacity;
    h->replay_alpha = 1.0;
    h->index.bits = index_bits_for(capacity);
    h->index.generation = h->index.walk = 1;
    h->current = static_cast<Projection *>(std::calloc(capacity, sizeof(Projection)));
    h->previous = static_cast<Projection *>(std::calloc(capacity, sizeof(Projection)));
    h->index.slots = static_cast<IndexSlot *>(std::calloc(std::size_t{1} << h->index.bits, sizeof(IndexSlot)));
    h->index.next = static_cast<u32 *>(std::calloc(capacity, sizeof(u32)));
    h->used = static_cast<u8 *>(std::calloc(capacity, 1));
    if (!h->current || !h->previous || !h->index.slots || !h->index.next || !h->used) {
        std::free(h->current);
        std::free(h->previous);
        std::free(h->index.slots);
        std::free(h->index.next);
        std::free(h->used);
        std::free(h);
        return nullptr;
    }
    h->next = s_histories;
    s_histories = h;
    return h;
}

void psx_projection_destroy(ProjectionHistory *history)
{
    if (!history) return;
    psx_projection_invalidate(history);
    for (ProjectionHistory **link = &s_histories; *link; link = &(*link)->next) {
        if (*link == history) {
            *link = history->next;
            break;
        }
    }
    std::free(history->current);
    std::free(history->previous);
    std::free(history->index.slots);
    std::free(history->index.next);
    std::free(history->used);
    std::free(history);
}

void psx_projection_invalidate(ProjectionHistory *history)
{
    if (history) forget(history);
}

void psx_projection_reset_session(void)
{
    for (ProjectionHistory *h = s_histories; h; h = h->next) forget(h);
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(ProjectionHistory *history)
{
    if (!history || g_psx_render_pass_active) return;
    ProjectionHistory *h = history;
    std::swap(h->current, h->previous);
    h->previous_count = h->current_count;
    h->current_count = 0;
    // The index named the records that have just become the previous frame's.
    index_empty(&h->index);
    activate(h);
    h->capturing = 1;
    h->replaying = 0;
    h->counters = ProjectionStats{};
}

void psx_projection_capture_end(ProjectionHistory *history, u32 frames, u32 max_speed)
{
    if (!history) return;
    ProjectionHistory *h = history;
    h->capturing = 0;
    deactivate(h);
    h->counters.captured = h->current_count;
    index_empty(&h->index);
    // A second end of the same capture must not keep the first one's verdicts.
    for (u32 k = 0; k < h->current_count; ++k) {
        h->current[k].previous = MotionMatrix{};
        h->current[k].replaces = 0;
    }
    if (!h->ready || frames < 1 || frames > kMaxFrames || h->counters.overflow != 0)
        h->counters.unmatched = h->counters.captured;
    else
        pair_with_previous(h, frames, max_speed);
    h->ready = h->counters.overflow == 0 && h->current_count != 0;
    index_build(&h->index, h->current, h->current_count);
}

void psx_projection_replay_begin(ProjectionHistory *history, u32 alpha_q16)
{
    if (!history || !g_psx_render_pass_active) return;
    ProjectionHistory *h = history;
    h->replaying = 1;
    h->capturing = 0;
    std::memset(h->used, 0, h->current_count);
    index_begin_walk(&h->index);
    h->counters.replayed = 0;
    h->blended_run = kNone;
    activate(h);
    h->replay_alpha = std::min(alpha_q16, 65536u) / 65536.0;
}

void psx_projection_replay_end(ProjectionHistory *history)
{
    if (!history) return;
    history->replaying = 0;
    deactivate(history);
}

void psx_projection_stats(const ProjectionHistory *history, ProjectionStats *out)
{
    if (!out) return;
    *out = history ? history->counters : ProjectionStats{};
}

int psx_projection_command(CPUState *cpu, u32 instruction)
{
    ProjectionHistory *h = s_active;
    const u32 op = instruction & 0x3Fu;
    if (!h || (op != kOpRtps && op != kOpRtpt)) return 0;
    const bool in_pass = g_psx_render_pass_active != 0;
    if (h->replaying && !in_pass) {
        deactivate(h);
        return 0;
    }
    if (h->capturing && !in_pass) {
        capture(h, cpu, instruction);
        return 0;
    }
    if (!h->replaying || !in_pass) return 0;
    return replay(h, cpu, instruction);
}
